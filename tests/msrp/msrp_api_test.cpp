// The library through its operations, on loopback: transfers between two sessions of this
// process, and a hand-driven peer for the binding rules.
#include "Clock.h"
#include "MsrpApi.h"
#include "MsrpMessage.h"
#include "MsrpNames.h"
#include "MsrpSdp.h"
#include "MsrpSocket.h"
#include "MsrpTestLog.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace msrp;

namespace {

int BasePort() { return 20000 + static_cast<int>(::getpid() % 20000); }

class MsrpApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/msrp_api_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        save_ = dir_ + "/in/";
        ::mkdir(save_.c_str(), 0755);
    }
    void TearDown() override {
        Close();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Make(const std::string& name, size_t bytes) {
        std::string p = dir_ + "/" + name;
        std::string data(bytes, 0);
        for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    static std::string Read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Polls a session until it is done or failed, at most `ms`.
    static int WaitState(int s, int ms, int* done = nullptr, int* size = nullptr) {
        int d = 0, z = 0, st = 0;
        for (int t = 0; t < ms; t += 10) {
            st = FileCheck(s, &d, &z);
            if (st == 2 || st < 0) break;
            plat::SleepMs(10);
        }
        if (done) *done = d;
        if (size) *size = z;
        return st;
    }

    std::string dir_, save_;
};

// A minimal peer on a raw TCP connection.
class RawPeer {
public:
    explicit RawPeer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~RawPeer() { ::close(fd_); }
    int Fd() const { return fd_; }
    bool Ok() const { return ok_; }
    void Put(const std::string& s) { ASSERT_EQ(static_cast<ssize_t>(s.size()), ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL)); }
    // Reads until the end-line of tid has come; "" after 5 s.
    std::string Reply(const std::string& tid) {
        std::string end = "-------" + tid + "$\r\n";
        for (int t = 0; t < 500 && in_.find(end) == std::string::npos; ++t) {
            if (WaitReadable(fd_, 10) > 0) {
                char b[4096];
                ssize_t n = ::recv(fd_, b, sizeof b, 0);
                if (n <= 0) break;
                in_.append(b, static_cast<size_t>(n));
            }
        }
        size_t at = in_.find(end);
        if (at == std::string::npos) return "";
        std::string r = in_.substr(0, at + end.size());
        in_.erase(0, at + end.size());
        return r;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string in_;
};

std::string Auth(const std::string& tid, const std::string& from, const std::string& to,
                 const std::string& method = "AUTH") {
    return "MSRP " + tid + " " + method + "\r\nFrom-Path: " + from + "\r\nTo-Path: " + to +
           "\r\n-------" + tid + "$\r\n";
}

std::string Attr(const std::string& sdp, const std::string& name) {
    auto a = ParseSdpAttributes(sdp);
    return a[name];
}

// A receive session offered by a hand-driven peer at peerPath ("name" and size in the
// selector); `ours` gets the session's own path, savePath (when given) where it saves.
int OfferFromPeer(const std::string& peerPath, const std::string& selector, std::string& ours,
                  char* savePath = nullptr, int savePathCap = 0) {
    std::string offer = "a=path:" + peerPath + "\r\na=file-selector:" + selector +
                        "\r\na=file-transfer-id:" + peerPath + "-id\r\n";
    char answer[2048];
    int r = FileRecv(0, offer.c_str(), 0, savePath, savePathCap, nullptr, 0, nullptr, 0, nullptr,
                     answer, sizeof answer);
    ours = r > 0 ? Attr(answer, "path") : "";
    return r;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(MsrpApiTest, NotStartedAndUnknownHandles) {
    int d = 5, z = 6;
    EXPECT_EQ(-100, FileCheck(1, &d, &z));
    EXPECT_EQ(5, d);
    EXPECT_EQ(-100, FileEnd(1));
    EXPECT_EQ(-100, FileRecvStart(1, nullptr));
    EXPECT_EQ(1, ProcAnswer("a=file-transfer-id:x\r\n"));
    char name[64] = "";
    EXPECT_EQ(0, FileSend(Make("a.txt", 10).c_str(), name, sizeof name, nullptr, 0, nullptr,
                          nullptr, 0));

    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort(), save_.c_str(), 0));
    EXPECT_EQ(-100, FileCheck(0, &d, &z));
    EXPECT_EQ(-100, FileCheck(12345, &d, &z));
    EXPECT_EQ(1, ProcAnswer("a=file-transfer-id:none\r\n"));
    char sdp[2048];
    int s = FileSend(Make("b.txt", 10).c_str(), name, sizeof name, nullptr, 0, nullptr, sdp,
                     sizeof sdp);
    ASSERT_GT(s, 0);
    EXPECT_STREQ("b.txt", name);
    EXPECT_EQ(0, FileEnd(s));
    // A stale handle is refused, not used.
    EXPECT_EQ(-100, FileEnd(s));
    EXPECT_EQ(-100, FileCheck(s, &d, &z));
    // An output that does not fit fails the call.
    char tiny[16];
    EXPECT_EQ(0, FileSend(Make("c.txt", 10).c_str(), name, sizeof name, nullptr, 0, nullptr,
                          tiny, sizeof tiny));
}

