/*
 * Opens, waits on, reads and writes IPv4 TCP and UDP sockets, with failures given as negative
 * codes. New and accepted descriptors are moved above 2, and the calls that take a handle rely on
 * this to tell a socket from "none". A client connect is a small state machine whose state the
 * caller holds, and the blocking form drives it step by step between waits. Reads poll for
 * readiness first, so a time limit can end them. The log hooks are shared by all threads and read
 * without a lock, so they must be set before the other calls.
 */
#include "SocketLayer.h"

#include "Clock.h"
#include "FormatText.h"
#include "Notice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

SocketLayerHooks g_hooks;
// Serves the log lines only: no socket call is refused while it is false.
std::atomic<bool> isTcpInited{false};

using Hook = void (*)(const char*);

// Writes one line through the program's hook, or through logMsg in the SIP library.
__attribute__((format(printf, 2, 3))) void Log(Hook programHook, const char* fmt, ...) {
    // The SIP variant sends each line to logMsg whichever hook the caller named. A null hook
    // returns before the text is formatted.
    Hook h = g_hooks.sipVariant ? g_hooks.logMsg : programHook;
    if (!h) return;
    va_list ap;
    va_start(ap, fmt);
    std::string line = plat::FormatV(fmt, ap);
    va_end(ap);
    h(line.c_str());
}

// A failure the operator must see: a log line, and in the program a notice on stderr.
void Failure(const std::string& text, const char* caption) {
    // Callers build the text from errno in the argument list, so it is read before the logging or
    // a later close can change it.
    Hook h = g_hooks.sipVariant ? g_hooks.logMsg : g_hooks.logAlways;
    if (h) h(text.c_str());
    if (!g_hooks.sipVariant) plat::ShowNotice(text, caption);
}

// Formats that use one number may leave b out, since printf ignores surplus arguments. Text past
// 159 characters is cut.
std::string Text(const char* fmt, int a, int b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Moves a new descriptor above 0, 1 and 2 (scripts read 0 as "no socket"); -1 stays -1.
int KeepAboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // Takes the lowest free descriptor from 3 up. Close-on-exec belongs to the descriptor and must
    // be asked for again, while non-blocking mode is shared by duplicates and stays in force.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close() may change errno, and callers report the error of a failed duplication.
    int err = errno;
    close(fd);
    errno = err;
    return moved;
}

int NewSocket(int type) { return KeepAboveStdio(socket(AF_INET, type | SOCK_CLOEXEC, 0)); }

