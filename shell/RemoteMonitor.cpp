/*
 * Serves the line grid to remote monitors over TCP: a client sends a fixed-size request and gets
 * back cells that changed since they were last sent to it, plus the status text. One thread
 * accepts connections and refuses or replaces clients, the other polls them, expires the silent
 * ones and answers. Each client has its own dirty flags, which MarkCell sets and SendSnapshot
 * clears under the server's lock_. DropClient and ShowCount take lock_ themselves, so their
 * callers must have released it.
 */
#include "RemoteMonitor.h"

#include "Clock.h"
#include "ProgramLog.h"
#include "SocketLayer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// Only the number of bytes counts; ReadRequest does not look at what they hold.
constexpr int kRequestSize = 5;
constexpr size_t kCellTextMax = 40;
// The largest record that can pass the limit plus the end record with a full status text.
constexpr size_t kAnswerCap = TagRemoteCtrl::kAnswerLimit + 6 + kCellTextMax + 1 + 5 + TagRemoteCtrl::kStatusMax;

// Low byte first, whatever the host's own order: 300 goes out as 0x2C 0x01, and -1 as 0xFF 0xFF.
void Put16(std::string& b, int v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The local port a listening socket took.
int BoundPort(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// The dotted local address a connected socket reached.
std::string LocalIp(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    return buf;
}

}  // namespace

TagRemoteConn::TagRemoteConn(int s, std::string peer, const TagMonitor& mon)
    : sock(s), ip(std::move(peer)), since(plat::NowMs()), cells_(static_cast<size_t>(mon.Lines()) * TagMonitor::kCells), lines_(mon.Lines()) {
    // Every cell starts dirty, so a new client is sent the whole grid. AddClient builds the client
    // under lock_, so no MarkCell can fall between this reading of the colours and the client's
    // entry in the map.
    for (int i = 0; i < lines_; ++i) {
        for (int c = 0; c < TagMonitor::kCells; ++c) {
            int fg, bg;
            mon.CellColors(i, c, fg, bg);
            cells_[size_t(i) * TagMonitor::kCells + c] = {true, uint8_t(fg), uint8_t(bg)};
        }
    }
    // A client that stops reading holds the serving thread for one bounded send only.
    timeval tv{2, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TagRemoteConn::~TagRemoteConn() { CloseSocket(sock); }

// Gathers a request over as many calls as it takes, without blocking; true means an answer is due.
// If 3 bytes arrive first, got_ is 3 and the next call asks for at most 2, so it never reads past
// the request.
bool TagRemoteConn::ReadRequest() {
    if (!alive) return false;
    int r = IsRemoteAns(sock);
    if (r < 0) alive = false;
    if (r <= 0) return false;
    char buf[kRequestSize];
    ssize_t n;
    do {
        n = recv(sock, buf, size_t(kRequestSize - got_), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Zero bytes means the peer closed its side. The client is only marked here; a later ServeLoop
    // pass drops it.
    if (n <= 0) {
        alive = false;
        return false;
    }
    got_ += int(n);
    if (got_ < kRequestSize) return false;
    got_ = 0;
    // A monitor waits for its answer before it asks again: more bytes are another protocol.
    char more;
    do {
        n = recv(sock, &more, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        LogMsgF("Monitor bad request from %s", ip.c_str());
        alive = false;
        return false;
    }
    lastRequest = plat::NowMs();
    return true;
}

// The answer is a 4-byte length, a 2-byte line count, one record per dirty cell (line, cell, two
// colours, text ending in NUL) and an end record with line -1, cell 255 and the status text. Cells
// not reached once kAnswerLimit is passed stay dirty for a later request.
int TagRemoteConn::SendSnapshot(TagRemoteCtrl& server) {
    std::string out;
    out.reserve(kAnswerCap);
    out.append(6, '\0');
    {
        // Server lock, then (inside Text) the monitor's: the monitor never calls the server
        // while holding its own lock.
        std::lock_guard<std::mutex> g(server.lock_);
        for (int i = 0; i < lines_ && out.size() <= TagRemoteCtrl::kAnswerLimit; ++i) {
            for (int c = 0; c < TagMonitor::kCells && out.size() <= TagRemoteCtrl::kAnswerLimit; ++c) {
                Entry& e = cells_[size_t(i) * TagMonitor::kCells + c];
                if (!e.dirty) continue;
                // Cleared before the send, so a change that comes while the answer is on its way
                // marks the cell again and is not lost.
                e.dirty = false;
                std::string text = server.mon_.Text(i, c);
                if (text.size() > kCellTextMax) text.resize(kCellTextMax);
                Put16(out, i);
                out.push_back(char(c));
                out.push_back(char(e.fg));
                out.push_back(char(e.bg));
                // Copies only up to the first NUL, because one inside the text would end the
                // record early for the reader.
                out.append(text.c_str(), std::char_traits<char>::length(text.c_str()));
                out.push_back('\0');
            }
        }
        Put16(out, -1);
        out.push_back(char(255));
        out.push_back('\0');
        out.push_back('\0');
        out.append(server.status_.c_str(), std::char_traits<char>::length(server.status_.c_str()));
        out.push_back('\0');
    }
    // The length leaves out its own 4 bytes: one cell reading "Idle" and an empty status make 6 +
    // 10 + 6 = 22 bytes, so 18 is written.
    const uint32_t len = uint32_t(out.size() - 4);
    for (int k = 0; k < 4; ++k) out[k] = char((len >> (8 * k)) & 0xFF);
    out[4] = char(lines_ & 0xFF);
    out[5] = char((lines_ >> 8) & 0xFF);
    // Sent with lock_ released, so a slow client does not hold up MarkCell. After a partial send
    // the reader is out of step and the dirty flags are already cleared, so the connection is
    // given up.
    if (TcpSend(sock, out.data(), int(out.size())) < int(out.size())) {
        alive = false;
        return -2;
    }
    return 0;
}

TagRemoteCtrl::TagRemoteCtrl(TagMonitor& mon, int port, int maxConn, const std::string& bindIp,
                             std::function<void(int)> showCount, const std::string& allow)
    : mon_(mon), port_(port), maxConn_(maxConn), showCount_(std::move(showCount)), bindIp_(bindIp) {
    TcpStartup();
    if (maxConn_ <= 0) return;
    std::string bad;
    auto list = AddrAllow::Parse(allow, &bad);
    // A list that cannot be parsed keeps the server off instead of counting as empty, because an
    // empty list makes Allowed fall back to its own address rule.
    if (!list) {
        LogMsgAlwaysF("MonitorServer off: MONITOR_ALLOW entry \"%s\" is no address or network", bad.c_str());
        return;
    }
    allow_ = std::move(*list);
    int sock = -1;
    if (InitTcp(port, sock, 10, bindIp.c_str()) != 0) return;
    listenSock_ = sock;
    // With port 0 the system picks a free port, so the real one is read back. listenSock_ and
    // allow_ must be set before the threads start, which read them without the lock.
    port_ = BoundPort(sock);
    LogMsgF("hTcpSocket=%d...", sock);
    listenThread_.Start([this] { ListenLoop(); });
    serveThread_.Start([this] { ServeLoop(); });
    LogMsgF("MonitorServer Running. %s:%d", bindIp.empty() ? "0.0.0.0" : bindIp.c_str(), port_);
    ShowCount();
}

TagRemoteCtrl::~TagRemoteCtrl() {
    stop_ = true;
    // Both threads end before the listening socket closes and the clients go, so neither loop can
    // touch a closed descriptor.
    listenThread_.Join();
    serveThread_.Join();
    if (listenSock_ >= 0) CloseSocket(listenSock_);
    std::lock_guard<std::mutex> g(lock_);
    clients_.clear();
    LogMsg("~TagRemoteCtrl.");
}

void TagRemoteCtrl::SetTimeouts(const Timeouts& t) {
    std::lock_guard<std::mutex> g(lock_);
    timeouts_ = t;
}

void TagRemoteCtrl::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    // Leaves room for the closing NUL within the kStatusMax bytes that kAnswerCap reserves.
    status_ = text.substr(0, kStatusMax - 1);
}

std::string TagRemoteCtrl::StatusText() const {
    std::lock_guard<std::mutex> g(lock_);
    return status_;
}

// Stores the colours but no text: SendSnapshot fetches that when it answers, so several changes
// between two requests cost one record with the latest state.
void TagRemoteCtrl::MarkCell(int line, int cell, int fg, int bg) {
    if (line < 0 || cell < 0 || cell >= TagMonitor::kCells) return;
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [s, c] : clients_) {
        if (line >= c->lines_) continue;
        c->cells_[size_t(line) * TagMonitor::kCells + cell] = {true, uint8_t(fg), uint8_t(bg)};
    }
}

int TagRemoteCtrl::ClientCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return int(clients_.size());
}

// The callback runs without lock_, on whichever thread changed the count: the constructing,
// listening or serving one.
void TagRemoteCtrl::ShowCount() {
    if (showCount_) showCount_(ClientCount());
}

// Without an allow-list a peer must come from the address it connects to, which means from this
// same machine. A peer whose address is unknown is refused.
bool TagRemoteCtrl::Allowed(const std::string& peerIp, const std::string& localIp) const {
    if (!allow_.Empty()) return allow_.Allows(peerIp);
    const bool wildcard = bindIp_.empty() || bindIp_ == "0.0.0.0";
    return !peerIp.empty() && peerIp == (wildcard ? localIp : bindIp_);
}

// Returns 0 when the client has taken over the socket; on -1 the caller still owns it and must
// close it.
int TagRemoteCtrl::AddClient(int sock) {
    const std::string ip = GetPeerIp(sock);
    LogMsgF("Monitor peer: %s", ip.c_str());
    std::vector<int> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (clients_.count(sock)) return -1;
        const int64_t now = plat::NowMs();
        bool sameMonitor = false;
        for (auto& [s, c] : clients_) {
            if (c->ip != ip) continue;
            // An earlier connection from this address that never asked is replaced now; a
            // monitor only once the new connection asks.
            if (c->lastRequest == 0) gone.push_back(s);
            else sameMonitor = true;
        }
        // Connections about to be replaced do not count: with a limit of 2, two clients and one of
        // them in gone, 2 - 1 = 1 leaves a place. A second connection from a monitor's address may
        // pass the limit until its first request removes the older one.
        if (int(clients_.size() - gone.size()) >= maxConn_ && !sameMonitor) {
            // Full: the connection idle the longest gives way, a monitor that asks never does.
            int oldest = -1;
            int64_t oldestAt = 0;
            for (auto& [s, c] : clients_) {
                // Those of the same address are already in gone at this point.
                if (c->ip == ip) continue;
                const int64_t last = c->lastRequest;
                // If evictAfterMs were 10000, a monitor that asked 3 seconds ago would stay, while
                // a connection that never asked can be chosen at any age, judged by its connect
                // time.
                if (last != 0 && now - last < timeouts_.evictAfterMs) continue;
                const int64_t at = last != 0 ? last : c->since;
                if (oldest < 0 || at < oldestAt) {
                    oldest = s;
                    oldestAt = at;
                }
            }
            if (oldest < 0) return -1;
            LogMsgF("Monitor limit full: %s gives way", clients_[oldest]->ip.c_str());
            gone.push_back(oldest);
        }
        clients_[sock] = std::make_shared<TagRemoteConn>(sock, ip, mon_);
    }
    for (int s : gone) DropClient(s);
    ShowCount();
    LogMsgF("Monitor Conneted: %s, hd=%d", ip.c_str(), sock);
    return 0;
}

// Whichever thread erases the entry finishes the drop; a second call for the same socket finds
// nothing and returns. Moving the pointer out first lets the socket close outside the lock.
void TagRemoteCtrl::DropClient(int sock) {
    std::shared_ptr<TagRemoteConn> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = clients_.find(sock);
        if (it == clients_.end()) return;
        gone = std::move(it->second);
        clients_.erase(it);
    }
    // A serving pass may still hold the client; its socket closes with the last holder.
    gone->alive = false;
    LogMsgF("Monitor Disconneted: %s", gone->ip.c_str());
    ShowCount();
}

void TagRemoteCtrl::DropClientByIp(const std::string& ip, int keepSock) {
    std::vector<int> socks;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [s, c] : clients_)
            if (c->ip == ip && s != keepSock) socks.push_back(s);
    }
    for (int s : socks) DropClient(s);
}