TEST_F(MsrpApiTest, SecondInitChangesNothingAndATakenPortMovesUp) {
    int port = BasePort() + 200;
    int taken = port;
    int blocker = OpenListener(0, taken, 1, 50);
    ASSERT_GE(blocker, 0);
    ASSERT_EQ(0, Init(1, "127.0.0.1", taken, save_.c_str(), 1));
    int listened = ListenPort();
    EXPECT_GT(listened, taken);
    EXPECT_LE(listened, taken + 99);
    ASSERT_EQ(0, Init(0, "127.0.0.1", port + 50, "/elsewhere", 9));
    EXPECT_EQ(listened, ListenPort());
    char sdp[2048];
    int s = FileSend(Make("a.txt", 10).c_str(), nullptr, 0, nullptr, 0, nullptr, sdp, sizeof sdp);
    ASSERT_GT(s, 0);
    EXPECT_NE(std::string::npos, std::string(sdp).find("m=message " + std::to_string(listened)));
    CloseSocket(blocker);
    // Close ends the session that still waits for its answer.
}

TEST_F(MsrpApiTest, TransfersBetweenTwoSessions) {
    ASSERT_EQ(0, Init(0, "127.0.0.1", BasePort() + 400, save_.c_str(), 2));
    for (size_t bytes : {size_t(5121), size_t(5120), size_t(1), size_t(3 * 5120 + 7)}) {
        std::string file = Make("f" + std::to_string(bytes) + ".bin", bytes);
        char name[1024] = "", tid[512], offer[2048], savePath[2048], rname[1024], rtid[512],
             answer[2048];
        int size = 0, rsize = 0;
        int s = FileSend(file.c_str(), name, sizeof name, tid, sizeof tid, &size, offer,
                         sizeof offer);
        ASSERT_GT(s, 0);
        EXPECT_EQ(static_cast<int>(bytes), size);
        // Receiving side waits for the sender, who connects once it has the answer.
        int r = FileRecv(1, offer, 0, savePath, sizeof savePath, rname, sizeof rname, rtid,
                         sizeof rtid, &rsize, answer, sizeof answer);
        ASSERT_GT(r, 0);
        EXPECT_STREQ(tid, rtid);
        EXPECT_EQ(save_ + name, savePath);
        EXPECT_EQ(0, FileRecvStart(r, nullptr));
        EXPECT_EQ(0, ProcAnswer(answer));
        int done = 0, total = 0;
        EXPECT_EQ(2, WaitState(s, 15000, &done, &total)) << bytes;
        EXPECT_EQ(static_cast<int>(bytes), done);
        EXPECT_EQ(2, WaitState(r, 15000, &done, &total)) << bytes;
        EXPECT_EQ(static_cast<int>(bytes), done);
        EXPECT_EQ(0, FileEnd(s));
        EXPECT_EQ(0, FileEnd(r));
        EXPECT_EQ(Read(file), Read(savePath)) << bytes;
    }
}

