// Failed authentications at the registrar, counted per source address (for known and unknown
// user names alike, so that the counting tells nothing about who exists). Each failure adds
// kStepMs to a level that drains by one per millisecond; a level that reaches its limit (kLimit
// failures in a row, or more spread out) blocks that address for kBlockMs. A blocked answer is
// refused without being checked, so guesses made meanwhile are lost. User names are never
// blocked: guessing from other addresses cannot lock a user out of a new address.
//
// The table holds at most kRecordsMax records; when it is full, records with nothing left to
// count are dropped first, then the one idle the longest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class TagAuthThrottle {
public:
    static constexpr uint32_t kStepMs = 6000;   // one failure forgiven every 6 s
    static constexpr int kLimit = 10;
    static constexpr uint32_t kBlockMs = 60000;
    static constexpr size_t kRecordsMax = 4096;

    // Whether answers from ip are refused unchecked now.
    bool Blocked(const std::string& ip, uint32_t now);
    // Counts a failed answer from ip; true when it started a block of the address.
    bool Failed(const std::string& ip, uint32_t now);

    size_t Records();

private:
    struct Level {
        uint32_t level = 0;   // ms still to drain
        uint32_t last = 0;    // tick of the last failure
        bool blocked = false;
        uint32_t blockStart = 0;
        bool Blocked(uint32_t now);
        // Adds one failure; true when it starts a block.
        bool Add(uint32_t now);
        bool Idle(uint32_t now) const;
    };
    using Table = std::unordered_map<std::string, Level>;

    static Level& Record(Table& t, const std::string& key, uint32_t now);

    std::mutex lock_;
    Table sources_;
};
