// Script maps: reference-counted maps keyed by integer, string, double and map id, held in one
// program-wide registry under ids counted from 1.
#pragma once
#include "MapLock.h"
#include "Var.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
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
        size_t j = i + kFirst;
        int k = 63 - __builtin_clzll(j) - kFirstBits;
        return chunks_[k][j - ((size_t)kFirst << k)];
    }
    // A new null element at the end.
    [[gnu::always_inline]] TagVar& emplace_back() {
        if (next_ == end_) AddChunk();
        TagVar* e = new (next_) TagVar;   // the members' own initialisers, no zeroing first
        ++next_;
        ++size_;
        return *e;
    }
    // Hands the chunks back (to the pool or the heap) without a look at the elements, which
    // must hold nothing their destructor frees (no name, no text on the heap); the part is then
    // empty.
    void DropBare();
    // Runs f(index, element) on every slot in index order.
    template <class F>
    void ForEachSlot(F&& f) {
        size_t i = 0;
        for (size_t k = 0; i < size_; ++k) {
            TagVar* c = chunks_[k];
            const size_t n = std::min((size_t)kFirst << k, size_ - i);
            for (size_t j = 0; j < n; ++j) f(i + j, c[j]);
            i += n;
        }
    }

private:
    // Appends chunk number chunks_.size() (kFirst << that elements, none made yet).
    void AddChunk();
    static constexpr int kFirstBits = 3;
    static constexpr size_t kFirst = 1u << kFirstBits;
    std::vector<TagVar*> chunks_;
    TagVar* next_ = nullptr;   // where the next element goes, in the last chunk
    TagVar* end_ = nullptr;    // the last chunk's end
    size_t size_ = 0;
};

struct TagMapItem {
    // Integer keys 0 .. arr.size() - 1 live in the array part (a slot without an element holds
    // type kSlotEmpty), every other integer key in ints; keys enter the array part in order, at
    // its end.
    TagElemChunks arr;
    size_t arrCount = 0;
    std::map<int32_t, TagVar> ints;
    std::map<std::string, TagVar> strs;   // std::string orders its bytes as unsigned values
    std::map<double, TagVar> dbls;
    std::map<int32_t, TagVar> mapIds;
    int32_t refCount = 0;
    // Held by every element operation, so a map reached from several lines stays consistent.
    TagMapLock lock;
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
// A thread's last used map (see TagMapObject::HotMap). Plain fields without initialisers, so the
// hot path reaches them without a thread-local guard (a thread's copy starts zeroed); the
// reference that keeps the cached map alive sits apart and is touched only when it changes.
struct ThreadMapCache {
    const TagMapObject* reg;
    int32_t id;
    int depth;   // element operations of this thread under way
    uint64_t epoch;
    TagMapItem* item;
};
extern thread_local constinit ThreadMapCache t_cache;
// Counts every map leaving a registry and every registry made or destroyed, so a thread's
// cached map is known current while it has not changed.
extern std::atomic<uint64_t> g_epoch;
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
    // Read's shortcut for an integer element of the array part of the thread's last used map:
    // its fields copied into out as Read copies a number, true. False with out untouched when
    // the element is anything else or missing, the map is not the thread's cached one, another
    // thread holds its lock or an element operation is under way; the caller then reads through
    // Read. out holds no map and is no element of a map.
    [[gnu::always_inline]] bool ReadCachedInt(int32_t id, int32_t key, TagVar& out) {
        TagMapItem* const m = CachedMap(id);
        if (!m || !m->lock.try_lock()) return false;
        const uint32_t k = static_cast<uint32_t>(key);
        bool done = false;
        if (k < m->arr.size()) {
            const TagVar& e = m->arr[k];
            if (e.type == kVarInt) {
                out.Assign(e);
                done = true;
            }
        }
        m->lock.unlock();
        return done;
    }
    // Update's shortcut for storing an integer (as an integer store does: a read-only element
    // keeps its value) into the thread's last used map: true. False with nothing changed when
    // the map is not at hand (as ReadCachedInt); the caller then stores through Update.
    [[gnu::always_inline]] bool StoreCachedInt(int32_t id, const TagVar& key, int32_t v) {
        TagMapItem* const m = CachedMap(id);
        if (!m || !m->lock.try_lock()) return false;
        Lookup(*m, key, true)->SetInt(v);   // nothing the map's release looks at: plain stands
        m->lock.unlock();
        return true;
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
    // The thread's last used map when it is map id, still current and no element operation of
    // the thread is under way; else null.
    [[gnu::always_inline]] TagMapItem* CachedMap(int32_t id) const {
        const mapcache::ThreadMapCache& c = mapcache::t_cache;
        if (c.depth == 0 && c.item && c.reg == this && c.id == id &&
            c.epoch == mapcache::g_epoch.load(std::memory_order_acquire))
            return c.item;
        return nullptr;
    }
    // A map for one element operation. The outermost operation of a thread takes it from the
    // thread's last used map when no map left any registry since (no registry lock, no count);
    // an operation inside another one takes its own reference.
    struct HotMap {
        [[gnu::always_inline]] HotMap(TagMapObject& reg, int32_t id) {
            mapcache::ThreadMapCache& c = mapcache::t_cache;
            if (c.depth++ == 0 && c.item && c.reg == &reg && c.id == id &&
                c.epoch == mapcache::g_epoch.load(std::memory_order_acquire)) {
                map = c.item;
                return;
            }
            Take(reg, id);
        }
        ~HotMap() { --mapcache::t_cache.depth; }
        // The map when the thread's cached one is not it (or the operation is nested).
        [[gnu::noinline]] void Take(TagMapObject& reg, int32_t id);
        HotMap(const HotMap&) = delete;
        HotMap& operator=(const HotMap&) = delete;
        TagMapItem* map = nullptr;
        std::optional<std::shared_ptr<TagMapItem>> own;   // a nested operation's reference
    };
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
    // The element for a key, or null; creates it when asked. The caller holds the map's lock.
    // An integer key of the array part, or the next key after it, is served in place; every
    // other lookup goes through LookupOther.
    [[gnu::always_inline]] static TagVar* Lookup(TagMapItem& m, const TagVar& key, bool create) {
        if (key.type == kVarInt) {
            const uint32_t k = static_cast<uint32_t>(key.intVal);
            const size_t n = m.arr.size();
            if (k < n) return ArraySlot(m, k, create);
            if (create && k == n && m.ints.empty()) {
                ++m.arrCount;
                return &m.arr.emplace_back();
            }
        }
        return LookupOther(m, key, create);
    }
    static TagVar* LookupOther(TagMapItem& m, const TagVar& key, bool create);
    // Read's copy of a text or map, or into a value that holds a map (map locked).
    [[gnu::noinline]] static void ReadCopy(const TagVar& v, TagVar& out);
    void DeleteLocked(int32_t id);
    void DumpInto(int32_t id, std::string& out, std::vector<int32_t>& open);
    int32_t Select(TagMapItem& from, int32_t probe, bool present);

    std::recursive_mutex lock_;
    std::map<int32_t, std::shared_ptr<TagMapItem>> maps_;
    int32_t lastId_ = 0;
    bool closing_ = false;
};

inline TagMapObject& MapRegistry() {
    static TagMapObject registry;
    return registry;
}

template <class F>
void TagVar::UpdateItem(const TagVar& key, F&& f) {
    if (!EnsureMap()) return;
    MapRegistry().Update(mapId, key, f);
}
