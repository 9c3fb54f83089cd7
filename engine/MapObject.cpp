/*
 * Keeps script maps in a registry by id, finds and stores their elements, and frees maps whose
 * reference count runs out. An element operation here turns the id into a shared reference under
 * the registry's lock, then works under that map's own lock, so a map deleted meanwhile stays in
 * memory until the call ends. Walks visit integer keys first, then texts, doubles and map ids.
 * Operations that build a map copy the source's elements first and then fill the result, which
 * starts with a reference count of 0. Memory of large parts is recycled through two pools shared
 * by all threads.
 */
#include "MapObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// One element as position order gives it: map-id keys come out as integers.
struct Entry {
    TagVar key;
    TagVar value;
};

// The flag is cleared first because an integer store leaves a read-only value as it was, and the
// key would then lose its number.
void KeyInt(TagVar& k, int32_t v) { k.readOnly = false; k.SetInt(v); }

// Copies the elements while the map is locked, so the caller can afterwards store into or probe
// other maps without holding this lock.
std::vector<Entry> Snapshot(TagMapItem& m) {
    std::lock_guard<TagMapLock> g(m.lock);
    std::vector<Entry> out;
    out.reserve(m.Count());
    m.ForEachInt([&](int32_t k, TagVar& v) { Entry e{TagVar(), TagVar(v)}; KeyInt(e.key, k); out.push_back(std::move(e)); });
    m.strs.ForEach([&](const std::string& k, TagVar& v) { Entry e{TagVar(), TagVar(v)}; e.key.SetStrLen(k.data(), k.size()); out.push_back(std::move(e)); });
    for (auto& [k, v] : m.dbls) { Entry e{TagVar(), TagVar(v)}; e.key.SetDouble(k); out.push_back(std::move(e)); }
    for (auto& [k, v] : m.mapIds) { Entry e{TagVar(), TagVar(v)}; KeyInt(e.key, k); out.push_back(std::move(e)); }
    return out;
}

}  // namespace

namespace {

// Chunk memory of large array parts that went away, by chunk number, for the next part that
// grows to that chunk (small chunks come and go through malloc's own caches). Shared by all
// threads (a map may be freed on any line), under a lock, and bounded in bytes.
class ChunkPool {
public:
    static constexpr int kClasses = 32;
    // The bound covers the kept chunks of all numbers together, not each number by itself.
    static constexpr size_t kMaxBytes = 16u << 20;
    // Keeps chunks of number minPooled and up.
    explicit ChunkPool(int minPooled) : kMinPooled(minPooled) {}
    // A kept chunk of that number (bytes long), or null.
    void* Take(int k, size_t bytes) {
        if (k < kMinPooled || k >= kClasses) return nullptr;
        std::lock_guard<std::mutex> g(lock_);
        if (free_[k].empty()) return nullptr;
        void* p = free_[k].back();
        free_[k].pop_back();
        bytes_ -= bytes;
        return p;
    }
    // False when the chunk is not kept: the caller frees it.
    bool Give(int k, size_t bytes, void* p) {
        if (k < kMinPooled || k >= kClasses) return false;
        std::lock_guard<std::mutex> g(lock_);
        if (bytes_ + bytes > kMaxBytes) return false;
        free_[k].push_back(p);
        bytes_ += bytes;
        return true;
    }

private:
    const int kMinPooled;
    std::mutex lock_;
    // Each list holds chunks of one size, as the number fixes the size; this is why Take can hand
    // out the last one without looking at it.
    std::vector<void*> free_[kClasses];
    size_t bytes_ = 0;
};

// Never destroyed: maps may still go away while the program's statics are destroyed.
ChunkPool& Chunks() {
    // Chunk 6 holds 8 << 6 = 512 elements and is the smallest one kept; chunks 0 to 5 go back to
    // the heap.
    static ChunkPool* pool = new ChunkPool(6);
    return *pool;
}

// The pool of MapBufferTake: buffers by the power of two of their size, from 64 KiB up.
ChunkPool& Buffers() {
    static ChunkPool* pool = new ChunkPool(16);
    return *pool;
}
// A buffer's number in Buffers(), or -1 for a size that is no power of two.
int BufferClass(size_t bytes) {
    // For 65536 there are 47 leading zeros, so the number is 63 - 47 = 16. Zero passes the
    // power-of-two test too, and is excluded because __builtin_clzll has no defined result for it.
    return (bytes & (bytes - 1)) == 0 && bytes ? 63 - __builtin_clzll(bytes) : -1;
}

}  // namespace