TEST_F(MsrpApiTest, AuthBindingRules) {
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 600, save_.c_str(), 2));
    int port = ListenPort();
    const std::string peerPath = "msrp://127.0.0.1:9/peer77;tcp";
    std::string offer = "v=0\r\nm=message 9 TCP/MSRP *\r\na=path:" + peerPath +
                        "\r\na=file-selector:name:\"../x\" type:text/plain size:7\r\n"
                        "a=file-transfer-id:tx1\r\n";
    char savePath[2048], answer[2048];
    int r = FileRecv(0, offer.c_str(), 0, savePath, sizeof savePath, nullptr, 0, nullptr, 0,
                     nullptr, answer, sizeof answer);
    ASSERT_GT(r, 0);
    EXPECT_EQ(save_ + "x", savePath);  // inside the save folder
    std::string ours = Attr(answer, "path");

    RawPeer other(port);
    ASSERT_TRUE(other.Ok());
    other.Put(Auth("q1", peerPath, ours, "SEND"));
    EXPECT_EQ(0u, other.Reply("q1").find("MSRP q1 406 Not acceptable\r\n"));
    other.Put(Auth("q2", peerPath, "msrp://127.0.0.1:1/nobody;tcp"));
    EXPECT_EQ(0u, other.Reply("q2").find("MSRP q2 403 "));
    other.Put(Auth("q3", "msrp://127.0.0.1:9/intruder;tcp", ours));
    EXPECT_EQ(0u, other.Reply("q3").find("MSRP q3 403 "));

    RawPeer peer(port);
    ASSERT_TRUE(peer.Ok());
    peer.Put(Auth("g1", peerPath, ours));
    std::string ok = peer.Reply("g1");
    EXPECT_EQ("MSRP g1 200 OK\r\nFrom-Path: " + ours + "\r\nTo-Path: " + peerPath +
                  "\r\n-------g1$\r\n",
              ok);
    // The session is bound now: a second AUTH is refused.
    RawPeer late(port);
    late.Put(Auth("g2", peerPath, ours));
    EXPECT_EQ(0u, late.Reply("g2").find("MSRP g2 403 "));

    EXPECT_EQ(1, FileRecvStart(r, nullptr) >= 0 ? 1 : 0);
    peer.Put("MSRP s1 SEND\r\nFrom-Path: " + peerPath + "\r\nTo-Path: " + ours +
             "\r\nMessage-ID: m\r\nByte-Range: 1-7/7\r\nContent-Type: message/cpim\r\n\r\n"
             "payload\r\n-------s1$\r\n");
    EXPECT_EQ(0u, peer.Reply("s1").find("MSRP s1 200 OK\r\n"));
    EXPECT_EQ(2, WaitState(r, 5000));
    EXPECT_EQ(0, FileEnd(r));
    EXPECT_EQ("payload", Read(save_ + "x"));
}

TEST_F(MsrpApiTest, BrokenConnectionEndsTheReceive) {
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 800, save_.c_str(), 2));
    const std::string peerPath = "msrp://127.0.0.1:9/p;tcp";
    std::string offer = "a=path:" + peerPath + "\r\na=file-selector:name:\"half\" size:100\r\n"
                        "a=file-transfer-id:t\r\n";
    char answer[2048];
    int r = FileRecv(0, offer.c_str(), 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, answer,
                     sizeof answer);
    ASSERT_GT(r, 0);
    FileRecvStart(r, (save_ + "named").c_str());
    {
        RawPeer peer(ListenPort());
        peer.Put(Auth("a", peerPath, Attr(answer, "path")));
        ASSERT_NE("", peer.Reply("a"));
        peer.Put("MSRP s SEND\r\nFrom-Path: " + peerPath + "\r\nTo-Path: " + Attr(answer, "path") +
                 "\r\nByte-Range: 1-4/100\r\n\r\nhalf\r\n-------s+\r\n");
        ASSERT_NE("", peer.Reply("s"));
    }
    int done = 0;
    EXPECT_EQ(2, WaitState(r, 5000, &done));
    EXPECT_EQ(4, done);
    EXPECT_EQ("half", Read(save_ + "named"));
}

