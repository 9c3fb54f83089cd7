// The value type of the script language: every variable, constant, temporary, parameter,
// message field, shared variable and map element.
#pragma once
#include "ValueText.h"
#include "VarName.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class TagTelBasic;

enum VarType : int32_t { kVarNull = 0, kVarStr = 1, kVarInt = 2, kVarDouble = 3, kVarMap = 4, kVarFunc = 5 };

// One entry of a map's key list.
struct TagVarP {
    int kind = 2;          // 2 integer, 1 string, 3 double, 4 map id
    int32_t intKey = 0;    // integer key or map id
    std::string strKey;
    double dblKey = 0.0;
};

class TagVar {
public:
    TagVar() = default;
    explicit TagVar(bool readOnlyFlag) : readOnly(readOnlyFlag) {}
    TagVar(const TagVar& o);            // shares a map id without a reference
    TagVar& operator=(const TagVar&) = default;   // like the copy: no reference added
    ~TagVar() = default;                // releases no map

    VarName name;
    ValueText strBuf;                   // the string value's bytes
    double dblVal = 0.0;
    TagTelBasic* func = nullptr;
    int32_t intVal = 0;                 // integer, or the string's byte count + 1
    int32_t mapId = 0;
    int32_t type = kVarNull;
    bool readOnly = false;
    // Always zero: with type and readOnly it fills the 8-byte word WritableInt reads.
    uint8_t typeTail[3] = {};

    // A writable integer (type kVarInt, not read-only), tested with one load of the word that
    // holds type, readOnly and typeTail. False for a value whose tail is not zero: such a caller
    // tests the fields one by one.
    [[gnu::always_inline]] bool WritableInt() const {
        uint64_t w;
        std::memcpy(&w, reinterpret_cast<const unsigned char*>(this) + offsetof(TagVar, type), sizeof w);
        return w == static_cast<uint64_t>(kVarInt);
    }

    // A writable value that holds no map, which the plain copies (AssignPlain, StoreWholeInt) may
    // write: a writable integer known by WritableInt's one test, any other by its fields.
    [[gnu::always_inline]] bool TakesPlain() const { return WritableInt() || (type != kVarMap && !readOnly); }

    // Initialisers used by compilation (note text is not kept).
    void InitInt(const std::string& nm, const char* note, int32_t v, bool ro);
    void InitDouble(const std::string& nm, const char* note, double v, bool ro);
    void InitStr(const std::string& nm, const char* note, const std::string& v, bool ro);
    void InitFunction(const std::string& nm, const char* note, TagTelBasic* f, bool ro);

    // Setters, refused on a read-only variable.
    const char* SetStr(const char* text);
    void SetStrLen(const char* bytes, size_t n);
    int32_t SetInt(int32_t v) {
        if (readOnly) return 0;
        type = kVarInt;
        intVal = v;
        return v;
    }
    double SetDouble(double v);
    // SetInt and SetDouble for a value that owns the map it may hold (a variable or an element,
    // not a copy): the map's reference goes back first, as Assign gives it back.
    int32_t SetIntOwned(int32_t v) {
        if (type == kVarMap) DropMap();
        return SetInt(v);
    }
    double SetDoubleOwned(double v) {
        if (type == kVarMap) DropMap();
        return SetDouble(v);
    }
    TagVar& AssignInt(int32_t v) { SetInt(v); return *this; }
    TagVar& AssignStr(const char* t) { SetStr(t); return *this; }
    TagVar& AssignDouble(double v) { SetDouble(v); return *this; }
    // Copies type and value; counts map references.
    void Assign(const TagVar& src) {
        if (type == kVarMap || src.type == kVarMap || src.type == kVarStr || readOnly) {
            AssignOther(src);
            return;
        }
        AssignPlain(src);
    }
    // Assign of a number, null or function into a writable value that holds no map: nothing to
    // count or to copy on the heap.
    void AssignPlain(const TagVar& src) {
        type = src.type;
        intVal = src.intVal;
        dblVal = src.dblVal;
        mapId = src.mapId;
        func = src.func;
    }
    void AssignOther(const TagVar& src);
    // Assign with an integer source taken first: its plain copy into a writable value that holds
    // no map, with one test of the source's type in place of Assign's two.
    [[gnu::always_inline]] void AssignIntFirst(const TagVar& src) {
        if (src.type == kVarInt && type != kVarMap && !readOnly) AssignPlain(src);
        else Assign(src);
    }
    // An integer stored as a whole value, as Assign stores one: the other number fields cleared.
    // Only for a writable value that holds no map (the caller has checked).
    void StoreWholeInt(int32_t v) {
        type = kVarInt;
        intVal = v;
        dblVal = 0;
        mapId = 0;
        func = nullptr;
    }
    // Integer 0 through Assign, so a map held is released (read-only flag ignored).
    void ResetToZero();