// The buffer comes with whatever bytes it last held; callers must construct or fill what they use.
void* MapBufferTake(size_t bytes) {
    if (void* p = Buffers().Take(BufferClass(bytes), bytes)) return p;
    return ::operator new(bytes);
}

// The size must be the one given to MapBufferTake, because it alone decides which list the buffer
// joins.
void MapBufferGive(void* p, size_t bytes) {
    if (!Buffers().Give(BufferClass(bytes), bytes, p)) ::operator delete(p);
}

// Chunk k starts at element 8 * (2^k - 1), so index + 8 has its top bit at k + 3. Element 20 gives
// 28, top bit 4, chunk 1; that chunk starts at element 8, so it is the chunk's element 12.
void TagElemChunks::AddChunk() {
    const size_t k = at_.size();
    const size_t n = kFirst << k;
    const size_t bytes = n * sizeof(TagVar);
    // Space for the address is reserved before the chunk is taken, so the push_back below cannot
    // fail and lose the chunk.
    at_.reserve(k + 1);
    void* p = Chunks().Take((int)k, bytes);
    if (!p) p = ::operator new(bytes);
    // Kept as an integer because the shifted address lies before the chunk, where pointer
    // arithmetic would be undefined.
    at_.push_back(reinterpret_cast<uintptr_t>(p) - bytes);
    next_ = static_cast<TagVar*>(p);
    end_ = next_ + n;
}

void TagElemChunks::DropBare() {
    for (size_t k = 0; k < at_.size(); ++k)
        if (!Chunks().Give((int)k, (kFirst << k) * sizeof(TagVar), Chunk(k))) ::operator delete(Chunk(k));
    at_.clear();
    // With both pointers equal, Full() is true again and the next emplace_back starts over with
    // chunk 0.
    next_ = end_ = nullptr;
    size_ = 0;
}

TagElemChunks::~TagElemChunks() {
    // Slots marked empty are destroyed too, as they are constructed values. When the map has
    // already called DropBare the size is 0, and neither this walk nor the next call finds
    // anything to do.
    ForEachSlot([](size_t, TagVar& e) { e.~TagVar(); });
    DropBare();
}

namespace {

// The seed of the text keys' hash: drawn once per process.
const uint64_t g_textSeed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32 | rd()) | 1;
}();

// Copies through memcpy because the bytes of a key may sit at any alignment.
uint64_t Load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Widened to 64 bits so that the caller can shift the result left by 32 without losing it.
uint64_t Load4(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// The two halves of a 128-bit product folded into one.
uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
constexpr uint64_t kMixA = 0xa0761d6478bd642full;
constexpr uint64_t kMixB = 0xe7037ed1a0b428dbull;

// A text map key: its bytes up to the first zero byte, as texts always keyed maps.
std::string_view KeyText(const TagVar& key) { return std::string_view(key.strBuf.c_str()); }

}  // namespace

// Short keys (most are) take two loads of overlapping words and one product; longer ones fold
// sixteen bytes at a time.
uint64_t TagStrPart::Hash(std::string_view k) {
    const auto* p = reinterpret_cast<const unsigned char*>(k.data());
    size_t n = k.size();
    uint64_t seed = g_textSeed ^ (n * kMixB);
    uint64_t a = 0, b = 0;
    if (n <= 16) {
        if (n >= 4) {
            // The step is 0 for 4 to 7 bytes, 4 for 8 to 15 and 8 for 16. With 10 bytes the four
            // loads start at 0, 4, 6 and 2, which together cover all ten without reading past the
            // end.
            const size_t d = (n >> 3) << 2;
            a = (Load4(p) << 32) | Load4(p + d);
            b = (Load4(p + n - 4) << 32) | Load4(p + n - 4 - d);
        } else if (n > 0) {
            // A one-byte key uses its byte three times and a two-byte key its second byte twice;
            // the length mixed into the seed keeps such keys apart from longer ones.
            a = (uint64_t(p[0]) << 16) | (uint64_t(p[n >> 1]) << 8) | p[n - 1];
        }
    } else {
        // Leaves 1 to 16 bytes. The two loads after it may reach back into bytes already folded:
        // with 20 bytes one round runs, then they read bytes 4 to 11 and 12 to 19.
        for (; n > 16; n -= 16, p += 16) seed = Fold(Load8(p) ^ kMixA, Load8(p + 8) ^ seed);
        a = Load8(p + n - 16);
        b = Load8(p + n - 8);
    }
    // Takes the length from the view again, since the loop has counted n down.
    return Fold(kMixA ^ k.size(), Fold(a ^ kMixA, b ^ seed));
}

