/*
 * Receives SIP over one UDP socket on a thread of its own and sends over UDP or, when the
 * message's address asks for it, through the TCP sender. A datagram passes the owner's block list,
 * the keep-alive check, VOS decoding and a test of its first bytes before it is copied to the
 * owner's queue. A non-zero sock_ marks the UDP side as open: the constructor puts it back to 0
 * when a later step fails, and senders and the destructor go by it.
 */
#include "Transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Clock.h"
#include "SipLogLine.h"
#include "SocketLayer.h"
#include "VosCrypt.h"

TagTransportLayer::TagTransportLayer(ISipTransportOwner& owner) : owner_(owner) {
    UdpStartup();
    int sock = 0;
    // Bound to the configured address (all of them for 0.0.0.0), so that answers leave from
    // the address the requests reached.
    const std::string ip = owner_.LocalIp();
    if (InitUdp(owner_.UdpPort(), sock, ip == "0.0.0.0" ? nullptr : ip.c_str()) != 0) {
        std::printf("OpenUdp(%d) error!\n", owner_.UdpPort());
        std::fflush(stdout);
        TcpCleanup();
        return;
    }
    sock_ = sock;
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd_ < 0 || !recvThread_.Start([this] { UdpRecvThread(); })) {
        std::printf("OpenUdp(%d) error!\n", owner_.UdpPort());
        if (stopFd_ >= 0) ::close(stopFd_);
        stopFd_ = -1;
        CloseSocket(sock_);
        sock_ = 0;
        TcpCleanup();
        return;
    }
    pool_ = std::make_unique<TagTcpPool>(owner_);
    if (!tcp_) tcp_ = pool_.get();
}

TagTransportLayer::~TagTransportLayer() {
    // Must fall before the eventfd is written: the receive loop answers that wake-up by testing
    // IsRunning() again, and with the flag still up it would go round without sleeping.
    owner_.StopRunning();
    if (tcp_ == pool_.get()) tcp_ = nullptr;
    pool_.reset();
    if (sock_ == 0) return;
    // The receive thread sleeps until a datagram or this comes.
    const uint64_t one = 1;
    // When the eventfd cannot be written, a datagram to the layer's own port ends the wait
    // instead; its content is not handled, as the loop tests the flag after reading.
    if (::write(stopFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        SendRaw(owner_.LocalIp(), owner_.UdpPort(), "quit", 4);
    }
    recvThread_.Join();
    ::close(stopFd_);
    stopFd_ = -1;
    // Closed after Join(), so the thread cannot poll a descriptor number that is already closed or
    // used again.
    CloseSocket(sock_);
    sock_ = 0;
    TcpCleanup();
}

bool TagTransportLayer::LooksLikeSip(const char* data, int len) {
    if (!data || len < 3) return false;
    for (int i = 0; i < 3; ++i) {
        const char c = data[i];
        // The cast matters for bytes from 0x80 up: isalnum is undefined for negative values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-.!%*_+`'~/", c))
            return false;
    }
    return true;
}

void TagTransportLayer::UdpRecvThread() {
    std::vector<char> buf(kReadArea);
    // Stopping: the driver's running flag falls before the layer closes and wakes this wait.
    constexpr int kStopLookMs = 1000;
    while (owner_.IsRunning()) {
        pollfd p[2] = {{sock_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(p, 2, kStopLookMs) <= 0 || (p[1].revents & POLLIN)) continue;
        if (!(p[0].revents & (POLLIN | POLLERR))) continue;
        char ip[64] = {};
        int port = 0;
        const int n = UdpRecvFrom(sock_, buf.data(), kReadArea, ip, port);
        if (n <= 0 || !owner_.IsRunning()) continue;
        HandleDatagram(buf.data(), n, ip, port);
    }
}

void TagTransportLayer::HandleDatagram(const char* data, int len, const std::string& ip, int port) {
    if (owner_.IsBlocked(ip)) return;
    if (len < 10) {
        // The four-byte form is tested first, since it also starts with the two bytes of the
        // other. It is answered with one CR LF; other datagrams under 10 bytes end here without a
        // log line.
        if (len >= 4 && std::memcmp(data, "\r\n\r\n", 4) == 0) {
            owner_.RefreshRegistration(ip, port);
            UdpSendTo(sock_, ip.c_str(), port, "\r\n", 2);
        } else if (len >= 2 && std::memcmp(data, "\r\n", 2) == 0) {
            owner_.KeepAliveSeen(plat::GetTickCount());
        }
        return;
    }
    std::string plain;
    const int n = VosDecodeMsg(ip, data, len, plain);
    const std::string from = ip + ":" + std::to_string(port);
    const std::string tag = "<- " + from + " : len=" + std::to_string(len);
    // Judged on the decoded length n, so a result under 3, negative ones included, is refused too;
    // the len in the log is that of the datagram received.
    if (!LooksLikeSip(plain.data(), n)) {
        SipLogLine(tag.c_str(), "Invalid Msg");
        return;
    }
    SipLogLine(tag.c_str(), plain);
    owner_.PushRawMsg(TagRawMsg(from, plain.data(), n));
}

int TagTransportLayer::SendMsg(TagRawMsg& msg) {
    int result;
    std::string tag;
    if (msg.addr.isTcp) {
        if (tcp_) {
            result = tcp_->Send(msg);
            // Built after Send(), which writes the connection key into addr.source.
            tag = "TCP -> " + msg.addr.source + " : ret=" + std::to_string(result);
        } else {
            SipLogLine("SendMsg", "tcpTransport is NULL");
            return -1;
        }
    } else {
        std::string wire;
        const int n = VosEncodeMsg(msg.addr.ip, msg.Data(), msg.Length(), wire);
        // On success the result counts the encoded bytes in wire, while the log below shows the
        // plain message.
        if (n < 0 || sock_ == 0)
            result = -1;
        else
            result = UdpSendTo(sock_, msg.addr.ip.c_str(), int(msg.addr.port), wire.data(), n);
        tag = "-> " + msg.addr.ip + ":" + std::to_string(msg.addr.port) +
              " : len=" + std::to_string(result);
    }
    SipLogLine(tag.c_str(), msg.Data() ? std::string(msg.Data(), size_t(msg.Length())) : std::string());
    return result;
}

int TagTransportLayer::SendRaw(const std::string& host, int port, const char* data, int len) {
    if (sock_ == 0) return -1;
    return UdpSendTo(sock_, host.c_str(), port, data, len);
}
