// The TCP connection pool on loopback: accepted and opened connections, framing, keep-alives,
// peers that misbehave, and the bounds on accepted connections (count, time, descriptors).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "NetAddr.h"
#include "TcpPool.h"

namespace {

using Ms = std::chrono::milliseconds;
using testports::FreeSipPort;

class Owner : public ISipTransportOwner {
public:
    explicit Owner(int port) : port_(port) {}
    bool IsRunning() const override { return true; }
    void StopRunning() override {}
    std::string LocalIp() const override { return "127.0.0.1"; }
    int UdpPort() const override { return port_; }
    int TcpPort() const override { return port_; }
    void PushRawMsg(const TagRawMsg& msg) override {
        std::lock_guard<std::mutex> g(lock);
        got.push_back(msg);
    }
    // The messages received so far, once at least n arrived (within 3 s).
    std::vector<TagRawMsg> Wait(size_t n) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (got.size() >= n) return got;
            }
            std::this_thread::sleep_for(Ms(10));
        }
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
    void ConnectionsInUse(std::set<std::string>& keys) override {
        std::lock_guard<std::mutex> g(lock);
        keys.insert(inUse.begin(), inUse.end());
    }
    std::mutex lock;
    std::vector<TagRawMsg> got;
    std::set<std::string> inUse;

private:
    int port_;
};

sockaddr_in Addr(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A listening socket that never accepts by itself; -1 when the address is taken.
int Listen(const char* ip, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Addr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Connect(int port, const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in f = Addr(from, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&f), sizeof f);
    }
    sockaddr_in a = Addr("127.0.0.1", port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Write(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

// What the peer reads within ms; "" when the pool closed the connection and nothing came.
std::string ReadSome(int fd, int ms = 2000, bool* closed = nullptr) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + Ms(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) {
            if (!out.empty()) break;
            continue;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buf, size_t(n));
    }
    return out;
}

std::string Msg(const std::string& callId, const std::string& body = "") {
    return "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nCall-ID: " + callId +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(TcpPool, AcceptedConnectionFramesAndAnswersBackOverIt) {
    const int port = FreeSipPort();
    Owner owner(port);
    TagTcpPool pool(owner);
    ASSERT_TRUE(pool.IsListening());
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string a = Msg("a", "hello"), b = Msg("b"), c = Msg("c", "xyz");
    Write(fd, "\r\n\r\n" + a + b + c.substr(0, 10));
    EXPECT_EQ(ReadSome(fd), "\r\n");   // the keep-alive's answer
    std::this_thread::sleep_for(Ms(100));
    Write(fd, c.substr(10));
    const auto got = owner.Wait(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::string(got[0].Data(), size_t(got[0].Length())), a);
    EXPECT_EQ(std::string(got[1].Data(), size_t(got[1].Length())), b);
    EXPECT_EQ(std::string(got[2].Data(), size_t(got[2].Length())), c);
    const TagNetAddr from = got[0].addr;
    EXPECT_EQ(from.isTcp, 1);
    EXPECT_EQ(from.ip, "127.0.0.1");
    EXPECT_EQ(from.source.compare(0, 12, "0:127.0.0.1:"), 0);

    // An answer to that address goes back over the same connection, also when only the IP and
    // port are known.
    TagRawMsg answer(from, "SIP/2.0 200 OK\r\n\r\n", 18);
    EXPECT_EQ(pool.Send(answer), 18);
    TagRawMsg byAddr(TagNetAddr("TCP", from.ip, from.port), "SIP/2.0 202 OK\r\n\r\n", 18);
    EXPECT_EQ(pool.Send(byAddr), 18);
    EXPECT_EQ(byAddr.addr.source, from.source);
    EXPECT_EQ(ReadSome(fd), "SIP/2.0 200 OK\r\n\r\nSIP/2.0 202 OK\r\n\r\n");
    EXPECT_EQ(pool.ConnectionCount(), 1u);

    // A refused length closes the connection.
    Write(fd, "INVITE sip:a SIP/2.0\r\nContent-Length: -4\r\n\r\n");
    bool closed = false;
    ReadSome(fd, 2000, &closed);
    EXPECT_TRUE(closed);
    close(fd);
}

TEST(TcpPool, TooLargeRequestGets513ThenTheConnectionCloses) {
    const int port = FreeSipPort();
    Owner owner(port);
    TagTcpPool pool(owner);
    ASSERT_TRUE(pool.IsListening());
    const std::string head =
        "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bK-big\r\n"
        "From: <sip:b@127.0.0.1>;tag=f1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: big2\r\n"
        "CSeq: 3 MESSAGE\r\nContent-Length: 20000\r\n\r\n";
    // Sent whole at once, and head first with the body after the answer.
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole);
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        Write(fd, whole ? head + std::string(20000, 'x') : head);
        bool closed = false;
        std::string got = ReadSome(fd, 2000, &closed);
        if (!closed) got += ReadSome(fd, 2000, &closed);
        EXPECT_EQ(got.compare(0, 30, "SIP/2.0 513 Message Too Large\r"), 0) << got;
        EXPECT_NE(got.find("Call-ID: big2\r\n"), std::string::npos);
        EXPECT_TRUE(closed);
        close(fd);
    }
    std::lock_guard<std::mutex> g(owner.lock);
    EXPECT_TRUE(owner.got.empty());   // nothing of it reached the stack
}

