// A value's stores and operators that reach the map registry: counting a map's references when
// a value is stored, the operators that join, subtract and intersect maps, and element access.
#include "MapObject.h"
#include "Var.h"

#include <charconv>
#include <string>

// Name of a script function's flow (defined with the flow object).
const std::string& FlowFuncName(const TagTelBasic* flow);

namespace {
int32_t WrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
int32_t WrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
int32_t WrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// The value of a var without touching reference counts.
void CopyValue(TagVar& dst, const TagVar& src) {
    dst.type = src.type;
    dst.strBuf = src.strBuf;
    dst.intVal = src.intVal;
    dst.dblVal = src.dblVal;
    dst.mapId = src.mapId;
    dst.func = src.func;
}

bool IsNum(const TagVar& v) { return v.type == kVarInt || v.type == kVarDouble; }
}  // namespace

void TagVar::DropMap() {
    if (readOnly || type != kVarMap) return;
    const int32_t id = mapId;
    type = kVarNull;
    mapId = 0;
    MapRegistry().Release(id);
}

void TagVar::AssignOther(const TagVar& src) {
    if (readOnly || &src == this) return;
    if (type != kVarMap && src.type != kVarMap) {
        // No map on either side: no reference to count and nothing released under the source.
        type = src.type;
        intVal = src.intVal;
        if (src.type == kVarStr) {
            strBuf = src.strBuf;
        } else {
            dblVal = src.dblVal;
            mapId = src.mapId;
            func = src.func;
        }
        return;
    }
    TagVar tmp(src);   // the source may live inside a map released below
    TagMapObject& reg = MapRegistry();
    if (tmp.type == kVarMap) {
        if (type != kVarMap || mapId != tmp.mapId) reg.AddRef(tmp.mapId);
    }
    if (type == kVarMap && (tmp.type != kVarMap || mapId != tmp.mapId)) reg.Release(mapId);
    type = tmp.type;
    if (tmp.type == kVarStr) {
        strBuf.swap(tmp.strBuf);
        intVal = tmp.intVal;
    } else {
        intVal = tmp.intVal;
        dblVal = tmp.dblVal;
        mapId = tmp.mapId;
        func = tmp.func;
    }
}

void TagVar::ToText(std::string& out, bool quote) const {
    switch (type) {
    case kVarStr: {
        std::string s(strBuf.c_str());
        out = quote ? "\"" + s + "\"" : s;
        break;
    }
    case kVarInt: out = std::to_string(intVal); break;
    case kVarDouble: out = DoubleText(dblVal); break;
    case kVarMap: MapRegistry().Dump(mapId, out); break;
    case kVarFunc: out = "function " + (func ? FlowFuncName(func) : std::string()); break;
    default: out = "NULL"; break;
    }
}

int32_t TagVar::Length() const {
    if (type == kVarStr) return intVal > 0 ? intVal - 1 : 0;
    if (type == kVarMap) return MapRegistry().Count(mapId);
    return 4;
}

namespace {
// Appends b's text as a sum that starts with a text joins it.
void AppendSumText(ValueText& out, const TagVar& b) {
    switch (b.type) {
    case kVarStr: out.append(b.StrView()); break;
    case kVarNull: break;
    case kVarInt: {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, b.intVal).ptr;
        out.append(std::string_view(digits, (size_t)(end - digits)));
        break;
    }
    default: out.append(DoubleText(b.dblVal)); break;
    }
}

// t = a + b for a text a: the sum's text written into t's own buffer (t is neither a nor b).
void SetSumText(TagVar& t, const TagVar& a, const TagVar& b) {
    t.strBuf.assign(a.StrView());
    AppendSumText(t.strBuf, b);
    t.type = kVarStr;
    t.intVal = (int32_t)t.strBuf.size() + 1;
}
}  // namespace

bool TagVar::AppendInPlace(const TagVar& b) {
    if (type != kVarStr || readOnly || &b == this) return false;
    const size_t n = StrView().size();
    if (n != strBuf.size()) strBuf.resize(n);
    AppendSumText(strBuf, b);
    intVal = (int32_t)strBuf.size() + 1;
    return true;
}

