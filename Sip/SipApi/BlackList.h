// Peer IPs caught by the application firewall. The list lives as long as the library and is
// guarded by its own lock. Source addresses can be forged, so it is bounded: past its capacity
// the oldest entries leave first. Lookups take constant time.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

class TagBlackListCtrl {
public:
    static constexpr size_t kCapacity = 65536;

    explicit TagBlackListCtrl(size_t capacity = kCapacity) : capacity_(capacity ? capacity : 1) {}

    bool IsListed(const std::string& ip) const;
    void Add(const std::string& ip);
    // 1 trusted agent, -1 a scanner (listed), 0 otherwise.
    int CheckUserAgent(const std::string& ip, const std::string& userAgent);
    // -1 a scanner's From (listed), 0 otherwise.
    int CheckFrom(const std::string& ip, const std::string& from);
    size_t Size() const;

private:
    const size_t capacity_;
    mutable std::mutex lock_;
    std::unordered_set<std::string> ips_;
    std::deque<std::string> order_;   // oldest first
};

TagBlackListCtrl& BlackList();

// The text of a message with its SDP connection lines left out: a call put on hold
// ("c=IN IP4 0.0.0.0") is no scanner.
std::string TextWithoutConnectionLines(const std::string& raw);
