#include "StrFuncsCmds.h"

#include "MapObject.h"
#include "NumScan.h"

#include "StrFuncs.h"
#include "StrFuncsCode.h"

#include <cstring>
#include <string_view>

using namespace flowfn;

namespace {
void PutBytes(TagVar* v, std::string_view bytes) { v->SetStrLen(bytes.data(), bytes.size()); }
bool IsStr(const TagVar* v) { return v->type == kVarStr; }
// The bytes of a "text" argument: the string value, or whatever string the variable last held.
std::string_view TextOf(const TagVar* v) { return IsStr(v) ? v->StrView() : v->strBuf.view(); }
}  // namespace

int TagType::Run() {
    int32_t t = a_[0]->type;
    a_[1]->SetInt(t);
    return t;
}

int TagInt::Run() {
    TagVar* v = a_[0].get();
    int32_t r;
    if (IsStr(v)) {
        auto hex = ParseHexPrefixed(v->StrView());
        r = hex ? *hex : v->ToInt();
    } else if (v->type == kVarDouble) {
        r = DoubleToInt(v->dblVal);
    } else {
        r = v->ToInt();
    }
    a_[1]->SetInt(r);
    return r;
}

int TagFloat::Run() {
    TagVar* v = a_[0].get();
    double d = IsStr(v) ? ParseFloatText(CText(v->StrView())) : v->ToDouble();
    a_[1]->SetDouble(d);
    TagVar r;
    r.SetDouble(d);
    StoreResult(r);
    return 0;
}

int TagStr::Run() {
    TagVar* v = a_[0].get();
    std::string text;
    if (IsStr(v)) {
        text.assign(v->StrView());
    } else if (v->type == kVarMap) {
        v->ToText(text, true);
    } else {
        double x = v->type == kVarInt ? static_cast<double>(v->intVal) : v->dblVal;
        auto s = FormatNumber(x, a_[1]->intVal, a_[2]->intVal);
        if (!s) return -1;  // a field wider than any text may be: nothing is written
        text = std::move(*s);
    }
    PutBytes(a_[3].get(), text);
    TagVar r;
    PutBytes(&r, text);
    StoreResult(r);
    return 0;
}

int TagHex::Run() {
    auto s = FormatHex(a_[0]->ToInt(), a_[1]->intVal);
    if (!s) return -1;
    PutBytes(a_[2].get(), *s);
    return 0;
}

int TagStrlen::Run() {
    int32_t n = a_[0]->Length();
    a_[1]->SetInt(n);
    return n;
}

int TagSubstr::Run() {
    TagVar* s = a_[0].get();
    std::string part = IsStr(s) ? Substr(s->StrView(), a_[1]->intVal, a_[2]->intVal) : std::string();
    PutBytes(a_[3].get(), part);
    TagVar r;
    PutBytes(&r, part);
    StoreResult(r);
    return 0;
}

int TagStrcmp::Run() {
    TagVar* a = a_[0].get();
    TagVar* b = a_[1].get();
    return Strcmp(TextOf(a), IsStr(a), TextOf(b), IsStr(b), a_[2]->ToInt(), a_[3]->ToInt() != 0);
}

int TagStrstr::Run() {
    int32_t pos = static_cast<int32_t>(Strstr(a_[0]->strBuf, a_[1]->strBuf));
    a_[2]->SetInt(pos);
    return pos;
}

int TagStrstrEx::Run() {
    TagVar* s = a_[0].get();
    if (!IsStr(s)) return 0;
    auto pos = StrstrEx(s->StrView(), a_[1]->ToInt(), a_[2]->strBuf);
    if (!pos) return 0;
    a_[3]->SetInt(static_cast<int32_t>(*pos));
    return static_cast<int32_t>(*pos);
}

int TagTrim::Run() {
    TagVar* s = a_[0].get();
    if (s->readOnly) return -1;
    if (!IsStr(s)) return -2;
    std::string buf(s->StrView());
    int n = static_cast<int>(buf.size());
    buf.push_back('\0');
    int r = TrimBuffer(buf.data(), n);
    s->SetStrLen(buf.data(), static_cast<size_t>(r - 1));
    return 0;
}

int TagUpper::Run() {
    TagVar* s = a_[0].get();
    if (s->readOnly) return -1;
    if (!IsStr(s)) return -2;
    std::string t(s->StrView());
    UpperAscii(t);
    PutBytes(s, t);
    return 0;
}

