/*
 * Keeps one TagVar per distinct literal in a process-wide map, keyed by a type letter plus the
 * value's text or bytes and guarded by one mutex. Take parses a text and finds or makes its entry;
 * AddRefs and Drop find it again by rebuilding the key from the value itself, so a pooled value
 * must not change while it is held. Shared lists rest on the same counts and give their references
 * back through Drop.
 */
#include "ConstPool.h"

#include "NumScan.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace constpool {
namespace {

struct Entry {
    std::unique_ptr<TagVar> value;
    size_t refs = 0;
};

struct Pool {
    std::mutex lock;
    std::unordered_map<std::string, Entry> byKey;
};

// Never destroyed: flows that outlive static destruction still drop their references into it.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// A value's key: its type letter and the bytes of its value.
std::string IntKey(int32_t v) {
    std::string k(1 + sizeof v, 'i');
    std::memcpy(k.data() + 1, &v, sizeof v);
    return k;
}

std::string DoubleKey(double d) {
    if (d == 0) d = 0;   // -0.0 and 0.0 are one value
    std::string k(1 + sizeof d, 'd');
    std::memcpy(k.data() + 1, &d, sizeof d);
    return k;
}

std::string KeyOf(const TagVar& v) {
    if (v.type == kVarStr) return "s" + std::string(v.strBuf.view());
    if (v.type == kVarInt) return IntKey(v.intVal);
    return DoubleKey(v.dblVal);
}

// The pool's entry of a value it gave out, or end (the pool locked).
auto HeldEntry(Pool& pool, const TagVar* v) {
    // The address must match too: a value that merely equals a pooled one gets end, so AddRefs and
    // Drop leave the counts alone.
    auto it = pool.byKey.find(KeyOf(*v));
    return it != pool.byKey.end() && it->second.value.get() == v ? it : pool.byKey.end();
}

}  // namespace

const TagVar* Take(int type, const std::string& text) {
    const int32_t i = type == 2 ? ScanDecimalInt(text.data(), text.size()) : 0;
    const double d = type == 3 ? ScanDecimalDouble(text.data(), text.size()) : 0.0;
    std::string key = type == 1 ? "s" + text : type == 2 ? IntKey(i) : DoubleKey(d);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    // A new key gets an entry with a null value and refs 0, which tells the first taker to build
    // it.
    Entry& e = pool.byKey[std::move(key)];
    if (!e.value) {
        e.value = std::make_unique<TagVar>();
        if (type == 1) e.value->InitStr("", "CONST", text, true);
        else if (type == 2) e.value->InitInt("", "CONST", i, true);
        else e.value->InitDouble("", "CONST", d, true);
    }
    e.refs++;
    return e.value.get();
}

void Drop(const TagVar* const* values, size_t n) {
    if (n == 0) return;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    for (size_t i = 0; i < n; ++i) {
        auto it = HeldEntry(pool, values[i]);
        // A value listed twice loses two references. The key is read from the value itself, so the
        // caller must own one reference per listing, or the value may be gone before its turn.
        if (it != pool.byKey.end() && --it->second.refs == 0) pool.byKey.erase(it);
    }
}

void AddRefs(const TagVar* const* values, size_t n) {
    if (n == 0) return;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    for (size_t i = 0; i < n; ++i) {
        auto it = HeldEntry(pool, values[i]);
        if (it != pool.byKey.end()) it->second.refs++;
    }
}

const SharedList* ShareList(const TagVar* const* values, size_t n) {
    bool found = false;
    const SharedList* l = SharedList::Hold(values, n, &found);
    // When a second flow lists the same values, its references are dropped here and each value
    // keeps the one the list took from the first.
    if (found) Drop(values, n);   // the list holds its own
    return l;
}

void DropList(const SharedList* list) {
    SharedList::Drop(list, [](const TagVar* const* values, size_t n) { Drop(values, n); });
}

size_t ListCount() { return SharedList::Count(); }

size_t Size() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    return pool.byKey.size();
}

}  // namespace constpool
