/*
 * Tests the socket layer on loopback: connecting, accepting, sending, receiving, name lookup, and
 * the return codes and log lines that go with them. InstallHooks routes the layer's log output
 * into g_lines and selects the program or the SIP variant, whose lines differ. The remote ends are
 * python peers or sockets of the test itself. Hooks and clock source are global, so the fixture
 * resets both after each test. Tests that use up or close standard descriptors run in a forked
 * child, to leave the test process intact.
 */
#include "SocketLayer.h"

#include "Clock.h"
#include "socket_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A name that fails inside the resolver (label over 63 characters): no query leaves the host.
const std::string kBadName = std::string(70, 'a') + ".invalid";

// Holds the lines in call order, each with its hook's name in front, so a comparison also shows
// which hook was called.
std::vector<std::string> g_lines;
void RecMsg(const char* t) { g_lines.push_back(std::string("msg:") + t); }
void RecMsg2(const char* t) { g_lines.push_back(std::string("msg2:") + t); }
void RecAlways(const char* t) { g_lines.push_back(std::string("always:") + t); }
void RecRaw(const char* t) { g_lines.push_back(std::string("raw:") + t); }

// Also empties g_lines, so a loop over both variants starts each round with no lines from the last
// one.
void InstallHooks(bool sip) {
    SocketLayerHooks h;
    h.logMsg = RecMsg;
    h.logMsg2 = RecMsg2;
    h.logAlways = RecAlways;
    h.rawLog = RecRaw;
    h.sipVariant = sip;
    SetSocketLayerHooks(h);
    g_lines.clear();
}

bool Logged(const std::string& line) {
    return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
}

// Finds the port the kernel picked for a socket opened with port 0.
int LocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

bool CloseOnExec(int fd) { return fcntl(fd, F_GETFD) & FD_CLOEXEC; }

// Also true when the peer has closed, since poll reports the end of a stream as readable. False
// when the time runs out.
bool WaitReadable(int fd, int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

std::string Hex(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", unsigned(n));
    return b;
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { InstallHooks(false); }
    void TearDown() override {
        // The recorder functions must not receive lines from code that runs after the test.
        SetSocketLayerHooks({});
        plat::SetClockSource(nullptr);
    }
};

// A bound TCP socket that does not listen: connects to its port are refused.
struct RefusingPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port;
    RefusingPort() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose, and keeping the socket bound stops another process from
        // listening on that port during the test.
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        port = LocalPort(fd);
    }
    ~RefusingPort() { close(fd); }
};

// A listener whose accept queue is full: further SYNs are dropped, so a connect never ends.
struct FullBacklog {
    int listener = -1;
    std::vector<int> fillers;
    int port = 0;
    FullBacklog() {
        // With a backlog of 0 Linux still queues one connection, so the three fillers below are
        // more than enough.
        EXPECT_EQ(InitTcp(0, listener, 0), 0);
        port = LocalPort(listener);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because a filler that finds the queue full would otherwise hang in
            // connect.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers.push_back(fd);
        }
        // Gives the handshakes time to fill the queue before a test connects.
        plat::SleepMs(50);
    }
    ~FullBacklog() {
        for (int fd : fillers) close(fd);
        CloseSocket(listener);
    }
};

