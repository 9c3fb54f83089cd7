#include "MsrpCtrl.h"

#include "Clock.h"
#include "MsrpConn.h"
#include "MsrpLog.h"
#include "MsrpSession.h"
#include "MsrpSocket.h"
#include "MsrpWorker.h"

#include <arpa/inet.h>
#include <climits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace msrp {

MsrpCtrl::MsrpCtrl(int passive, const std::string& localIp, int port, const std::string& saveDir,
                   int workers)
    : port_(port > 0 ? port : kActivePort),
      localAddress_(ParseIpv4(localIp)),
      workerCount_(workers < 2 ? 2 : workers),
      passive_(passive),
      wantListener_(port > 0),
      localIp_(localIp),
      saveDir_(saveDir) {
    if (!saveDir_.empty() && saveDir_.back() != '\\' && saveDir_.back() != '/') saveDir_ += '\\';
}

MsrpCtrl::~MsrpCtrl() {
    Stop();
    std::map<int, std::shared_ptr<MsrpSession>> left;
    {
        std::lock_guard<std::mutex> g(lock_);
        left.swap(sessions_);
    }
    left.clear();     // sessions first: they take their connections out of the workers
    workers_.clear();
}

void MsrpCtrl::Start() {
    running_ = true;
    WriteMsrpLog("WSAStartup(WINSOCK_VERSION=0x%x)", 0x202);
    WriteMsrpLog("WSAStartup OK.");
    // The listening socket is opened before Start returns, so the port that sessions announce
    // is the one actually listened on. It listens on the local address only (any address when
    // that is 0.0.0.0 or none).
    if (wantListener_) {
        std::lock_guard<std::mutex> g(listenLock_);
        StartListener();
    } else {
        WriteMsrpLog("msrpPort=0: no listener until a session waits for its peer");
    }
    for (int i = 0; i < workerCount_; ++i) {
        auto w = std::make_unique<MsrpWorker>(*this);
        w->Start();
        workers_.push_back(std::move(w));
    }
    WriteMsrpLog("msrp thread endNum=%d", workerCount_);
}

bool MsrpCtrl::StartListener() {
    int p = wantListener_ ? port_.load() : 0;
    WriteMsrpLog("InitTcp(port=%d, maxListen=%d)", p, 20);
    const int fd = OpenListener(localAddress_, p, 20);
    if (fd < 0) {
        WriteMsrpLog("InitTcp(msrpPort=%d) err", p);
        return false;
    }
    port_ = p;
    WriteMsrpLog("InitTcp(msrpPort=%d) OK, listen thread...", p);
    listening_ = true;
    if (!listener_.Start([this, fd] { Listen(fd); })) {
        CloseSocket(fd);
        listening_ = false;
    }
    return listening_;
}

bool MsrpCtrl::EnsureListener() {
    std::lock_guard<std::mutex> g(listenLock_);
    if (listening_ || wantListener_ || !running_) return listening_;
    return StartListener();
}

void MsrpCtrl::Listen(int fd) {
    while (running_) {
        int r = WaitReadable(fd, 8);
        if (r < 0) plat::SleepMs(8);
        if (r <= 0) continue;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int cfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (cfd < 0) {
            WriteMsrpLog("accept(): INVALID_SOCKET.");
            plat::SleepMs(8);
            continue;
        }
        std::string ip;
        int port = 0;
        char buf[INET_ADDRSTRLEN];
        if (sa.sin_family == AF_INET && ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf)) {
            ip = buf;
            port = ntohs(sa.sin_port);
        } else if (!PeerAddress(cfd, ip, port)) {
            WriteMsrpLog("Get peer IP failed!");
        }
        WriteMsrpLog("remoteAdd: '%s:%d'", ip.c_str(), port);
        WriteMsrpLog("accept(): OK, subSkt=0x%x. ipaddr=%s, port=%d", cfd, ip.c_str(), port);
        WriteMsrpLog("remote connect, from '%s:%d'.", ip.c_str(), port);
        int held = unbound_;
        if (held >= maxUnbound_) {
            // Each connection holds a receive buffer: a flood must not grow without bound.
            WriteMsrpLog("unbound connections at the limit (%d): '%s:%d' closed", held, ip.c_str(),
                         port);
            CloseSocket(cfd);
            continue;
        }
        int one = 1;
        ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto conn = std::make_shared<MsrpConn>(cfd);
        conn->counted = true;
        conn->acceptedAtMs = plat::NowMs();
        conn->peer = ip + ":" + std::to_string(port);
        ++unbound_;
        HandOff(conn);
    }
    CloseSocket(fd);
    WriteMsrpLog("ProcListen end.");
}

