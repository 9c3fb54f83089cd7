#include "Oper.h"

#include "Calculate.h"
#include "MapObject.h"
#include "OpArena.h"

std::atomic<int> g_keepSourceText{1};

void TagVarRef::Store(const TagVar& value) const {
    if (!var) return;
    if (!index) var->Assign(value);
    else var->UpdateItem(*index, [&value](TagVar& e) { e.Assign(value); });
}

void TagVarRef::Load(TagVar& dst) const {
    if (!var) return;
    if (!index) { dst.Assign(*var); return; }
    var->ReadItem(*index, dst);
}

const TagVarRef TagOper::kNoTarget;
const std::vector<TagExpre*> TagOper::kNoArgs;

TagOper::~TagOper() = default;

void* TagOper::operator new(size_t n) { return OpArena::New(n); }

void TagOper::operator delete(void* p) noexcept { OpArena::Delete(p); }

void* OpExtra::operator new(size_t n) { return OpArena::New(n); }

void OpExtra::operator delete(void* p) noexcept { OpArena::Delete(p); }

void TagOper::SetExtra(std::vector<TagExpre*>&& args, const TagVarRef& target) {
    if (args.empty() && target.Empty()) {
        extra_.reset();
        return;
    }
    if (!extra_) extra_.reset(new OpExtra);
    extra_->target = target;
    extra_->args = std::move(args);
    args.clear();
}

TagOper* TagOper::Link() const {
    if (marker) return static_cast<const TagMarker*>(this)->link;
    if (kind == 'b' || kind == 'o') return static_cast<const TagJump*>(this)->link;
    return bareBody ? const_cast<TagOper*>(this) : nullptr;
}

void TagOper::SetLink(TagOper* op) {
    if (marker) static_cast<TagMarker*>(this)->link = op;
    else if (kind == 'b' || kind == 'o') static_cast<TagJump*>(this)->link = op;
}

void TagOper::Init(const std::string& text, int line, int idx, char k) {
    breakpoint = false;
    if (g_keepSourceText.load() != 0) sourceText = text;
    lineNo = line;
    index = idx;
    kind = k;
    bareBody = false;
}

void TagOper::RunArgExprs() {
    for (TagExpre* e : extra_->args) e->Run();
}

void TagOper::DeleteArgs() {
    if (!extra_) return;
    for (TagExpre* e : extra_->args) delete e;
    extra_->args.clear();
    if (extra_->target.Empty()) extra_.reset();
}