TagStrPart::~TagStrPart() { Close(); }

// Leaves the part as a newly made one, so Erase can call it when the last key goes and the part
// can be filled again. Entries are destroyed before their blocks are given back.
void TagStrPart::Close() {
    for (Entry* e : list_)
        if (e) e->~Entry();
    for (const Block& b : blocks_) MapBufferGive(b.at, b.bytes);
    std::vector<Block>().swap(blocks_);
    rooms_ = 0;
    freed_ = nullptr;
    next_ = end_ = nullptr;
    list_.Release();
    ordered_ = gaps_ = 0;
    slots_.Release();
}

// Tries a removed entry's room first, then the last block, then a new block. The result is raw
// memory in which the caller constructs an entry.
void* TagStrPart::Room() {
    if (freed_) {
        void* r = freed_;
        // A freed room begins with the address of the next freed one, so the list needs no memory
        // of its own.
        freed_ = *static_cast<void**>(r);
        return r;
    }
    if (next_ == end_) {
        const size_t bytes = size_t(128) << std::min<size_t>(blocks_.size(), 10);   // 128 B .. 128 KiB
        // An entry has to fit into 128 bytes, or the first block would have room for none.
        const size_t n = bytes / sizeof(Entry);
        blocks_.reserve(blocks_.size() + 1);
        next_ = static_cast<Entry*>(MapBufferTake(bytes));
        end_ = next_ + n;
        blocks_.push_back(Block{next_, bytes});
        rooms_ += n;
    }
    return next_++;
}

// Needs a list without gaps and with at least one entry; Erase calls it right after Order for that
// reason. Entries keep their list places and the index stores places rather than addresses, so the
// index stays valid, while element addresses do not.
void TagStrPart::Repack() {
    std::vector<Block> old;
    old.swap(blocks_);
    const size_t n = list_.size();
    blocks_.reserve(1);
    auto* b = static_cast<Entry*>(MapBufferTake(n * sizeof(Entry)));
    blocks_.push_back(Block{b, n * sizeof(Entry)});
    rooms_ = n;
    freed_ = nullptr;
    // The block is exactly full, so the next new key begins another block.
    next_ = end_ = b + n;
    for (size_t i = 0; i < n; ++i) {
        Entry* o = list_[i];
        list_[i] = new (b + i) Entry{std::move(o->key), TagVar(o->value), o->pos, o->tag};
        o->~Entry();
    }
    for (const Block& o : old) MapBufferGive(o.at, o.bytes);
}

// The entry is destroyed before the link is written, since the link overwrites its first bytes.
void TagStrPart::Free(Entry* e) {
    e->~Entry();
    *reinterpret_cast<void**>(e) = freed_;
    freed_ = e;
}

// The new entry lands in the unsorted tail and its pos must equal its list index. Nothing here
// looks for the key, so callers make sure that it is absent.
TagStrPart::Entry* TagStrPart::Append(std::string_view k) {
    auto* e = new (Room()) Entry{std::string(k), TagVar(), static_cast<uint32_t>(list_.size()), 0};
    list_.push_back(e);
    return e;
}

TagVar* TagStrPart::FindInList(std::string_view k, bool create) {
    for (Entry* e : list_)
        if (e && e->key == k) return &e->value;
    if (!create) return nullptr;
    Entry* e = Append(k);
    // The eighth key brings the index into being, with 16 slots. The entry itself does not move,
    // so its address can still be returned.
    if (size() >= kIndexFrom) Rebuild();
    return &e->value;
}