TEST(MsrpSocket, ConnectFailures) {
    int port = BasePort() + 900;
    int fd = OpenListener(0, port, 1, 50);
    ASSERT_GE(fd, 0);
    CloseSocket(fd);  // nothing listens there now
    int out = -1;
    EXPECT_EQ(-5, TcpConnect("127.0.0.1", port, 0, nullptr, out));
    EXPECT_EQ(-1, out);
    EXPECT_EQ(-2, TcpConnect("", port, 0, nullptr, out));
    EXPECT_EQ(-2, TcpConnect("127.0.0.1", 0, 0, nullptr, out));
    // A host name is looked up.
    fd = OpenListener(0, port, 1, 50);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, TcpConnect("localhost", port, 0, nullptr, out));
    CloseSocket(out);
    CloseSocket(fd);
}

TEST_F(MsrpApiTest, PeerConnectsBeforeTheAnswerAndTheFileGrew) {
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 1000, save_.c_str(), 2));
    std::string file = Make("grow.bin", 6000);
    char offer[2048];
    int s = FileSend(file.c_str(), nullptr, 0, nullptr, 0, nullptr, offer, sizeof offer);
    ASSERT_GT(s, 0);
    const std::string peerPath = "msrp://127.0.0.1:9/early;tcp";
    RawPeer peer(ListenPort());
    peer.Put(Auth("e1", peerPath, Attr(offer, "path")));
    ASSERT_EQ(0u, peer.Reply("e1").find("MSRP e1 200 OK"));
    plat::SleepMs(50);
    int done = 0, size = 0;
    EXPECT_EQ(0, FileCheck(s, &done, &size));  // bound, but nothing goes before the answer
    { std::ofstream(file, std::ios::binary | std::ios::app) << std::string(100, 'g'); }
    std::string answer = "a=path:" + peerPath + "\r\na=file-transfer-id:" +
                         Attr(offer, "file-transfer-id") + "\r\n";
    ASSERT_EQ(0, ProcAnswer(answer.c_str()));

    // Two SENDs at the new size, answered one by one.
    std::string got, in;
    for (const char* range : {"1-5120/6100", "5121-6100/6100"}) {
        MsrpMessage m;
        size_t used = 0;
        for (int t = 0; t < 500 && !ParseMsrpMessage(in.data(), in.size(), m, used); ++t) {
            char b[8192];
            ssize_t n = ::recv(peer.Fd(), b, sizeof b, MSG_DONTWAIT);
            if (n > 0) in.append(b, static_cast<size_t>(n));
            else plat::SleepMs(10);
        }
        ASSERT_EQ("SEND", m.method) << range;
        EXPECT_EQ(range, std::to_string(m.rangeFirst) + "-" + std::to_string(m.rangeLast) + "/" +
                             std::to_string(m.rangeTotal));
        got.append(m.body.data(), m.bodyLen);
        peer.Put(MakeResponse(m, 200, "OK"));
        in.erase(0, used);
    }
    EXPECT_EQ(2, WaitState(s, 5000, &done, &size));
    EXPECT_EQ(6100, done);
    EXPECT_EQ(6100, size);
    EXPECT_EQ(Read(file), got);
}

