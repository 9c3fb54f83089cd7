#include "Var.h"

#include "NumScan.h"

#include <cstdio>
#include <cstring>

TagVar& NullVar() {
    static TagVar nullValue(true);
    return nullValue;
}

std::string DoubleText(double v) {
    char small[64];
    int n = std::snprintf(small, sizeof small, "%f", v);
    std::string s;
    if (n < (int)sizeof small) {
        s.assign(small, n);
    } else {
        s.resize(n + 1);
        std::snprintf(s.data(), s.size(), "%f", v);
        s.resize(n);
    }
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
    }
    return s;
}

TagVar::TagVar(const TagVar& o)
    : name(o.name), strBuf(o.strBuf), dblVal(o.dblVal), func(o.func), intVal(o.intVal), mapId(o.mapId),
      type(o.type), readOnly(o.readOnly) {}

void TagVar::InitInt(const std::string& nm, const char*, int32_t v, bool ro) {
    name = nm; readOnly = ro; type = kVarInt; intVal = v; dblVal = 0; func = nullptr;
}
void TagVar::InitDouble(const std::string& nm, const char*, double v, bool ro) {
    name = nm; readOnly = ro; type = kVarDouble; dblVal = v; intVal = 0; func = nullptr;
}
void TagVar::InitStr(const std::string& nm, const char*, const std::string& v, bool ro) {
    name = nm; readOnly = ro; type = kVarStr; strBuf = v; intVal = (int32_t)v.size() + 1;
    dblVal = 0; func = nullptr;
}
void TagVar::InitFunction(const std::string& nm, const char*, TagTelBasic* f, bool ro) {
    name = nm; readOnly = ro; type = kVarFunc; func = f; intVal = 0; dblVal = 0;
}

const char* TagVar::SetStr(const char* text) {
    if (readOnly) return nullptr;
    strBuf.assign(text ? text : "");
    intVal = (int32_t)strBuf.size() + 1;
    type = kVarStr;
    return strBuf.c_str();
}

void TagVar::SetStrLen(const char* bytes, size_t n) {
    if (readOnly) return;
    strBuf.assign(bytes, n);
    intVal = (int32_t)n + 1;
    type = kVarStr;
}

double TagVar::SetDouble(double v) {
    if (readOnly) return 0;
    type = kVarDouble;
    dblVal = v;
    return v;
}

void TagVar::ResetToZero() {
    TagVar zero;
    zero.SetInt(0);
    bool ro = readOnly;
    readOnly = false;
    Assign(zero);
    readOnly = ro;
}

std::string_view TagVar::StrView() const {
    size_t n = intVal > 0 ? (size_t)intVal - 1 : 0;
    if (n > strBuf.size()) n = strBuf.size();
    return std::string_view(strBuf.data(), n);
}

int32_t TagVar::ToIntOther() const {
    switch (type) {
    case kVarDouble: return DoubleToInt(dblVal);
    case kVarStr: { auto s = StrView(); return ScanDecimalInt(s.data(), s.size()); }
    case kVarMap: return mapId;
    default: return intVal;
    }
}

double TagVar::ToDouble() const {
    switch (type) {
    case kVarInt: return intVal;
    case kVarStr: { auto s = StrView(); return ScanDecimalDouble(s.data(), s.size()); }
    case kVarMap: return mapId;
    default: return dblVal;
    }
}

int TagVar::Equals(const TagVar& a, const TagVar& b) {
    if (a.type == kVarNull && b.type == kVarNull) return 1;
    if ((a.type == kVarNull || b.type == kVarNull || a.type == kVarFunc || b.type == kVarFunc) && a.type != b.type)
        return 0;
    if (a.type == kVarDouble || b.type == kVarDouble) return a.ToDouble() == b.ToDouble();
    if (a.type == kVarInt || b.type == kVarInt) return a.ToInt() == b.ToInt();
    if (a.type != b.type) return 0;
    if (a.type == kVarMap) return a.mapId == b.mapId;
    if (a.type == kVarStr) return std::strcmp(a.strBuf.c_str(), b.strBuf.c_str()) == 0;
    if (a.type == kVarFunc) return a.func == b.func;
    return 0;
}

static int CompareBytes(const TagVar& a, const TagVar& b) {
    // strcmp compares as unsigned char.
    return std::strcmp(a.strBuf.c_str(), b.strBuf.c_str());
}

int TagVar::Greater(const TagVar& a, const TagVar& b) {
    if (a.type == kVarDouble || b.type == kVarDouble) return a.ToDouble() > b.ToDouble();
    if (a.type == kVarInt || b.type == kVarInt) return a.ToInt() > b.ToInt();
    if (a.type == kVarMap && b.type == kVarMap) return a.Length() > b.Length();
    if (a.type == kVarStr && b.type == kVarStr) return CompareBytes(a, b) > 0;
    return 0;
}

int TagVar::Less(const TagVar& a, const TagVar& b) {
    if (a.type == kVarDouble || b.type == kVarDouble) return a.ToDouble() < b.ToDouble();
    if (a.type == kVarInt || b.type == kVarInt) return a.ToInt() < b.ToInt();
    if (a.type == kVarMap && b.type == kVarMap) return a.Length() < b.Length();
    if (a.type == kVarStr && b.type == kVarStr) return CompareBytes(a, b) < 0;
    return 0;
}
