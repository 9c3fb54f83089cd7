// Script maps: reference-counted maps keyed by integer, string, double and map id, held in one
// program-wide registry under ids counted from 1.
#pragma once
#include "MapLock.h"
#include "Var.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The type an array-part slot holds while it has no element (never seen outside the map).
inline constexpr int32_t kSlotEmpty = -1;

// Elements of a map's array part: chunks that double in size, so an element never moves while
// the part grows. An element is made when the part grows to it; the chunks of a part that goes
// away are kept for the next one up to a bound (MapObject.cpp), so a map built and dropped again
// and again takes memory that is mapped already.
class TagElemChunks {
public:
    TagElemChunks() = default;
    TagElemChunks(const TagElemChunks&) = delete;
    TagElemChunks& operator=(const TagElemChunks&) = delete;
    ~TagElemChunks();
    size_t size() const { return size_; }
    [[gnu::always_inline]] TagVar& operator[](size_t i) {
        const size_t j = i + kFirst;
        const size_t k = static_cast<size_t>(63 - __builtin_clzll(j)) - kFirstBits;
        return *reinterpret_cast<TagVar*>(at_[k] + j * sizeof(TagVar));
    }
    // A new null element at the end.
    [[gnu::always_inline]] TagVar& emplace_back() {
        if (Full()) AddChunk();
        TagVar* e = new (next_) TagVar;   // the members' own initialisers, no zeroing first
        ++next_;
        ++size_;
        return *e;
    }
    // The last chunk has no room left: the next element needs a new one.
    bool Full() const { return next_ == end_; }
    // Hands the chunks back (to the pool or the heap) without a look at the elements, which
    // must hold nothing their destructor frees (no name, no text on the heap); the part is then
    // empty.
    void DropBare();
    // Runs f(index, element) on every slot in index order.
    template <class F>
    void ForEachSlot(F&& f) {
        size_t i = 0;
        for (size_t k = 0; i < size_; ++k) {
            TagVar* c = Chunk(k);
            const size_t n = std::min((size_t)kFirst << k, size_ - i);
            for (size_t j = 0; j < n; ++j) f(i + j, c[j]);
            i += n;
        }
    }

private:
    // Appends chunk number at_.size() (kFirst << that elements, none made yet).
    void AddChunk();
    static constexpr int kFirstBits = 3;
    static constexpr size_t kFirst = 1u << kFirstBits;
    TagVar* Chunk(size_t k) const { return reinterpret_cast<TagVar*>(at_[k] + (kFirst << k) * sizeof(TagVar)); }
    // Chunk k's address less the room of kFirst << k elements: element i of the part sits
    // (i + kFirst) elements past the entry of its chunk, so finding it takes no subtraction.
    std::vector<uintptr_t> at_;
    TagVar* next_ = nullptr;   // where the next element goes, in the last chunk
    TagVar* end_ = nullptr;    // the last chunk's end
    size_t size_ = 0;
};

// Buffers of the maps' large arrays: one of a power-of-two size from 64 KiB up comes from, and
// goes back to, a pool shared by all maps (MapObject.cpp), so a map built and dropped again and
// again takes memory that is mapped already; any other size is the heap's.
void* MapBufferTake(size_t bytes);
void MapBufferGive(void* p, size_t bytes);

// A growing array of plain values in such buffers.
template <class T>
class TagPooledArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TagPooledArray() = default;
    TagPooledArray(const TagPooledArray&) = delete;
    TagPooledArray& operator=(const TagPooledArray&) = delete;
    ~TagPooledArray() { Release(); }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T& operator[](size_t i) { return at_[i]; }
    const T& operator[](size_t i) const { return at_[i]; }
    T* begin() { return at_; }
    T* end() { return at_ + n_; }
    void push_back(const T& v) {
        if (n_ == cap_) Grow();
        at_[n_++] = v;
    }
    // Keeps the first n values (n at most size()).
    void Shrink(size_t n) { n_ = n; }
    // n values T{} in place of what it held.
    void AssignZero(size_t n) {
        if (n > cap_) {
            Release();
            at_ = static_cast<T*>(MapBufferTake(n * sizeof(T)));
            cap_ = n;
        }
        std::fill(at_, at_ + n, T{});
        n_ = n;
    }
    void Release() {
        if (at_) MapBufferGive(at_, cap_ * sizeof(T));
        at_ = nullptr;
        n_ = cap_ = 0;
    }

