#include "CmdSite.h"

#include "SourceText.h"

#include <functional>
#include <mutex>
#include <unordered_map>

namespace {
struct SiteHash {
    size_t operator()(const CmdSite& s) const {
        size_t h = std::hash<const void*>()(s.text);
        auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix((static_cast<uint64_t>(static_cast<uint32_t>(s.line)) << 32) | static_cast<uint32_t>(s.owner));
        mix((static_cast<uint64_t>(static_cast<uint32_t>(s.link)) << 16) | static_cast<uint16_t>(s.depth));
        mix((static_cast<uint64_t>(static_cast<uint32_t>(s.flatLast)) << 32) | static_cast<uint32_t>(s.index));
        return h;
    }
};

struct Pool {
    std::mutex lock;
    // Nodes of an unordered_map never move: a record's address stays valid while it is held.
    std::unordered_map<CmdSite, size_t, SiteHash> holders;
};
Pool& SharedPool() {
    static Pool* pool = new Pool;   // outlives every flow, also static ones
    return *pool;
}
}  // namespace

const CmdSite* CmdSite::Hold(const CmdSite& site) {
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto [it, made] = p.holders.try_emplace(site, 0);
    if (made && site.text) {
        // The record keeps its own hold on the text; the key stays equal (same shared pointer).
        SourceText::Hold(*site.text);
    }
    ++it->second;
    return &it->first;
}

void CmdSite::Drop(const CmdSite* site) {
    if (!site || site == &None()) return;
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.holders.find(*site);
    if (it == p.holders.end() || --it->second != 0) return;
    const std::string* text = it->first.text;
    p.holders.erase(it);
    SourceText::Drop(text);
}

size_t CmdSite::PoolSize() {
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    return p.holders.size();
}

const CmdSite& CmdSite::None() {
    static const CmdSite none;
    return none;
}
