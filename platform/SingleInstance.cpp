/*
 * Keeps one process per title and lets processes signal each other by name. InstanceLock holds its
 * flock as long as its descriptor is open, so the lock ends with the process although the file
 * stays. NamedEvent binds a socket that Wait drains, while Set sends from a short-lived socket of
 * its own.
 */
#include "SingleInstance.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {
// A name safe for a file: every byte outside [A-Za-z0-9._-] becomes '_' (hex-escaped to stay
// unique).
std::string SafeName(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (isalnum(c) || c == '.' || c == '-')
            out.push_back(static_cast<char>(c));
        else {
            // Escaping '_' as well keeps names distinct: "a b" becomes "a_20b", while "a_20b"
            // becomes "a_5f20b".
            out.push_back('_');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

socklen_t AbstractAddr(const std::string& name, sockaddr_un& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    std::string n = "hbtel-event-" + name;
    size_t len = std::min(n.size(), sizeof(sa.sun_path) - 1);
    std::memcpy(sa.sun_path + 1, n.data(), len);  // sun_path[0] = 0: abstract namespace
    // In the abstract namespace the length is part of the name, so only the bytes used are
    // counted; Create and Set must arrive at the same value.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

std::string LockDir() {
    const char* d = getenv("XDG_RUNTIME_DIR");
    if (d && *d) return d;
    return "/tmp";
}
}  // namespace

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& title) {
    // A lock held for an earlier title is given up first, even if the new one then cannot be
    // taken.
    Release();
    std::string path = LockDir() + "/hbtel-" + SafeName(title) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    // The flock belongs to this open of the file, so a second InstanceLock in the same process is
    // refused too.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void InstanceLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
}

NamedEvent::~NamedEvent() {
    if (fd_ >= 0) ::close(fd_);
}

bool NamedEvent::Create(const std::string& name) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    sockaddr_un sa;
    socklen_t len = AbstractAddr(name, sa);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool NamedEvent::Wait(int ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A negative ms checks once without waiting, where poll itself would wait forever.
    if (::poll(&p, 1, ms < 0 ? 0 : ms) <= 0) return false;
    char b;
    // The draining loop ends because Create made the socket non-blocking; several sets before a
    // Wait count as one.
    bool got = false;
    while (::recv(fd_, &b, 1, 0) >= 0) got = true;
    return got;
}

bool NamedEvent::Set(const std::string& name) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un sa;
    socklen_t len = AbstractAddr(name, sa);
    char b = 1;
    // MSG_DONTWAIT turns a full receive queue into a failure instead of a wait.
    bool ok = ::sendto(fd, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len) == 1;
    ::close(fd);
    return ok;
}

}  // namespace plat
