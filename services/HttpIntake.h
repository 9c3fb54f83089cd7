// The requests of a flow's HTTP server as they arrive: connections taken from a listening socket
// wait here, each with its own reader, until their request is whole. Every connection has a few
// seconds for its header and the server's read time-out for its body; a call waits only while
// some connection is sending (or was just accepted), at most a few seconds, so a client that
// connects and stays silent holds neither the flow nor the requests of other clients. A request
// that cannot be read (header too long, its length unclear, its body cut short) gets its error
// status and is closed.
#pragma once
#include "HttpMessage.h"
#include "SocketLayer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The status line an unreadable request gets (400, 413, 431, 501, 505) for a reader status, or 0 when the
// connection is only closed (the peer left or never sent a byte).
int HttpRefusalStatus(int readerStatus);
// Answers a request with its error status (without waiting for room) and closes the socket.
void HttpRefuse(int fd, int readerStatus, const std::string& ip);

struct HttpRequestIn {
    int fd = -1;  // the caller owns it once Next gave it
    std::string ip;
    std::string header, body;
};

class HttpIntake {
public:
    static constexpr int kHeaderMs = 5000;   // from the accept to the header's blank line
    static constexpr int kBodyMs = 20000;    // from the header to the body's end
    static constexpr int kCallMs = 3000;     // the longest a call waits for a sender
    static constexpr int kFreshMs = 300;     // a new connection is waited for this long
    static constexpr size_t kMaxWaiting = 128;

    // The most body bytes the requests still waiting for a flow hold together, over every flow's
    // server (kept connections included); the request that would pass it, or that announces a
    // longer body, gets 413 and is closed.
    static constexpr int64_t kDefaultPendingCap = int64_t(16) << 20;
    static void SetPendingBodyCap(int64_t bytes);
    static int64_t PendingBodyBytes();

    HttpIntake();
    ~HttpIntake();  // closes every waiting connection
    HttpIntake(const HttpIntake&) = delete;
    HttpIntake& operator=(const HttpIntake&) = delete;

    // The next whole request of listenHandle: 1 (out filled), 0 none yet, -1 the listening
    // socket failed and none waits, kSocketStopped.
    int Next(int listenHandle, int listenFd, const SocketStop& stop, HttpRequestIn& out);

    // One request read from a kept connection (bytes are already there): the same deadlines,
    // blocking. 1 whole (out's header and body filled), 0 refused or closed (fd left to the
    // caller to close), kSocketStopped.
    static int ReadKept(int fd, const SocketStop& stop, HttpRequestIn& out);

private:
    struct Conn;
    // 0 every waiting client taken, 1 some left in the queue (no room or no descriptor), -1 the
    // listening socket failed.
    int Accept(int listenHandle, int listenFd, int64_t now);
    void Pump(Conn& c, int64_t now);
    void Expire(int64_t now);
    int TakeReady(int listenHandle, HttpRequestIn& out);
    std::vector<std::unique_ptr<Conn>> conns_;  // in accept order
};