TagVar TagVar::Plus(const TagVar& a, const TagVar& b) {
    TagVar r;
    if (a.type == kVarStr) {
        SetSumText(r, a, b);
        return r;
    }
    if (a.type == kVarMap && b.type == kVarMap) {
        r.type = kVarMap;
        r.mapId = MapRegistry().Union(a.mapId, b.mapId);
        if (r.mapId < 0) r.mapId = 0;
        return r;
    }
    if (a.type == kVarDouble || b.type == kVarDouble) { r.SetDouble(a.ToDouble() + b.ToDouble()); return r; }
    if (a.type == kVarInt || b.type == kVarInt) { r.SetInt(WrapAdd(a.ToInt(), b.ToInt())); return r; }
    if (a.type == kVarNull) return r;
    // A map or function with anything else: a value that names no map or function.
    r.type = a.type;
    return r;
}

int32_t TagVar::AddInPlace(TagVar& target, const TagVar& a, const TagVar& b) {
    if (target.readOnly) return -1;
    if (a.type == kVarStr && target.type != kVarMap && &target != &a && &target != &b) {
        // The text of the sum straight into the target, as Assign would copy it there.
        SetSumText(target, a, b);
        return target.intVal;
    }
    TagVar r = Plus(a, b);
    target.Assign(r);   // counts map references as every other store does
    if (r.type == kVarMap && r.mapId > 0) MapRegistry().DropIfUnused(r.mapId);
    return target.intVal;
}

TagVar TagVar::Minus(const TagVar& a, const TagVar& b) {
    TagVar r;
    if (IsNum(a) && IsNum(b)) {
        if (a.type == kVarDouble || b.type == kVarDouble) r.SetDouble(a.ToDouble() - b.ToDouble());
        else r.SetInt(WrapSub(a.ToInt(), b.ToInt()));
        return r;
    }
    if (a.type == kVarMap && b.type == kVarMap) {
        r.type = kVarMap;
        r.mapId = MapRegistry().Difference(a.mapId, b.mapId);
        if (r.mapId < 0) r.mapId = 0;
        return r;
    }
    CopyValue(r, a);
    return r;
}

TagVar TagVar::Times(const TagVar& a, const TagVar& b) {
    TagVar r;
    if (IsNum(a) && IsNum(b)) {
        if (a.type == kVarDouble || b.type == kVarDouble) r.SetDouble(a.ToDouble() * b.ToDouble());
        else r.SetInt(WrapMul(a.ToInt(), b.ToInt()));
        return r;
    }
    if (a.type == kVarMap && b.type == kVarMap) {
        r.type = kVarMap;
        r.mapId = MapRegistry().Intersect(a.mapId, b.mapId);
        if (r.mapId < 0) r.mapId = 0;
        return r;
    }
    CopyValue(r, a);
    return r;
}

TagVar* TagVar::GetItem(const TagVar& key) const {
    if (type != kVarMap) return &NullVar();
    TagVar* v = MapRegistry().Find(mapId, key);
    return v ? v : &NullVar();
}

bool TagVar::BecomeNewMap() {
    TagMapObject& reg = MapRegistry();
    int32_t id = reg.NewMap();
    reg.AddRef(id);
    type = kVarMap;
    mapId = id;
    return true;
}

TagVar* TagVar::Item(const TagVar& key) {
    if (!EnsureMap()) return &NullVar();
    TagVar* v = MapRegistry().Element(mapId, key);
    return v ? v : &NullVar();
}

void TagVar::ReadItem(const TagVar& key, TagVar& out) const {
    if (type == kVarMap && MapRegistry().Read(mapId, key, out) == 1) return;
    out.Assign(NullVar());
}

int TagVar::ItemAt(int pos, TagVar& keyOut, TagVar& valueOut) const {
    if (type != kVarMap) return -1;
    return MapRegistry().ItemAt(mapId, pos, keyOut, valueOut);
}

int TagVar::Keys(std::vector<TagVarP>& list) const {
    if (type != kVarMap) return 0;
    return MapRegistry().Keys(mapId, list);
}
