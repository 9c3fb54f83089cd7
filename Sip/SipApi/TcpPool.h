// The TCP side of the SIP transport: a listening socket on the SIP TCP port and a table of
// connections (accepted ones, keyed "0:ip:port", and ones opened here, keyed "1:host:port").
// One thread accepts, reads, frames and writes; every received message goes to the driver's
// receive queue carrying its connection's key, so that answers go back the same way.
//
// Sending never blocks the caller: a new connection is opened without waiting (the pool thread
// finishes it within kConnectLimitMs or drops it), and bytes the socket does not take at once
// wait in the connection's output buffer (at most kOutMax; a peer that stops reading loses its
// connection rather than stalling the transaction timers).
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

class TagTcpPool : public ISipTcpSender {
public:
    static constexpr int kBacklog = 20;
    static constexpr uint32_t kConnectLimitMs = 3000;
    static constexpr size_t kOutMax = 256 * 1024;
    static constexpr int kReadPiece = 4096;

    // Listens on the owner's local IP (all addresses for 0.0.0.0) and TCP port. Without a
    // listening socket (port taken) outgoing connections still work.
    explicit TagTcpPool(ISipTransportOwner& owner);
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
    };

    void Run();
    void Accept();
    // Reads what the socket has and hands on every whole message; false when the connection
    // must be dropped.
    bool ReadConn(Conn& c);
    bool FlushConn(Conn& c);
    // A request too large to frame gets 513 before its connection is closed.
    void RefuseTooLarge(Conn& c);
    void Drop(std::map<std::string, std::unique_ptr<Conn>>::iterator it, const char* why);
    void Wake();

    ISipTransportOwner& owner_;
    std::atomic<bool> stop_{false};
    int listen_ = 0;
    int wake_ = -1;
    std::mutex lock_;   // the table and every connection's buffers
    std::map<std::string, std::unique_ptr<Conn>> conns_;
    plat::Thread thread_;
};
