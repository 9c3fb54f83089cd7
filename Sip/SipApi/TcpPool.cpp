/*
 * Runs SIP over TCP: one thread polls the listener, a wake-up descriptor and the connections, cuts
 * received bytes into messages and hands them to the owner. Send queues bytes on a connection
 * under lock_, tries to write them at once and wakes the thread for the rest. The map's keys start
 * with "0:" for accepted connections and "1:" for those opened here. A connection that fails in
 * Send is marked dead and left for the thread to remove, unless a later Send to the same "1:" key
 * replaces it first.
 */
#include "TcpPool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <unordered_map>
#include <vector>

#include "Clock.h"
#include "SipLogLine.h"
#include "SocketLayer.h"
#include "TcpFramer.h"

namespace {

// Socket handles of the layer are never 0, 1 or 2.
int AboveStdio(int fd) {
    // A failed call's -1 passes through unchanged. Keeping 0 out of use lets it stand for "no
    // socket" in the connection's fields and in listen_.
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Failure is reported as 0, and users of listen_ test for greater than 0.
int OpenListener(const std::string& ip, int port) {
    const int fd = AboveStdio(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) return 0;
    int on = 1;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // An empty or unreadable address falls back to listening on all interfaces.
    if (ip.empty() || ip == "0.0.0.0" || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, TagTcpPool::kBacklog) != 0) {
        close(fd);
        return 0;
    }
    return fd;
}

// Accepts taken from one readiness of the listener.
constexpr int kAcceptBurst = 64;
// The idle check asks the driver which connections are in use at most this often.
constexpr uint32_t kInUseAskMs = 1000;

// True when sock is so high that fewer than a quarter of the process's descriptors (at least
// 32) would stay free: descriptors are handed out lowest first, so every lower one is taken.
bool DescriptorsLow(int sock) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return false;
    // With a limit of 1024 the reserve is 256, so sockets from 768 up count as too high; with a
    // limit of 64 the minimum of 32 applies and the bound is 32.
    const rlim_t reserve = rl.rlim_cur / 4 > 32 ? rl.rlim_cur / 4 : 32;
    return rlim_t(sock) + reserve >= rl.rlim_cur;
}

// More than limit ms passed from then to now (a tick taken on another thread may be a little
// later than now).
bool Past(uint32_t now, uint32_t then, uint32_t limit) { return int32_t(now - then) > int32_t(limit); }

// These errors mean that the system ran out of resources, not that one connection failed; Accept
// answers them with a pause.
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

std::string Hex(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", unsigned(v));
    return b;
}

}  // namespace

// The wake descriptor and the listener are made before the thread starts, because Run uses them
// without a lock. A failed listener is only logged: outgoing connections still work.
TagTcpPool::TagTcpPool(ISipTransportOwner& owner, TcpPoolLimits limits)
    : owner_(owner), limits_(limits) {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    listen_ = OpenListener(owner_.LocalIp(), owner_.TcpPort());
    if (listen_ <= 0)
        SipLogLine("TagTcpPool::TcpListenThread", "InitTcp() Error! port " + std::to_string(owner_.TcpPort()));
    else
        SipLogLine("TagTcpPool::TcpListenThread", "listening on " + std::to_string(owner_.TcpPort()));
    thread_.Start([this] { Run(); });
}

// stop_ is set before the wake, so the thread sees it as soon as it leaves poll. Sockets are
// closed after the join, when Run can no longer be using them.
TagTcpPool::~TagTcpPool() {
    stop_ = true;
    Wake();
    thread_.Join();
    for (auto& kv : conns_) {
        CloseSocket(kv.second->sock);
        CloseSocket(kv.second->pending);
    }
    conns_.clear();
    if (listen_ > 0) close(listen_);
    if (wake_ >= 0) close(wake_);
}