int TagLower::Run() {
    TagVar* s = a_[0].get();
    if (s->readOnly) return -1;
    if (!IsStr(s)) return -2;
    std::string t(s->StrView());
    LowerAscii(t);
    PutBytes(s, t);
    return 0;
}

int TagAsc::Run() {
    TagVar* s = a_[0].get();
    if (!IsStr(s)) return -1;
    int b = Asc(s->StrView(), a_[1]->ToInt());
    if (b < 0) return -1;
    a_[2]->SetInt(b);
    return b;
}

int TagChr::Run() {
    std::string c = Chr(a_[0]->ToInt());
    PutBytes(a_[1].get(), c);
    TagVar r;
    PutBytes(&r, c);
    StoreResult(r);
    return 0;
}

int TagReplstr::Run() {
    TagVar* s = a_[0].get();
    TagVar* with = a_[3].get();
    if (s->readOnly) return -1;
    if (!IsStr(s) || !IsStr(with)) return -2;
    std::string t(s->StrView());
    int r = Replstr(t, a_[1]->intVal, a_[2]->intVal, with->StrView());
    if (r == 0) PutBytes(s, t);
    return r;
}

int TagRepeatstr::Run() {
    TagVar* dst = a_[0].get();
    TagVar* src = a_[1].get();
    if (dst->readOnly) return -1;
    int64_t count = a_[2]->intVal;
    if (count <= 0) return -2;
    std::string unit = IsStr(src) ? std::string(src->StrView()) : std::string(1, static_cast<char>(src->intVal & 0xFF));
    auto text = Repeat(unit, count);
    if (!text) return -2;  // more than a text may hold: dst keeps its value
    PutBytes(dst, *text);
    return 0;
}

int TagAnlyStr::Run() {
    TagVar* s = a_[0].get();
    TagVar* sep = a_[1].get();
    if (!IsStr(s) || !IsStr(sep)) return 0;
    std::vector<std::string> pieces = SplitText(s->StrView(), sep->StrView());
    for (size_t i = 0; i < pieces.size(); ++i) {
        TagVar key;
        key.SetInt(static_cast<int32_t>(i));
        a_[2]->UpdateItem(key, [&](TagVar& e) { PutBytes(&e, pieces[i]); });
    }
    return static_cast<int32_t>(pieces.size());
}

int TagGetMapItem::Run() { return a_[0]->ItemAt(a_[1]->ToInt(), *a_[2].get(), *a_[3].get()); }

int TagStrToUnicode::Run() {
    TagVar* src = a_[0].get();
    TagVar* dst = a_[2].get();
    if (dst->readOnly) return -100;
    if (src->strBuf.empty() || src->strBuf[0] == '\0') return 0;
    std::string text = src->Text(false);
    // Base64 reads the string's bytes, NULs included; a value of another type gives its text.
    std::string_view bytes = IsStr(src) ? src->StrView() : std::string_view(text);
    CodeResult r = EncodeText(a_[1]->ToInt(), text, bytes);
    if (r.out) PutBytes(dst, *r.out);
    return r.result;
}

int TagUnicodeToStr::Run() {
    int32_t mode = a_[0]->ToInt();
    TagVar* src = a_[1].get();
    TagVar* dst = a_[2].get();
    std::string text = src->Text(false);
    std::string_view bytes = IsStr(src) ? src->StrView() : std::string_view(text);
    CodeResult r = DecodeText(mode, text, bytes);
    if (r.out) {
        if (r.asText) dst->SetStr(r.out->c_str());
        else PutBytes(dst, *r.out);
    }
    if (mode == 3 || mode == 4) return r.result;
    return dst->Length();
}

int TagIntToNetstr::Run() {
    auto bytes = IntToNetstr(a_[0]->ToInt(), a_[1]->ToInt());
    if (!bytes) return -1;
    PutBytes(a_[2].get(), *bytes);
    return 0;
}

int TagNetstrToInt::Run() {
    TagVar* s = a_[0].get();
    if (!IsStr(s)) return -1;
    int32_t value = 0;
    int r = NetstrToInt(s->StrView(), a_[1]->ToInt(), a_[2]->ToInt(), value);
    if (r == 0) a_[3]->SetInt(value);
    return r;
}
