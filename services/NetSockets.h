// The sockets that flows hold as numbered handles. Every socket of a flow command (TCP, UDP, the
// HTTP server's listening sockets and accepted connections) is in one process-wide table, so a
// handle a script passes on works on any line. Each socket belongs to the line table that made
// it: that table's "TcpCloseAll(" and its end close it. A handle is a positive 31-bit number
// that is never given again while the process has other numbers left, so a closed handle is
// refused everywhere instead of reaching a newer socket, and so is any integer that is no handle
// (a bare descriptor, 0, -1).
#pragma once
#include "SocketLayer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HttpIntake;
class TagTelBasic;

enum class NetKind : uint8_t {
    Tcp,         // "TcpOpen(", "TcpServer(", "TcpAccept(": closed by "TcpCloseAll("
    Udp,         // "UdpOpen("
    HttpClient,  // a connection accepted by "HttpServerRecv("
    HttpListen,  // "HttpServerOpen("
};

// One socket descriptor, closed when the object dies. waits: reads on it wait for data (an
// accepted connection or a UDP socket); otherwise a read with nothing there returns at once.
struct NetSock {
    NetSock(int f, NetKind k, bool w) : fd(f), kind(k), waits(w) {}
    ~NetSock() { CloseSocket(fd); }
    NetSock(const NetSock&) = delete;
    NetSock& operator=(const NetSock&) = delete;
    int fd;
    NetKind kind;
    bool waits;
};

// The process-wide socket table, shared by every line thread under its lock. A caller gets a
// reference that keeps the descriptor open while it uses it, even when another line closes the
// handle meanwhile; the close shuts the socket down, which ends that caller's waits.
class NetHandles {
public:
    static NetHandles& Instance();
    // The handle of a new socket owned by the line table owner (0: none), or -1 when no number
    // is left (the descriptor is closed then).
    int Add(int fd, NetKind kind, bool waits, uint32_t owner);
    std::shared_ptr<NetSock> Get(int handle);
    bool Close(int handle);
    // Closes the sockets of an owner: all of them, or those of one kind.
    void CloseOwnedBy(uint32_t owner);
    void CloseOwnedBy(uint32_t owner, NetKind kind);
    int Count();

private:
    struct Entry {
        std::shared_ptr<NetSock> sock;
        uint32_t owner;
    };
    template <class Pred>
    void CloseWhere(Pred pred);
    std::mutex lock_;
    std::map<int, Entry> entries_;
    int next_ = 1;
};

// A line's sockets: the line's share of the process-wide table. Made and ended by the line's
// thread; its sockets are reachable from any line through their handles.
class NetSocketTable {
public:
    NetSocketTable();
    ~NetSocketTable();  // closes every socket the line opened
    NetSocketTable(const NetSocketTable&) = delete;
    NetSocketTable& operator=(const NetSocketTable&) = delete;

    // The new handle, or -1 when no number is left (the descriptor is closed then).
    int Add(int fd, NetKind kind, bool waits);
    // Any line's socket by its handle.
    std::shared_ptr<NetSock> Get(int handle) const;
    bool Close(int handle);
    // Closes the line's own sockets of one kind ("TcpCloseAll(").
    void CloseKind(NetKind kind);
    uint32_t Id() const { return id_; }
    // The connections the line's HTTP servers accepted whose request is not whole yet.
    HttpIntake& Intake();

private:
    uint32_t id_;
    std::unique_ptr<HttpIntake> intake_;
};

// The line's table (made on first use); null when the flow has no line resources.
NetSocketTable* LineSockets(TagTelBasic* flow);

// A socket a command works on, kept open by ref while the command uses it.
struct NetRef {
    NetSock* sock = nullptr;
    std::shared_ptr<NetSock> ref;
    explicit operator bool() const { return sock != nullptr; }
    int fd() const { return sock ? sock->fd : -1; }
};
NetRef FindSocket(TagTelBasic* flow, int handle);
// Closes a socket by its handle, whichever line opened it: true when it was one.
bool CloseSocketHandle(TagTelBasic* flow, int handle);

// The stop test of a line: its flow or its line was told to stop.
SocketStop FlowStop(TagTelBasic* lineFlow);

// Sends all count bytes, waiting for room in the socket between pieces: bytes sent (count), or
// -1 on an error or after idleSeconds without progress, kSocketStopped when the stop test ends
// a wait. Never raises SIGPIPE.
int SendAll(int fd, const char* data, int64_t count, const SocketStop& stop, int idleSeconds);
// One receive of at most cap bytes within timeoutMs (< 0: no end): bytes (0: the peer closed),
// -1 error, -9 time-out, kSocketStopped.
int RecvSome(int fd, char* buf, int cap, int timeoutMs, const SocketStop& stop);

