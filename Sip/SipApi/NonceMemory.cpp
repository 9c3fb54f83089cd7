#include "NonceMemory.h"

namespace {

// Counters wrap: a counter is at or below another when it is not ahead of it by serial order.
bool NotAhead(uint32_t c, uint32_t mark) { return static_cast<int32_t>(c - mark) <= 0; }

}  // namespace

void TagNonceMemory::Mark::Raise(uint32_t c, uint32_t m) {
    if (!set || !NotAhead(c, counter)) {
        counter = c;
        made = m;
    }
    set = true;
}

bool TagNonceMemory::Mark::Covers(uint32_t c, uint32_t now, uint32_t lifeMs) const {
    // Every nonce at or below the mark was made no later than the marked one: once that one's
    // life is over, they are all stale by age and the mark has nothing left to cover.
    return set && now - made <= lifeMs && NotAhead(c, counter);
}

void TagNonceMemory::Drop(std::string nonce, bool pushedOut) {
    const auto it = used_.find(nonce);
    if (it == used_.end()) return;
    const Entry& e = it->second;
    const auto s = sources_.find(e.ip);
    if (s != sources_.end()) {
        Source& src = s->second;
        if (pushedOut) src.mark.Raise(e.counter, e.made);
        src.order.erase(e.inSource);
        if (src.order.empty()) {
            // A pushed-out nonce's mark outlives its address as the mark of all addresses. A
            // nonce dropped by age was the newest of its address and every nonce a mark of the
            // address covers was made before it: all stale by age, nothing needs keeping.
            if (pushedOut) allMark_.Raise(src.mark.counter, src.mark.made);
            sources_.erase(s);
        }
    }
    order_.erase(e.inAll);
    used_.erase(it);
}

void TagNonceMemory::Expire(uint32_t now) {
    while (!order_.empty() && now - used_.at(order_.front()).used > lifeMs_)
        Drop(order_.front(), false);
    if (allMark_.set && now - allMark_.made > lifeMs_) allMark_.set = false;
}

TagNonceMemory::Result TagNonceMemory::Take(const std::string& nonce, uint32_t made,
                                            uint32_t counter, const std::string& ip,
                                            const std::string& request, uint32_t now) {
    std::lock_guard<std::mutex> g(lock_);
    Expire(now);
    const auto it = used_.find(nonce);
    if (it != used_.end())
        return it->second.request == request && it->second.ip == ip ? kTaken : kReused;
    if (allMark_.Covers(counter, now, lifeMs_)) return kForgotten;
    const auto known = sources_.find(ip);
    if (known != sources_.end()) {
        if (known->second.mark.Covers(counter, now, lifeMs_)) return kForgotten;
        if (known->second.order.size() >= perSourceMax_) Drop(known->second.order.front(), true);
    }
    // The oldest of all goes; should it be this address's last, the address's mark passes to
    // the mark of all addresses, which covers this nonce's neighbours just as well.
    if (used_.size() >= totalMax_) Drop(order_.front(), true);
    Source& own = sources_[ip];
    Entry e;
    e.request = request;
    e.ip = ip;
    e.used = now;
    e.made = made;
    e.counter = counter;
    e.inAll = order_.insert(order_.end(), nonce);
    e.inSource = own.order.insert(own.order.end(), nonce);
    used_.emplace(nonce, std::move(e));
    return kTaken;
}

size_t TagNonceMemory::Size() {
    std::lock_guard<std::mutex> g(lock_);
    return used_.size();
}

size_t TagNonceMemory::Sources() {
    std::lock_guard<std::mutex> g(lock_);
    return sources_.size();
}
