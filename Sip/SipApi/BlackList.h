// Peer IPs caught by the application firewall. The list lives as long as the library, only
// grows and is guarded by its own lock.
#pragma once
#include <mutex>
#include <set>
#include <string>

class TagBlackListCtrl {
public:
    bool IsListed(const std::string& ip) const;
    void Add(const std::string& ip);
    // 1 trusted agent, -1 a scanner (listed), 0 otherwise.
    int CheckUserAgent(const std::string& ip, const std::string& userAgent);
    // -1 a scanner's From (listed), 0 otherwise.
    int CheckFrom(const std::string& ip, const std::string& from);
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::set<std::string> ips_;
};

TagBlackListCtrl& BlackList();

// The text of a message with its SDP connection lines left out: a call put on hold
// ("c=IN IP4 0.0.0.0") is no scanner.
std::string TextWithoutConnectionLines(const std::string& raw);
