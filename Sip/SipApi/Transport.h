// The SIP library's contact with the network: the UDP socket with its receive thread and the TCP
// connection pool. UDP traffic passes the signalling encryption towards VOS peers.
#pragma once
#include <memory>
#include <string>

#include "NetAddr.h"
#include "TcpPool.h"
#include "Thread.h"
#include "TransportOwner.h"

class TagTransportLayer {
public:
    static constexpr int kReadArea = 65535;   // the largest UDP datagram
    static constexpr int kRecvBuffer = 1048576;

    explicit TagTransportLayer(ISipTransportOwner& owner);
    ~TagTransportLayer();
    TagTransportLayer(const TagTransportLayer&) = delete;
    TagTransportLayer& operator=(const TagTransportLayer&) = delete;

    bool IsOpen() const { return sock_ != 0; }
    // Bytes sent, or a negative result; logs the message.
    int SendMsg(TagRawMsg& msg);
    // One plain datagram from the SIP socket (keep-alives): no encryption, no log.
    int SendRaw(const std::string& host, int port, const char* data, int len);
    void SetTcpSender(ISipTcpSender* tcp) { tcp_ = tcp; }

    // First three bytes each a token character (a method or "SIP/"), as every SIP message starts.
    static bool LooksLikeSip(const char* data, int len);

private:
    void UdpRecvThread();
    void HandleDatagram(const char* data, int len, const std::string& ip, int port);

    ISipTransportOwner& owner_;
    int sock_ = 0;
    int stopFd_ = -1;   // an eventfd that ends the receive thread's wait when the layer closes
    ISipTcpSender* tcp_ = nullptr;
    std::unique_ptr<TagTcpPool> pool_;   // the TCP side, started once UDP is open
    plat::Thread recvThread_;
};