// One readiness test with a 20-microsecond wait.
int PollOnce(int sock, short events) {
    if (sock <= 2) return -1;
    pollfd p{sock, events, 0};
    // ppoll takes nanoseconds, so 20000 is 20 microseconds; poll could wait no less than a whole
    // millisecond.
    timespec wait{0, 20000};
    int r;
    do {
        r = ppoll(&p, 1, &wait, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    // A descriptor that is not open counts as an event in poll's result and would otherwise pass
    // for ready. POLLERR and POLLHUP do stay "ready": the following recv or SO_ERROR test tells
    // what happened.
    if (p.revents & POLLNVAL) return -1;
    return r;
}

// Accepts four decimal parts only, at most 15 characters. addr is written only on success.
bool IsDottedIp(const char* host, in_addr* addr) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return false;
    if (addr) *addr = a;
    return true;
}

// First IPv4 address of a name (canonName gets its canonical name when asked for).
bool LookupOnce(const char* name, in_addr& addr, std::string* canonName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = canonName ? AI_CANONNAME : 0;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    // The AF_INET hint limits the answers to IPv4, which makes this cast valid.
    addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    // Copied before freeaddrinfo, which releases the text. The name itself stands in when no
    // canonical name came back.
    if (canonName) *canonName = res->ai_canonname ? res->ai_canonname : name;
    freeaddrinfo(res);
    return true;
}

// A dotted IP as it is; a name is looked up, then its canonical name is looked up again and the
// first address of that answer is used. 0 resolved, -1 first lookup failed, -2 second failed.
int ResolveTwice(const char* host, in_addr& addr, std::string& canonName) {
    // A dotted address leaves canonName empty and costs no lookup. For a name, the second lookup
    // overwrites the address found by the first.
    if (IsDottedIp(host, &addr)) return 0;
    if (!LookupOnce(host, addr, &canonName)) return -1;
    if (!LookupOnce(canonName.c_str(), addr, nullptr)) return -2;
    return 0;
}

sockaddr_in Ipv4(in_addr addr, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Only the low 16 bits of port count: 65616 would become port 80.
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr = addr;
    return sa;
}

// Binds to ip (dotted IPv4), or to every address when ip is null or empty.
bool BindAny(int sock, int port, const char* ip = nullptr) {
    in_addr addr{htonl(INADDR_ANY)};
    // Text that is not a dotted address fails the bind rather than falling back to every address;
    // names are not looked up here.
    if (ip && *ip && inet_pton(AF_INET, ip, &addr) != 1) return false;
    sockaddr_in sa = Ipv4(addr, port);
    return bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// Dotted text of an IPv4 address into out (>= 16 bytes); false when it has none.
bool DottedText(const sockaddr_storage& ss, char* out, int* portOut) {
    // A zeroed storage the kernel did not fill has family 0 and ends here too, with out and
    // portOut untouched.
    if (ss.ss_family != AF_INET) return false;
    const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
    if (!inet_ntop(AF_INET, &sa.sin_addr, out, INET_ADDRSTRLEN)) return false;
    if (portOut) *portOut = ntohs(sa.sin_port);
    return true;
}

// Finds the end of an HTTP-style header. Fewer than 4 bytes give null, and the search never reads
// past count.
const char* FindBlankLine(const char* buf, int count) {
    for (int i = 0; i + 4 <= count; ++i)
        if (std::memcmp(buf + i, "\r\n\r\n", 4) == 0) return buf + i;
    return nullptr;
}

}  // namespace

void SetSocketLayerHooks(const SocketLayerHooks& hooks) { g_hooks = hooks; }

int TcpStartup() {
    // Only the first start writes the two lines; after UdpStartup has set the flag, none are
    // written.
    if (isTcpInited) return 0;
    Log(g_hooks.rawLog, "WSAStartup(WINSOCK_VERSION=0x%x)", 0x202);
    Log(g_hooks.rawLog, "WSAStartup OK.");
    isTcpInited = true;
    return 0;
}

void TcpCleanup() { isTcpInited = false; }

int UdpStartup() {
    isTcpInited = true;
    return 0;
}

void CloseSocket(int sock) {
    // Lets callers pass 0 or -1 without a test of their own, and keeps the standard streams open.
    if (sock > 2) close(sock);
}

int IsRemoteAns(int sock) { return PollOnce(sock, POLLIN); }

int WaitSocket(int sock, short events, int timeoutMs, const SocketStop& stop) {
    if (sock <= 2) return -1;
    const int64_t end = timeoutMs < 0 ? -1 : plat::NowMs() + timeoutMs;
    for (;;) {
        // Asked before each poll, so a stop already requested wins over a socket that is ready.
        if (stop && stop()) return kSocketStopped;
        int slice = -1;  // no end and no stop test: one wait
        if (end >= 0) {
            int64_t left = end - plat::NowMs();
            slice = int(left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : left);
        }
        // With a stop test, a 90 ms time-out is waited as 20, 20, 20, 20 and 10 ms; without one it
        // is a single wait.
        if (stop && (slice < 0 || slice > 20)) slice = 20;
        pollfd p{sock, events, 0};
        int r = poll(&p, 1, slice);
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : r;
        // An interrupted wait goes round again with the time left worked out from the fixed end,
        // so signals do not lengthen it.
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0 && end >= 0 && plat::NowMs() >= end) return 0;
    }
}

