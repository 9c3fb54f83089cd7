// A polled timer on the millisecond tick: armed flag, start tick and duration. Expiry is
// computed in unsigned 32-bit arithmetic, so the tick counter's wrap is harmless.
#pragma once
#include <cstdint>

#include "Clock.h"

namespace siptime {
// RFC 3261 §17.1.1.1 and Table 4: T1 500 ms, T2 4 s, time-outs (Timers B, F, H) 64 x T1.
constexpr uint32_t kT1 = 500;           // base retransmission interval
constexpr uint32_t kT2 = 4000;          // longest interval between repeats of a 2xx to an INVITE
constexpr uint32_t kTimeout = 32000;    // transaction time-out (64 x T1)
// End phase of a transaction / release of a channel: T4, as RFC 3261 §17.1.2.2 keeps a finished
// client transaction (Timer K). A finished server transaction is kept as long, where §17.2.2
// (Timer J) keeps it 64 x T1.
constexpr uint32_t kEndPhase = 5000;
constexpr uint32_t kTickPeriod = 60;    // working thread period
constexpr uint32_t kRepeatWindow = 300; // a message equal to the last one within it is a repeat
}  // namespace siptime

struct TagTimer {
    bool armed = false;
    uint32_t start = 0;
    uint32_t duration = 0;

    void Arm(uint32_t ms) {
        start = plat::GetTickCount();
        duration = ms;
        armed = true;
    }
    void Disarm() { armed = false; }
    bool IsArmed() const { return armed; }
    bool Expired() const { return armed && plat::GetTickCount() - start >= duration; }
};