// Two transfers offering one name at once: each lands whole in a file of its own.
TEST_F(MsrpApiTest, SameNameTransfersKeepBothFiles) {
    ASSERT_EQ(0, Init(0, "127.0.0.1", BasePort() + 1200, save_.c_str(), 2));
    std::string a = Make("a.bin", 12000), b = dir_ + "/b.bin";
    std::ofstream(b, std::ios::binary) << std::string(9000, 'b');
    int send[2], recv[2];
    char savePath[2][1024];
    const std::string files[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        char name[64] = "same.bin", offer[2048], answer[2048];
        send[i] = FileSend(files[i].c_str(), name, sizeof name, nullptr, 0, nullptr, offer,
                           sizeof offer);
        ASSERT_GT(send[i], 0);
        recv[i] = FileRecv(1, offer, 0, savePath[i], sizeof savePath[i], nullptr, 0, nullptr, 0,
                           nullptr, answer, sizeof answer);
        ASSERT_GT(recv[i], 0);
        ASSERT_EQ(0, ProcAnswer(answer));
    }
    EXPECT_EQ(save_ + "same.bin", savePath[0]);
    EXPECT_EQ(save_ + "same(1).bin", savePath[1]);
    for (int i = 0; i < 2; ++i) EXPECT_GE(FileRecvStart(recv[i], nullptr), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(2, WaitState(send[i], 15000));
        EXPECT_EQ(2, WaitState(recv[i], 15000));
        EXPECT_EQ(0, FileEnd(send[i]));
        EXPECT_EQ(0, FileEnd(recv[i]));
        EXPECT_EQ(Read(files[i]), Read(savePath[i])) << i;
    }
}

// A bound peer's SEND with a Byte-Range it cannot mean gets 400 and writes nothing; the same
// connection then completes the file.
TEST_F(MsrpApiTest, HostileByteRangeIsAnsweredBadRequest) {
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 1400, save_.c_str(), 2));
    const std::string peerPath = "msrp://127.0.0.1:9/hostile;tcp";
    std::string ours;
    char savePath[1024];
    int r = OfferFromPeer(peerPath, "name:\"r.txt\" size:5", ours, savePath, sizeof savePath);
    ASSERT_GT(r, 0);
    FileRecvStart(r, nullptr);
    RawPeer peer(ListenPort());
    peer.Put(Auth("a", peerPath, ours));
    ASSERT_EQ(0u, peer.Reply("a").find("MSRP a 200 OK"));
    auto send = [&](const std::string& tid, const std::string& range, const std::string& body) {
        peer.Put("MSRP " + tid + " SEND\r\nFrom-Path: " + peerPath + "\r\nTo-Path: " + ours +
                 "\r\nByte-Range: " + range + "\r\n\r\n" + body + "\r\n-------" + tid + "$\r\n");
        return peer.Reply(tid);
    };
    EXPECT_EQ(0u, send("h1", "-9223372036854775807-9223372036854775807/5", "xxxxx")
                      .find("MSRP h1 400 Bad Request\r\n"));
    EXPECT_EQ(0u, send("h2", "1-9223372036854775807/9223372036854775807", "yyyyy")
                      .find("MSRP h2 400 Bad Request\r\n"));
    EXPECT_EQ(0u, send("h3", "5-1/5", "zzzzz").find("MSRP h3 400 Bad Request\r\n"));
    EXPECT_EQ(0u, send("ok", "1-5/5", "hello").find("MSRP ok 200 OK\r\n"));
    int done = 0;
    EXPECT_EQ(2, WaitState(r, 5000, &done));
    EXPECT_EQ(5, done);
    EXPECT_EQ(0, FileEnd(r));
    EXPECT_EQ("hello", Read(savePath));
}

