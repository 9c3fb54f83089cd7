// A small RTP/RTCP session over plain non-blocking UDP sockets: RTP on the local port, RTCP on
// the next one. Received datagrams are taken by Drain on the caller's (worker's) thread; no
// thread of its own. Sending may happen from several threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

struct RtpPacketView {
    const unsigned char* payload;
    int payloadLen;
    int payloadType;
    bool marker;
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
};

// Receives each well-formed RTP packet that Drain takes.
class RtpPacketSink {
public:
    virtual ~RtpPacketSink() = default;
    // false when the packet was not taken (a stranger's); it then counts in no statistics.
    virtual bool OnRtpPacket(const RtpPacketView& p, uint32_t srcIp, uint16_t srcPort) = 0;
};

// Parses an RTP packet; false when it is not a well-formed version 2 RTP packet.
bool ParseRtp(const unsigned char* data, int len, RtpPacketView* out);

class RtpSession {
public:
    RtpSession();
    ~RtpSession();
    RtpSession(const RtpSession&) = delete;
    RtpSession& operator=(const RtpSession&) = delete;

    // Opens RTP on localPort and RTCP on localPort + 1 of the local address localIp (host order;
    // 0 = any local address), so packets leave from that address: 0; -1 a port cannot be
    // opened; -2 localIp is no address of this host.
    int Create(uint32_t localIp, uint16_t localPort);
    bool Created() const { return rtpFd_ >= 0; }
    // Sends RTCP BYE at once (when created) and closes both sockets.
    void ByeAndClose();

    // ip in host order. RTCP goes to port + 1.
    void SetDestination(uint32_t ip, uint16_t port);
    bool Destination(uint32_t* ip, uint16_t* port);

    // Sends one packet with the current timestamp, then advances it. false when not sent.
    bool SendPacket(const void* payload, int len, int payloadType, bool marker, uint32_t tsAdvance);
    void AdvanceTimestamp(uint32_t n);

    // Takes every waiting RTP datagram (and, at most every kRtcpDrainMs, the RTCP ones);
    // returns the RTP packets handed to sink.
    int Drain(RtpPacketSink& sink);
    // Sends a sender report when the interval has passed.
    void SendReportIfDue(int64_t nowMs);

    uint32_t Ssrc() const { return ssrc_; }
    int RtcpReceived() const { return rtcpReceived_.load(); }

    static constexpr int64_t kReportIntervalMs = 5000;
    static constexpr int64_t kRtcpDrainMs = 200;

private:
    int BuildReport(unsigned char* out, int cap);
    void SendRtcp(const unsigned char* buf, int len);
    void NoteReceived(const RtpPacketView& p);
    void TakeRtcp(const unsigned char* data, int len, uint32_t srcIp);

    int rtpFd_ = -1;
    int rtcpFd_ = -1;
    uint32_t ssrc_;
    std::string cname_;

    std::mutex sendLock_;  // sequence, timestamp, destination
    uint16_t seq_;
    uint32_t timestamp_;
    sockaddr_in dest_{};
    bool hasDest_ = false;
    std::atomic<uint32_t> packetsSent_{0};
    std::atomic<uint32_t> octetsSent_{0};
    int64_t lastReportMs_ = 0;

    // Reception statistics of the peer's source (receive thread).
    bool haveSource_ = false;
    uint32_t srcSsrc_ = 0;
    uint16_t maxSeq_ = 0;
    uint32_t cycles_ = 0;
    uint32_t baseSeq_ = 0;
    uint32_t received_ = 0;
    uint32_t expectedPrior_ = 0;
    uint32_t receivedPrior_ = 0;
    double jitter_ = 0;
    int64_t lastTransit_ = 0;
    bool haveTransit_ = false;
    uint32_t lastSrNtp_ = 0;
    int64_t lastSrArrivalUs_ = 0;
    std::atomic<int> rtcpReceived_{0};
    int64_t lastRtcpDrainMs_ = 0;
};
