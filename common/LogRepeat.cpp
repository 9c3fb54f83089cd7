#include "LogRepeat.h"

#include "Clock.h"

#include <functional>
#include <iterator>

namespace {
constexpr size_t kHeadMax = 120;
}

bool LogRepeatFilter::Admit(const char* tag, const char* text, std::string& note) {
    note.clear();
    // Everything but the table's own work is done before the lock: every line of the log
    // passes here, from every thread.
    Key key;
    key.text = tag ? tag : "";
    key.text += '\x1f';
    key.text += text ? text : "";
    key.hash = std::hash<std::string>()(key.text);
    std::string head = key.text.substr(0, kHeadMax);
    for (char& c : head)
        if (c == '\x1f') c = ' ';
    const uint32_t now = plat::GetTickCount();
    std::vector<Map::node_type> gone;   // freed after the lock
    std::lock_guard<std::mutex> g(lock_);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
        if (seen_.size() >= kMaxLines) Prune(gone);
        // With every place taken by lines still counting, the new line is written unfollowed.
        if (seen_.size() >= kMaxLines) return true;
        Seen s;
        s.windowStart = now;
        s.written = 1;
        s.head = std::move(head);
        seen_.emplace(std::move(key), std::move(s));
        return true;
    }
    Seen& s = it->second;
    if (now - s.windowStart >= kWindowMs) {
        s.windowStart = now;
        s.written = 0;
    }
    if (s.written >= kBurst) {
        ++s.left;
        return false;
    }
    ++s.written;
    if (s.left > 0) {
        note = " (" + std::to_string(s.left) + " more like this not written)";
        s.left = 0;
    }
    return true;
}

std::vector<std::string> LogRepeatFilter::Pending() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [key, s] : seen_) {
        if (s.left == 0) continue;
        out.push_back(std::to_string(s.left) + " more like this not written: " + s.head);
        s.left = 0;
    }
    return out;
}

void LogRepeatFilter::Prune(std::vector<Map::node_type>& gone) {
    gone.reserve(seen_.size());
    for (auto it = seen_.begin(); it != seen_.end();) {
        auto next = std::next(it);
        if (it->second.left == 0) gone.push_back(seen_.extract(it));
        it = next;
    }
}
