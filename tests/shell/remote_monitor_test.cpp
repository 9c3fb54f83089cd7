#include "Clock.h"
#include "LineMonitor.h"
#include "RemoteMonitor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A monitor client as a remote program speaks to the server.
class Client {
public:
    explicit Client(int port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, from, &me.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ok = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    void Send(const char* data, size_t n) { ASSERT_EQ(send(fd_, data, n, MSG_NOSIGNAL), ssize_t(n)); }
    void Request() { Send("HELLO", 5); }
    // One whole answer, or empty after the wait (or when the server closed).
    std::string Answer(int ms = 3000) {
        std::string buf;
        size_t want = 4;
        const int64_t end = plat::NowMs() + ms;
        while (buf.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            int left = int(end - plat::NowMs());
            if (left <= 0 || poll(&p, 1, left) <= 0) return {};
            char tmp[65536];
            ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) return {};
            buf.append(tmp, size_t(n));
            if (buf.size() >= 4) {
                uint32_t len;
                std::memcpy(&len, buf.data(), 4);
                want = 4 + len;
            }
        }
        EXPECT_EQ(buf.size(), want);
        return buf;
    }
    // Whether the server closed the connection within ms.
    bool Closed(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, 0) == 0;
    }
    bool ok = false;

private:
    int fd_ = -1;
};

struct Cell {
    int line, cell, fg, bg;
    std::string text;
};
struct Answer {
    int lines = -1;
    std::vector<Cell> cells;
    std::string status;
    bool endSeen = false;
};

Answer Parse(const std::string& b) {
    Answer a;
    if (b.size() < 6) return a;
    a.lines = int16_t(uint8_t(b[4]) | uint8_t(b[5]) << 8);
    size_t p = 6;
    while (p + 5 <= b.size()) {
        const int line = int16_t(uint8_t(b[p]) | uint8_t(b[p + 1]) << 8);
        Cell c{line, uint8_t(b[p + 2]), uint8_t(b[p + 3]), uint8_t(b[p + 4]), {}};
        size_t z = b.find('\0', p + 5);
        if (z == std::string::npos) break;
        c.text = b.substr(p + 5, z - p - 5);
        p = z + 1;
        if (line == -1) {
            EXPECT_EQ(std::make_tuple(c.cell, c.fg, c.bg), std::make_tuple(255, 0, 0));
            a.status = c.text;
            a.endSeen = p == b.size();
            break;
        }
        a.cells.push_back(c);
    }
    return a;
}

bool WaitFor(const std::function<bool()>& f, int ms = 3000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (f()) return true;
        plat::SleepMs(10);
    }
    return f();
}

}  // namespace

TEST(RemoteMonitor, FirstAnswerHasEveryCellThenOnlyChanges) {
    TagMonitor mon(3);
    mon.SetCell("0 : SIP 0", 0, 0);
    mon.SetUserColors(2, 4, 14);
    std::atomic<int> shown{-1};
    TagRemoteCtrl srv(mon, 0, 4, "127.0.0.1", [&](int n) { shown = n; });
    mon.SetListener(&srv);
    ASSERT_TRUE(srv.Running());
    srv.SetStatusText("Connected:0.3: Ex:0.0, In:0, Vir:0, Ip:0.3");
    Client c(srv.Port());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(WaitFor([&] { return shown == 1; }));
    c.Request();
    Answer a = Parse(c.Answer());
    EXPECT_EQ(a.lines, 3);
    ASSERT_EQ(a.cells.size(), 24u);
    EXPECT_TRUE(a.endSeen);
    EXPECT_EQ(a.status, "Connected:0.3: Ex:0.0, In:0, Vir:0, Ip:0.3");
    EXPECT_EQ(a.cells[0].text, "0 : SIP 0");
    EXPECT_EQ(std::make_tuple(a.cells[0].fg, a.cells[0].bg), std::make_tuple(0, 15));
    EXPECT_EQ(std::make_tuple(a.cells[21].line, a.cells[21].cell, a.cells[21].fg, a.cells[21].bg),
              std::make_tuple(2, 5, 4, 14));

    c.Request();
    std::string empty = c.Answer();
    EXPECT_EQ(empty.size(), 6u + 5 + a.status.size() + 1);
    EXPECT_TRUE(Parse(empty).cells.empty());

    // A change between requests, sent with its colours; a text is cut to 40 bytes.
    mon.SetStatusColors(1, 14, 4);
    mon.SetCell(std::string(50, 'x'), 2, 6);
    c.Request();
    a = Parse(c.Answer());
    ASSERT_EQ(a.cells.size(), 6u);
    EXPECT_EQ(std::make_tuple(a.cells[0].line, a.cells[0].fg, a.cells[0].bg), std::make_tuple(1, 14, 4));
    EXPECT_EQ(a.cells[5].text, std::string(40, 'x'));
    mon.SetListener(nullptr);
}

