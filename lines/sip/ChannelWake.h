// Wakes a SIP line that waits for its channel. The SIP stack announces every change of a
// channel's call type or state (and INFO digits, offer/answer changes), the media engine the end
// of a player on the line's media channel and the digits queued for it; a stop, a reload or a
// hang-up request of the line wakes it too, so a waiting line sleeps until something happens
// instead of reading its channel over and over.
#pragma once
#include <cstdint>

namespace channelwake {

// The stack's channels are 1..kMaxChannel; a line on another channel waits by polling.
constexpr int kMaxChannel = 1024;

// The channel's changes so far; Wait returns once a change comes after this mark.
uint64_t Mark(int ch);
// Until the channel changes after mark, or ms pass.
void Wait(int ch, uint64_t mark, int ms);
// Any thread, also the stack's while it holds its own locks: wakes the channel's waiter.
void Notify(int ch);

}  // namespace channelwake
