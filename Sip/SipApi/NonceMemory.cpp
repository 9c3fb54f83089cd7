/*
 * Decides whether a nonce may be used, with all the work done in Take under lock_. It expires old
 * requests, moves the window, answers from the nonce's bit, and records the request on a first
 * use. used_, order_ and sources_ hold the same nonces, tied by the iterators in Entry, so they
 * have to change together. Dropping a request leaves its bit set, so the nonce stays taken.
 */
#include "NonceMemory.h"

#include <algorithm>

TagNonceMemory::TagNonceMemory(uint32_t keepMs, size_t perSourceMax, size_t totalMax,
                               uint32_t window)
    : keepMs_(keepMs),
      perSourceMax_(perSourceMax),
      totalMax_(totalMax),
      window_(window < 64 ? 64 : window),
      bits_((window_ + 63) / 64, 0) {}

bool TagNonceMemory::Bit(uint32_t counter) const {
    const uint32_t i = counter % (bits_.size() * 64);
    return (bits_[i / 64] >> (i % 64)) & 1u;
}

void TagNonceMemory::SetBit(uint32_t counter, bool on) {
    const uint32_t i = counter % (bits_.size() * 64);
    if (on)
        bits_[i / 64] |= uint64_t(1) << (i % 64);
    else
        bits_[i / 64] &= ~(uint64_t(1) << (i % 64));
}

void TagNonceMemory::Advance(uint32_t counter) {
    // Counters wrap: ahead means ahead in serial order.
    const uint32_t ahead = counter - front_;
    if (static_cast<int32_t>(ahead) <= 0) return;
    if (ahead >= bits_.size() * 64) {
        std::fill(bits_.begin(), bits_.end(), 0);
    } else {
        // Compares with != so that the loop runs through the wrap: from 0xFFFFFFFF to 1 it clears
        // 0 and 1.
        for (uint32_t c = front_ + 1; c != counter + 1; ++c) SetBit(c, false);
    }
    front_ = counter;
}

void TagNonceMemory::Drop(std::string nonce) {
    const auto it = used_.find(nonce);
    if (it == used_.end()) return;
    const Entry& e = it->second;
    const auto s = sources_.find(e.ip);
    if (s != sources_.end()) {
        s->second.erase(e.inSource);
        if (s->second.empty()) sources_.erase(s);
    }
    order_.erase(e.inAll);
    used_.erase(it);
}

// The unsigned difference survives a wrap of the clock.
void TagNonceMemory::Expire(uint32_t now) {
    while (!order_.empty() && now - used_.at(order_.front()).used > keepMs_) Drop(order_.front());
}

TagNonceMemory::Result TagNonceMemory::Take(const std::string& nonce, uint32_t counter,
                                            const std::string& ip, const std::string& request,
                                            uint32_t now) {
    std::lock_guard<std::mutex> g(lock_);
    Expire(now);
    if (!started_) {
        started_ = true;
        front_ = counter;
    }
    Advance(counter);
    // With a window of 64, a counter 63 behind the front still counts and one 64 behind does not.
    if (front_ - counter >= window_) return kForgotten;
    if (Bit(counter)) {
        const auto it = used_.find(nonce);
        if (it == used_.end()) return kForgotten;
        return it->second.request == request && it->second.ip == ip ? kTaken : kReused;
    }
    SetBit(counter, true);
    const auto known = sources_.find(ip);
    // Both drops come before own is taken below: Drop erases a source whose list runs empty, which
    // would leave that reference dangling.
    if (known != sources_.end() && known->second.size() >= perSourceMax_)
        Drop(known->second.front());
    if (used_.size() >= totalMax_) Drop(order_.front());
    std::list<std::string>& own = sources_[ip];
    Entry e;
    e.request = request;
    e.ip = ip;
    e.used = now;
    e.inAll = order_.insert(order_.end(), nonce);
    e.inSource = own.insert(own.end(), nonce);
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
