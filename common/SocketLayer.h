// The socket layer shared by the program and the SIP library (each builds its own copy). Plain
// functions over POSIX sockets with poll(); handles are plain ints (never 0, 1 or 2, so that
// "0 = no socket" keeps its meaning).
#pragma once
#include <functional>
#include <string>

// How a deliverable's copy of the layer logs and reports. The program installs its log
// front-ends; the SIP library sets sipVariant and gets every line through logMsg (its hook writes
// the text to the SIP log under the tag "TransportTcp"). A null hook drops its lines. Install the
// hooks once at start, before any thread uses the layer.
struct SocketLayerHooks {
    void (*logMsg)(const char* text) = nullptr;     // debug line (program: LogMsg)
    void (*logMsg2)(const char* text) = nullptr;    // program: LogMsg2
    void (*logAlways)(const char* text) = nullptr;  // program: LogMsgAlways
    void (*rawLog)(const char* text) = nullptr;     // program: RawLog
    // SIP library variant: no notices (failures of the program variant also print a notice to
    // stderr), no lookup-failure lines, its own accept lines.
    bool sipVariant = false;
};
void SetSocketLayerHooks(const SocketLayerHooks& hooks);

// A caller's stop test (a flow told to stop), asked while a wait goes on; a wait it ends gives
// kSocketStopped. An empty test never stops.
using SocketStop = std::function<bool()>;
constexpr int kSocketStopped = -10;

// Waits until sock is ready for events (POLLIN or POLLOUT): >0 ready (for POLLOUT also after
// a failed connect, whose SO_ERROR tells), 0 time-out (timeoutMs < 0 waits without end), -1
// error or no socket, kSocketStopped when the stop test ends the wait. Sleeps in poll(), asking
// the stop test at least every 20 ms.
int WaitSocket(int sock, short events, int timeoutMs, const SocketStop& stop = {});

int TcpStartup();
void TcpCleanup();
// 1 connected (handle set), 0 still connecting, -2 host unknown, -3 no socket, -5 connect failed.
int TcpConnectStep(int& handle, const char* host, int port, int& pending, int& inProgress);
// 0 connected, -9 time-out, kSocketStopped, or the failing step's code.
int TcpConnectWait(int& handle, const char* host, int port, int seconds, const SocketStop& stop = {});
// >0 readable (data, a waiting client, or the peer closed), 0 nothing, -1 error or no socket.
// Both tests wait 20 microseconds.
int IsRemoteAns(int sock);
int IsRemoteWritable(int sock);  // >0 writable (and no pending error), 0 not yet, -1 error
// 0 listening, -3 socket failed, -4 bind failed, -5 listen failed. bindIp: a dotted address to
// listen on (null or empty: every address).
int InitTcp(int port, int& socketOut, int backlog, const char* bindIp = nullptr);
// The accepted socket, or -1 with errno set by the failed accept; ipOut (>= 16 bytes) gets the
// peer's dotted IP; portOut (when given) the peer's port.
int AcceptConnection(int listenSock, char* ipOut, int* portOut = nullptr);
// Bytes stored (0 after a time-out, which drops what was read), -1 for a zero socket; buf is
// always NUL-terminated. Reads pieces of at most 2047 bytes and never stores more than size
// bytes, so buf needs size + 1 bytes. size 2048 ends at the first "\r\n\r\n" (header mode),
// size below 2048 after the first piece, larger sizes when size bytes arrived or the peer closed.
int TcpRecv(int sock, char* buf, int size, int seconds);
// One send of count bytes without SIGPIPE: bytes sent or -1.
int TcpSend(int sock, const void* data, int count);
std::string GetPeerIp(int sock, int* portOut = nullptr);
// 1 when host already was a dotted IP (copied), 0 when a name was resolved, -1 when it could
// not be resolved (out = "0.0.0.0"). out holds at least 16 bytes.
int ResolveHostIp(const char* host, char* out);
// Closes a socket of this layer (handles 0, 1 and 2 are never sockets and stay open).
void CloseSocket(int sock);

int UdpStartup();
// 0, -3 socket failed, -4 bind failed. bindIp: a dotted IPv4 address to bind to; null, empty or
// "0.0.0.0" binds every address.
int InitUdp(int port, int& socketOut, const char* bindIp = nullptr);
// Bytes sent, -1 send error, -2 host unknown.
int UdpSendTo(int sock, const char* host, int port, const void* data, int count);
// Bytes received; -1 on error or for a datagram longer than size (never cut silently);
// ipOut and portOut untouched unless > 0.
int UdpRecvFrom(int sock, void* buf, int size, char* ipOut, int& portOut);