private:
    void Grow() {
        const size_t c = cap_ ? cap_ * 2 : 8;
        T* p = static_cast<T*>(MapBufferTake(c * sizeof(T)));
        if (n_) std::memcpy(p, at_, n_ * sizeof(T));
        if (at_) MapBufferGive(at_, cap_ * sizeof(T));
        at_ = p;
        cap_ = c;
    }
    T* at_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

// Order of text keys: their bytes as unsigned values, a shorter text before a longer one that
// starts with it (std::string's own order), with the first eight bytes compared in one step.
struct TagTextLess {
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        if (n >= 8) {
            const uint64_t x = Lead(a.data()), y = Lead(b.data());
            if (x != y) return x < y;
            const int c = std::memcmp(a.data() + 8, b.data() + 8, n - 8);
            if (c != 0) return c < 0;
        } else {
            for (size_t i = 0; i < n; ++i)
                if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        }
        return a.size() < b.size();
    }

private:
    // The first eight bytes as one number that orders as they do.
    static uint64_t Lead(const char* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_bswap64(v);
    }
};

// Text-keyed elements of a map. Each element sits in its own entry, listed in a vector whose
// front part is in key order and whose tail holds the keys added since; a walk sorts the tail
// into place first, so the elements come out in key order without an ordered insert per key.
// Once the part holds a few keys, an index (open addressing with linear probing; a slot holds 32
// bits of the key's hash and its place in the list) finds a key with one hash and, mostly, one
// compare; a smaller part is searched in its list. The hash is seeded per process, so keys chosen
// from outside cannot be lined up in one run of slots.
class TagStrPart {
public:
    struct Entry {
        std::string key;
        TagVar value;
        uint32_t pos = 0;   // its place in the list
        uint32_t tag = 0;   // the low 32 bits of its key's hash, while the part is indexed
    };
    TagStrPart() = default;
    TagStrPart(const TagStrPart&) = delete;
    TagStrPart& operator=(const TagStrPart&) = delete;
    ~TagStrPart();

    size_t size() const { return list_.size() - gaps_; }
    // The element for key k, or null; created (null) when asked.
    TagVar* Find(std::string_view k, bool create) {
        if (slots_.empty()) return FindInList(k, create);
        const auto tag = static_cast<uint32_t>(Hash(k));
        for (size_t i = tag & Mask();; i = (i + 1) & Mask()) {
            const Slot s = slots_[i];
            if (!s.at) return create ? &Add(k, tag, i) : nullptr;
            if (s.tag == tag) {
                Entry* e = list_[s.at - 1];
                if (e->key == k) return &e->value;
            }
        }
    }
    // Takes key k's element out into old: false when there is none.
    bool Erase(std::string_view k, TagVar& old);
    // Runs f(key, element) on every element in key order.
    template <class F>
    void ForEach(F&& f) {
        Order();
        for (Entry* e : list_) f(static_cast<const std::string&>(e->key), e->value);
    }
    // Runs f(element) on every element, in no particular order.
    template <class F>
    void ForEachUnordered(F&& f) {
        for (Entry* e : list_)
            if (e) f(e->value);
    }
    // The entry at position p (below size()) in key order.
    Entry& At(size_t p) {
        Order();
        return *list_[p];
    }
    static uint64_t Hash(std::string_view k);

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t at = 0;   // the entry's place in the list + 1; 0: a free slot
    };
    // The part indexes its keys from this many on (a shorter list is searched as fast).
    static constexpr size_t kIndexFrom = 8;
    size_t Mask() const { return slots_.size() - 1; }
    TagVar* FindInList(std::string_view k, bool create);
    // A new entry for key k (hash tag), which the part does not hold; free is the slot its probe
    // ended on.
    TagVar& Add(std::string_view k, uint32_t tag, size_t free);
    Entry* Append(std::string_view k);
    // Puts an entry in the first free slot of its run (the index has room).
    void Place(const Entry& e);
    // Builds the index with room for twice as many keys as held (their tags taken first when
    // the part was not indexed).
    void Rebuild();
    // Takes entry e's slot out, moving later entries of its run back.
    void Unplace(const Entry& e);
    // Drops the list's gaps; then sorts the tail and merges it into the ordered front (the
    // index follows the entries' new places).
    void Order();
    void Close();
    // Room for one entry: a removed entry's, or the next in the last block (a new block, twice
    // the size of the one before up to a bound, when that is full).
    void* Room();
    void Free(Entry* e);
    // Moves the entries into one block of their own and gives the old blocks back (a part that
    // shrank keeps no room for the keys it once held).
    void Repack();
    struct Block {
        void* at;
        size_t bytes;
    };
    std::vector<Block> blocks_;
    size_t rooms_ = 0;             // entries the blocks hold room for
    void* freed_ = nullptr;        // the room of removed entries, each holding the next one's address
    Entry* next_ = nullptr;        // where the last block's next entry goes
    Entry* end_ = nullptr;
    TagPooledArray<Entry*> list_;   // null where an entry was removed (a gap)
    size_t ordered_ = 0;         // list_[0, ordered_) is in key order, gaps aside
    size_t gaps_ = 0;
    TagPooledArray<Slot> slots_;    // a power of two long, at most half full; empty until indexed
};