namespace {

// A clock that moves only when the test says so; sleeps still pass (briefly) in real time, so
// the library's polling loops keep turning while its time stands still.
class StepClock : public plat::ClockSource {
public:
    StepClock() { plat::SetClockSource(this); }
    // The library's threads read the clock until it stops: it stops first.
    ~StepClock() override {
        Close();
        plat::SetClockSource(nullptr);
    }
    int64_t NowUs() override { return now_; }
    void SleepUs(int64_t us) override { ClockSource::SleepUs(us < 1000 ? us : 1000); }
    void AdvanceMs(int64_t ms) { now_ += ms * 1000; }

private:
    std::atomic<int64_t> now_{5'000'000'000};
};

void RealSleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits in real time for a session to end (done or failed); its state then.
int WaitRealForEnd(int s, int ms) {
    int st = 0;
    for (int t = 0; t < ms && (st = FileCheck(s, nullptr, nullptr)) >= 0 && st != 2; t += 10)
        RealSleepMs(10);
    return st;
}

// True when the peer closed the connection within `ms` (pending bytes are read and dropped).
bool ClosedWithin(int fd, int ms) {
    for (int t = 0; t < ms; t += 10) {
        if (WaitReadable(fd, 10) > 0) {
            char b[4096];
            ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n == 0) return true;
        }
    }
    return false;
}

// A loopback listener whose accept queue is full: a further connect stays in progress.
class FullListener {
public:
    FullListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd_, 0);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 2; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers_.push_back(c);
        }
        RealSleepMs(50);
    }
    ~FullListener() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace

// A passive session, sending or receiving, gives up 20 s after it began to wait, not before.
TEST_F(MsrpApiTest, PassiveSessionsWaitTwentySeconds) {
    StepClock clock;
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 1600, save_.c_str(), 2));
    char offer[2048], answer[2048], savePath[1024];
    int s = FileSend(Make("p.bin", 100).c_str(), nullptr, 0, nullptr, 0, nullptr, offer,
                     sizeof offer);
    ASSERT_GT(s, 0);
    int r = FileRecv(1, offer, 0, savePath, sizeof savePath, nullptr, 0, nullptr, 0, nullptr,
                     answer, sizeof answer);
    ASSERT_GT(r, 0);
    ASSERT_EQ(0, ProcAnswer(answer));  // neither side connects: both wait
    ASSERT_EQ(0, FileRecvStart(r, nullptr));
    RealSleepMs(100);
    clock.AdvanceMs(19990);
    RealSleepMs(200);
    EXPECT_EQ(0, FileCheck(s, nullptr, nullptr));
    EXPECT_EQ(0, FileCheck(r, nullptr, nullptr));
    clock.AdvanceMs(20);
    EXPECT_EQ(-2, WaitRealForEnd(s, 3000));
    EXPECT_EQ(-2, WaitRealForEnd(r, 3000));
    EXPECT_FALSE(PathExists(savePath));  // nothing came: the file made for it is gone
}

