#include "ToneUtil.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

std::vector<short> Tone(int n, double freq, double amp) {
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = short(amp * std::sin(2 * M_PI * freq * i / 8000.0));
    return v;
}

double ToneShare(const short* s, int n, double freq) {
    const double w = 2 * M_PI * freq / 8000.0;
    double re = 0, im = 0, total = 0;
    for (int i = 0; i < n; ++i) {
        re += s[i] * std::cos(w * i);
        im -= s[i] * std::sin(w * i);
        total += double(s[i]) * s[i];
    }
    if (total <= 0) return 0;
    // A pure tone of n samples has |X|^2 = (n/2)^2 A^2 / ... ; energy sum = n A^2 / 2.
    return (re * re + im * im) * 2.0 / n / total;
}

int FreeUdpPortBlock(int first, int blocks, int span) {
    srand(unsigned(getpid()) ^ unsigned(time(nullptr)));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int b = first + (rand() % blocks) * span;
        bool ok = true;
        for (int p = b; p < b + span && ok; ++p) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(p));
            ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
        }
        if (ok) return b;
    }
    return 0;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
