// Load tool of the HTTP benchmark.
//   http_load client HOST PORT PATH THREADS SECONDS: THREADS loops of one request per
//     connection ("Connection: close") for SECONDS; prints "requests N errors E rps R".
//   http_load server PORT SECONDS: answers every request with a 2-byte body on 16 threads for
//     SECONDS (the peer of the flows' fetches).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool Fetch(const sockaddr_in& addr, const std::string& req) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
        std::string got;
        char buf[8192];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
        ok = got.compare(0, 12, "HTTP/1.1 200") == 0 || got.compare(0, 12, "HTTP/1.0 200") == 0;
    }
    close(fd);
    return ok;
}

int Client(const char* host, int port, const char* path, int threads, double seconds) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &addr.sin_addr);
    std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    std::atomic<long> done{0}, errors{0};
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; ++i)
        ts.emplace_back([&] {
            while (Clock::now() < end) (Fetch(addr, req) ? done : errors)++;
        });
    for (auto& t : ts) t.join();
    double dt = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("requests %ld errors %ld rps %.1f\n", done.load(), errors.load(), double(done.load()) / dt);
    return 0;
}

int Server(int port, double seconds) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(ls, 4096) != 0) {
        std::perror("listen");
        return 1;
    }
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    std::vector<std::thread> ts;
    for (int i = 0; i < 16; ++i)
        ts.emplace_back([&] {
            while (Clock::now() < end) {
                pollfd p{ls, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) continue;
                std::string got;
                char buf[4096];
                for (int k = 0; k < 200 && got.find("\r\n\r\n") == std::string::npos; ++k) {
                    pollfd q{c, POLLIN, 0};
                    if (poll(&q, 1, 25) <= 0) continue;
                    ssize_t n = recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    got.append(buf, size_t(n));
                }
                send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
                close(c);
            }
        });
    for (auto& t : ts) t.join();
    close(ls);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "client") == 0)
        return Client(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]), std::atof(argv[6]));
    if (argc == 4 && std::strcmp(argv[1], "server") == 0) return Server(std::atoi(argv[2]), std::atof(argv[3]));
    std::fprintf(stderr, "usage: http_load client HOST PORT PATH THREADS SECONDS | server PORT SECONDS\n");
    return 2;
}