TagVar& TagStrPart::Add(std::string_view k, uint32_t tag, size_t free) {
    Entry* e = Append(k);
    // Set before the size test, because Rebuild reuses the tags of a part that is already indexed.
    e->tag = tag;
    // The size already counts the new key: with 16 slots the eighth key fits, while the ninth
    // makes 18 > 16 and the index grows to 32. Rebuild places the new entry as well, so free is
    // then not used.
    if (size() * 2 <= slots_.size()) slots_[free] = Slot{tag, e->pos + 1};
    else Rebuild();
    return e->value;
}

// The search ends because at least half of the slots are free.
void TagStrPart::Place(const Entry& e) {
    size_t i = e.tag & Mask();
    while (slots_[i].at) i = (i + 1) & Mask();
    slots_[i] = Slot{e.tag, e.pos + 1};
}

void TagStrPart::Rebuild() {
    // Read before the slots are refilled, since afterwards they no longer tell whether the entries
    // carry tags.
    const bool tagged = !slots_.empty();
    // A power of two, as Mask() requires; 20 keys need 40 slots and get 64.
    size_t n = 16;
    while (n < size() * 2) n *= 2;
    slots_.AssignZero(n);
    for (Entry* e : list_) {
        if (!e) continue;
        if (!tagged) e->tag = static_cast<uint32_t>(Hash(e->key));
        Place(*e);
    }
}

