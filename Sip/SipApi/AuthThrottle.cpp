#include "AuthThrottle.h"

#include <iterator>

bool TagAuthThrottle::Level::Blocked(uint32_t now) {
    if (blocked && now - blockStart >= kBlockMs) blocked = false;
    return blocked;
}

bool TagAuthThrottle::Level::Add(uint32_t now) {
    const uint32_t drained = now - last;
    level = level > drained ? level - drained : 0;
    last = now;
    level += kStepMs;
    // kLimit failures within one step's time block, though the level drained a little between them.
    if (level <= kStepMs * (kLimit - 1)) return false;
    level = 0;   // the block itself is the wait
    blocked = true;
    blockStart = now;
    return true;
}

bool TagAuthThrottle::Level::Idle(uint32_t now) const {
    return (!blocked || now - blockStart >= kBlockMs) && now - last >= level;
}

TagAuthThrottle::Level& TagAuthThrottle::Record(Table& t, const std::string& key, uint32_t now) {
    const auto it = t.find(key);
    if (it != t.end()) return it->second;
    if (t.size() >= kRecordsMax) {
        for (auto i = t.begin(); i != t.end();)
            i = i->second.Idle(now) ? t.erase(i) : std::next(i);
    }
    if (t.size() >= kRecordsMax) {
        auto oldest = t.begin();
        for (auto i = t.begin(); i != t.end(); ++i)
            if (now - i->second.last > now - oldest->second.last) oldest = i;
        t.erase(oldest);
    }
    Level& l = t[key];
    l.last = now;
    return l;
}

bool TagAuthThrottle::Blocked(const std::string& ip, uint32_t now) {
    std::lock_guard<std::mutex> g(lock_);
    const auto s = sources_.find(ip);
    return s != sources_.end() && s->second.Blocked(now);
}

bool TagAuthThrottle::Failed(const std::string& ip, uint32_t now) {
    std::lock_guard<std::mutex> g(lock_);
    return Record(sources_, ip, now).Add(now);
}

size_t TagAuthThrottle::Records() {
    std::lock_guard<std::mutex> g(lock_);
    return sources_.size();
}
