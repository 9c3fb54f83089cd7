// Which source of RTP a channel takes packets from and sends to. The address the peer signalled
// is trusted from the start; another source (the peer behind a NAT) is followed only when its IP
// is the signalled IP or the IP the call's SIP messages come from, after the signalled address
// has stayed silent for a while, and once the source sends a run of packets in sequence of a
// negotiated payload type. Packets of every other source are dropped, so nobody elsewhere on the
// network can take the prompt or key digits into the call, however long the caller is silent.
//
// Loopback is one host: every 127.0.0.0/8 address counts as the same IP here. A peer on this
// host may signal one loopback address and send from a socket whose source the kernel picks
// (127.0.0.1 for any loopback destination). Only processes of this host can send from loopback,
// so nobody else gains anything by it. Media is IPv4 only; a SIP peer of ::1 is handed over as
// 127.0.0.1 (ms_channel_set_sip_peer).
#pragma once
#include <atomic>
#include <cstdint>

class TagRtpLatch {
public:
    enum Verdict { kDrop, kTake, kTakeAndFollow };

    // Milliseconds the signalled address must stay silent before another source may be followed.
    static constexpr int64_t kQuietMs = 2000;
    // Packets in sequence another source must then send before it is followed.
    static constexpr int kRun = 5;

    // A new start: the signalled address is the destination; nothing heard yet. sipIp: the IP
    // the call's SIP messages come from (0 none), whose sources may be followed too.
    void Start(uint32_t ip, uint16_t port, int64_t nowMs, uint32_t sipIp = 0);
    // Nothing is taken any more.
    void Stop();
    // The decision for one packet. negotiated: its payload type is the call's audio or event
    // type. kTakeAndFollow: take it and send to its source from now on (Destination()).
    Verdict OnPacket(uint32_t ip, uint16_t port, uint32_t ssrc, uint16_t seq, bool negotiated,
                     int64_t nowMs);

    // A source has been heard and is the one followed (the signalled address or another).
    bool Latched() const { return latched_.load(); }
    uint32_t DestIp() const { return destIp_; }
    uint16_t DestPort() const { return destPort_; }

private:
    bool IsSignalled(uint32_t ip, uint16_t port) const { return ip == sigIp_ && port == sigPort_; }
    static bool IsLoopback(uint32_t ip) { return ip >> 24 == 127; }
    // a and b (host order) are the same host for following: equal, or both loopback.
    static bool SameHost(uint32_t a, uint32_t b) { return a == b || (IsLoopback(a) && IsLoopback(b)); }
    bool MayFollow(uint32_t ip) const { return SameHost(ip, sigIp_) || (sipIp_ != 0 && SameHost(ip, sipIp_)); }

    uint32_t sigIp_ = 0;
    uint16_t sigPort_ = 0;
    uint32_t sipIp_ = 0;
    uint32_t destIp_ = 0;
    uint16_t destPort_ = 0;
    int64_t startMs_ = 0;
    std::atomic<bool> running_{false};
    // Set when the signalled address sent a packet of a negotiated type, or another source was
    // followed: no other source is followed afterwards.
    bool settled_ = false;
    std::atomic<bool> latched_{false};
    struct Candidate {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint32_t ssrc = 0;
        uint16_t seq = 0;
        int run = 0;
    };
    Candidate candidate_;
};
