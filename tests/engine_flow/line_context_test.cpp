// Line context: the star key as a decimal point, the TCP connect wait, the command globals and
// the flow that owns a command's line resources.
#include "Clock.h"
#include "CommandGlobals.h"
#include "FlowTestUtil.h"
#include "LineContext.h"
#include "SocketLayer.h"
#include "Thread.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(StarToPointTest, TurnsStarsIntoPointsAndBack) {
    std::string k = "**1#";
    StarToPoint(true, k);
    EXPECT_EQ(k, "..1#");
    StarToPoint(false, k);
    EXPECT_EQ(k, "**1#");
}

// A python3 listener on a free loopback port; it accepts one connection and stays until closed.
class PyListener {
public:
    PyListener() {
        pipe_ = popen("python3 -c \"import socket,sys\ns=socket.socket()\ns.bind(('127.0.0.1',0))\n"
                      "s.listen(4)\nprint(s.getsockname()[1],flush=True)\nc,a=s.accept()\nsys.stdin.read()\"",
                      "r");
        if (pipe_ && std::fscanf(pipe_, "%d", &port_) != 1) port_ = 0;
    }
    ~PyListener() {
        if (pipe_) pclose(pipe_);
    }
    int Port() const { return port_; }

private:
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

class TcpConnectTest : public FlowTest {};

TEST_F(TcpConnectTest, ConnectsToAListenerAndFailsOnAClosedPort) {
    TcpStartup();
    auto f = Compile("x = 1;\n");
    PyListener py;
    ASSERT_GT(py.Port(), 0);
    int sock = 0;
    EXPECT_EQ(TagTelBasic::TcpConnect(f.get(), sock, "127.0.0.1", py.Port(), 5), 0);
    EXPECT_GT(sock, 0);
    CloseSocket(sock);
    sock = 0;
    EXPECT_EQ(TagTelBasic::TcpConnect(f.get(), sock, "127.0.0.1", FreePort(), 5), -5);
    EXPECT_EQ(TagTelBasic::TcpConnect(f.get(), sock, "no-such-host.invalid", 80, 5), -2);
}

// A listener whose queue is full: further connects stay pending.
class FullListener {
public:
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fill_.push_back(c);
        }
        plat::SleepMs(100);
    }
    ~FullListener() {
        for (int c : fill_) close(c);
        close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fill_;
};

// Runs TcpConnect on a thread of its own, so that the test can move the clock meanwhile.
class PendingConnect {
public:
    PendingConnect(TagTelBasic* flow, int port, int seconds) {
        thread_.Start([this, flow, port, seconds] {
            int sock = 0;
            result_ = TagTelBasic::TcpConnect(flow, sock, "127.0.0.1", port, seconds);
            if (sock > 0) CloseSocket(sock);
        });
    }
    ~PendingConnect() { thread_.Join(); }
    bool Done() const { return result_.load() != kRunning; }
    // Waits for the connect to return (the clock does not move while this waits).
    int Result() {
        thread_.Join();
        return result_.load();
    }

private:
    static constexpr int kRunning = 1 << 30;
    std::atomic<int> result_{kRunning};
    plat::Thread thread_;
};

// The wait is measured on the process clock: held still, the connect waits on; moved past the
// given seconds, it gives up with -9. A stopped flow ends it whatever the time left.
TEST_F(TcpConnectTest, GivesUpAtItsTimeOrWhenTheFlowIsStopped) {
    TcpStartup();
    auto f = Compile("x = 1;\n");
    FullListener full;
    {
        // Probe on real time first: a stack that accepts past a full queue cannot show a wait.
        int sock = 0;
        if (TagTelBasic::TcpConnect(f.get(), sock, "127.0.0.1", full.Port(), 0) == 0) {
            CloseSocket(sock);
            GTEST_SKIP() << "the loopback stack accepted past a full queue";
        }
    }
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    {
        PendingConnect c(f.get(), full.Port(), 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few connect steps
        EXPECT_FALSE(c.Done()) << "gave up while the clock stood still";
        // Move the clock in 100 ms steps until the connect returns: never before 5 s.
        int64_t movedMs = 0;
        while (!c.Done() && movedMs < 600'000) {
            clock.Advance(100'000);
            movedMs += 100;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(movedMs, 5000);
        EXPECT_EQ(c.Result(), -9);
    }
    {
        PendingConnect c(f.get(), full.Port(), 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most often mid-wait by now
        f->run.stopFlag = true;
        EXPECT_EQ(c.Result(), kTcpConnectStopped);
    }
    plat::SetClockSource(nullptr);
}

std::vector<std::string> g_order;

template <int N>
std::shared_ptr<void> Maker() {
    g_order.push_back("+" + std::to_string(N));
    return std::shared_ptr<void>(new int(N), [](void* p) {
        g_order.push_back("-" + std::to_string(*static_cast<int*>(p)));
        delete static_cast<int*>(p);
    });
}

TEST(CommandGlobalsTest, BuiltInOrderAndDestroyedInReverse) {
    FreeCommandGlobals();
    const CommandGlobal which[] = {CommandGlobal::DbPool, CommandGlobal::AcdList, CommandGlobal::EnNumber,
                                   CommandGlobal::TxtAppend};
    const CommandGlobalMaker makers[] = {&Maker<0>, &Maker<1>, &Maker<6>, &Maker<7>};
    CommandGlobalMaker old[4];
    for (int i = 0; i < 4; ++i) old[i] = SetCommandGlobalMaker(which[i], makers[i]);
    g_order.clear();
    InitCommandGlobals();
    InitCommandGlobals();
    ASSERT_NE(GetCommandGlobal<TagMemVocs>(CommandGlobal::MemVocs), nullptr);
    EXPECT_EQ(GetCommandGlobal<TagMemHbs>(CommandGlobal::ScriptCache), &MemHbs());
    EXPECT_EQ(*GetCommandGlobal<int>(CommandGlobal::EnNumber), 6);
    FreeCommandGlobals();
    EXPECT_EQ(g_order, (std::vector<std::string>{"+0", "+1", "+6", "+7", "-7", "-6", "-1", "-0"}));
    EXPECT_EQ(CommandGlobalPtr(CommandGlobal::MemVocs), nullptr);
    // Without InitCommandGlobals an object is built on its first use, once.
    TagMemVocs* vocs = &GlobalMemVocs();
    EXPECT_EQ(&GlobalMemVocs(), vocs);
    EXPECT_EQ(GetCommandGlobal<TagMemVocs>(CommandGlobal::MemVocs), vocs);
    EXPECT_EQ(g_order.size(), 8u);
    FreeCommandGlobals();
    for (int i = 0; i < 4; ++i) SetCommandGlobalMaker(which[i], old[i]);
}

class LineFlowTest : public FlowTest {};

TEST_F(LineFlowTest, FunctionsAndChildrenActOnTheLinesMainFlow) {
    auto main = Compile("function f()\n{\n}\nf();\n");
    ASSERT_EQ(main->initRet, 0) << Report();
    TagTelBasic* fn = main->Functions().at(0).get();
    EXPECT_EQ(TagTelBasic::LineFlow(fn), main.get());
    Write("c.hbs", "function g()\n{\n}\ng();\n");
    MemHbs().Clear();
    TagTelBasic child("c.hbs", 1, &call_, main.get());
    ASSERT_EQ(child.initRet, 0) << Report();
    EXPECT_EQ(TagTelBasic::LineFlow(&child), main.get());
    EXPECT_EQ(TagTelBasic::LineFlow(child.Functions().at(0).get()), main.get());
}

}  // namespace