    // Conversions.
    int32_t ToInt() const { return type == kVarInt ? intVal : ToIntOther(); }
    double ToDouble() const;
    void ToText(std::string& out, bool quote) const;
    std::string Text(bool quote = false) const { std::string s; ToText(s, quote); return s; }
    int32_t Length() const;
    // The string value's bytes (up to intVal - 1).
    std::string_view StrView() const;

    int32_t ToIntOther() const;
    // Gives the held map's reference back and holds null (a read-only value keeps its map).
    void DropMap();
    // Makes this value a new empty map unless it holds one; false when read-only.
    bool EnsureMap() { return !readOnly && (type == kVarMap || BecomeNewMap()); }
    // EnsureMap's slow part: a new empty map takes the place of this value; true.
    bool BecomeNewMap();

    static int Equals(const TagVar& a, const TagVar& b);
    static int Greater(const TagVar& a, const TagVar& b);
    static int Less(const TagVar& a, const TagVar& b);

    static TagVar Plus(const TagVar& a, const TagVar& b);
    // target = a + b; target is neither a nor b. A text sum is written into the target's own
    // buffer, which keeps its room from one sum to the next.
    static int32_t AddInPlace(TagVar& target, const TagVar& a, const TagVar& b);
    // This text += b as Plus joins them, in this value's buffer (b is not this value); false,
    // with nothing done, when this is no writable text.
    bool AppendInPlace(const TagVar& b);
    static TagVar Minus(const TagVar& a, const TagVar& b);
    static TagVar Times(const TagVar& a, const TagVar& b);

    // Map elements. A write goes through UpdateItem, which runs f on the element (created when
    // missing; this value made a map first) while the map is locked; nothing for a read-only
    // value (defined with the maps). ReadItem copies the element's value into out (null when there is none).
    template <class F>
    void UpdateItem(const TagVar& key, F&& f);
    void ReadItem(const TagVar& key, TagVar& out) const;
    // The element's address: only for a map no other thread reaches (helpers and tests); a
    // read-only value or a missing element gives NullVar.
    TagVar* GetItem(const TagVar& key) const;
    TagVar* Item(const TagVar& key);
    int ItemAt(int pos, TagVar& keyOut, TagVar& valueOut) const;
    int Keys(std::vector<TagVarP>& list) const;

};

static_assert(std::endian::native == std::endian::little && offsetof(TagVar, readOnly) == offsetof(TagVar, type) + 4 &&
                  offsetof(TagVar, typeTail) == offsetof(TagVar, type) + 5 && sizeof(TagVar) >= offsetof(TagVar, type) + 8,
              "WritableInt reads type, readOnly and typeTail as one little-endian word");
static_assert(sizeof(void*) != 8 || sizeof(TagVar) == 56,
              "a value's fields grew: every variable, temporary and map element pays for it");

// The shared read-only null value; writes into it are refused.
TagVar& NullVar();
// Text of a double as values write it: "%f" with trailing zeros after the point removed.
std::string DoubleText(double v);