// Connecting gives up 12 s after it began (-9), and an active session then reports -2.
TEST_F(MsrpApiTest, ConnectGivesUpAfterTwelveSeconds) {
    StepClock clock;
    FullListener full;
    int fd = -1;
    std::atomic<int> result{1};
    std::thread t([&] { result = TcpConnect("127.0.0.1", full.Port(), 0, nullptr, fd); });
    RealSleepMs(100);
    clock.AdvanceMs(11990);
    RealSleepMs(300);
    EXPECT_EQ(1, result);  // still connecting
    clock.AdvanceMs(20);
    t.join();
    EXPECT_EQ(-9, result);
    EXPECT_EQ(-1, fd);

    ASSERT_EQ(0, Init(0, "127.0.0.1", BasePort() + 1800, save_.c_str(), 2));
    std::string offer = "a=path:msrp://127.0.0.1:" + std::to_string(full.Port()) +
                        "/far;tcp\r\na=file-selector:name:\"far\" size:5\r\na=file-transfer-id:f\r\n";
    int r = FileRecv(0, offer.c_str(), 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    ASSERT_GT(r, 0);
    ASSERT_EQ(0, FileRecvStart(r, nullptr));
    RealSleepMs(100);
    clock.AdvanceMs(11990);
    RealSleepMs(300);
    EXPECT_EQ(0, FileCheck(r, nullptr, nullptr));
    clock.AdvanceMs(20);
    EXPECT_EQ(-2, WaitRealForEnd(r, 3000));
}

// Accepted connections without a session: beyond the limit they are closed at once; the others
// go when the time-out passes, whether they stayed silent or were refused; a bound one stays.
TEST_F(MsrpApiTest, UnboundConnectionsAreLimitedAndTimedOut) {
    StepClock clock;
    SetLimits(3, 5000);
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 2000, save_.c_str(), 2));
    const std::string peerPath = "msrp://127.0.0.1:9/kept;tcp";
    std::string ours;
    int r = OfferFromPeer(peerPath, "name:\"k\" size:2", ours);
    ASSERT_GT(r, 0);
    FileRecvStart(r, nullptr);

    RawPeer silent(ListenPort()), refused(ListenPort()), bound(ListenPort());
    refused.Put(Auth("n1", peerPath, ours, "SEND"));
    EXPECT_EQ(0u, refused.Reply("n1").find("MSRP n1 406 "));
    RealSleepMs(100);
    RawPeer over(ListenPort());
    EXPECT_TRUE(ClosedWithin(over.Fd(), 2000));
    bound.Put(Auth("b1", peerPath, ours));
    EXPECT_EQ(0u, bound.Reply("b1").find("MSRP b1 200 OK"));
    RealSleepMs(100);
    RawPeer late(ListenPort());  // the bound one no longer counts
    RealSleepMs(100);

    clock.AdvanceMs(4900);
    RealSleepMs(200);
    EXPECT_FALSE(ClosedWithin(silent.Fd(), 10));
    EXPECT_FALSE(ClosedWithin(refused.Fd(), 10));
    EXPECT_FALSE(ClosedWithin(late.Fd(), 10));
    clock.AdvanceMs(200);
    EXPECT_TRUE(ClosedWithin(silent.Fd(), 3000));
    EXPECT_TRUE(ClosedWithin(refused.Fd(), 3000));
    EXPECT_TRUE(ClosedWithin(late.Fd(), 3000));
    clock.AdvanceMs(60000);
    bound.Put("MSRP s1 SEND\r\nFrom-Path: " + peerPath + "\r\nTo-Path: " + ours +
              "\r\nByte-Range: 1-2/2\r\n\r\nok\r\n-------s1$\r\n");
    EXPECT_EQ(0u, bound.Reply("s1").find("MSRP s1 200 OK"));
    EXPECT_EQ(2, WaitRealForEnd(r, 3000));

    // Both kinds of drop are in the daily log.
    std::string log;
    for (auto& e : std::filesystem::directory_iterator(TestLogDir()))
        if (e.path().string().find("MsrpLog.txt") != std::string::npos) log += Read(e.path());
    EXPECT_NE(std::string::npos, log.find("unbound connections at the limit (3)"));
    EXPECT_EQ(3u, CountOf(log, "dropped: no AUTH bound it within 5000 ms"));
    SetLimits(0, 0);
}

