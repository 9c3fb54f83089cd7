// Ports for tests that start the stack: a port number the kernel hands out (bound to port 0 and
// read back) that is free for UDP and TCP alike on the address, released again for the stack to
// take. Tests never use fixed numbers, so that they can run side by side.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testports {

// The port a socket of this type is bound to, or 0.
inline int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

// Binds fd to ip:port (port 0: any); true on success.
inline bool Bind(int fd, const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// A port free for both UDP and TCP on ip, or 0 when the kernel gave none in 100 tries.
inline unsigned short FreeSipPort(const char* ip = "127.0.0.1") {
    for (int i = 0; i < 100; ++i) {
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        int port = 0;
        if (udp >= 0 && tcp >= 0 && Bind(udp, ip, 0)) {
            port = BoundPort(udp);
            if (port != 0 && !Bind(tcp, ip, port)) port = 0;
        }
        if (udp >= 0) close(udp);
        if (tcp >= 0) close(tcp);
        if (port != 0) return static_cast<unsigned short>(port);
    }
    return 0;
}

}  // namespace testports
