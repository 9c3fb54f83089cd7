// The TCP side of the SIP transport: a listening socket on the SIP TCP port and a table of
// connections (accepted ones, keyed "0:ip:port", and ones opened here, keyed "1:host:port").
// One thread accepts, reads, frames and writes; every received message goes to the driver's
// receive queue carrying its connection's key, so that answers go back the same way.
//
// Sending never blocks the caller: a new connection is opened without waiting (the pool thread
// finishes it within kConnectLimitMs or drops it), and bytes the socket does not take at once
// wait in the connection's output buffer (at most kOutMax; a peer that stops reading loses its
// connection rather than stalling the transaction timers).
//
// Accepted connections are bounded (TcpPoolLimits): in all, per peer address, and by the free
// descriptors of the process (a quarter of the limit stays for media and files). An accepted
// connection must deliver whole messages in time and is closed once idle, unless a call or a
// registration still uses it. When the descriptor table is full the listener rests a moment
// instead of failing accept() in a loop. Connections opened here are never timed out.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "NetAddr.h"
#include "Thread.h"
#include "TransportOwner.h"

struct TcpPoolLimits {
    size_t maxAccepted = 1000;       // accepted connections open at one time
    size_t maxPerSource = 64;        // of them from one IP address
    uint32_t messageMs = 5000;       // a new connection's first message, and every message once
                                     // begun, must be whole within this
    uint32_t idleMs = 180000;        // an accepted connection without traffic is closed after this
    uint32_t acceptPauseMs = 250;    // the listener rests this long after the descriptors ran out
};

class TagTcpPool : public ISipTcpSender {
public:
    static constexpr int kBacklog = 20;
    static constexpr uint32_t kConnectLimitMs = 3000;
    static constexpr size_t kOutMax = 256 * 1024;
    static constexpr int kReadPiece = 4096;

    // Listens on the owner's local IP (all addresses for 0.0.0.0) and TCP port. Without a
    // listening socket (port taken) outgoing connections still work.
    explicit TagTcpPool(ISipTransportOwner& owner, TcpPoolLimits limits = TcpPoolLimits());
    ~TagTcpPool() override;
    TagTcpPool(const TagTcpPool&) = delete;
    TagTcpPool& operator=(const TagTcpPool&) = delete;

    // Queues the message on the connection its address names (source text = key); without a key
    // on the connection accepted from its host and port, else on one opened to them (the key is
    // then written into the source text). The message length, or -1 when no connection can take
    // it.
    int Send(TagRawMsg& msg) override;

    bool IsListening() const { return listen_ > 0; }
    size_t ConnectionCount();

private:
    struct Conn {
        std::string key;
        int sock = 0;         // 0 while connecting
        int pending = 0;      // the socket of a connect in progress
        uint32_t started = 0;
        std::string in;       // unread stream bytes
        std::string out;      // bytes waiting to be written
        bool dead = false;
        bool accepted = false;
        std::string ip;              // the peer's address (accepted connections)
        bool delivered = false;      // a whole message came in
        uint32_t lastActive = 0;     // the last whole message or keep-alive either way
        uint32_t partialSince = 0;   // the unread bytes began arriving (0: none held)
    };
    using ConnIt = std::map<std::string, std::unique_ptr<Conn>>::iterator;

    void Run();
    // Accepts what the listener holds (a bounded burst); refused connections are closed at once.
    void Accept();
    // Why a newly accepted socket from ip is refused, or null; lock held.
    const char* Refusal(int sock, const std::string& ip) const;
    // The reason to close a connection now, or null; lock held.
    const char* Expired(const Conn& c, uint32_t now) const;
    // Closes the accepted connections idle past the limit that no call or registration uses.
    void CloseIdle(uint32_t now);
    // Reads what the socket has and hands on every whole message; false when the connection
    // must be dropped.
    bool ReadConn(Conn& c);
    bool FlushConn(Conn& c);
    // A request too large to frame gets 513 before its connection is closed.
    void RefuseTooLarge(Conn& c);
        void Drop(ConnIt it, const char* why);
    void Wake();

    ISipTransportOwner& owner_;
    const TcpPoolLimits limits_;
    std::atomic<bool> stop_{false};
    int listen_ = 0;
    int wake_ = -1;
    std::mutex lock_;   // the table and every connection's buffers
    std::map<std::string, std::unique_ptr<Conn>> conns_;
    size_t acceptedCount_ = 0;
    std::map<std::string, size_t> perSource_;   // accepted connections by peer IP
    // Pool thread only.
    bool acceptPaused_ = false;
    uint32_t pauseStart_ = 0;
    uint32_t lastInUseAsk_ = 0;
    plat::Thread thread_;
};
