// Library settings kept outside the driver: they may be set before the library starts and keep
// their values across a stop and a new start.
#pragma once
#include <atomic>
#include <cstdint>

struct TagSipSettings {
    std::atomic<int> workType{0};
    std::atomic<int> appFirewall{0};
    std::atomic<int> maxRegUsers{0};
    std::atomic<int> maxContactsPerUser{10};   // registrations one user holds at most; 0 any
    std::atomic<int> openRegistrar{0};   // non-zero: REGISTER accepted without password callback
    std::atomic<int32_t*> keepAliveStamp{nullptr};
    // Bounds of the unread instant-message queue: records and bytes of their messages.
    std::atomic<int> imQueueMax{2000};
    std::atomic<int> imQueueBytes{4 * 1024 * 1024};
};

TagSipSettings& SipSettings();