void MsrpCtrl::Stop() {
    if (stopped_.exchange(true)) return;
    running_ = false;
    plat::SleepMs(200);
    std::vector<std::shared_ptr<MsrpSession>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [h, s] : sessions_) all.push_back(s);
    }
    for (auto& s : all) s->running = false;
    for (auto& s : all) s->Finish();
    for (auto& w : workers_) w->Stop();
    std::lock_guard<std::mutex> g(listenLock_);  // a listener being opened now is joined too
    listener_.Join();
}

void MsrpCtrl::HandOff(const std::shared_ptr<MsrpConn>& conn) {
    MsrpWorker* chosen = nullptr;
    {
        std::lock_guard<std::mutex> g(lock_);
        int best = INT_MAX;
        for (auto& w : workers_) {
            int n = w->ConnectionCount();
            if (n == 0) {
                chosen = w.get();
                break;
            }
            if (n < best) {
                best = n;
                chosen = w.get();
            }
        }
    }
    if (chosen) chosen->Add(conn);
}

void MsrpCtrl::SetUnboundLimits(int maxUnbound, int timeoutMs) {
    maxUnbound_ = maxUnbound > 0 ? maxUnbound : kDefaultMaxUnbound;
    unboundTimeoutMs_ = timeoutMs > 0 ? timeoutMs : kDefaultUnboundTimeoutMs;
}

int MsrpCtrl::AddSession(const std::shared_ptr<MsrpSession>& s) {
    std::lock_guard<std::mutex> g(lock_);
    int h = nextHandle_;
    while (h <= 0 || sessions_.count(h)) h = (h <= 0 || h == INT_MAX) ? 1 : h + 1;
    nextHandle_ = (h == INT_MAX) ? 1 : h + 1;
    s->handle = h;
    sessions_[h] = s;
    return h;
}

std::shared_ptr<MsrpSession> MsrpCtrl::FindByHandle(int handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessions_.find(handle);
    return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<MsrpSession> MsrpCtrl::TakeSession(int handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) return nullptr;
    auto s = it->second;
    sessions_.erase(it);
    return s;
}

std::shared_ptr<MsrpSession> MsrpCtrl::FindByPath(const std::string& localPath) {
    WriteMsrpLog("toPath,s='%s'", localPath.c_str());
    std::shared_ptr<MsrpSession> found;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [h, s] : sessions_) {
            if (s->localPath == localPath) {
                found = s;
                break;
            }
        }
    }
    WriteMsrpLog("found=0x%x", found ? found->handle : 0);
    return found;
}

std::shared_ptr<MsrpSession> MsrpCtrl::FindSendByTransferId(const std::string& tid) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [h, s] : sessions_) {
        if (s->kind == kKindSend && s->transferId == tid) return s;
    }
    return nullptr;
}

int MsrpCtrl::NextSessionNumber() {
    int o = ++sessionCounter_;
    if (o > 99998) sessionCounter_ = 0;
    return o;
}

int MsrpCtrl::NextMessageNumber() {
    int n = ++messageCounter_;
    if (n > 99998) messageCounter_ = 0;
    return n;
}

}  // namespace msrp