struct TagMapItem {
    // Held by every element operation, so a map reached from several lines stays consistent
    // (first, so the hot paths reach it at the map's own address).
    TagMapLock lock;
    // Set (under the registry's lock) when the map leaves its registry: a thread's cache that
    // still holds it takes it no more.
    std::atomic<bool> gone{false};
    // Integer keys 0 .. arr.size() - 1 live in the array part (a slot without an element holds
    // type kSlotEmpty), every other integer key in ints; keys enter the array part in order, at
    // its end.
    TagElemChunks arr;
    size_t arrCount = 0;
    std::map<int32_t, TagVar> ints;
    TagStrPart strs;
    std::map<double, TagVar> dbls;
    std::map<int32_t, TagVar> mapIds;
    int32_t refCount = 0;
    // True while no element holds a map, text on the heap or a name, so the map goes away
    // without a look at its elements. Cleared for good by an element that might (Note), and by
    // every element address handed out of an element operation.
    bool plain = true;
    TagMapItem() = default;
    TagMapItem(const TagMapItem&) = delete;
    TagMapItem& operator=(const TagMapItem&) = delete;
    ~TagMapItem() {
        if (plain) arr.DropBare();
    }
    // Records what element e holds after a write (map locked).
    void Note(const TagVar& e) {
        if (plain && (e.type == kVarMap || !e.name.empty() || e.strBuf.OnHeap())) plain = false;
    }
    size_t Count() const { return arrCount + ints.size() + strs.size() + dbls.size() + mapIds.size(); }
    // Integer-keyed elements in key order.
    template <class F>
    void ForEachInt(F&& f) {
        auto it = ints.begin();
        for (; it != ints.end() && it->first < 0; ++it) f(it->first, it->second);
        if (arrCount)
            arr.ForEachSlot([&](size_t k, TagVar& v) {
                if (v.type != kSlotEmpty) f((int32_t)k, v);
            });
        for (; it != ints.end(); ++it) f(it->first, it->second);
    }
};

class TagMapObject;

