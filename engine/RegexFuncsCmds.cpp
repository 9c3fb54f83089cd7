#include "RegexFuncsCmds.h"

#include "MapObject.h"
#include "RunContext.h"
#include "TelBasic.h"

using namespace flowfn;

namespace {
bool IsStr(const TagVar* v) { return v->type == kVarStr; }

void StorePieces(TagVar* array, int32_t key, const std::string& bytes) {
    TagVar k;
    k.SetInt(key);
    array->UpdateItem(k, [&bytes](TagVar& e) { e.SetStrLen(bytes.data(), bytes.size()); });
}

// The running flow's compiled form of pattern for the command of that index.
const Regex* Compiled(int command, std::string_view pattern) {
    return CurrentFlow()->run.live->regex.Get(command, pattern);
}
}  // namespace

int TagEreg::Run() {
    TagVar* text = a_[0].get();
    TagVar* pattern = a_[2].get();
    TagVar* groups = a_[3].get();
    if (!IsStr(text) || !IsStr(pattern)) return 0;
    const Regex* re = Compiled(Index(), pattern->StrView());
    if (!re) return 0;
    std::vector<std::optional<std::string>> found;
    int32_t r = EregFind(*re, text->StrView(), a_[1]->ToInt(), groups->readOnly ? nullptr : &found);
    for (size_t g = 0; g < found.size(); ++g)
        if (found[g]) StorePieces(groups, static_cast<int32_t>(g), *found[g]);
    return r;
}

int TagEregRepl::Run() {
    TagVar* text = a_[0].get();
    TagVar* pattern = a_[1].get();
    TagVar* repl = a_[2].get();
    if (!IsStr(text) || !IsStr(pattern)) return 0;
    const Regex* re = Compiled(Index(), pattern->StrView());
    if (!re) return 0;
    // A replacement that is not a string is taken as its text (a number replaces as digits).
    std::string with = IsStr(repl) ? std::string(repl->StrView()) : repl->Text(false);
    std::string out;
    int r = EregReplace(*re, text->StrView(), with, a_[3]->ToInt(), out);
    if (r <= 0) return r;  // a limit hit, or a result larger than a text may be
    text->SetStrLen(out.data(), out.size());
    return 1;
}

int TagEregSplit::Run() {
    TagVar* text = a_[0].get();
    TagVar* pattern = a_[1].get();
    TagVar* pieces = a_[2].get();
    if (!IsStr(text) || !IsStr(pattern) || pieces->readOnly) return 0;
    const Regex* re = Compiled(Index(), pattern->StrView());
    if (!re) return 0;
    std::vector<std::string> parts;
    int n = EregSplit(*re, text->StrView(), parts);
    if (n < 0) return n;
    for (size_t i = 0; i < parts.size(); ++i) StorePieces(pieces, static_cast<int32_t>(i), parts[i]);
    return n;
}