// Must run while the entry still has its pos and its slot, as the slot is recognised by pos + 1.
void TagStrPart::Unplace(const Entry& e) {
    size_t i = e.tag & Mask();
    while (slots_[i].at != e.pos + 1) i = (i + 1) & Mask();
    // Backward-shift deletion: each later entry of the run whose home slot the gap lies between
    // moves into the gap, so every key stays reachable from its home slot without markers for
    // removed keys.
    for (size_t j = (i + 1) & Mask();; j = (j + 1) & Mask()) {
        if (!slots_[j].at) break;
        const size_t home = slots_[j].tag & Mask();
        // Distances are masked so that runs wrapping past the last slot work. With the gap at 3
        // and an entry at 5, home slot 2 gives 3 >= 2 and it moves; home slot 4 gives 1 >= 2,
        // which is false, and it stays reachable where it is.
        if (((j - home) & Mask()) >= ((j - i) & Mask())) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
}

// The value goes to the caller, who has to release a map it holds.
bool TagStrPart::Erase(std::string_view k, TagVar& old) {
    Entry* e = nullptr;
    if (slots_.empty()) {
        for (Entry* c : list_)
            if (c && c->key == k) {
                e = c;
                break;
            }
    } else {
        const auto tag = static_cast<uint32_t>(Hash(k));
        for (size_t i = tag & Mask(); slots_[i].at; i = (i + 1) & Mask()) {
            Entry* c = list_[slots_[i].at - 1];
            if (slots_[i].tag == tag && c->key == k) {
                e = c;
                break;
            }
        }
        if (e) Unplace(*e);
    }
    if (!e) return false;
    old = TagVar(e->value);
    // Leaves a gap instead of closing up the list, so the places of the other entries and their
    // slots stay right.
    list_[e->pos] = nullptr;
    ++gaps_;
    Free(e);
    if (size() == 0) {
        Close();
    } else if (gaps_ > kIndexFrom && gaps_ > size()) {
        Order();   // a list mostly of gaps is closed up
        if (rooms_ > 4 * size()) Repack();
    }
    return true;
}

void TagStrPart::Order() {
    if (!gaps_ && ordered_ == list_.size()) return;
    bool moved = false;
    if (gaps_) {
        size_t kept = 0, keptOrdered = 0;
        for (size_t i = 0; i < list_.size(); ++i) {
            if (!list_[i]) continue;
            // Closing gaps keeps the relative order, so the survivors of the ordered front still
            // form an ordered front and need no new sort.
            if (i < ordered_) ++keptOrdered;
            list_[kept++] = list_[i];
        }
        list_.Shrink(kept);
        ordered_ = keptOrdered;
        gaps_ = 0;
        moved = true;
    }
    if (ordered_ < list_.size()) {
        auto less = [](const Entry* a, const Entry* b) { return TagTextLess()(a->key, b->key); };
        const auto mid = list_.begin() + static_cast<std::ptrdiff_t>(ordered_);
        // Keys often come in order (a copy of a walked map, numbered names): then nothing moves.
        if (!std::is_sorted(mid, list_.end(), less)) {
            std::sort(mid, list_.end(), less);
            moved = true;
        }
        // When the first tail key does not come before the last front key, the two runs already
        // follow each other and the merge is skipped.
        if (ordered_ && less(*mid, *(mid - 1))) {
            std::inplace_merge(list_.begin(), mid, list_.end(), less);
            moved = true;
        }
        ordered_ = list_.size();
    }
    if (!moved) return;
    // Places have changed, so each pos is renewed, and then the index, whose slots hold places.
    // Merging tail b into front a, c moves c from place 1 to 2. The tags are kept, so no key is
    // hashed again.
    for (size_t i = 0; i < list_.size(); ++i) list_[i]->pos = static_cast<uint32_t>(i);
    if (!slots_.empty()) Rebuild();
}

// Key types without a case of their own are looked up by their integer field.
TagVar* TagMapObject::LookupOther(TagMapItem& m, const TagVar& key, bool create) {
    switch (key.type) {
    case kVarStr: return m.strs.Find(KeyText(key), create);
    case kVarDouble: {
        auto it = m.dbls.find(key.dblVal);
        if (it != m.dbls.end()) return &it->second;
        return create ? &m.dbls[key.dblVal] : nullptr;
    }
    case kVarMap: {
        auto it = m.mapIds.find(key.mapId);
        if (it != m.mapIds.end()) return &it->second;
        return create ? &m.mapIds[key.mapId] : nullptr;
    }
    default: {
        int32_t k = key.intVal;
        size_t n = m.arr.size();
        if (k >= 0 && (size_t)k < n) return ArraySlot(m, size_t(k), create);
        if (create && k >= 0 && (size_t)k == n) {
            // The next key of the array part: it joins it (with its element when ints held one).
            ++m.arrCount;
            TagVar& e = m.arr.emplace_back();
            // No key may be in both places, or a walk would give it twice. If 1 is stored first it
            // goes to ints; storing 0 then starts the array part, and the next creating lookup of
            // 1 moves its element over.
            if (!m.ints.empty()) {
                auto it = m.ints.find(k);
                if (it != m.ints.end()) {
                    e = it->second;
                    m.ints.erase(it);
                }
            }
            return &e;
        }
        auto it = m.ints.find(k);
        if (it != m.ints.end()) return &it->second;
        return create ? &m.ints[k] : nullptr;
    }
    }
}

namespace mapcache {
thread_local constinit ThreadMapCache t_cache [[gnu::tls_model("initial-exec")]]{};
}  // namespace mapcache

namespace {
// Forgets the cached map with the reference, should an element operation still come after the
// thread's objects went.
struct ThreadMapRef {
    std::shared_ptr<TagMapItem> item;
    ~ThreadMapRef() {
        // Clears the id and the held bit but leaves the count of operations under way, which a
        // HotMap still alive will lower again.
        mapcache::t_cache.idDepth &= ~mapcache::kKeyBits;
        mapcache::t_cache.item = nullptr;
    }
};
thread_local ThreadMapRef t_mapCacheRef;
}  // namespace

void TagMapObject::HotMap::Take(TagMapObject& reg, int32_t id) {
    mapcache::ThreadMapCache& c = mapcache::t_cache;
    // The constructor has already counted this operation, so two or more means that it is nested.
    // A nested one keeps its own reference, because replacing the cached one could free the map
    // the outer operation is using.
    if (c.idDepth >= 2 * mapcache::kDepthOne || &reg != &mapcache::g_main.reg) {
        own.emplace(reg.Get(id));
        map = own->get();
        return;
    }
    std::shared_ptr<TagMapItem> m = reg.Get(id);
    map = m.get();
    if (!map) return;   // the cached map stays: the cache never holds an id without its map
    // Id 5 is stored as 11, and with this operation counted the whole value is 2^33 + 11. It
    // matches HeldKey(5) again once the operation ends.
    c.idDepth = (c.idDepth & ~mapcache::kKeyBits) | mapcache::HeldKey(id);
    c.item = map;
    t_mapCacheRef.item = std::move(m);
}

TagMapObject::TagMapObject() = default;

TagMapObject::~TagMapObject() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    closing_ = true;
    DropAll();
}