namespace mapcache {
// A thread's last used map of the program's registry (see TagMapObject::HotMap). Plain fields
// without initialisers, so the hot path reaches them without a thread-local guard (a thread's
// copy starts zeroed, holding no map); the reference that keeps the cached map alive sits apart
// and is touched only when it changes.
struct ThreadMapCache {
    // Bit 0: a map is held (item is set); bits 1-32: its id; from bit 33 up: the element
    // operations of this thread under way. One compare finds map id at hand with no operation
    // under way.
    uint64_t idDepth;
    TagMapItem* item;
};
inline constexpr uint64_t kDepthOne = uint64_t(1) << 33;
inline constexpr uint64_t kKeyBits = kDepthOne - 1;
// idDepth's low bits while map id is held.
inline uint64_t HeldKey(int32_t id) { return (uint64_t(static_cast<uint32_t>(id)) << 1) | 1; }
// Initial-exec: the engine is linked into programs only, never into a library loaded later, so a
// thread's copy is one fixed offset away and reaching it calls nothing.
extern thread_local constinit ThreadMapCache t_cache [[gnu::tls_model("initial-exec")]];
}  // namespace mapcache

class TagMapObject {
public:
    TagMapObject();
    ~TagMapObject();
    TagMapObject(const TagMapObject&) = delete;
    TagMapObject& operator=(const TagMapObject&) = delete;

    int32_t NewMap();
    int32_t AddRef(int32_t id);
    int32_t Release(int32_t id);
    // Deletes a map that no variable ever took (count still 0); used after a computed map could
    // not be stored.
    void DropIfUnused(int32_t id);
    // Element access under the map's lock; no element address leaves it.
    // Copies the element's value into out (counting a map it holds): 1, or 0 when the map has
    // no such element (out untouched), -1 no such map.
    [[gnu::always_inline]] int Read(int32_t id, const TagVar& key, TagVar& out) {
        HotMap h(*this, id);
        if (!h.map) return -1;
        std::lock_guard<TagMapLock> g(h.map->lock);
        TagVar* v = Lookup(*h.map, key, false);
        if (!v) return 0;
        if (v->type != kVarMap && v->type != kVarStr && out.type != kVarMap) {
            // A number into a value that holds no map: nothing is released under the element.
            out.Assign(*v);
            return 1;
        }
        ReadCopy(*v, out);
        return 1;
    }
    // Read's shortcut for an integer element of the array part of the thread's last used map of
    // the program's registry (MapRegistry): its fields copied into out as Read copies a number,
    // true. False with out untouched when the element is anything else or missing, the map is
    // not the thread's cached one, its lock is held or an element operation is under way; the
    // caller then reads through Read. out is writable, holds no map and is no element of a map.
    [[gnu::always_inline]] static bool ReadCachedInt(int32_t id, int32_t key, TagVar& out) {
        return WithCachedInt(id, key, [&out](const TagVar& e) { out.AssignPlain(e); });
    }
    // The same shortcut for "sum = sum + element": the element's integer added to sum (a
    // writable integer, no element of a map) as an integer sum stores it, read where it is.
    [[gnu::always_inline]] static bool AddCachedInt(int32_t id, int32_t key, TagVar& sum) {
        return WithCachedInt(id, key, [&sum](const TagVar& e) { AddWhole(sum, e); });
    }
    // AddCachedInt for any map and key: an integer element added to sum, true; false with sum
    // untouched when there is no such map or element or the element holds anything else.
    bool AddInt(int32_t id, const TagVar& key, TagVar& sum) {
        HotMap h(*this, id);
        if (!h.map) return false;
        std::lock_guard<TagMapLock> g(h.map->lock);
        const TagVar* v = Lookup(*h.map, key, false);
        if (!v || v->type != kVarInt) return false;
        AddWhole(sum, *v);
        return true;
    }
    // Update's shortcut for storing an integer (as an integer store does: a read-only element
    // keeps its value) into the thread's last used map of the program's registry: true. False
    // with nothing changed when the map is not at hand (as ReadCachedInt) or the element holds a
    // map (the caller's store gives it back); the caller then stores through Update. With
    // kInPlace it takes only an integer key of the array part, or the next key after it while
    // the last chunk has room (false for any other key), and calls nothing.
    template <bool kInPlace>
    [[gnu::always_inline]] static bool StoreCachedInt(int32_t id, const TagVar& key, int32_t v) {
        if (kInPlace && key.type != kVarInt) return false;
        TagMapItem* m;
        if (!MainAtHand(id, m) || !m->lock.try_lock_free()) return false;
        TagVar* e = kInPlace ? InPlaceSlot(*m, static_cast<uint32_t>(key.intVal)) : Lookup(*m, key, true);
        const bool done = e && e->type != kVarMap;
        if (done) e->SetInt(v);   // nothing the map's release looks at: plain stands
        m->lock.unlock_free();
        return done;
    }
    bool Has(int32_t id, const TagVar& key);
    // Runs f on the element (created null when missing) while the map is locked; false when
    // there is no such map.
    template <class F>
    bool Update(int32_t id, const TagVar& key, F&& f) {
        HotMap h(*this, id);
        if (!h.map) return false;
        std::lock_guard<TagMapLock> g(h.map->lock);
        TagVar& e = *Lookup(*h.map, key, true);
        f(e);
        h.map->Note(e);
        return true;
    }
    // The element's address, valid only while no other thread changes the map and no element is
    // added or removed (single-threaded helpers and tests).
    TagVar* Find(int32_t id, const TagVar& key);
    TagVar* Element(int32_t id, const TagVar& key);
    int32_t Count(int32_t id);
    int ItemAt(int32_t id, int pos, TagVar& keyOut, TagVar& valueOut);
    int Keys(int32_t id, std::vector<TagVarP>& list);
    int Remove(int32_t id, const TagVar& key);
    int32_t Clone(int32_t id);
    int32_t Union(int32_t a, int32_t b);
    int32_t Intersect(int32_t a, int32_t b);
    int32_t Difference(int32_t a, int32_t b);
    int Dump(int32_t id, std::string& out);