TEST(TcpPool, OpensOneConnectionPerTargetAndReusesIt) {
    const int port = FreeSipPort();
    Owner owner(port);
    TagTcpPool pool(owner);
    const int lfd = Listen("127.0.0.2", 0);
    const int target = testports::BoundPort(lfd);
    ASSERT_GE(lfd, 0);
    TagRawMsg first(TagNetAddr("TCP", "127.0.0.2", target), "one\r\n", 5);
    EXPECT_EQ(pool.Send(first), 5);
    EXPECT_EQ(first.addr.source, "1:127.0.0.2:" + std::to_string(target));
    const int peer = accept(lfd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    TagRawMsg second(TagNetAddr("TCP", "127.0.0.2", target), "two\r\n", 5);
    EXPECT_EQ(pool.Send(second), 5);
    std::string got;
    for (int i = 0; i < 20 && got.size() < 10; ++i) got += ReadSome(peer, 200);
    EXPECT_EQ(got, "one\r\ntwo\r\n");
    pollfd p{lfd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0);   // no second connection
    // What the peer sends back arrives under the same key.
    Write(peer, Msg("back"));
    const auto in = owner.Wait(1);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].addr.source, first.addr.source);
    close(peer);
    close(lfd);
}

TEST(TcpPool, SendsNeverWaitForDeadOrStalledPeers) {
    const int port = FreeSipPort();
    Owner owner(port);
    TagTcpPool pool(owner);
    const int nobody = FreeSipPort("127.0.0.2");
    // Nobody listens there: the send returns at once and the attempt is dropped.
    TagRawMsg lost(TagNetAddr("TCP", "127.0.0.2", nobody), "x\r\n", 3);
    auto t0 = std::chrono::steady_clock::now();
    pool.Send(lost);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(1000));   // a blocking connect waits for seconds
    for (int i = 0; i < 100 && pool.ConnectionCount() > 0; ++i) std::this_thread::sleep_for(Ms(20));
    EXPECT_EQ(pool.ConnectionCount(), 0u);

    // A peer that accepts and never reads: sends stay quick, and once its backlog passes the
    // limit the connection is refused and dropped.
    const int lfd = Listen("127.0.0.2", 0);
    const int target = testports::BoundPort(lfd);
    ASSERT_GE(lfd, 0);
    const std::string chunk(8000, 'z');
    int refused = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000 && refused == 0; ++i) {
        TagRawMsg m(TagNetAddr("TCP", "127.0.0.2", target), chunk.data(), int(chunk.size()));
        if (pool.Send(m) < 0) ++refused;
        if (i == 0) std::this_thread::sleep_for(Ms(100));   // let the connect finish
    }
    EXPECT_EQ(refused, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, Ms(2000));
    close(lfd);
}

// Whether the pool closed the connection within ms (reading and dropping what it sends).
bool ClosedWithin(int fd, int ms) {
    bool closed = false;
    ReadSome(fd, ms, &closed);
    return closed;
}

// The local "0:ip:port" key the pool gives the connection of fd.
std::string KeyOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return "0:" + std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST(TcpPoolLimits, AcceptedConnectionsAreBoundedInAllAndPerAddress) {
    const int port = FreeSipPort();
    Owner owner(port);
    TcpPoolLimits lim;
    lim.maxAccepted = 6;
    lim.maxPerSource = 4;
    TagTcpPool pool(owner, lim);
    std::vector<int> two, three;
    for (int i = 0; i < 5; ++i) two.push_back(Connect(port, "127.0.0.2"));
    for (int i = 0; i < 3; ++i) three.push_back(Connect(port, "127.0.0.3"));
    // Four from .2 (the fifth is one too many from that address), two from .3 (the third
    // passes the limit in all).
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ClosedWithin(two[size_t(i)], 300), i == 4) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ClosedWithin(three[size_t(i)], 300), i == 2) << i;
    EXPECT_EQ(pool.ConnectionCount(), 6u);
    // A connection that ends makes room again.
    close(two[0]);
    for (int i = 0; i < 50 && pool.ConnectionCount() > 5; ++i) std::this_thread::sleep_for(Ms(20));
    const int again = Connect(port, "127.0.0.3");
    EXPECT_FALSE(ClosedWithin(again, 300));
    EXPECT_EQ(pool.ConnectionCount(), 6u);
    for (int fd : two) close(fd);
    for (int fd : three) close(fd);
    close(again);
}