// The marks matter because numbering restarts: a thread may still cache the old map 1, and without
// the mark would take it for the new map 1.
void TagMapObject::DropAll() {
    for (auto& kv : maps_) kv.second->gone.store(true, std::memory_order_release);
    maps_.clear();
    lastId_ = 0;
}

std::shared_ptr<TagMapItem> TagMapObject::Get(int32_t id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = maps_.find(id);
    return it == maps_.end() ? nullptr : it->second;
}

// Ids run from 1 to INT32_MAX and then start again at 1, passing over those in use. The map stays
// registered with count 0 until someone takes and releases it or calls DropIfUnused.
int32_t TagMapObject::NewMap() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    do {
        lastId_ = lastId_ == INT32_MAX ? 1 : lastId_ + 1;
    } while (maps_.count(lastId_));
    maps_[lastId_] = std::make_shared<TagMapItem>();
    return lastId_;
}

int32_t TagMapObject::AddRef(int32_t id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = maps_.find(id);
    if (it == maps_.end()) return -1;
    return ++it->second->refCount;
}

void TagMapObject::DeleteLocked(int32_t first) {
    // Maps nested in a deleted map lose a reference; those that fall to 0 follow. A worklist
    // instead of recursion, so a chain of maps nested thousands deep needs no stack.
    std::vector<int32_t> pending{first};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        auto it = maps_.find(id);
        // An id can be queued more than once, when a further reference takes its count below 0;
        // the later turn finds nothing.
        if (it == maps_.end()) continue;
        std::shared_ptr<TagMapItem> m = it->second;
        // Leaves the registry before its elements are walked, so a map that contains itself is not
        // found again. The local reference keeps the elements readable.
        maps_.erase(it);
        m->gone.store(true, std::memory_order_release);
        if (closing_ || m->plain) continue;
        // Nobody holds a map whose count fell to 0, so its elements are read without its lock.
        auto drop = [&](const TagVar& v) {
            if (v.type != kVarMap) return;
            auto n = maps_.find(v.mapId);
            if (n != maps_.end() && --n->second->refCount <= 0) pending.push_back(v.mapId);
        };
        auto collect = [&](auto& sub) {
            for (auto& kv : sub) drop(kv.second);
        };
        m->ForEachInt([&](int32_t, TagVar& v) { drop(v); });
        // The unordered walk spares a sort for a map that is going away.
        m->strs.ForEachUnordered([&](TagVar& v) { drop(v); });
        collect(m->dbls);
        collect(m->mapIds);
    }
}

// Returns 0 when the map existed, whether or not it was deleted, and -1 for an unknown id.
int32_t TagMapObject::Release(int32_t id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = maps_.find(id);
    if (it == maps_.end()) return -1;
    if (--it->second->refCount <= 0) DeleteLocked(id);
    return 0;
}

void TagMapObject::DropIfUnused(int32_t id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = maps_.find(id);
    if (it != maps_.end() && it->second->refCount <= 0) DeleteLocked(id);
}

void TagMapObject::ReadCopy(const TagVar& v, TagVar& out) {
    TagVar copy(v);   // out may be an element of this map, or hold it
    out.Assign(copy);
}

bool TagMapObject::Has(int32_t id, const TagVar& key) {
    auto m = Get(id);
    if (!m) return false;
    std::lock_guard<TagMapLock> g(m->lock);
    return Lookup(*m, key, false) != nullptr;
}

// The lock is gone when the address reaches the caller, so only the clearing of plain is covered
// by it, not later writes.
TagVar* TagMapObject::Find(int32_t id, const TagVar& key) {
    auto m = Get(id);
    if (!m) return nullptr;
    std::lock_guard<TagMapLock> g(m->lock);
    m->plain = false;   // the caller may write anything through the address
    return Lookup(*m, key, false);
}

TagVar* TagMapObject::Element(int32_t id, const TagVar& key) {
    auto m = Get(id);
    if (!m) return nullptr;
    std::lock_guard<TagMapLock> g(m->lock);
    m->plain = false;   // as Find
    return Lookup(*m, key, true);
}

int32_t TagMapObject::Count(int32_t id) {
    auto m = Get(id);
    if (!m) return -1;
    std::lock_guard<TagMapLock> g(m->lock);
    return (int32_t)m->Count();
}

