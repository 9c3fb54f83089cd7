/*
 * Decides packet by packet whether to drop it, take it, or take it and redirect sending to its
 * source. Start must come first, as a stopped latch drops everything. The signalled address is
 * tested before all others; another one must pass the host, payload type and silence tests and
 * then complete a run.
 */
#include "RtpLatch.h"

void TagRtpLatch::Start(uint32_t ip, uint16_t port, int64_t nowMs, uint32_t sipIp) {
    sigIp_ = destIp_ = ip;
    sipIp_ = sipIp;
    sigPort_ = destPort_ = port;
    startMs_ = nowMs;
    running_ = true;
    settled_ = false;
    latched_ = false;
    candidate_ = Candidate{};
}

void TagRtpLatch::Stop() {
    running_ = false;
    settled_ = false;
    latched_ = false;
}

TagRtpLatch::Verdict TagRtpLatch::OnPacket(uint32_t ip, uint16_t port, uint32_t ssrc, uint16_t seq,
                                           bool negotiated, int64_t nowMs) {
    if (!running_) return kDrop;
    // The signalled address is taken at any time and wins back the destination.
    if (IsSignalled(ip, port)) {
        // An unnegotiated type is taken but settles nothing, so another source may still be
        // followed.
        if (!negotiated) return kTake;
        const bool back = destIp_ != ip || destPort_ != port;
        destIp_ = ip;
        destPort_ = port;
        settled_ = true;
        latched_ = true;
        return back ? kTakeAndFollow : kTake;
    }
    if (latched_.load(std::memory_order_relaxed) && ip == destIp_ && port == destPort_) return kTake;
    if (settled_ || !negotiated || !MayFollow(ip)) return kDrop;
    // Another source counts only once the signalled address has been silent for a while.
    if (nowMs - startMs_ < kQuietMs) {
        // Packets inside the quiet period build no run; all five must come after it.
        candidate_ = Candidate{};
        return kDrop;
    }
    // The cast lets a run continue across the wrap from 65535 to 0.
    if (candidate_.run > 0 && candidate_.ip == ip && candidate_.port == port &&
        candidate_.ssrc == ssrc && seq == uint16_t(candidate_.seq + 1)) {
        ++candidate_.run;
    } else {
        candidate_ = Candidate{ip, port, ssrc, seq, 1};
    }
    candidate_.seq = seq;
    if (candidate_.run < kRun) return kDrop;
    destIp_ = ip;
    destPort_ = port;
    settled_ = true;
    latched_ = true;
    return kTakeAndFollow;
}