    // Number of maps held (tests and leak checks).
    size_t Size();
    int32_t RefCount(int32_t id);
    // Frees every map without releasing nested ones (program exit, tests); numbering starts again.
    void Reset();

private:
    std::shared_ptr<TagMapItem> Get(int32_t id);
    // The thread's last used map is map id of the program's registry, still in it, and no
    // element operation of the thread is under way: true, with the map in m.
    [[gnu::always_inline]] static bool MainAtHand(int32_t id, TagMapItem*& m);
    // A map for one element operation. The outermost operation of a thread on the program's
    // registry takes it from the thread's last used map while that is still in the registry (no
    // registry lock, no count); an operation inside another one, or on another registry, takes
    // its own reference.
    struct HotMap {
        [[gnu::always_inline]] HotMap(TagMapObject& reg, int32_t id);
        ~HotMap() { mapcache::t_cache.idDepth -= mapcache::kDepthOne; }
        // The map when the thread's cached one is not it (or the operation is nested, or on
        // another registry).
        [[gnu::noinline]] void Take(TagMapObject& reg, int32_t id);
        HotMap(const HotMap&) = delete;
        HotMap& operator=(const HotMap&) = delete;
        TagMapItem* map = nullptr;
        std::optional<std::shared_ptr<TagMapItem>> own;   // a nested operation's reference
    };
    // sum = sum + e for two integers, stored whole (sum writable, holding no map), wrapping.
    [[gnu::always_inline]] static void AddWhole(TagVar& sum, const TagVar& e) {
        sum.StoreWholeInt(static_cast<int32_t>(static_cast<uint32_t>(sum.intVal) + static_cast<uint32_t>(e.intVal)));
    }
    // Runs f on the integer element at an integer key of the array part of the thread's last used
    // map of the program's registry, under the map's lock: true. False, f not run, when the
    // element is anything else or missing, or the map is not at hand (see ReadCachedInt). f runs
    // nothing that takes a map's lock.
    template <class F>
    [[gnu::always_inline]] static bool WithCachedInt(int32_t id, int32_t key, F&& f) {
        TagMapItem* m;
        if (!MainAtHand(id, m) || !m->lock.try_lock_free()) return false;
        const uint32_t k = static_cast<uint32_t>(key);
        bool done = false;
        if (k < m->arr.size()) {
            const TagVar& e = m->arr[k];
            if (e.type == kVarInt) {
                f(e);
                done = true;
            }
        }
        m->lock.unlock_free();
        return done;
    }
    // The array part's element at k (below its size), or null when the slot is empty; an empty
    // slot is taken when asked.
    [[gnu::always_inline]] static TagVar* ArraySlot(TagMapItem& m, size_t k, bool create) {
        TagVar& e = m.arr[k];
        if (e.type != kSlotEmpty) return &e;
        if (!create) return nullptr;
        e.type = kVarNull;
        ++m.arrCount;
        return &e;
    }
    // Lookup's element (created when missing) for integer key k of the array part, or the next
    // key after it while the last chunk has room; else null.
    [[gnu::always_inline]] static TagVar* InPlaceSlot(TagMapItem& m, uint32_t k) {
        const size_t n = m.arr.size();
        if (k < n) return ArraySlot(m, k, true);
        if (k == n && m.ints.empty() && !m.arr.Full()) return &AppendSlot(m);
        return nullptr;
    }
    // A new element at the next key after the array part, which ints does not hold.
    [[gnu::always_inline]] static TagVar& AppendSlot(TagMapItem& m) {
        ++m.arrCount;
        return m.arr.emplace_back();
    }
    // The element for a key, or null; creates it when asked. The caller holds the map's lock.
    // An integer key of the array part, or the next key after it, is served in place; every
    // other lookup goes through LookupOther.
    [[gnu::always_inline]] static TagVar* Lookup(TagMapItem& m, const TagVar& key, bool create) {
        if (key.type == kVarInt) {
            const uint32_t k = static_cast<uint32_t>(key.intVal);
            const size_t n = m.arr.size();
            if (k < n) return ArraySlot(m, k, create);
            if (create && k == n && m.ints.empty()) return &AppendSlot(m);
        }
        return LookupOther(m, key, create);
    }
    static TagVar* LookupOther(TagMapItem& m, const TagVar& key, bool create);
    // Read's copy of a text or map, or into a value that holds a map (map locked).
    [[gnu::noinline]] static void ReadCopy(const TagVar& v, TagVar& out);
    void DeleteLocked(int32_t id);
    // Every map leaves, nested ones not released; numbering starts again (registry locked).
    void DropAll();
    void DumpInto(int32_t id, std::string& out, std::vector<int32_t>& open);
    int32_t Select(TagMapItem& from, int32_t probe, bool present);

