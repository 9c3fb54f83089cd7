#include "BreakpointSet.h"

#include <algorithm>

void BreakpointSet::Set(int index, bool on) {
    std::lock_guard<std::mutex> g(lock_);
    auto at = std::lower_bound(indexes_.begin(), indexes_.end(), index);
    const bool there = at != indexes_.end() && *at == index;
    if (on && !there) indexes_.insert(at, index);
    else if (!on && there) indexes_.erase(at);
    Publish();
}

bool BreakpointSet::HasLocked(int index) const {
    std::lock_guard<std::mutex> g(lock_);
    return std::binary_search(indexes_.begin(), indexes_.end(), index);
}

void BreakpointSet::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    indexes_.clear();
    Publish();
}

void BreakpointSet::DropFrom(int n) {
    std::lock_guard<std::mutex> g(lock_);
    indexes_.erase(std::lower_bound(indexes_.begin(), indexes_.end(), n), indexes_.end());
    Publish();
}