TEST_F(SocketTest, StartupSetsTheFlagOnceAndLogsOnlyWhenStarting) {
    // An earlier test may have left the flag set, and then the first start would log nothing.
    TcpCleanup();
    EXPECT_EQ(TcpStartup(), 0);
    EXPECT_EQ(TcpStartup(), 0);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"raw:WSAStartup(WINSOCK_VERSION=0x202)",
                                                 "raw:WSAStartup OK."}));
    TcpCleanup();
    EXPECT_EQ(UdpStartup(), 0);  // shares the flag and writes nothing
    // Finds the flag already set by UdpStartup, so it logs nothing either and the count stays at
    // the two lines of the first start.
    EXPECT_EQ(TcpStartup(), 0);
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(SocketTest, ConnectSucceedsByIpAndByNameAndReadsThePeer) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        // The peer gets one step, [0, hex of "hello"], in single quotes for the shell. With "wait"
        // it stays connected until the handle is closed.
        PyPeer peer(kTcpServerPy, "'[[0, \"" + ToHex("hello") + "\"]]' wait");
        int handle = 0;
        ASSERT_EQ(TcpConnectWait(handle, host, peer.Port(), 5), 0);
        EXPECT_GT(handle, 2);
        EXPECT_TRUE(CloseOnExec(handle));
        EXPECT_TRUE(fcntl(handle, F_GETFL) & O_NONBLOCK);
        int port = 0;
        EXPECT_EQ(GetPeerIp(handle, &port), "127.0.0.1");
        EXPECT_EQ(port, peer.Port());
        char buf[100 + 2048];
        EXPECT_EQ(TcpRecv(handle, buf, 100, 5), 5);
        // Comparing as a C string relies on TcpRecv putting a NUL after the 5 bytes.
        EXPECT_STREQ(buf, "hello");
        CloseSocket(handle);
    }
}