    std::recursive_mutex lock_;
    std::map<int32_t, std::shared_ptr<TagMapItem>> maps_;
    int32_t lastId_ = 0;
    bool closing_ = false;
};

namespace mapcache {
// Room for the program's registry at an address known before it is made, so a thread's cache is
// checked against it without the guard of a function's static. MapRegistry makes it there on
// first use; it goes at exit as that static would.
union MainRoom {
    constexpr MainRoom() : none{} {}
    ~MainRoom() {}
    MainRoom(const MainRoom&) = delete;
    MainRoom& operator=(const MainRoom&) = delete;
    char none;
    TagMapObject reg;
};
inline constinit MainRoom g_main;
}  // namespace mapcache

inline TagMapObject& MapRegistry() {
    struct Made {
        Made() { new (&mapcache::g_main.reg) TagMapObject; }
        ~Made() { mapcache::g_main.reg.~TagMapObject(); }
    };
    static Made made;
    return mapcache::g_main.reg;
}

inline bool TagMapObject::MainAtHand(int32_t id, TagMapItem*& m) {
    const mapcache::ThreadMapCache& c = mapcache::t_cache;
    if (c.idDepth != mapcache::HeldKey(id)) return false;
    m = c.item;
    return !m->gone.load(std::memory_order_acquire);
}

inline TagMapObject::HotMap::HotMap(TagMapObject& reg, int32_t id) {
    TagMapItem* m;
    const bool atHand = &reg == &mapcache::g_main.reg && MainAtHand(id, m);
    mapcache::t_cache.idDepth += mapcache::kDepthOne;
    if (atHand) map = m;
    else Take(reg, id);
}

template <class F>
void TagVar::UpdateItem(const TagVar& key, F&& f) {
    if (!EnsureMap()) return;
    MapRegistry().Update(mapId, key, f);
}