// Returns the position itself, -1 for an unknown map or -2 for a position out of range. Reaching
// an integer key walks all integer keys, so stepping through a large map by position takes
// quadratic time.
int TagMapObject::ItemAt(int32_t id, int pos, TagVar& keyOut, TagVar& valueOut) {
    auto m = Get(id);
    if (!m) return -1;
    TagVar value;
    {
        std::lock_guard<TagMapLock> g(m->lock);
        if (pos < 0 || (size_t)pos >= m->Count()) return -2;
        size_t p = (size_t)pos;
        auto pick = [&](auto& sub) -> typename std::remove_reference_t<decltype(sub)>::iterator {
            auto it = sub.begin();
            std::advance(it, p);
            return it;
        };
        size_t intCount = m->arrCount + m->ints.size();
        if (p < intCount) {
            size_t i = 0;
            m->ForEachInt([&](int32_t k, TagVar& v) {
                if (i++ != p) return;
                keyOut.AssignInt(k);
                value = TagVar(v);
            });
        } else if ((p -= intCount) < m->strs.size()) {
            TagStrPart::Entry& e = m->strs.At(p);
            keyOut.SetStrLen(e.key.data(), e.key.size());
            value = TagVar(e.value);
        } else if ((p -= m->strs.size()) < m->dbls.size()) {
            auto it = pick(m->dbls);
            keyOut.AssignDouble(it->first);
            value = TagVar(it->second);
        } else {
            p -= m->dbls.size();
            auto it = pick(m->mapIds);
            keyOut.AssignInt(it->first);
            value = TagVar(it->second);
        }
    }
    // Stored after the lock is released, so whatever valueOut held before is given up with the map
    // unlocked.
    valueOut.Assign(value);
    return pos;
}

// Unlike ItemAt and the copies, this keeps map-id keys apart from integers, as kind 4 against kind
// 2. For an unknown map the list is left as it was.
int TagMapObject::Keys(int32_t id, std::vector<TagVarP>& list) {
    auto m = Get(id);
    if (!m) return -1;
    std::lock_guard<TagMapLock> g(m->lock);
    list.clear();
    list.reserve(m->Count());
    m->ForEachInt([&](int32_t key, TagVar&) { TagVarP k; k.kind = 2; k.intKey = key; list.push_back(k); });
    m->strs.ForEach([&](const std::string& key, TagVar&) { TagVarP k; k.kind = 1; k.strKey = key; list.push_back(k); });
    for (auto& kv : m->dbls) { TagVarP k; k.kind = 3; k.dblKey = kv.first; list.push_back(k); }
    for (auto& kv : m->mapIds) { TagVarP k; k.kind = 4; k.intKey = kv.first; list.push_back(k); }
    return (int)list.size();
}

int TagMapObject::Remove(int32_t id, const TagVar& key) {
    auto m = Get(id);
    if (!m) return 0;
    TagVar old;
    {
        std::lock_guard<TagMapLock> g(m->lock);
        bool found = false;
        auto take = [&](auto& sub, const auto& k) {
            auto it = sub.find(k);
            if (it == sub.end()) return;
            old = TagVar(it->second);
            sub.erase(it);
            found = true;
        };
        switch (key.type) {
        case kVarStr: found = m->strs.Erase(KeyText(key), old); break;
        case kVarDouble: take(m->dbls, key.dblVal); break;
        case kVarMap: take(m->mapIds, key.mapId); break;
        default: {
            int32_t k = key.intVal;
            if (k >= 0 && (size_t)k < m->arr.size()) {
                TagVar& e = m->arr[k];
                if (e.type == kSlotEmpty) break;
                old = TagVar(e);
                e = TagVar();
                // The slot stays, as later elements are found by index. Removing 1 from keys 0, 1,
                // 2 leaves three slots and a count of 2; storing 1 again reuses the slot.
                e.type = kSlotEmpty;
                --m->arrCount;
                found = true;
            } else {
                take(m->ints, k);
            }
            break;
        }
        }
        if (!found) return 0;
    }
    // Runs after the map's lock is released, since it takes the registry's lock and can delete
    // further maps.
    if (old.type == kVarMap) Release(old.mapId);   // what the erased element held
    return 1;
}

int32_t TagMapObject::Clone(int32_t id) {
    auto m = Get(id);
    if (!m) return -1;
    std::vector<Entry> entries = Snapshot(*m);
    int32_t c = NewMap();
    for (auto& e : entries) Update(c, e.key, [&](TagVar& el) { el.Assign(e.value); });
    return c;
}

