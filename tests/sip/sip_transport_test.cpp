/*
 * Drives TagTransportLayer over real loopback UDP sockets and checks what reaches its owner and
 * what goes back to the sender. A Peer sends datagrams to the port FakeOwner reports; the
 * transport passes keep-alives and messages to FakeOwner, which records them while the test thread
 * polls with WaitFor or blocks in Peer::Recv. Each test builds Hooks first, then the owner, then
 * the transport, so the transport is destroyed before the owner it calls.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "NetAddr.h"
#include "SocketLayer.h"
#include "Transport.h"
#include "VosCrypt.h"

namespace {

// Callbacks can arrive while the test thread is reading, so the strings and vectors are guarded by
// lock, and the two atomics can be read without it. The mutex is not recursive: a test that holds
// it must read queue directly, because QueueSize would lock it again.
class FakeOwner : public ISipTransportOwner {
public:
    explicit FakeOwner(int port) : port_(port) {}
    bool IsRunning() const override { return running.load(); }
    void StopRunning() override { running = false; }
    std::string LocalIp() const override { return "127.0.0.1"; }
    int UdpPort() const override { return port_; }
    int TcpPort() const override { return port_; }
    void PushRawMsg(const TagRawMsg& m) override {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(m);
    }
    bool IsBlocked(const std::string& ip) override {
        std::lock_guard<std::mutex> g(lock);
        return ip == blocked;
    }
    void Block(const std::string& ip) {
        std::lock_guard<std::mutex> g(lock);
        blocked = ip;
    }
    void RefreshRegistration(const std::string& ip, int port) override {
        std::lock_guard<std::mutex> g(lock);
        refreshed.push_back(ip + ":" + std::to_string(port));
    }
    void KeepAliveSeen(uint32_t) override { ++keepAlives; }

    size_t QueueSize() {
        std::lock_guard<std::mutex> g(lock);
        return queue.size();
    }

    std::atomic<bool> running{true};
    std::atomic<int> keepAlives{0};
    std::string blocked;
    std::mutex lock;
    std::vector<TagRawMsg> queue;
    std::vector<std::string> refreshed;

private:
    // Reported for both UDP and TCP; the two protocols have separate port spaces, so one number
    // serves both.
    int port_;
};

// A UDP socket bound on loopback with a kernel-chosen port.
struct Peer {
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Peer() { close(fd); }
    void SendTo(int toPort, const std::string& data) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(toPort));
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::string Recv(int ms = 2000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "<none>";
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "<err>" : std::string(buf, size_t(n));
    }
    int fd;
    int port;
};

// The probing socket closes on return, which leaves the port free for the transport to bind.
int FreePort() {
    Peer p;
    return p.port;
}

// Polls every 10 ms for about 2 s (200 rounds), then tests once more so that a condition met
// during the last sleep still counts.
template <class F> bool WaitFor(F cond) {
    for (int i = 0; i < 200; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Tests cut this text at fixed places: the method must stay the first seven characters, and
// Content-Length must stay the last header.
const std::string kOptions =
    "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\n"
    "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: t1\r\n"
    "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

struct Hooks {
    Hooks() {
        SocketLayerHooks h;
        h.sipVariant = true;
        SetSocketLayerHooks(h);
    }
};

}  // namespace

TEST(Transport, ReceivesKeepAlivesAndMessages) {
    Hooks hooks;
    FakeOwner owner(FreePort());
    TagTransportLayer t(owner);
    ASSERT_TRUE(t.IsOpen());
    Peer peer;

    // CR LF CR LF: registration refreshed, CR LF answered.
    peer.SendTo(owner.UdpPort(), "\r\n\r\n");
    // The answer also serves as the signal that the datagram was handled: the refresh is checked
    // right after it without waiting, so it must be recorded before the answer goes out.
    EXPECT_EQ(peer.Recv(), "\r\n");
    {
        std::lock_guard<std::mutex> g(owner.lock);
        ASSERT_EQ(owner.refreshed.size(), 1u);
        EXPECT_EQ(owner.refreshed[0], "127.0.0.1:" + std::to_string(peer.port));
    }
    // CR LF: the application's stamp.
    peer.SendTo(owner.UdpPort(), "\r\n");
    EXPECT_TRUE(WaitFor([&] { return owner.keepAlives.load() == 1; }));
    // Short text ignored; a CR LF before a request is not SIP; then a real message.
    peer.SendTo(owner.UdpPort(), "OPTIONS s");
    peer.SendTo(owner.UdpPort(), "\r\n" + kOptions);
    peer.SendTo(owner.UdpPort(), "OPTIONS si");
    peer.SendTo(owner.UdpPort(), kOptions);
    ASSERT_TRUE(WaitFor([&] { return owner.QueueSize() == 2; }));
    // Gives a datagram that should have been dropped time to show up as a third entry before the
    // size is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(owner.lock);
    ASSERT_EQ(owner.queue.size(), 2u);
    // Built from the pointer alone, so this also needs a terminating NUL right after the ten
    // characters.
    EXPECT_EQ(std::string(owner.queue[0].Data()), "OPTIONS si");
    const TagRawMsg& m = owner.queue[1];
    EXPECT_EQ(std::string(m.Data(), size_t(m.Length())), kOptions);
    EXPECT_EQ(m.addr.ip, "127.0.0.1");
    EXPECT_EQ(m.addr.port, unsigned(peer.port));
    EXPECT_EQ(m.addr.isTcp, 0);
    EXPECT_NE(m.tick, 0u);
}

TEST(Transport, TakesDatagramsUpToTheirLargestSizeAndAnyMethodName) {
    Hooks hooks;
    FakeOwner owner(FreePort());
    TagTransportLayer t(owner);
    ASSERT_TRUE(t.IsOpen());
    Peer peer;
    int sizeBuf = 1 << 20;
    // Asks for enough send room for the largest datagram. SendTo ignores errors, so a datagram the
    // kernel refuses would show only as a WaitFor timeout below.
    setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &sizeBuf, sizeof sizeBuf);
    const std::string head = kOptions.substr(0, kOptions.find("Content-Length"));
    std::vector<std::string> sent;
    // The last size approaches the IPv4 UDP limit: 28 is the IP and UDP headers, and 40 leaves
    // room for the Content-Length line and blank line, which take 25 bytes with a five-digit size.
    // The datagram is then 65492 bytes, 15 under the limit of 65507.
    for (const size_t body : {size_t(4100), size_t(30000), size_t(65535 - 28 - head.size() - 40)}) {
        std::string m = head + "Content-Length: " + std::to_string(body) + "\r\n\r\n" +
                        std::string(body, 'b');
        sent.push_back(m);
    }
    // substr(7) drops "OPTIONS" and keeps the space after it, so only the method name changes.
    sent.push_back("!odd-Method" + kOptions.substr(7));
    sent.push_back("RE%47IST%45R" + kOptions.substr(7));
    for (const auto& m : sent) peer.SendTo(owner.UdpPort(), m);
    ASSERT_TRUE(WaitFor([&] { return owner.QueueSize() == sent.size(); })) << owner.QueueSize();
    std::lock_guard<std::mutex> g(owner.lock);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(std::string(owner.queue[i].Data(), size_t(owner.queue[i].Length())), sent[i]);
}

TEST(Transport, FirewallAndEncryptedPeers) {
    Hooks hooks;
    FakeOwner owner(FreePort());
    TagTransportLayer t(owner);
    ASSERT_TRUE(t.IsOpen());
    Peer peer;

    AddVosAccPwd("127.0.0.1", "vosacc", "secret", 1);
    std::string frame;
    VosEncodeMsg("127.0.0.1", kOptions.data(), int(kOptions.size()), frame);
    peer.SendTo(owner.UdpPort(), frame);
    ASSERT_TRUE(WaitFor([&] { return owner.QueueSize() == 1; }));
    {
        std::lock_guard<std::mutex> g(owner.lock);
        EXPECT_EQ(std::string(owner.queue[0].Data(), size_t(owner.queue[0].Length())), kOptions);
    }
    // Sending to the listed peer frames the message.
    TagRawMsg out(TagNetAddr("UDP", "127.0.0.1", unsigned(peer.port)), kOptions.data(),
                  int(kOptions.size()));
    // The return value counts the bytes put on the wire, so it is the frame's size here and the
    // plain text's size once the table is cleared.
    EXPECT_EQ(t.SendMsg(out), int(frame.size()));
    EXPECT_EQ(peer.Recv(), frame);
    VosAccTable().Clear();
    EXPECT_EQ(t.SendMsg(out), int(kOptions.size()));
    EXPECT_EQ(peer.Recv(), kOptions);

    owner.Block("127.0.0.1");
    peer.SendTo(owner.UdpPort(), kOptions);
    peer.SendTo(owner.UdpPort(), "\r\n\r\n");
    // One silent wait covers both datagrams: the blocked keep-alive gets no answer, and the queue
    // still holds only the message from the first step.
    EXPECT_EQ(peer.Recv(300), "<none>");
    EXPECT_EQ(owner.QueueSize(), 1u);

    // The address is still blocked here, so blocking stops what comes in but not what is sent.
    EXPECT_EQ(t.SendRaw("127.0.0.1", peer.port, "\r\n\r\n", 4), 4);
}

TEST(Transport, PortInUseLeavesTransportClosed) {
    Hooks hooks;
    // Keeps its socket open for the whole test, so the transport's bind to the same port has to
    // fail.
    Peer taken;
    FakeOwner owner(taken.port);
    TagTransportLayer t(owner);
    EXPECT_FALSE(t.IsOpen());
    TagRawMsg out(TagNetAddr("UDP", "127.0.0.1", unsigned(taken.port)), "OPTIONS x", 9);
    EXPECT_LT(t.SendMsg(out), 0);
}

TEST(Transport, StopsPromptly) {
    Hooks hooks;
    const auto start = std::chrono::steady_clock::now();
    // Each pass destroys the transport at its closing brace, so the limit covers three complete
    // starts and stops.
    for (int i = 0; i < 3; ++i) {
        FakeOwner owner(FreePort());
        TagTransportLayer t(owner);
        EXPECT_TRUE(t.IsOpen());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
