// Channels of the media engine sending and receiving G.711 on loopback, side by side with the
// physical cost: a tight loop moving the same packets through sendto/recvfrom.
//
// Most channels talk to each other in pairs; a few probe channels talk to in-process
// reflectors that note when each packet arrives (the send-interval jitter). Beside each figure
// the host's floor, measured the same way in the same run: one timer thread (absolute 20 ms
// sleeps on CLOCK_MONOTONIC, at the engine's scheduling policy where allowed) sending to the
// same number of reflectors on loopback, and nothing else, right before and right after the
// engine. Arrivals carry the kernel's receive stamps, so what is measured is when the packets
// reached their sockets, not when the (ordinary priority) reflector thread got to read them
// while the real-time workers held the processors. Each channel is fed by its own player (the
// real case); all play the same prompt, so they share its audio. Also reported: the process's
// resident memory and the CPU of an engine with no channel. The engine's CPU is the process's
// without the reflector thread's.
//
//   media_bench [--addr A] [--echo] [--peer-cpu N] [channels|all] [seconds] [capacity]
//   all: 64, 256 and 1024 channels in a row; capacity: the engine's channel capacity
//   (ms_set_max_chns, which sets its worker count), by default the channels and 8 more;
//   --addr: the local IPv4 address every socket binds and sends to (127.0.0.1 by default), so
//   the bench can run beside another service on the same host; --echo: every channel talks to a
//   reflector that echoes its packets back (as a call to a caller echoing the audio, sipp
//   -rtp_echo, does: each packet the engine sends wakes its peer), in place of pairs of channels;
//   --peer-cpu: the reflector thread runs on processor N alone (as a caller on a processor of
//   its own), while the engine keeps the processors the bench was given
#include "Channel.h"
#include "ChnStreams.h"
#include "HbrMediaApi.h"
#include "MedialDriver.h"
#include "WavCache.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string g_addrText = "127.0.0.1";
bool g_echo = false;
int g_peerCpu = -1;
in_addr g_addr{htonl(INADDR_LOOPBACK)};

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one thread of this process.
double ThreadCpuSeconds(std::thread& t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double NowSec() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void SleepUntil(timespec& next, long ns) {
    next.tv_nsec += ns;
    while (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

int UdpSocket(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr = g_addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr = g_addr;
    return a;
}

// When a datagram reached its socket (its kernel stamp, as the monotonic clock reads it); the
// time of reading where the kernel gave no stamp.
double ArrivalSec(msghdr& m) {
    const double now = NowSec();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        memcpy(&ts, CMSG_DATA(c), sizeof ts);
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        // The stamp is on the real-time clock: its age now, taken from the monotonic now.
        const double age = (double(real.tv_sec) - double(ts.tv_sec)) + (double(real.tv_nsec) - double(ts.tv_nsec)) / 1e9;
        return now - age;
    }
    return now;
}

struct Pct {
    double p50, p99, max;
};

Pct Percentiles(std::vector<double> v) {
    if (v.empty()) return {0, 0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// Sockets that echo every packet back and note when each arrived (while measuring), on a thread
// of their own.
class Reflectors {
public:
    Reflectors(int count, int basePort) : arrivals_(static_cast<size_t>(count)), reads_(static_cast<size_t>(count)) {
        for (int i = 0; i < count; ++i) fds_.push_back(UdpSocket(basePort + i));
        thread_ = std::thread([this] { Run(); });
    }
    ~Reflectors() {
        Stop();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::thread& Thread() { return thread_; }
    std::atomic<bool> measuring{false};
    // Milliseconds between consecutive arrivals at each reflector (kernel stamps), or between
    // the reflector thread's reads of them.
    std::vector<double> Gaps() const { return GapsOf(arrivals_); }
    std::vector<double> ReadGaps() const { return GapsOf(reads_); }

private:
    void Run() {
        if (g_peerCpu >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(g_peerCpu, &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
                fprintf(stderr, "media_bench: the reflectors cannot run on processor %d\n", g_peerCpu);
        }
        std::vector<pollfd> pf;
        for (int fd : fds_) {
            // The kernel stamps each datagram as it arrives: the interval measured is the
            // sender's, whenever this (ordinary) thread gets to read it.
            const int on = 1;
            if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            pf.push_back({fd, POLLIN, 0});
        }
        unsigned char buf[2048];
        alignas(cmsghdr) char control[256];
        while (!stop_) {
            if (poll(pf.data(), pf.size(), 50) <= 0) continue;
            for (size_t i = 0; i < pf.size(); ++i) {
                for (;;) {
                    sockaddr_in from{};
                    iovec iov{buf, sizeof buf};
                    msghdr m{};
                    m.msg_name = &from;
                    m.msg_namelen = sizeof from;
                    m.msg_iov = &iov;
                    m.msg_iovlen = 1;
                    m.msg_control = control;
                    m.msg_controllen = sizeof control;
                    const ssize_t n = recvmsg(pf[i].fd, &m, MSG_DONTWAIT);
                    if (n <= 0) break;
                    if (measuring) {
                        arrivals_[i].push_back(ArrivalSec(m));
                        reads_[i].push_back(NowSec());
                    }
                    sendto(pf[i].fd, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), m.msg_namelen);
                }
            }
        }
    }
    static std::vector<double> GapsOf(const std::vector<std::vector<double>>& times) {
        std::vector<double> gaps;
        for (auto& a : times)
            for (size_t i = 1; i < a.size(); ++i) gaps.push_back((a[i] - a[i - 1]) * 1000);
        return gaps;
    }
    std::vector<int> fds_;
    std::vector<std::vector<double>> arrivals_, reads_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The host's floor of the send interval: a timer thread sending one packet to each of `probes`
// reflectors every 20 ms, the intervals between arrivals measured for the given time.
std::vector<double> FloorGaps(int probes, int basePort, double seconds) {
    Reflectors refl(probes, basePort + probes);
    std::vector<int> fds;
    for (int i = 0; i < probes; ++i) fds.push_back(UdpSocket(basePort + i));
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        sched_param p{};
        p.sched_priority = 1;
        pthread_setschedparam(pthread_self(), SCHED_RR, &p);   // as the engine's clock, where allowed
        unsigned char pkt[172] = {0x80, 8};
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop) {
            for (int i = 0; i < probes; ++i) {
                sockaddr_in to = Loopback(basePort + probes + i);
                if (fds[size_t(i)] >= 0)
                    sendto(fds[size_t(i)], pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            unsigned char buf[2048];
            for (int fd : fds)
                while (fd >= 0 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
            SleepUntil(next, 20000000);
        }
    });
    usleep(500000);
    refl.measuring = true;
    usleep(useconds_t(seconds * 1e6));
    refl.measuring = false;
    stop = true;
    timer.join();
    refl.Stop();
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return refl.Gaps();
}

// The physical cost: n sockets, each sending one 172-byte packet every 20 ms to its partner
// and taking what arrived, for the given time. CPU seconds per packet sent and received.
double ReferenceCpuPerPacket(int n, int basePort, double seconds) {
    std::vector<int> fds(static_cast<size_t>(n), -1);
    for (int i = 0; i < n; ++i) fds[size_t(i)] = UdpSocket(basePort + i);
    unsigned char pkt[172] = {0x80, 8};
    unsigned char buf[2048];
    long moved = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double c0 = CpuSeconds(), t0 = NowSec();
    while (NowSec() - t0 < seconds) {
        for (int i = 0; i < n; ++i) {
            if (fds[size_t(i)] < 0) continue;
            sockaddr_in to = Loopback(basePort + (i ^ 1));
            sendto(fds[size_t(i)], pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        for (int i = 0; i < n; ++i)
            while (fds[size_t(i)] >= 0 && recv(fds[size_t(i)], buf, sizeof buf, MSG_DONTWAIT) > 0) ++moved;
        SleepUntil(next, 20000000);
    }
    const double cpu = CpuSeconds() - c0;
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return moved > 0 ? cpu / double(moved) : 0;
}


// Resident memory of the process in MB.
double RssMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, rss = 0;
    in >> pages >> rss;
    return double(rss) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// An A-law WAV file of the given length (a 400 Hz tone).
std::string MakeWav(double seconds) {
    const std::string path = "/tmp/media_bench_" + std::to_string(getpid()) + ".wav";
    const uint32_t n = uint32_t(seconds * 8000);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.put(char(v)), f.put(char(v >> 8)), f.put(char(v >> 16)), f.put(char(v >> 24)); };
    auto u16 = [&](uint16_t v) { f.put(char(v)), f.put(char(v >> 8)); };
    f.write("RIFF", 4), u32(36 + n), f.write("WAVEfmt ", 8), u32(16), u16(6), u16(1), u32(8000), u32(8000), u16(1),
        u16(8), f.write("data", 4), u32(n);
    for (uint32_t t = 0; t < n; ++t) f.put(char(uint8_t(0xD5 ^ int(20 * sin(2 * M_PI * 400 * t / 8000.0)))));
    return path;
}

void IdleEngine(int seconds) {
    ms_set_max_chns(1024);
    if (ms_init() != 0) return;
    sleep(1);
    const double c0 = CpuSeconds(), t0 = NowSec();
    sleep(unsigned(seconds));
    const double cpu = CpuSeconds() - c0, wall = NowSec() - t0;
    ms_exit();
    printf("idle engine (1024-channel setup, no channel): %.2f %% of a core\n", 100.0 * cpu / wall);
}

void RunEngine(int channels, int seconds, int capacity) {
    const int probes = g_echo ? channels : std::min(16, channels / 4) & ~1;
    const int base = 21000;
    const double rss0 = RssMb();
    ms_set_max_chns(capacity > 0 ? capacity : channels + 8);
    if (ms_init() != 0) return;
    ms_set_local_ip(g_addrText.c_str());
    const std::string wav = MakeWav(seconds + 15);  // plays through the start-up and the measurement

    // Reflectors of the probe channels: one socket each, echoing every packet.
    const int reflBase = base + 2 * channels + 10;
    // The host's floor is measured right before the engine starts and right after it ends, for
    // as long as the engine each time: the host's own hiccups (other programs, the hypervisor)
    // fall on both sides alike.
    std::vector<double> floorGaps = FloorGaps(probes, base, seconds);
    Reflectors refl(probes, reflBase);

    // Channels: pairs talk to each other, probes to reflectors. Started from many threads:
    // a start waits for the peer's first packet (up to 400 ms).
    std::vector<void*> chans(static_cast<size_t>(channels), nullptr);
    std::vector<void*> players(static_cast<size_t>(channels), nullptr);
    for (auto& c : chans) ms_channel_create(&c);
    std::atomic<int> failed{0};
    auto startOne = [&](int i) {
        const int port = base + 2 * i;
        const int peer = i < probes ? reflBase + i : base + 2 * (i ^ 1);
        if (ms_channel_start_ex(chans[size_t(i)], 8, uint16_t(port), g_addrText.c_str(), uint16_t(peer), 101) != 0)
            ++failed;
    };
    const double s0 = NowSec();
    {
        std::vector<std::thread> starters;
        const int threads = 64;
        for (int t = 0; t < threads; ++t)
            starters.emplace_back([&, t] {
                for (int i = t; i < channels; i += threads) startOne(i);
            });
        for (auto& t : starters) t.join();
    }
    const double rssChannels = RssMb();
    for (int i = 0; i < channels; ++i) {
        ms_playing_create(&players[size_t(i)], wav.c_str());
        if (!players[size_t(i)] || ms_playing_start(players[size_t(i)], 1, chans[size_t(i)]) != 0) ++failed;
    }
    printf("\n== %d channels, each fed by its own player%s: started in %.1f s (%d failed)\n", channels,
           g_echo ? ", each echoed back by its peer" : "", NowSec() - s0, failed.load());

    // Packets received and sent by all channels so far.
    auto totals = [&](long* received, long* sent) {
        *received = *sent = 0;
        for (auto c : chans) {
            int r, s;
            ms_recv_send_count(c, &r, &s);
            *received += r, *sent += s;
        }
    };
    sleep(1);
    refl.measuring = true;
    long r0, sent0, r1, sent1;
    totals(&r0, &sent0);
    // The reflectors stand for the probes' peers: their CPU is not the engine's.
    const double c0 = CpuSeconds(), r0c = ThreadCpuSeconds(refl.Thread()), t0 = NowSec();
    sleep(unsigned(seconds));
    const double reflCpu = ThreadCpuSeconds(refl.Thread()) - r0c;
    const double cpu = CpuSeconds() - c0 - reflCpu, wall = NowSec() - t0;
    refl.measuring = false;
    totals(&r1, &sent1);
    const double rssAll = RssMb();
    const size_t sharedFiles = media::SharedWavCount();
    refl.Stop();
    const std::vector<double> gaps = refl.Gaps();
    const std::vector<double> readGaps = refl.ReadGaps();
    int late = 0;
    for (int w = 0; w < Driver()->Ctrl().WorkerCount(); ++w) late += Driver()->Ctrl().Worker(w)->errCount;
    const int lateClock = Driver()->Ctrl().LateTicks();
    const int workers = Driver()->Ctrl().WorkerCount();
    for (auto p : players) ms_playing_destory(p);
    for (auto c : chans) ms_channel_destory(c);
    ms_exit();
    unlink(wav.c_str());
    const std::vector<double> after = FloorGaps(probes, base, seconds);
    floorGaps.insert(floorGaps.end(), after.begin(), after.end());
    const Pct floor = Percentiles(floorGaps);

    const long moved = (r1 - r0) + (sent1 - sent0);
    const double perPacket = moved > 0 ? cpu / double(moved) : 0;
    const Pct j = Percentiles(gaps);
    printf("engine: %.1f s, %d workers, %ld packets received, %ld sent (%.1f per channel per second)\n", wall,
           workers, r1 - r0, sent1 - sent0, double(sent1 - sent0) / wall / channels);
    printf("engine CPU: %.2f cores in all, %.4f %% of a core per channel, %.2f us per packet"
           " (the reflectors' %.3f cores not counted)\n",
           cpu / wall, 100.0 * cpu / wall / channels, perPacket * 1e6, reflCpu / wall);
    printf("send interval at the probes (ms): p50 %.2f  p99 %.2f  max %.2f  (%zu intervals)\n", j.p50, j.p99,
           j.max, gaps.size());
    const Pct read = Percentiles(readGaps);
    printf("  as the reflector thread read them (ms): p50 %.2f  p99 %.2f  max %.2f\n", read.p50, read.p99, read.max);
    printf("host floor (timer thread, loopback; before and after) (ms): p50 %.2f  p99 %.2f  max %.2f\n", floor.p50,
           floor.p99, floor.max);
    printf("over the floor (ms): p99 %+.2f  goal <= 0.5; max %+.2f  goal <= 3.0\n", j.p99 - floor.p99,
           j.max - floor.max);
    printf("late clock slots: %d; worker ticks over 10 ms: %d\n", lateClock, late);
    printf("RSS: %.1f MB before, %.1f MB with the channels, %.1f MB with the players (%zu file%s loaded)%s\n",
           rss0, rssChannels, rssAll, sharedFiles, sharedFiles == 1 ? "" : "s",
           channels == 1024 ? "  goal <= 120 MB" : "");

    const double refSeconds = std::min(10, seconds);
    const double ref = ReferenceCpuPerPacket(channels, base, refSeconds);
    printf("reference (sendto/recvfrom loop, %d sockets): %.2f us per packet\n", channels, ref * 1e6);
    if (ref > 0)
        printf("ratio engine/physical cost per packet: %.2f  goal <= %.1f\n", perPacket / ref, channels <= 64 ? 2.0 : 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--addr" && i + 1 < argc) {
            g_addrText = argv[++i];
            if (inet_pton(AF_INET, g_addrText.c_str(), &g_addr) != 1) {
                fprintf(stderr, "media_bench: --addr needs an IPv4 address, not '%s'\n", g_addrText.c_str());
                return 2;
            }
        } else if (std::string(argv[i]) == "--echo") {
            g_echo = true;
        } else if (std::string(argv[i]) == "--peer-cpu" && i + 1 < argc) {
            g_peerCpu = atoi(argv[++i]);
        } else {
            args.emplace_back(argv[i]);
        }
    }
    const std::string what = args.size() > 0 ? args[0] : "all";
    const int seconds = args.size() > 1 ? atoi(args[1].c_str()) : 20;
    const int capacity = args.size() > 2 ? atoi(args[2].c_str()) : 0;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    IdleEngine(std::min(seconds, 5));
    if (what == "all") {
        for (int n : {64, 256, 1024}) RunEngine(n, seconds, capacity);
    } else {
        RunEngine(atoi(what.c_str()), seconds, capacity);
    }
    return 0;
}