// Values of the first map win unless they are null: a key it lacks and a key it holds with null
// look alike in Update and both take the second map's value. If the second map is missing, the
// result is a plain copy of the first.
int32_t TagMapObject::Union(int32_t a, int32_t b) {
    int32_t c = Clone(a);
    if (c < 0) return -1;
    auto mb = Get(b);
    if (!mb) return c;
    for (auto& e : Snapshot(*mb))
        Update(c, e.key, [&](TagVar& el) { if (el.type == kVarNull) el.Assign(e.value); });
    return c;
}

// Walks the second map and probes the first, so the result carries the second map's values.
// Returns -1 or -2 for whichever map is missing.
int32_t TagMapObject::Intersect(int32_t a, int32_t b) {
    if (!Get(a)) return -1;
    auto mb = Get(b);
    if (!mb) return -2;
    return Select(*mb, a, true);
}

int32_t TagMapObject::Difference(int32_t a, int32_t b) {
    auto ma = Get(a);
    if (!ma) return -1;
    if (!Get(b)) return -2;
    return Select(*ma, b, false);
}

// A new map of the entries of `from` whose key is (or is not) in map `probe`.
int32_t TagMapObject::Select(TagMapItem& from, int32_t probe, bool present) {
    std::vector<Entry> entries = Snapshot(from);
    int32_t c = NewMap();
    for (auto& e : entries) {
        // Presence is decided by key alone; an element holding null counts as present.
        if (Has(probe, e.key) != present) continue;
        Update(c, e.key, [&](TagVar& el) { el.Assign(e.value); });
    }
    return c;
}

namespace {
// How deep Dump prints nested maps (each level is printed on the caller's stack).
constexpr size_t kMaxDumpDepth = 64;
}  // namespace

// The open list holds the ids on the current path, not those printed before, so a map found twice
// side by side is printed in full both times.
void TagMapObject::DumpInto(int32_t id, std::string& out, std::vector<int32_t>& open) {
    auto m = Get(id);
    if (!m) return;
    open.push_back(id);
    out += "{\r\n";
    bool first = true;
    auto valueText = [&](const TagVar& v) {
        if (v.type == kVarMap) {
            bool cycle = open.size() >= kMaxDumpDepth;   // deeper maps print as "{...}" too
            for (int32_t o : open) cycle = cycle || o == v.mapId;
            if (cycle) out += "{...}";
            else if (Get(v.mapId)) DumpInto(v.mapId, out, open);
            else { std::string t; v.ToText(t, true); out += t; }
        } else {
            std::string t;
            v.ToText(t, true);
            out += t;
        }
    };
    // The largest double prints with %f as 309 digits; with sign, point, six decimals, colon and
    // final zero that is 319 bytes.
    char num[400];
    std::lock_guard<TagMapLock> g(m->lock);
    auto sep = [&]() { if (!first) out += ",\r\n"; first = false; };
    m->ForEachInt([&](int32_t k, TagVar& v) { sep(); std::snprintf(num, sizeof num, "%d:", k); out += num; valueText(v); });
    m->strs.ForEach([&](const std::string& k, TagVar& v) { sep(); out += "\"" + k + "\":"; valueText(v); });
    for (auto& [k, v] : m->dbls) { sep(); std::snprintf(num, sizeof num, "%f:", k); out += num; valueText(v); }
    for (auto& [k, v] : m->mapIds) { sep(); std::snprintf(num, sizeof num, "%d:", k); out += num; valueText(v); }
    // An empty map therefore prints as both braces with two line ends between them.
    out += "\r\n}";
    open.pop_back();
}

int TagMapObject::Dump(int32_t id, std::string& out) {
    out.clear();
    if (!Get(id)) return -1;
    std::vector<int32_t> open;
    DumpInto(id, out, open);
    return 0;
}

size_t TagMapObject::Size() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return maps_.size();
}

int32_t TagMapObject::RefCount(int32_t id) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = maps_.find(id);
    return it == maps_.end() ? -1 : it->second->refCount;
}

void TagMapObject::Reset() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    closing_ = true;
    DropAll();
    // The registry goes on being used, and later deletions have to follow nested maps again.
    closing_ = false;
}