void TagRemoteCtrl::ListenLoop() {
    LogMsgF("TagRemoteCtrl::ListenTcpThread(hd=%d)...", listenSock_);
    while (!stop_) {
        if (WaitSocket(listenSock_, POLLIN, 120, [this] { return stop_.load(); }) <= 0) continue;
        char ip[64];
        int sock = AcceptConnection(listenSock_, ip);
        if (sock > 2 && !Allowed(ip, LocalIp(sock))) {
            // Outside the allow-list: closed before it is a client, so it takes no place.
            LogMsgAlwaysF("Monitor refused %s: not an allowed address", ip);
            CloseSocket(sock);
            continue;
        }
        LogMsgF("ListenConnect(hd=%d, ip=%s)...", sock, ip);
        // A refused client never took ownership, so the socket is closed here.
        if (sock > 2 && AddClient(sock) != 0) CloseSocket(sock);
    }
    LogMsg("TagRemoteCtrl::ListenTcpThread() End.");
}

// A lastRequest of 0 means the client never asked, so its wait is measured from the connect time
// against a separate limit.
const char* TagRemoteCtrl::Expired(const TagRemoteConn& c, int64_t now) const {
    const int64_t last = c.lastRequest;
    if (last == 0 && now - c.since > timeouts_.firstRequestMs) return "no request";
    if (last != 0 && now - last > timeouts_.idleMs) return "idle";
    return nullptr;
}