// A peer that sends faster than the session takes its chunks (here: before the receive even
// starts) is held back by TCP, not cut off: no byte is lost.
TEST_F(MsrpApiTest, ChunksBeyondOneBufferWaitForTheReceiver) {
    ASSERT_EQ(0, Init(1, "127.0.0.1", BasePort() + 2200, save_.c_str(), 2));
    const std::string peerPath = "msrp://127.0.0.1:9/fast;tcp";
    const size_t kChunks = 40, kChunk = 5120;
    std::string data = Read(Make("fast.bin", kChunks * kChunk));
    std::string ours;
    char savePath[1024];
    int r = OfferFromPeer(peerPath, "name:\"fast.bin\" size:" + std::to_string(data.size()), ours,
                          savePath, sizeof savePath);
    ASSERT_GT(r, 0);
    RawPeer peer(ListenPort());
    peer.Put(Auth("a", peerPath, ours));
    ASSERT_EQ(0u, peer.Reply("a").find("MSRP a 200 OK"));
    std::string all;
    for (size_t i = 0; i < kChunks; ++i) {
        std::string tid = "c" + std::to_string(i);
        all += "MSRP " + tid + " SEND\r\nFrom-Path: " + peerPath + "\r\nTo-Path: " + ours +
               "\r\nByte-Range: " + std::to_string(i * kChunk + 1) + "-" +
               std::to_string((i + 1) * kChunk) + "/" + std::to_string(data.size()) +
               "\r\n\r\n" + data.substr(i * kChunk, kChunk) + "\r\n-------" + tid +
               (i + 1 == kChunks ? "$" : "+") + "\r\n";
    }
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < all.size()) {
            ssize_t n = ::send(peer.Fd(), all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker fills the buffer
    EXPECT_GE(FileRecvStart(r, nullptr), 0);
    // The responses must be read, or the session's answers would fill our side in turn.
    for (size_t i = 0; i < kChunks; ++i) {
        std::string tid = "c" + std::to_string(i);
        ASSERT_EQ(0u, peer.Reply(tid).find("MSRP " + tid + " 200 OK")) << i;
    }
    writer.join();
    int done = 0;
    EXPECT_EQ(2, WaitState(r, 5000, &done));
    EXPECT_EQ(static_cast<int>(data.size()), done);
    EXPECT_EQ(0, FileEnd(r));
    EXPECT_EQ(data, Read(savePath));
}

// The listener takes peers on the local address only, and connections leave from it; port 0
// opens no listener: the SDP names the discard port and sessions connect to their peers, until a
// session must wait for its peer, which opens one on a free port.
TEST_F(MsrpApiTest, BoundToTheLocalAddressAndNoListenerOnPortZero) {
    const int port = BasePort() + 2400;
    ASSERT_EQ(0, Init(1, "127.0.0.5", port, save_.c_str(), 2));
    EXPECT_EQ(port, ListenPort());
    int out = -1;
    EXPECT_EQ(-5, TcpConnect("127.0.0.1", port, 0, nullptr, out));
    ASSERT_EQ(0, TcpConnect("127.0.0.5", port, 0, nullptr, out));
    CloseSocket(out);
    Close();

    ASSERT_EQ(0, Init(0, "127.0.0.1", 0, save_.c_str(), 2));
    EXPECT_EQ(9, ListenPort());
    char sdp[2048];
    const int s = FileSend(Make("z.txt", 10).c_str(), nullptr, 0, nullptr, 0, nullptr, sdp, sizeof sdp);
    ASSERT_GT(s, 0);
    EXPECT_NE(std::string::npos, std::string(sdp).find("m=message 9 "));
    EXPECT_NE(std::string::npos, std::string(sdp).find("msrp://127.0.0.1:9/"));
    // A receive that waits for its peer opens a listener on a free port and names it.
    char answer[2048], path[512], name[256], tid[64];
    int size = 0;
    const int r = FileRecv(1, sdp, 0, path, sizeof path, name, sizeof name, tid, sizeof tid, &size, answer,
                           sizeof answer);
    ASSERT_GT(r, 0);
    const int opened = ListenPort();
    EXPECT_NE(9, opened);
    EXPECT_NE(std::string::npos, std::string(answer).find("m=message " + std::to_string(opened) + " "));
    ASSERT_EQ(0, TcpConnect("127.0.0.1", opened, 0, nullptr, out));
    CloseSocket(out);
    FileEnd(r);
    FileEnd(s);
    Close();

    int lp = port + 1;
    const int listener = OpenListener(0, lp, 1, 50);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, TcpConnect("127.0.0.1", lp, ParseIpv4("127.0.0.5"), nullptr, out));
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &fl);
    ASSERT_GE(accepted, 0);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ("127.0.0.5", ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text));
    CloseSocket(accepted);
    CloseSocket(out);
    CloseSocket(listener);
}
