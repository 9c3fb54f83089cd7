#include "MsrpSocket.h"

#include "Clock.h"
#include "MsrpLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace msrp {

namespace {
bool AnyAddress(uint32_t a) { return a == 0 || a == INADDR_NONE; }
}  // namespace

int OpenListener(uint32_t address, int& port, int backlog, int tries) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -3;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool bound = false;
    for (int i = 0; i < tries; ++i) {
        if (port < 0 || port > 65535) break;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = AnyAddress(address) ? htonl(INADDR_ANY) : address;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            bound = true;
            break;
        }
        if (i + 1 < tries) ++port;
    }
    if (!bound) {
        ::close(fd);
        return -4;
    }
    if (::listen(fd, backlog) != 0) {
        ::close(fd);
        return -5;
    }
    sockaddr_in got{};
    socklen_t len = sizeof got;
    if (port == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len) == 0) port = ntohs(got.sin_port);
    return fd;
}

uint32_t ParseIpv4(const std::string& ip) {
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) return INADDR_NONE;
    return a.s_addr;
}

static bool Resolve(const std::string& host, in_addr& out) {
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

int TcpConnect(const std::string& host, int port, uint32_t from, const std::function<bool()>& keepGoing,
               int& fdOut, int timeoutMs) {
    fdOut = -1;
    int64_t start = plat::NowMs();
    in_addr addr{};
    if (!Resolve(host, addr) || port < 1 || port > 65535) return -2;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -3;
    if (!AnyAddress(from)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = from;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -3;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -5;
    }
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, 90);
        if (r < 0 && errno != EINTR) {
            ::close(fd);
            return -5;
        }
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                ::close(fd);
                return -5;
            }
            int fl = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fdOut = fd;
            return 0;
        }
        if (plat::NowMs() - start > timeoutMs || (keepGoing && !keepGoing())) {
            ::close(fd);
            return -9;
        }
    }
}

int WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) return -1;
    return 1;  // data, hang-up or error: the read that follows tells which
}

size_t SendAll(int fd, const char* data, size_t n, const std::function<bool()>& keepGoing,
               int deadlineMs) {
    size_t done = 0;
    int64_t start = plat::NowMs();
    while (done < n) {
        ssize_t w = ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (keepGoing && !keepGoing()) break;
        if (deadlineMs > 0 && plat::NowMs() - start > deadlineMs) break;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, 20);
        if (r < 0 && errno != EINTR) {
            WriteMsrpLog("IsSocketWrite Err: len=%d, ret=%d", static_cast<int>(n - done), r);
            break;
        }
    }
    return done;
}

bool PeerAddress(int fd, std::string& ip, int& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return false;
    char buf[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) return false;
    ip = buf;
    port = ntohs(sa.sin_port);
    return true;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace msrp