int IsRemoteWritable(int sock) {
    int r = PollOnce(sock, POLLOUT);
    if (r <= 0) return r;
    // A failed non-blocking connect also polls writable: the pending error tells.
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a failed connect is reported by one call only; the
    // caller must act on this result.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
    return r;
}

// The caller keeps pending and inProgress between calls and starts with both 0. host and port are
// used only by the call that starts a connect. A result of 1 moves the socket from pending to
// handle, still in non-blocking mode; a further call would close it and begin anew. After a
// negative result both state values are 0 and nothing is left to close.
int TcpConnectStep(int& handle, const char* host, int port, int& pending, int& inProgress) {
    if (handle != 0) {
        CloseSocket(handle);
        handle = 0;
    }
    if (inProgress) {
        int r = IsRemoteWritable(pending);
        if (r == 0) return 0;
        // Cleared for success and failure alike, so the next call starts a new connect.
        inProgress = 0;
        if (r < 0) {
            CloseSocket(pending);
            pending = 0;
            return -5;
        }
        handle = pending;
        pending = 0;
        return 1;
    }

    in_addr addr{};
    std::string canon;
    switch (ResolveTwice(host ? host : "", addr, canon)) {
    case -1:
        if (!g_hooks.sipVariant) Log(g_hooks.logMsg2, "IpAddr Err1: %s", host ? host : "");
        return -2;
    case -2:
        if (!g_hooks.sipVariant) Log(g_hooks.logMsg2, "IpAddr Err2: %s", canon.c_str());
        return -2;
    }

    int sock = NewSocket(SOCK_STREAM | SOCK_NONBLOCK);
    if (sock < 0) {
        Log(g_hooks.logMsg, "socket()Error, isTcpInited=%d, WSAGetLastError=%d", int(isTcpInited),
            errno);
        // Clearing the flag first makes TcpStartup run in full again; then the socket is tried
        // once more.
        TcpCleanup();
        TcpStartup();
        sock = NewSocket(SOCK_STREAM | SOCK_NONBLOCK);
        if (sock < 0) {
            Log(g_hooks.logMsg, "Re: socket()Error, isTcpInited=%d, WSAGetLastError=%d",
                int(isTcpInited), errno);
            return -3;
        }
    }
    sockaddr_in sa = Ipv4(addr, port);
    // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the connect also
    // goes on in the background, so both are left to the later steps.
    if (connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        // Refused at once (typical on loopback): the socket would later look writable.
        CloseSocket(sock);
        return -5;
    }
    // A connect that succeeded at once is reported by the next step too, which finds the socket
    // writable.
    pending = sock;
    inProgress = 1;
    return 0;
}

int TcpConnectWait(int& handle, const char* host, int port, int seconds, const SocketStop& stop) {
    // Taken before the first step, so the time spent on the name lookup counts against seconds.
    uint32_t start = plat::GetTickCount();
    int pending = 0, inProgress = 0;
    for (;;) {
        int r = TcpConnectStep(handle, host, port, pending, inProgress);
        if (r == 1) return 0;
        if (r < 0) return r;
        // Tested after a step, so at least one attempt is made. With seconds 5 the first test past
        // 5000 ms ends the wait, which can be about 90 ms late.
        if (plat::GetTickCount() - start > uint32_t(seconds) * 1000u) {
            CloseSocket(pending);
            return -9;
        }
        // Up to 90 ms until the next step; a connect that completes wakes the wait at once.
        if (WaitSocket(pending, POLLOUT, 90, stop) == kSocketStopped) {
            // The half-open socket belongs to this function until a step returns 1, so each early
            // way out must close it.
            CloseSocket(pending);
            return kSocketStopped;
        }
    }
}