TEST(RemoteMonitor, RequestSplitIntoSingleBytesIsAnswered) {
    TagMonitor mon(2);
    TagRemoteCtrl srv(mon, 0, 2, "127.0.0.1", {});
    Client c(srv.Port());
    ASSERT_TRUE(c.ok);
    for (int i = 0; i < 4; ++i) {
        c.Send("R", 1);
        plat::SleepMs(100);  // each byte its own read
    }
    EXPECT_TRUE(c.Answer(300).empty());
    c.Send("R", 1);
    EXPECT_EQ(Parse(c.Answer()).cells.size(), 16u);
    // Three and two bytes make one request too.
    c.Send("abc", 3);
    plat::SleepMs(150);
    c.Send("de", 2);
    EXPECT_TRUE(Parse(c.Answer()).endSeen);
}

TEST(RemoteMonitor, LimitAndReplacementByAddress) {
    TagMonitor mon(1);
    TagRemoteCtrl srv(mon, 0, 1, "127.0.0.1", {}, "127.0.0.0/8");
    Client a(srv.Port(), "127.0.0.1");
    a.Request();
    ASSERT_TRUE(Parse(a.Answer()).endSeen);
    Client b(srv.Port(), "127.0.0.2");  // a new address beyond the limit of busy monitors: closed at once
    EXPECT_TRUE(b.Closed(2000));
    // A second connection from the same address replaces the first once it asks, not before.
    Client a2(srv.Port(), "127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return srv.ClientCount() == 2; }));
    a.Request();
    EXPECT_TRUE(Parse(a.Answer()).endSeen);
    a2.Request();
    EXPECT_TRUE(Parse(a2.Answer()).endSeen);
    EXPECT_TRUE(a.Closed(2000));
    EXPECT_TRUE(WaitFor([&] { return srv.ClientCount() == 1; }));
}

// Connections that never ask, or stop asking, time out; a full server makes the oldest idle one
// give way to a newcomer, never a monitor that asks.
TEST(RemoteMonitor, IdleConnectionsGiveWayAndTimeOut) {
    TagMonitor mon(1);
    TagRemoteCtrl srv(mon, 0, 2, "127.0.0.1", {}, "127.0.0.0/8");
    srv.SetTimeouts({1500, 1500, 400});
    Client s1(srv.Port(), "127.0.0.2");
    ASSERT_TRUE(WaitFor([&] { return srv.ClientCount() == 1; }));
    Client s2(srv.Port(), "127.0.0.3");
    ASSERT_TRUE(WaitFor([&] { return srv.ClientCount() == 2; }));
    Client m(srv.Port(), "127.0.0.1");
    m.Request();
    ASSERT_TRUE(Parse(m.Answer()).endSeen) << "a monitor locked out by silent connections";
    EXPECT_TRUE(s1.Closed(1000)) << "the oldest silent connection gives way";
    EXPECT_FALSE(s2.Closed(100));
    // A silent connection from the monitor's own address does not drop it.
    Client same(srv.Port(), "127.0.0.1");
    plat::SleepMs(200);
    m.Request();
    EXPECT_TRUE(Parse(m.Answer()).endSeen);
    // Silent ones end after the first-request time-out; the monitor that keeps asking stays.
    for (int i = 0; i < 6; ++i) {
        plat::SleepMs(300);
        m.Request();
        ASSERT_TRUE(Parse(m.Answer()).endSeen) << i;
    }
    EXPECT_TRUE(s2.Closed(500));
    EXPECT_TRUE(same.Closed(500));
    EXPECT_TRUE(WaitFor([&] { return srv.ClientCount() == 1; }));
    // A monitor that stops asking is closed after the idle time-out.
    EXPECT_TRUE(m.Closed(2500));
    EXPECT_TRUE(WaitFor([&] { return srv.ClientCount() == 0; }));
}

// What counts as a request: five bytes, however they are split, and nothing after them before the
// answer; anything else closes the connection without an answer.
TEST(RemoteMonitor, OnlyWellFormedRequestsAreAnswered) {
    TagMonitor mon(1);
    TagRemoteCtrl srv(mon, 0, 8, "127.0.0.1", {}, "127.0.0.0/8");
    srv.SetTimeouts({800, 60000, 10000});
    struct Case {
        const char* name;
        std::vector<std::string> writes;  // 150 ms apart
        bool answered;
    } cases[] = {
        {"five bytes", {"HbMon"}, true},
        {"five bytes in two writes", {"Hb", "Mon"}, true},
        {"five NUL bytes", {std::string(5, '\0')}, true},
        {"a text protocol's request line", {"GET / HTTP/1.0\r\n\r\n"}, false},
        {"six bytes at once", {"HbMonX"}, false},
        {"four bytes and silence", {"HbMo"}, false},
        {"nothing at all", {}, false},
    };
    int n = 2;
    for (const auto& c : cases) {
        Client cl(srv.Port(), ("127.0.0." + std::to_string(n++)).c_str());
        ASSERT_TRUE(cl.ok) << c.name;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (i) plat::SleepMs(150);
            cl.Send(c.writes[i].data(), c.writes[i].size());
        }
        std::string a = cl.Answer(1500);
        EXPECT_EQ(!a.empty(), c.answered) << c.name;
        if (!c.answered) {
            EXPECT_TRUE(cl.Closed(1500)) << c.name;
        }
    }
}