void TagRemoteCtrl::ServeLoop() {
    LogMsg("RemoteCtrlThread()...");
    while (!stop_) {
        std::vector<std::shared_ptr<TagRemoteConn>> pass;
        std::vector<std::pair<std::shared_ptr<TagRemoteConn>, const char*>> expired;
        {
            // Copying the pointers lets the pass read and send without lock_. They also keep each
            // socket open, so its number cannot pass to a new connection while DropClient is
            // called with it.
            std::lock_guard<std::mutex> g(lock_);
            const int64_t now = plat::NowMs();
            for (auto& [s, c] : clients_) {
                if (const char* why = c->alive ? Expired(*c, now) : nullptr) expired.emplace_back(c, why);
                else pass.push_back(c);
            }
        }
        for (auto& [c, why] : expired) {
            LogMsgF("Monitor connection of %s closed: %s", c->ip.c_str(), why);
            DropClient(c->sock);
        }
        for (auto& c : pass) {
            if (stop_) break;
            if (!c->alive) {
                DropClient(c->sock);
                continue;
            }
            // Read before ReadRequest, which sets lastRequest.
            const bool first = c->lastRequest == 0;
            if (!c->ReadRequest()) continue;
            // The first request makes this the monitor of its address.
            if (first) DropClientByIp(c->ip, c->sock);
            c->SendSnapshot(*this);
        }
        // Released before the pause, so that a connection the listening thread drops meanwhile
        // closes at once.
        pass.clear();
        // The pause of about 80 ms is cut into 20 ms steps so that a stop is noticed soon.
        for (int t = 0; t < 4 && !stop_; ++t) plat::SleepMs(20);
    }
    LogMsg("RemoteCtrlThread() End.");
}
