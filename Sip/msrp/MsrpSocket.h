// Plain POSIX TCP for the MSRP library: listening with a port search, non-blocking connect with
// SO_ERROR, poll-based waits and bounded sends without SIGPIPE. Every socket is close-on-exec.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace msrp {

// Opens a listening TCP socket on the local address `address` (network order; 0 or INADDR_NONE:
// any local address). When `port` is taken the next ports are tried, `tries` in all; `port`
// then holds the port actually bound (port 0: a free port the system picks). Returns the socket, or -3 (no socket), -4 (no port could
// be bound), -5 (listen failed).
int OpenListener(uint32_t address, int& port, int backlog, int tries = 100);

// Connects to host:port from the local address `from` (network order; 0 or INADDR_NONE: the
// one the route picks). A dotted address is used as is, a name is looked up. The socket is
// tested every 90 ms; more than timeoutMs since the start gives -9, and `keepGoing` returning
// false ends the attempt early with -9 as well. Returns 0 with fdOut set, -2 (no address),
// -3 (no socket, or `from` cannot be bound), -5 (the connection failed).
int TcpConnect(const std::string& host, int port, uint32_t from, const std::function<bool()>& keepGoing,
               int& fdOut, int timeoutMs = 12000);

// poll() for input: 1 readable (or hung up), 0 nothing within timeoutMs, -1 failed.
int WaitReadable(int fd, int timeoutMs);

// Sends all bytes. Waits for room while keepGoing() holds and (when deadlineMs > 0) for at most
// deadlineMs in all. Returns the bytes sent; fewer than n means the send failed or was given up.
size_t SendAll(int fd, const char* data, size_t n, const std::function<bool()>& keepGoing,
               int deadlineMs = 0);

// Dotted IPv4 text of a socket's peer and its port in host order; false when unknown.
bool PeerAddress(int fd, std::string& ip, int& port);

// IPv4 address in network byte order as inet_addr gives it (INADDR_NONE when not dotted).
uint32_t ParseIpv4(const std::string& ip);

void CloseSocket(int fd);

}  // namespace msrp