TEST(RemoteMonitor, LargeGridIsSentInBoundedAnswers) {
    TagMonitor mon(1024);
    for (int i = 0; i < 1024; ++i)
        for (int c = 0; c < 8; ++c) mon.SetCell(std::string(45, char('a' + c)), i, c);
    TagRemoteCtrl srv(mon, 0, 1, "127.0.0.1", {});
    srv.SetStatusText(std::string(600, 's'));
    Client c(srv.Port());
    size_t total = 0;
    int answers = 0;
    int nextLine = 0, nextCell = 0;
    while (total < 8192u && answers < 20) {
        c.Request();
        std::string raw = c.Answer();
        ASSERT_FALSE(raw.empty());
        ASSERT_LE(raw.size(), 25562u);
        Answer a = Parse(raw);
        ASSERT_TRUE(a.endSeen);
        EXPECT_EQ(a.status.size(), 511u);
        // The record that passed the limit is the last one; the next answer goes on from there.
        ASSERT_FALSE(a.cells.empty());
        EXPECT_EQ(std::make_pair(a.cells[0].line, a.cells[0].cell), std::make_pair(nextLine, nextCell));
        nextLine = a.cells.back().line + (a.cells.back().cell == 7);
        nextCell = (a.cells.back().cell + 1) % 8;
        total += a.cells.size();
        ++answers;
    }
    EXPECT_EQ(total, 8192u);
    EXPECT_EQ(answers, 16);  // 544 records of 46 bytes pass the limit: 8192 cells take 16 answers
}

TEST(RemoteMonitor, ClientsComingAndGoingWhileCellsChange) {
    const bool ci = std::getenv("CI") && std::string(std::getenv("CI")) == "true";
    const int64_t seconds = ci ? 3 : 60;
    TagMonitor mon(64);
    TagRemoteCtrl srv(mon, 0, 64, "127.0.0.1", {}, "127.0.0.0/8");
    mon.SetListener(&srv);
    std::atomic<bool> done{false};
    plat::Thread writer;
    writer.Start([&] {
        for (int n = 0; !done; ++n) {
            mon.SetCell(std::to_string(n), n % 64, n % 8);
            if (n % 64 == 0) plat::SleepMs(1);
        }
    });
    const int64_t end = plat::NowMs() + seconds * 1000;
    int rounds = 0, answered = 0;
    while (plat::NowMs() < end) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<Client>(srv.Port(), i % 2 ? "127.0.0.1" : "127.0.0.3"));
            if (i % 10 == 0) clients.back()->Request();
        }
        // The last client of each address is the one the server keeps.
        clients[49]->Request();
        answered += Parse(clients[49]->Answer()).endSeen;
        ++rounds;
    }
    done = true;
    writer.Join();
    EXPECT_EQ(answered, rounds);
    EXPECT_TRUE(WaitFor([&] { return srv.ClientCount() <= 2; }));
    mon.SetListener(nullptr);
}

// Strangers are closed at once and take no place: with the limit of one, a listed monitor still
// gets in after them. Without a list only the listening address itself may connect.
TEST(RemoteMonitor, OnlyAllowedPeersConnect) {
    TagMonitor mon(1);
    struct Case {
        const char* allow;
        const char* from;
        bool served;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "127.0.0.2", false},
        {"127.0.0.5, 127.0.1.0/24", "127.0.0.5", true},
        {"127.0.0.5, 127.0.1.0/24", "127.0.1.9", true},
        {"127.0.0.5, 127.0.1.0/24", "127.0.0.1", false},
        {"127.0.0.5, 127.0.1.0/24", "127.0.2.1", false},
    };
    for (const auto& c : cases) {
        TagRemoteCtrl srv(mon, 0, 1, "127.0.0.1", {}, c.allow);
        ASSERT_TRUE(srv.Running()) << c.allow;
        std::vector<std::unique_ptr<Client>> strangers;
        for (int i = 0; i < 3; ++i) strangers.push_back(std::make_unique<Client>(srv.Port(), "127.0.3.3"));
        for (auto& s : strangers) EXPECT_TRUE(s->Closed(2000)) << c.allow;
        EXPECT_EQ(srv.ClientCount(), 0);
        Client m(srv.Port(), c.from);
        m.Request();
        const std::string a = m.Answer(1500);
        EXPECT_EQ(Parse(a).endSeen, c.served) << c.allow << " from " << c.from;
        if (!c.served) {
            EXPECT_TRUE(m.Closed(1500));
        }
    }
}

// A list with an entry that is no address keeps the server off rather than open wider.
TEST(RemoteMonitor, BadAllowListKeepsServerOff) {
    TagMonitor mon(1);
    for (const char* bad : {"127.0.0.1,10.0.0.0/33", "127.0.0.1,host", "10.0.0/8", "1.2.3.4/"}) {
        TagRemoteCtrl srv(mon, 0, 1, "127.0.0.1", {}, bad);
        EXPECT_FALSE(srv.Running()) << bad;
    }
    auto all = AddrAllow::Parse("0.0.0.0/0");
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->Allows("203.0.113.7"));
    EXPECT_FALSE(all->Allows("not an address"));
}