TEST(TcpPoolLimits, ConnectionsThatDoNotDeliverWholeMessagesInTimeAreClosed) {
    const int port = FreeSipPort();
    Owner owner(port);
    TcpPoolLimits lim;
    lim.messageMs = 400;
    TagTcpPool pool(owner, lim);
    const int silent = Connect(port);
    const int pingOnly = Connect(port);
    const int slow = Connect(port);
    const int good = Connect(port);
    Write(pingOnly, "\r\n\r\n");
    Write(good, Msg("good"));
    const auto t0 = std::chrono::steady_clock::now();
    // One byte every 100 ms keeps the slow one busy, never whole.
    const std::string text = Msg("slow");
    bool slowClosed = false;
    for (size_t i = 0; i < text.size() - 1 && !slowClosed; ++i) {
        if (send(slow, text.data() + i, 1, MSG_NOSIGNAL) != 1) break;
        slowClosed = ClosedWithin(slow, 100);
    }
    const auto slowTime = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(slowClosed);
    EXPECT_GE(slowTime, Ms(350));
    EXPECT_LT(slowTime, Ms(1500));
    EXPECT_TRUE(ClosedWithin(silent, 1000));
    EXPECT_TRUE(ClosedWithin(pingOnly, 1000));
    // A connection that delivered in time stays; a message it begins must end in time too.
    EXPECT_FALSE(ClosedWithin(good, 600));
    Write(good, Msg("second").substr(0, 20));
    EXPECT_TRUE(ClosedWithin(good, 1500));
    ASSERT_EQ(owner.Wait(1).size(), 1u);
    for (int fd : {silent, pingOnly, slow, good}) close(fd);
}

TEST(TcpPoolLimits, IdleAcceptedConnectionsCloseUnlessACallOrRegistrationUsesThem) {
    const int port = FreeSipPort();
    Owner owner(port);
    TcpPoolLimits lim;
    lim.idleMs = 1000;
    TagTcpPool pool(owner, lim);
    const int idle = Connect(port);
    const int used = Connect(port);
    const int pinging = Connect(port);
    for (int fd : {idle, used, pinging}) Write(fd, Msg("m"));
    {
        std::lock_guard<std::mutex> g(owner.lock);
        owner.inUse.insert(KeyOf(used));
    }
    // A connection this side opened is never closed for idleness.
    const int lfd = Listen("127.0.0.2", 0);
    const int target = testports::BoundPort(lfd);
    ASSERT_GE(lfd, 0);
    TagRawMsg out(TagNetAddr("TCP", "127.0.0.2", target), "x\r\n", 3);
    ASSERT_EQ(pool.Send(out), 3);
    const int opened = accept(lfd, nullptr, nullptr);
    ASSERT_GE(opened, 0);

    bool idleClosed = false;
    for (int i = 0; i < 16; ++i) {   // 3.2 s, keep-alives every 200 ms
        Write(pinging, "\r\n\r\n");
        idleClosed = idleClosed || ClosedWithin(idle, 200);
    }
    EXPECT_TRUE(idleClosed);
    EXPECT_FALSE(ClosedWithin(used, 10));
    EXPECT_FALSE(ClosedWithin(pinging, 10));
    EXPECT_FALSE(ClosedWithin(opened, 10));
    EXPECT_EQ(pool.ConnectionCount(), 3u);
    // Once the call is over the connection goes at the next idle check.
    {
        std::lock_guard<std::mutex> g(owner.lock);
        owner.inUse.clear();
    }
    EXPECT_TRUE(ClosedWithin(used, 3500));
    for (int fd : {idle, used, pinging, opened, lfd}) close(fd);
}

// Fills the descriptor table below a lowered limit; restores both when it goes.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(rlim_t headroom) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int probe = dup(0);
        rlimit low = saved_;
        low.rlim_cur = rlim_t(probe) + headroom;
        close(probe);
        setrlimit(RLIMIT_NOFILE, &low);
    }
    // Takes every descriptor still free.
    void Exhaust() {
        for (int fd; (fd = dup(0)) >= 0;) held_.push_back(fd);
    }
    void Restore() {
        setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : held_) close(fd);
        held_.clear();
    }
    ~DescriptorSqueeze() { Restore(); }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(TcpPoolLimits, AtTheDescriptorLimitTheListenerRestsAndServesAgainAfter) {
    const int port = FreeSipPort();
    Owner owner(port);
    TagTcpPool pool(owner);
    const int early = socket(AF_INET, SOCK_STREAM, 0);
    const int late = socket(AF_INET, SOCK_STREAM, 0);
    {
        DescriptorSqueeze squeeze(20);
        // Few descriptors left: a new connection is refused so that media still finds some.
        sockaddr_in a = Addr("127.0.0.1", port);
        ASSERT_EQ(connect(early, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_TRUE(ClosedWithin(early, 1000));
        // None left: accept() fails and the pool thread must not spin on it.
        squeeze.Exhaust();
        ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const double cpu0 = ProcessCpuSeconds();
        std::this_thread::sleep_for(Ms(1000));
        EXPECT_LT(ProcessCpuSeconds() - cpu0, 0.2);
        EXPECT_EQ(pool.ConnectionCount(), 0u);
    }
    // With descriptors back the waiting connection is taken.
    for (int i = 0; i < 100 && pool.ConnectionCount() == 0; ++i) std::this_thread::sleep_for(Ms(20));
    EXPECT_EQ(pool.ConnectionCount(), 1u);
    Write(late, Msg("after"));
    EXPECT_EQ(owner.Wait(1).size(), 1u);
    close(early);
    close(late);
}

}  // namespace
