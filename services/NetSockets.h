// The sockets that flows hold as numbered handles: each line's own table (TCP, UDP and the
// client connections of its HTTP server) and the process-wide table of HTTP listening sockets.
// A handle carries the number of the table that made it, so a stale number, a number of another
// line or any other descriptor of the process is refused instead of reaching a wrong socket.
#pragma once
#include "HandleTable.h"
#include "SocketLayer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class HttpIntake;
class TagTelBasic;

enum class NetKind : uint8_t {
    Tcp,         // "TcpOpen(", "TcpServer(", "TcpAccept(": closed by "TcpCloseAll("
    Udp,         // "UdpOpen("
    HttpClient,  // a connection accepted by "HttpServerRecv("
    HttpListen,  // "HttpServerOpen(" (process-wide table)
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

// Handles are (table number << kNetSlotBits) | (slot + 1): positive, never 0.
constexpr int kNetSlotBits = 11;
constexpr int kNetSlots = (1 << kNetSlotBits) - 1;

// A line's sockets; used only by the line's thread (its flow, script functions and children).
class NetSocketTable {
public:
    NetSocketTable();
    ~NetSocketTable();  // closes every socket, and the HTTP listening sockets the line opened
    NetSocketTable(const NetSocketTable&) = delete;
    NetSocketTable& operator=(const NetSocketTable&) = delete;

    // The new handle, or -1 when the table is full (the descriptor is closed then).
    int Add(int fd, NetKind kind, bool waits);
    NetSock* Get(int handle) const;
    bool Close(int handle);
    // Closes the sockets of one kind ("TcpCloseAll(").
    void CloseKind(NetKind kind);
    uint32_t Id() const { return id_; }
    // The connections the line's HTTP servers accepted whose request is not whole yet.
    HttpIntake& Intake();

private:
    int Slot(int handle) const;
    uint32_t id_;
    HandleTable<NetSock> slots_{kNetSlots};
    std::unique_ptr<HttpIntake> intake_;
};

// The process-wide table of HTTP listening sockets, shared by every line thread under its lock.
// A caller gets a reference that keeps the descriptor open while it uses it, even when another
// line closes the handle meanwhile.
class HttpListenTable {
public:
    static HttpListenTable& Instance();
    // The handle of a new listening socket on port, or -1.
    int Add(int port, int fd, uint32_t ownerTable);
    std::shared_ptr<NetSock> Get(int handle);
    bool Close(int handle);
    void CloseOwnedBy(uint32_t ownerTable);
    // The handle listening on port, or -1.
    int FindPort(int port);

private:
    struct Entry {
        int port;
        uint32_t owner;
        std::shared_ptr<NetSock> sock;
    };
    int Slot(int handle) const;
    std::mutex lock_;
    HandleTable<Entry> slots_{kNetSlots};
};

// The line's table (made on first use); null when the flow has no line resources.
NetSocketTable* LineSockets(TagTelBasic* flow);

// A socket a command works on: the line's own, or an HTTP listening socket (kept open by ref).
struct NetRef {
    NetSock* sock = nullptr;
    std::shared_ptr<NetSock> ref;
    explicit operator bool() const { return sock != nullptr; }
    int fd() const { return sock ? sock->fd : -1; }
};
NetRef FindSocket(TagTelBasic* flow, int handle);
// Closes a handle of the line's table or of the listening table: true when it was one.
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

