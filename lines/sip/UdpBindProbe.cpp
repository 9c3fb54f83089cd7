/*
 * Finds the cause by trying the bind on a throwaway socket, closed before returning, so the probe
 * does not hold the port afterwards.
 */
#include "UdpBindProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::string UdpBindProblem(const std::string& ip, int port) {
    // Port 0 passes: the system then picks a free port.
    if (port < 0 || port > 65535) return "port out of range";
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!ip.empty() && inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return "not an IPv4 address";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    // The text is taken before close() can change errno.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) why = std::strerror(errno);
    ::close(fd);
    return why;
}
