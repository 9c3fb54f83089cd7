/*
 * Stores values by key and keeps threads apart with one lock per store. The key's type picks one
 * of three maps, so the integer 1, the real 1.0 and the text "1" are separate entries. Find makes
 * that choice for every access by key and expects the caller to hold the lock. Operations that
 * read and then change a value do both under one locking, so no other thread gets in between.
 */
#include "SharedVars.h"

#include "CommandGlobals.h"
#include "MapObject.h"

#include <algorithm>

TagVar* TagShareMem::Find(const TagVar& key, bool make, int* size) {
    auto look = [&](auto& map, const auto& k) -> TagVar* {
        auto it = map.find(k);
        if (it == map.end()) {
            if (!make) return nullptr;
            it = map.emplace(k, TagVar()).first;
        }
        if (size) *size = static_cast<int>(map.size());
        return &it->second;
    };
    if (key.type == kVarStr) {
        // The key's text up to its first NUL byte.
        std::string_view v = key.StrView();
        // Without a NUL, find gives npos and min keeps the whole text.
        return look(texts_, std::string(v.substr(0, std::min(v.size(), v.find('\0')))));
    }
    if (key.type == kVarDouble) return look(reals_, key.dblVal);
    // Keys of every other type go by their intVal.
    return look(ints_, key.intVal);
}

int TagShareMem::Set(const TagVar& key, const TagVar& value) {
    std::lock_guard<std::mutex> lk(lock_);
    int size = 0;
    Find(key, true, &size)->Assign(value);
    return size;
}

int TagShareMem::Get(const TagVar& key, TagVar& out) {
    std::lock_guard<std::mutex> lk(lock_);
    int size = 0;
    TagVar* v = Find(key, false, &size);
    if (!v) return -1;
    out.Assign(*v);
    return size;
}

int TagShareMem::Acc(const TagVar& key, TagVar& oldOut, const TagVar& newValue) {
    std::lock_guard<std::mutex> lk(lock_);
    int size = 0;
    TagVar* v = Find(key, false, &size);
    if (!v) return -1;
    oldOut.Assign(*v);
    v->Assign(newValue);
    return size;
}

int TagShareMem::Step(const TagVar& key, const TagVar& step, TagVar& out, bool plus) {
    std::lock_guard<std::mutex> lk(lock_);
    TagVar* v = Find(key, false, nullptr);
    if (!v) return -1;
    TagVar sum = plus ? TagVar::Plus(*v, step) : TagVar::Minus(*v, step);
    v->Assign(sum);
    out.Assign(*v);
    // Comes after both assignments, so that the entry and out have taken the map before it may be
    // dropped.
    if (sum.type == kVarMap && sum.mapId > 0) MapRegistry().DropIfUnused(sum.mapId);
    return 0;
}

void TagShareMem::Clear() {
    std::lock_guard<std::mutex> lk(lock_);
    // Map values are reset before their entries go, to release the references they hold.
    auto drop = [](auto& map) {
        for (auto& e : map)
            if (e.second.type == kVarMap) e.second.ResetToZero();
        map.clear();
    };
    drop(ints_);
    drop(texts_);
    drop(reals_);
}

// With 0 stored, two callers that both claim 0 for 1 get one true and one false.
bool TagShareMem::Claim(const TagVar& key, const TagVar& value, const TagVar& newValue) {
    std::lock_guard<std::mutex> lk(lock_);
    TagVar* v = Find(key, false, nullptr);
    if (!v || !TagVar::Equals(*v, value)) return false;
    v->Assign(newValue);
    return true;
}

namespace {
const CommandGlobalMaker kShareMemMaker = SetCommandGlobalMaker(
    CommandGlobal::GlobalShareMem, [] { return std::shared_ptr<void>(std::make_shared<TagShareMem>()); });
}  // namespace

TagShareMem& GlobalShareMem() { return CommandGlobalRef<TagShareMem>(CommandGlobal::GlobalShareMem); }