TEST_F(SocketTest, ConnectFailuresGiveTheirCodes) {
    RefusingPort refusing;
    FullBacklog full;
    // The times separate the failures: a refusal or a bad name must come back long before its 5
    // seconds are over, while the silent port must use up its full second.
    struct Case {
        const char* what;
        std::string host;
        int port, seconds, code;
        int minMs, maxMs;
    } cases[] = {
        {"refused", "127.0.0.1", refusing.port, 5, -5, 0, 1000},
        {"no answer", "127.0.0.1", full.port, 1, -9, 1000, 4000},
        {"unknown host", kBadName, 80, 5, -2, 0, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int handle = 0;
        int64_t start = plat::NowMs();
        EXPECT_EQ(TcpConnectWait(handle, c.host.c_str(), c.port, c.seconds), c.code);
        int64_t ms = plat::NowMs() - start;
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
        EXPECT_EQ(handle, 0);
    }
}

TEST_F(SocketTest, StepReportsARefusedConnectPromptly) {
    // The refused socket polls writable; only its pending error tells it from a connection.
    RefusingPort refusing;
    // These variables carry the state of the attempt from one step to the next, so every call must
    // get the same ones.
    int handle = 0, pending = 0, inProgress = 0;
    int r = TcpConnectStep(handle, "127.0.0.1", refusing.port, pending, inProgress);
    // A result of 0 means that the connect is still under way. Fifty steps of 10 ms bound the wait
    // to about half a second.
    for (int i = 0; r == 0 && i < 50; ++i) {
        plat::SleepMs(10);
        r = TcpConnectStep(handle, "127.0.0.1", refusing.port, pending, inProgress);
    }
    EXPECT_EQ(r, -5);
    EXPECT_EQ(inProgress, 0);
    EXPECT_EQ(handle, 0);
}

TEST_F(SocketTest, LookupFailureLinesOnlyInTheProgram) {
    for (bool sip : {false, true}) {
        InstallHooks(sip);
        int handle = 0, pending = 0, inProgress = 0;
        EXPECT_EQ(TcpConnectStep(handle, kBadName.c_str(), 80, pending, inProgress), -2);
        if (sip)
            EXPECT_TRUE(g_lines.empty());
        else
            EXPECT_EQ(g_lines, std::vector<std::string>{"msg2:IpAddr Err1: " + kBadName});
    }
}

TEST_F(SocketTest, AcceptGivesPeerIpAndPortWithEachVariantsLines) {
    for (bool sip : {false, true}) {
        SCOPED_TRACE(sip ? "sip" : "program");
        InstallHooks(sip);
        int listener = 0;
        ASSERT_EQ(InitTcp(0, listener, 5), 0);
        EXPECT_GT(listener, 2);
        int port = LocalPort(listener);
        // The check must not block: it returns 0 with an empty queue and a positive value once a
        // client waits.
        EXPECT_EQ(IsRemoteAns(listener), 0);  // nobody waits yet
        PyPeer client(kTcpClientPy, std::to_string(port) + " " + ToHex("x"));
        ASSERT_TRUE(WaitReadable(listener));
        EXPECT_GT(IsRemoteAns(listener), 0);
        // The old content shows that the address is really written.
        char ip[16] = "junk";
        int peerPort = 0;
        int sock = AcceptConnection(listener, ip, &peerPort);
        ASSERT_GT(sock, 2);
        EXPECT_TRUE(CloseOnExec(listener) && CloseOnExec(sock));
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(peerPort, client.Port());
        std::vector<std::string> want;
        if (sip) {
            std::string p = std::to_string(peerPort);
            want = {"msg:bind() OK.", "msg:listen() OK.", "msg:InitTcp(port=0, maxListen=5)",
                    "msg:remoteAdd: '127.0.0.1:" + p + "'",
                    "msg:accept(): OK, subSkt=" + Hex(sock) + ". ipaddr=127.0.0.1, port=" + p};
        } else {
            want = {"raw:InitTcp(port=0, maxListen=5)",
                    "msg:socket() OK. hd=" + std::to_string(listener), "msg:bind() OK.",
                    "msg:listen() OK.", "msg:accept(hd=" + Hex(listener) + "), sizof=16...",
                    "msg:accept(): OK, subSkt=" + Hex(sock) + "."};
        }
        // The order is not checked here, but together with the count below no extra line can slip
        // through.
        for (const auto& line : want) EXPECT_TRUE(Logged(line)) << line;
        EXPECT_EQ(g_lines.size(), want.size());
        CloseSocket(sock);
        CloseSocket(listener);
    }
}

TEST_F(SocketTest, FailedAcceptLogsAndLeavesTheIpEmpty) {
    for (bool sip : {false, true}) {
        InstallHooks(sip);
        // accept on a socket that never listened fails at once with EINVAL, the number expected in
        // the text.
        int notListening = socket(AF_INET, SOCK_STREAM, 0);
        char ip[16] = "junk";
        EXPECT_EQ(AcceptConnection(notListening, ip), -1);
        EXPECT_STREQ(ip, "");
        std::string err = "Error #" + std::to_string(EINVAL) + " occurred while accept() socket!!";
        // The SIP variant sends both lines to one hook. The program variant announces the call
        // first and reports the error twice, to the raw log and to the hook for lines that are
        // always written.
        if (sip)
            EXPECT_EQ(g_lines, (std::vector<std::string>{"msg:accept(): INVALID_SOCKET.",
                                                         "msg:" + err}));
        else
            EXPECT_EQ(g_lines, (std::vector<std::string>{"msg:accept(hd=" + Hex(notListening) +
                                                             "), sizof=16...",
                                                         "raw:accept(): INVALID_SOCKET.",
                                                         "raw:" + err, "always:" + err}));
        close(notListening);
    }
}

TEST_F(SocketTest, BindFailuresLogAndNotifyInTheProgramOnly) {
    int holder = 0;
    ASSERT_EQ(InitTcp(0, holder, 1), 0);
    int port = LocalPort(holder);
    int udpHolder = 0;
    // TCP and UDP ports are separate, so both holders can have the same number and one error text
    // fits all four rounds.
    ASSERT_EQ(InitUdp(port, udpHolder), 0);
    std::string text = "Error #" + std::to_string(EADDRINUSE) +
                       " occurred while bind socket! port=[" + std::to_string(port) + "]";
    for (bool sip : {false, true}) {
        for (bool udp : {false, true}) {
            SCOPED_TRACE(std::string(sip ? "sip " : "program ") + (udp ? "udp" : "tcp"));
            InstallHooks(sip);
            int sock = 0;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(udp ? InitUdp(port, sock) : InitTcp(port, sock, 1), -4);
            std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(sock, 0);
            // The notice on stderr appears in the program variant for both protocols and never in
            // the SIP variant.
            EXPECT_EQ(err, sip ? "" : "Server: bind()...: " + text + "\n");
            // The SIP library's UDP open only returns its code.
            bool logged = Logged((sip ? "msg:" : "always:") + text);
            EXPECT_EQ(logged, !(sip && udp));
        }
    }
    CloseSocket(udpHolder);
    CloseSocket(holder);
}

TEST_F(SocketTest, ListenerReusesAPortInTimeWait) {
    int listener = 0;
    ASSERT_EQ(InitTcp(0, listener, 1), 0);
    int port = LocalPort(listener);
    int client = 0;
    ASSERT_EQ(TcpConnectWait(client, "127.0.0.1", port, 5), 0);
    char ip[16];
    int accepted = AcceptConnection(listener, ip);
    ASSERT_GT(accepted, 2);
    CloseSocket(accepted);  // the server side closes first and keeps the port in TIME_WAIT
    // Waits until the server's close has arrived, so the client's close is the second one and
    // TIME_WAIT stays on the listener's port.
    ASSERT_TRUE(WaitReadable(client));
    CloseSocket(client);
    CloseSocket(listener);
    // Without address reuse this bind would fail with EADDRINUSE, which InitTcp reports as -4.
    ASSERT_EQ(InitTcp(port, listener, 1), 0);
    CloseSocket(listener);
}

TEST_F(SocketTest, SendToAClosedPeerFailsWithoutSignal) {
    int listener = 0;
    ASSERT_EQ(InitTcp(0, listener, 1), 0);
    int client = 0;
    ASSERT_EQ(TcpConnectWait(client, "127.0.0.1", LocalPort(listener), 5), 0);
    char ip[16];
    // Closes the server side at once, so the client is left with a dead connection.
    CloseSocket(AcceptConnection(listener, ip));
    int r = 0;
    // The first send may still succeed, because the peer's reset comes back only in answer to it.
    // Later rounds must see the error.
    for (int i = 0; i < 20 && r >= 0; ++i) {
        r = TcpSend(client, "data", 4);
        plat::SleepMs(5);
    }
    EXPECT_EQ(r, -1);  // still alive: no SIGPIPE
    CloseSocket(client);
    CloseSocket(listener);
}

TEST_F(SocketTest, RecvModes) {
    std::string body(2500, 'a');
    std::string tail(500, 'b');
    // Each step is a delay in seconds and the data to send. The header case splits the blank line
    // over two pieces, so it has to be found across reads, and "MORE" is not waited for. The large
    // case sends 2500 + 503 bytes for a size of 3000, so "XYZ" must stay unread.
    struct Case {
        const char* what;
        std::vector<std::pair<double, std::string>> steps;
        bool peerCloses;
        int size;
        bool manualClock;  // the time-out passes without real waiting
        std::string want;
    } cases[] = {
        {"header mode stops at the blank line",
         {{0, "GET / HTTP/1.0\r\nA: b\r\n"}, {0.2, "\r\nBODY"}, {0.3, "MORE"}}, false, 2048, false,
         "GET / HTTP/1.0\r\nA: b\r\n\r\nBODY"},
        {"piece mode returns the first piece", {{0, "abc"}, {0.3, "def"}}, false, 100, false, "abc"},
        {"piece mode stores no more than size", {{0, "abcdefgh"}}, false, 5, false, "abcde"},
        {"large size reads up to size", {{0, body}, {0.1, tail + "XYZ"}}, false, 3000, false,
         body + tail},
        {"peer close ends the read", {{0, "partial"}}, true, 3000, false, "partial"},
        {"time-out drops a partial header", {{0, "GET / HTTP"}}, false, 2048, true, ""},
        {"time-out without data", {}, false, 100, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = "[";
        // Builds for example [[0.000000,"616263"],[0.300000,"646566"]] for "abc" and "def". Hex
        // keeps line ends and quotes in the data away from JSON and the shell.
        for (const auto& [delay, data] : c.steps)
            json += (json.size() > 1 ? "," : "") + std::string("[") + std::to_string(delay) +
                    ",\"" + ToHex(data) + "\"]";
        json += "]";
        PyPeer peer(kTcpServerPy, "'" + json + "' " + (c.peerCloses ? "close" : "wait"));
        int sock = 0;
        ASSERT_EQ(TcpConnectWait(sock, "127.0.0.1", peer.Port(), 5), 0);
        plat::ManualClock manual;
        if (c.manualClock) {
            // On the manual clock the time-out passes without real waiting, so the peer's bytes
            // must have arrived before the switch. Otherwise the case could time out with no data
            // at all and would not test a partial header.
            if (!c.steps.empty()) {
                ASSERT_TRUE(WaitReadable(sock));
            }
            plat::SetClockSource(&manual);
        }
        // The fill reveals stray writes. Index size may hold the closing NUL, so the check below
        // begins at size + 1.
        std::vector<char> buf(c.size + 2048, '\x7f');
        int n = TcpRecv(sock, buf.data(), c.size, 5);
        // The manual clock dies at the end of this round, so the layer must not keep a pointer to
        // it.
        plat::SetClockSource(nullptr);
        // A time-out counts as 0 bytes here, not as an error. The max below only keeps the index
        // valid should the call return a negative code.
        EXPECT_EQ(n, int(c.want.size()));
        EXPECT_EQ(std::string(buf.data(), std::max(n, 0)), c.want);
        EXPECT_EQ(buf[std::max(n, 0)], '\0');
        EXPECT_TRUE(std::all_of(buf.begin() + c.size + 1, buf.end(), [](char ch) {
            return ch == '\x7f';
        })) << "written past size";
        CloseSocket(sock);
    }
    char buf[4];
    // Handle 0 is refused with -1, and the buffer still becomes an empty string.
    EXPECT_EQ(TcpRecv(0, buf, 2, 1), -1);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(SocketTest, UdpDatagramsKeepEveryByteAndNeverCut) {
    PyPeer peer(kUdpPeerPy, "");
    int sock = 0;
    ASSERT_EQ(InitUdp(0, sock), 0);
    EXPECT_GT(sock, 2);
    EXPECT_TRUE(CloseOnExec(sock));
    EXPECT_EQ(IsRemoteAns(sock), 0);
    std::vector<char> buf(10240);
    // Waits for the answer, so the receive that follows finds a datagram. A failed ASSERT leaves
    // only this lambda, not the test.
    auto request = [&](const std::string& host, const std::string& data) {
        ASSERT_EQ(UdpSendTo(sock, host.c_str(), peer.Port(), data.data(), int(data.size())),
                  int(data.size()));
        ASSERT_TRUE(WaitReadable(sock));
    };
    // The explicit length keeps the two NULs, which a plain C string would end at.
    const std::string withNul("a\0b\0c", 5);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        request(host, withNul);
        char ip[16] = "";
        int port = 0;
        EXPECT_EQ(UdpRecvFrom(sock, buf.data(), 10240, ip, port), 5);
        EXPECT_EQ(std::string(buf.data(), 5), withNul);
        EXPECT_STREQ(ip, "127.0.0.1");
        EXPECT_EQ(port, peer.Port());
    }
    // A datagram one byte larger than the buffer gives -1 instead of its first 10240 bytes. The
    // cases after it show that it was consumed and does not block the next one.
    struct Case {
        int size, result;
    } cases[] = {{10240, 10240}, {10241, -1}, {0, 0}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        request("127.0.0.1", "SIZE " + std::to_string(c.size));
        // These marker values must survive when no data is returned, for the empty datagram as
        // well as for the oversized one.
        char ip[16] = "none";
        int port = -7;
        EXPECT_EQ(UdpRecvFrom(sock, buf.data(), 10240, ip, port), c.result);
        if (c.result > 0) {
            EXPECT_EQ(port, peer.Port());
            for (int i = 0; i < c.result; ++i) ASSERT_EQ(buf[i], char(i % 256)) << i;
        } else {
            EXPECT_STREQ(ip, "none");
            EXPECT_EQ(port, -7);
        }
    }
    EXPECT_EQ(UdpSendTo(sock, kBadName.c_str(), peer.Port(), "x", 1), -2);
    // UDP calls write no lines, not even for the failed lookup above.
    EXPECT_TRUE(g_lines.empty());
    // Ends the peer now; otherwise its destructor would wait for the script's receive time-out.
    UdpSendTo(sock, "127.0.0.1", peer.Port(), "QUIT", 4);
    CloseSocket(sock);
}

TEST_F(SocketTest, ResolveHostIp) {
    struct Case {
        std::string host;
        int result;
        const char* out;
    } cases[] = {{"10.1.2.3", 1, "10.1.2.3"}, {"localhost", 0, "127.0.0.1"}, {kBadName, -1, "0.0.0.0"}};
    for (const auto& c : cases) {
        char out[16] = "junk";
        EXPECT_EQ(ResolveHostIp(c.host.c_str(), out), c.result) << c.host;
        EXPECT_STREQ(out, c.out);
    }
}

// Runs body in a child process and returns its exit code.
template <class F> int InChild(F body) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice. Only 8 bits of the code arrive, so body must stay below
    // 256.
    if (pid == 0) _exit(body());
    int status = 0;
    // A child killed by a signal gives -1, which no test takes for success.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SocketTest, NoDescriptorLeftGivesMinus3AfterOneRestart) {
    int code = InChild([] {
        // Has to come before the limit, since open needs a free descriptor itself.
        dup2(open("/dev/null", O_WRONLY), 2);  // the notices
        // Sets the flag before the hooks are installed, so these start lines are not recorded and
        // the expected text can say isTcpInited=1.
        TcpStartup();
        InstallHooks(false);
        rlimit lim{3, 3};  // 0, 1 and 2 are taken: every new descriptor fails
        setrlimit(RLIMIT_NOFILE, &lim);
        // Each failed check sets its own bit, so the exit code names them: 5 would mean the first
        // and the third.
        int bad = 0, handle = 0, pending = 0, inProgress = 0, sock = 0;
        if (TcpConnectStep(handle, "127.0.0.1", 9, pending, inProgress) != -3) bad |= 1;
        std::string err = "isTcpInited=1, WSAGetLastError=" + std::to_string(EMFILE);
        // The order shows the recovery: the first error, one new startup, then the second error,
        // after which the call gives up with -3.
        if (g_lines != std::vector<std::string>{"msg:socket()Error, " + err,
                                                "raw:WSAStartup(WINSOCK_VERSION=0x202)",
                                                "raw:WSAStartup OK.", "msg:Re: socket()Error, " + err})
            bad |= 2;
        if (InitTcp(0, sock, 1) != -3 || InitUdp(0, sock) != -3 || sock != 0) bad |= 4;
        if (!Logged("always:Error #" + std::to_string(EMFILE) + " occurred while creating socket!!"))
            bad |= 8;
        return bad;
    });
    EXPECT_EQ(code, 0);
}

// Every descriptor the layer hands out is above 2 (and still closes on exec), even when the
// process has 0, 1 and 2 free.
TEST_F(SocketTest, HandlesAreNeverStdio) {
    SetSocketLayerHooks({});
    int code = InChild([] {
        // The kernel hands out the lowest free number, so a plain socket call would now return 0.
        close(0);
        close(1);
        close(2);
        int bad = 0;
        auto check = [&](int fd, int bit) {
            if (fd <= 2 || !CloseOnExec(fd)) bad |= bit;
        };
        int listener = 0, udp = 0, client = 0;
        InitTcp(0, listener, 1);
        check(listener, 1);
        InitUdp(0, udp);
        check(udp, 2);
        // Succeeds before anyone accepts, because the connection waits in the listener's queue
        // until the accept below.
        TcpConnectWait(client, "127.0.0.1", LocalPort(listener), 5);
        check(client, 4);
        char ip[16];
        check(AcceptConnection(listener, ip), 8);
        // fcntl fails on a closed descriptor, so -1 shows that the layer left no helper or
        // duplicate on 0, 1 or 2.
        for (int fd = 0; fd <= 2; ++fd)
            if (fcntl(fd, F_GETFD) != -1) bad |= 16;
        return bad;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