int InitTcp(int port, int& socketOut, int backlog, const char* bindIp) {
    Log(g_hooks.rawLog, "InitTcp(port=%d, maxListen=%d)", port, backlog);
    int sock = NewSocket(SOCK_STREAM);
    if (sock < 0) {
        Failure(Text("Error #%d occurred while creating socket!!", errno), "InitTcp: socket()...");
        return -3;
    }
    if (!g_hooks.sipVariant) Log(g_hooks.logMsg, "socket() OK. hd=%d", sock);
    int on = 1;
    // Must come before bind: it lets a restarted server take its port while old connections are
    // still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!BindAny(sock, port, bindIp)) {
        Failure(Text("Error #%d occurred while bind socket! port=[%d]", errno, port),
                "Server: bind()...");
        CloseSocket(sock);
        return -4;
    }
    Log(g_hooks.logMsg, "bind() OK.");
    if (listen(sock, backlog) != 0) {
        Failure(Text("Error #%d occurred while lisent() socket!!", errno), "InitTcp");
        CloseSocket(sock);
        return -5;
    }
    Log(g_hooks.logMsg, "listen() OK.");
    // Set only once the socket listens; on failure the caller's value is unchanged.
    socketOut = sock;
    return 0;
}

int AcceptConnection(int listenSock, char* ipOut, int* portOut) {
    ipOut[0] = 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof(sockaddr_in);
    if (!g_hooks.sipVariant)
        Log(g_hooks.logMsg, "accept(hd=0x%x), sizof=%d...", unsigned(listenSock), int(len));
    // The smaller length above is for the log line only; accept needs the size of the whole
    // storage.
    len = sizeof ss;
    int sock = -1;
    if (listenSock > 2) {
        do {
            sock = accept4(listenSock, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        } while (sock < 0 && errno == EINTR);
        sock = KeepAboveStdio(sock);
    } else {
        // No accept is tried on 0, 1 or 2, so errno is set here to keep the promise that -1 comes
        // with a reason.
        errno = EBADF;
    }
    if (sock < 0) {
        int err = errno;
        Log(g_hooks.rawLog, "accept(): INVALID_SOCKET.");
        Log(g_hooks.rawLog, "Error #%d occurred while accept() socket!!", err);
        if (!g_hooks.sipVariant && g_hooks.logAlways)
            g_hooks.logAlways(Text("Error #%d occurred while accept() socket!!", err).c_str());
        errno = err;   // the caller tells a full descriptor table from other failures
        return -1;
    }
    int port = 0;
    // Without an IPv4 address from accept the peer is asked for again. If that fails too, ipOut is
    // empty and the port 0, but the connection is still returned.
    if (!DottedText(ss, ipOut, &port)) {
        std::string ip = GetPeerIp(sock, &port);
        std::snprintf(ipOut, INET_ADDRSTRLEN, "%s", ip.c_str());
        if (ip.empty() && g_hooks.sipVariant) Log(g_hooks.logMsg, "Get peer IP failed!");
    }
    if (portOut) *portOut = port;
    if (g_hooks.sipVariant) {
        Log(g_hooks.logMsg, "remoteAdd: '%s:%d'", ipOut, port);
        Log(g_hooks.logMsg, "accept(): OK, subSkt=0x%x. ipaddr=%s, port=%d", unsigned(sock), ipOut,
            port);
    } else {
        Log(g_hooks.logMsg, "accept(): OK, subSkt=0x%x.", unsigned(sock));
    }
    return sock;
}

// The limit runs from the start of the call, not from the last piece: with seconds 5, a read of
// 10000 bytes that has 9000 after 5 seconds returns 0. A peer that closes or a receive error ends
// the loop with the bytes read so far.
int TcpRecv(int sock, char* buf, int size, int seconds) {
    buf[0] = 0;
    if (sock == 0) return -1;
    if (size <= 0) return 0;
    int count = 0;
    uint32_t start = plat::GetTickCount();
    for (;;) {
        int ready = IsRemoteAns(sock);
        if (ready < 0) break;
        if (ready == 0) {
            // Data that comes during this sleep is noticed up to 120 ms later.
            plat::SleepMs(120);
        } else {
            // Pieces of at most 2047 bytes, never past size: a peer that sends more than asked
            // for cannot overrun a buffer sized for the read.
            int room = size - count;
            ssize_t n = recv(sock, buf + count, room < 2047 ? room : 2047, MSG_DONTWAIT);
            // MSG_DONTWAIT keeps a blocking socket from hanging when readiness proves false; such
            // a pass only goes on to the time test.
            bool nothing = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            if (!nothing) {
                if (n <= 0) break;
                count += int(n);
                if (count >= size) break;
                buf[count] = 0;
                // The search covers everything read so far, so a blank line split between two
                // pieces is found.
                if (size == 2048 && FindBlankLine(buf, count)) break;
                if (size < 2048) break;
            }
        }
        if (plat::GetTickCount() - start > uint32_t(seconds) * 1000u) {
            count = 0;
            break;
        }
    }
    // count can equal size here, which is why buf needs one byte more.
    buf[count] = 0;
    return count;
}

int TcpSend(int sock, const void* data, int count) {
    // A negative count would turn into a huge size_t. The send may take fewer bytes than asked, so
    // the caller must compare the result with count.
    if (sock <= 2 || count < 0) return -1;
    return int(send(sock, data, size_t(count), MSG_NOSIGNAL));
}

std::string GetPeerIp(int sock, int* portOut) {
    if (portOut) *portOut = 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char ip[INET_ADDRSTRLEN];
    if (sock <= 2 || getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
    if (!DottedText(ss, ip, portOut)) return {};
    return ip;
}

int ResolveHostIp(const char* host, char* out) {
    if (host && IsDottedIp(host, nullptr)) {
        std::snprintf(out, INET_ADDRSTRLEN, "%s", host);
        return 1;
    }
    in_addr addr{};
    // One lookup is enough here, unlike the connect and send paths, which look up the canonical
    // name as well.
    if (!host || !LookupOnce(host, addr, nullptr)) {
        std::strcpy(out, "0.0.0.0");
        return -1;
    }
    inet_ntop(AF_INET, &addr, out, INET_ADDRSTRLEN);
    return 0;
}

int InitUdp(int port, int& socketOut, const char* bindIp) {
    int sock = NewSocket(SOCK_DGRAM);
    if (sock < 0) {
        if (!g_hooks.sipVariant)
            Failure(Text("Error #%d occurred while creating socket!!", errno),
                    "InitTcp: socket()...");
        return -3;
    }
    if (!BindAny(sock, port, bindIp)) {
        if (!g_hooks.sipVariant)
            Failure(Text("Error #%d occurred while bind socket! port=[%d]", errno, port),
                    "Server: bind()...");
        CloseSocket(sock);
        return -4;
    }
    int bufBytes = 1048576;
    // Asks for 1 MiB so that bursts wait in the kernel. The result is not checked, as the socket
    // also works with the smaller buffer the system may grant.
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bufBytes, sizeof bufBytes);
    socketOut = sock;
    return 0;
}

int UdpSendTo(int sock, const char* host, int port, const void* data, int count) {
    in_addr addr{};
    std::string canon;
    // Runs for each datagram, so a dotted address spares two lookups per send.
    if (!host || ResolveTwice(host, addr, canon) != 0) return -2;
    if (count < 0) return -1;
    sockaddr_in sa = Ipv4(addr, port);
    return int(sendto(sock, data, size_t(count), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                      sizeof sa));
}

int UdpRecvFrom(int sock, void* buf, int size, char* ipOut, int& portOut) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (size < 0) return -1;
    ssize_t n;
    do {
        // MSG_TRUNC makes the result the datagram's real length: 1500 bytes arriving for a size of
        // 1000 give 1500, which the test below turns into -1.
        n = recvfrom(sock, buf, size_t(size), MSG_TRUNC, reinterpret_cast<sockaddr*>(&ss), &len);
    } while (n < 0 && errno == EINTR);
    if (n > size) return -1;  // longer than the area: dropped whole, never cut
    if (n > 0) {
        char ip[INET_ADDRSTRLEN];
        int port = 0;
        if (DottedText(ss, ip, &port)) {
            std::strcpy(ipOut, ip);
            portOut = port;
        }
    }
    return int(n);
}