// The eventfd stays readable until Run reads it, so several wakes merge into one. The result can
// be ignored: a write refused because the counter is full finds the descriptor readable already.
void TagTcpPool::Wake() {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

size_t TagTcpPool::ConnectionCount() {
    std::lock_guard<std::mutex> g(lock_);
    return conns_.size();
}

// Returns the message length once the bytes are queued or written, which does not say that the
// peer received them, and -1 on failure. An empty source in msg is filled in with the key of the
// chosen connection.
int TagTcpPool::Send(TagRawMsg& msg) {
    if (msg.Empty()) return -1;
    std::lock_guard<std::mutex> g(lock_);
    if (msg.addr.source.empty()) {
        // A peer that connected to us from this address is reached over its own connection.
        const std::string tail = msg.addr.ip + ":" + std::to_string(msg.addr.port);
        auto accepted = conns_.find("0:" + tail);
        msg.addr.source = (accepted != conns_.end() && !accepted->second->dead ? "0:" : "1:") + tail;
    }
    const std::string key = msg.addr.source;
    auto it = conns_.find(key);
    if (it == conns_.end() || it->second->dead) {
        // An accepted connection that is gone cannot be opened again from here.
        if (key.compare(0, 2, "1:") != 0) return -1;
        const TagNetAddr a = TagNetAddr::FromParts(key);
        auto c = std::make_unique<Conn>();
        c->key = key;
        c->started = plat::GetTickCount();
        int handle = 0, inProgress = 0;
        const int r = TcpConnectStep(handle, a.ip.c_str(), int(a.port), c->pending, inProgress);
        if (r < 0) {
            SipLogLine("TagTcpPool::Send", "connect to '" + key + "' failed: " + std::to_string(r));
            return -1;
        }
        // A result of 1 is taken as connected at once. Otherwise the socket waits in pending until
        // Run finds it writable.
        if (r == 1) c->sock = handle;
        // Only "1:" keys get this far, so the replaced entry was not an accepted one and the
        // accept counters need no change.
        if (it != conns_.end()) {
            CloseSocket(it->second->sock);
            CloseSocket(it->second->pending);
            it->second = std::move(c);
        } else {
            it = conns_.emplace(key, std::move(c)).first;
        }
    }
    Conn& c = *it->second;
    c.lastActive = plat::GetTickCount();
    if (c.out.size() + size_t(msg.Length()) > kOutMax) {
        c.dead = true;   // the peer stopped reading: the pool thread closes the connection
        Wake();
        return -1;
    }
    c.out.append(msg.Data(), size_t(msg.Length()));
    // While the connect is still under way the bytes stay in out, and Run sends them when it
    // completes.
    if (c.sock && !FlushConn(c)) c.dead = true;
    // The thread may be sleeping in poll with a list that lacks this socket or its POLLOUT; the
    // wake makes it build a new one.
    if (c.dead || !c.out.empty() || !c.sock) Wake();
    return c.dead ? -1 : msg.Length();
}

// True means that the connection is still usable, not that everything was sent: when the socket
// buffer is full the rest stays in out for a later POLLOUT. The caller holds lock_.
bool TagTcpPool::FlushConn(Conn& c) {
    while (!c.out.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(c.sock, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;
    }
    return true;
}

// Reads at most one piece per call; what remains keeps the socket readable for the next poll
// round. False tells Run to drop the connection.
bool TagTcpPool::ReadConn(Conn& c) {
    char buf[kReadPiece];
    const ssize_t n = ::recv(c.sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    const uint32_t now = plat::GetTickCount();
    c.in.append(buf, size_t(n));
    const TagNetAddr from = TagNetAddr::FromParts(c.key);
    for (;;) {
        std::string msg;
        bool pong = false;
        const size_t held = c.in.size();
        const int r = tcpframe::CutFrame(c.in, msg, pong);
        if (pong) c.out += "\r\n";
        // Only bytes that CutFrame consumed count as activity, so a message arriving in trickles
        // does not put off the idle limit.
        if (c.in.size() < held) c.lastActive = now;   // a message or a keep-alive
        if (r == tcpframe::kBad) {
            SipLogLine("TagTcpPool::ReadAll", "bad frame length from '" + c.key + "', closed");
            RefuseTooLarge(c);
            return false;
        }
        if (r == tcpframe::kNeedMore) break;
        c.delivered = true;
        SipLogLine(("TCP <- " + c.key + " : len=" + std::to_string(r)).c_str(), msg);
        // lock_ is held here, so PushRawMsg must not call Send or ConnectionCount on the same
        // thread: they lock the same non-recursive mutex.
        owner_.PushRawMsg(TagRawMsg(from, msg.data(), r));
    }
    // partialSince holds the time when unfinished bytes were first left over, and later pieces do
    // not move it while the buffer stays non-empty. 0 stands for nothing left over, so a tick of 0
    // is stored as 1.
    if (c.in.empty())
        c.partialSince = 0;
    else if (c.partialSince == 0)
        c.partialSince = now ? now : 1;
    // Sends the keep-alive answers queued in the loop.
    return c.out.empty() || FlushConn(c);
}

void TagTcpPool::RefuseTooLarge(Conn& c) {
    TagStackInfo st;
    st.localIp = owner_.LocalIp();
    st.udpPort = owner_.UdpPort();
    st.tcpPort = owner_.TcpPort();
    const std::string answer = tcpframe::TooLargeAnswer(c.in, st);
    if (answer.empty()) return;
    c.out += answer;
    FlushConn(c);
    // What the peer still sends is read away (bounded), so that closing does not reset the
    // connection before the answer is read.
    char buf[kReadPiece];
    // MSG_DONTWAIT ends the loop as soon as nothing is queued, so a slow peer cannot hold up the
    // thread while lock_ is held.
    for (size_t drained = 0; drained < kOutMax;) {
        const ssize_t n = ::recv(c.sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += size_t(n);
    }
}

void TagTcpPool::Accept() {
    for (int i = 0; i < kAcceptBurst; ++i) {
        // Run's poll vouches for the first connection only. Before each further one a poll without
        // waiting checks that another is queued.
        if (i > 0) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
        }
        char ip[64] = {};
        int port = 0;
        const int sock = AcceptConnection(listen_, ip, &port);
        if (sock < 0) {
            if (OutOfDescriptors(errno)) {
                // The waiting connection keeps the listener readable, so without a pause Run would
                // come back here at once, over and over.
                acceptPaused_ = true;
                pauseStart_ = plat::GetTickCount();
                SipLogLine("TagTcpPool::Accept", "no descriptor free: new connections wait " +
                                                     std::to_string(limits_.acceptPauseMs) + " ms");
            }
            return;
        }
        const std::string key = "0:" + std::string(ip) + ":" + std::to_string(port);
        std::lock_guard<std::mutex> g(lock_);
        if (const char* why = Refusal(sock, ip)) {
            CloseSocket(sock);
            SipLogLine("TagTcpPool::Accept", "refused a connection from " + std::string(ip) + ": " + why);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->key = key;
        c->sock = sock;
        c->accepted = true;
        c->ip = ip;
        c->started = c->lastActive = plat::GetTickCount();
        auto it = conns_.find(key);
        if (it != conns_.end()) {
            SipLogLine("TagTcpPool::AddAccepted", "ADD: Found('" + key + "')");
            // The old entry has to go first: emplace would keep it and discard the new one. Drop
            // also takes back its counts before the new connection is counted.
            Drop(it, "replaced");
        }
        conns_.emplace(key, std::move(c));
        ++acceptedCount_;
        ++perSource_[ip];
        SipLogLine("TagTcpPool::AddAccepted", "ADD('" + key + "')");
    }
}

// Returns the reason for the log, or null when the connection may stay. The counts do not yet
// include the new one, so a limit of 100 admits exactly 100. The caller holds lock_.
const char* TagTcpPool::Refusal(int sock, const std::string& ip) const {
    if (acceptedCount_ >= limits_.maxAccepted) return "connection limit reached";
    auto n = perSource_.find(ip);
    if (n != perSource_.end() && n->second >= limits_.maxPerSource) return "too many from that address";
    if (DescriptorsLow(sock)) return "descriptors kept for media";
    return nullptr;
}

const char* TagTcpPool::Expired(const Conn& c, uint32_t now) const {
    // Connections opened from here are not closed for silence; Run limits only the time their
    // connect may take.
    if (!c.accepted) return nullptr;
    // Keep-alives do not set delivered, so a peer that sends nothing else is still closed after
    // messageMs.
    if (!c.delivered && Past(now, c.started, limits_.messageMs)) return "no message in time";
    if (c.partialSince && Past(now, c.partialSince, limits_.messageMs))
        return "message not completed in time";
    return nullptr;
}

// Works in two locked steps with the owner's answer between them. ConnectionsInUse runs without
// lock_, so the owner may take its own locks or call Send there without a deadlock. Connections
// can change or vanish meanwhile, which is why keys are collected instead of iterators and each
// one is tested again.
void TagTcpPool::CloseIdle(uint32_t now) {
    std::vector<std::string> idle;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& kv : conns_) {
            const Conn& c = *kv.second;
            if (c.accepted && c.delivered && c.in.empty() && Past(now, c.lastActive, limits_.idleMs))
                idle.push_back(kv.first);
        }
    }
    if (idle.empty() || !Past(now, lastInUseAsk_, kInUseAskMs)) return;
    lastInUseAsk_ = now;
    std::set<std::string> inUse;
    owner_.ConnectionsInUse(inUse);
    std::lock_guard<std::mutex> g(lock_);
    for (const std::string& key : idle) {
        auto it = conns_.find(key);
        if (it == conns_.end()) continue;
        Conn& c = *it->second;
        if (!Past(now, c.lastActive, limits_.idleMs) || !c.in.empty()) continue;   // woke meanwhile
        if (inUse.count(key))
            c.lastActive = now;   // asked again after another idle period
        else
            Drop(it, "idle");
    }
}

// Takes back the accept counts, closes both sockets and erases the entry, so the iterator is
// invalid afterwards. The caller holds lock_.
void TagTcpPool::Drop(ConnIt it, const char* why) {
    Conn& c = *it->second;
    if (c.accepted) {
        --acceptedCount_;
        auto n = perSource_.find(c.ip);
        // An address without connections loses its entry; otherwise the map would grow with each
        // new address seen.
        if (n != perSource_.end() && --n->second == 0) perSource_.erase(n);
    }
    SipLogLine("TagTcpPool", "TCP disconn hd=" + Hex(c.sock ? c.sock : c.pending) + ", '" + c.key +
                                 "' (" + why + ")");
    CloseSocket(c.sock);
    CloseSocket(c.pending);
    // c refers into the erased entry, so this comes last.
    conns_.erase(it);
}

// Each round builds the poll list, waits, accepts, closes idle connections and then serves the
// rest. lock_ is free during poll, so Send can add or replace connections meanwhile; the serving
// loop therefore walks the map afresh and looks results up by descriptor, not by position in the
// list.
void TagTcpPool::Run() {
    std::vector<pollfd> fds;
    std::unordered_map<int, short> ready;
    while (!stop_.load() && owner_.IsRunning()) {
        fds.clear();
        fds.push_back({wake_, POLLIN, 0});
        // The unsigned difference stays right when the tick counter wraps.
        if (acceptPaused_ && plat::GetTickCount() - pauseStart_ >= limits_.acceptPauseMs)
            acceptPaused_ = false;
        const bool listening = listen_ > 0 && !acceptPaused_;
        if (listening) fds.push_back({listen_, POLLIN, 0});
        bool none;
        {
            std::lock_guard<std::mutex> g(lock_);
            none = conns_.empty();
            for (auto& kv : conns_) {
                const Conn& c = *kv.second;
                // POLLOUT is requested only while bytes are waiting. An idle socket is normally
                // writable, and asking for it then would make poll return at once in each round.
                if (c.sock)
                    fds.push_back({c.sock, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
                else if (c.pending)
                    fds.push_back({c.pending, POLLOUT, 0});
            }
        }
        // Connections need their time limits looked at often; with none (and no paused accept)
        // only a new connection or a stop can change anything, and both come through a
        // descriptor polled here.
        const int waitMs = none && !acceptPaused_ ? 1000 : 50;
        // An interrupted wait is no failure. After other errors the short sleep keeps a lasting
        // one from turning into a busy loop.
        if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) plat::SleepMs(10);
        uint64_t drained;
        // The first read resets the counter and the next fails because the descriptor does not
        // block, which ends the loop. Left unread, it would make each later poll return
        // immediately.
        while (read(wake_, &drained, sizeof drained) > 0) {
        }
        ready.clear();
        for (const pollfd& p : fds)
            if (p.revents) ready[p.fd] = p.revents;
        if (listening && ready.count(listen_)) Accept();
        const uint32_t now = plat::GetTickCount();
        CloseIdle(now);
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            Conn& c = *it->second;
            const char* why = c.dead ? "output full" : nullptr;
            if (!why && !c.sock) {
                const int w = c.pending ? IsRemoteWritable(c.pending) : -1;
                if (w > 0) {
                    // The descriptor moves from pending to sock; clearing pending keeps Drop from
                    // closing it twice.
                    c.sock = c.pending;
                    c.pending = 0;
                    SipLogLine("TagTcpPool", "connected '" + c.key + "'");
                    // Sends what Send queued while the connect was under way.
                    if (!FlushConn(c)) why = "write failed";
                } else if (w < 0) {
                    why = "connect failed";
                } else if (Past(now, c.started, kConnectLimitMs)) {
                    why = "connect timed out";
                }
            } else if (!why) {
                auto r = ready.find(c.sock);
                const short ev = r == ready.end() ? 0 : r->second;
                // Hang-up and error events go through ReadConn too: recv first yields bytes that
                // are still queued and then reports the end or the error.
                if ((ev & (POLLIN | POLLHUP | POLLERR)) && !ReadConn(c)) why = "closed";
                else if ((ev & POLLOUT) && !FlushConn(c)) why = "write failed";
                else why = Expired(c, now);
            }
            if (why) {
                // Drop erases the entry, so its successor is fetched beforehand.
                auto next = std::next(it);
                Drop(it, why);
                it = next;
            } else {
                ++it;
            }
        }
    }
}
