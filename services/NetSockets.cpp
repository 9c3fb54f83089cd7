/*
 * Keeps flow sockets in one locked, process-wide table and gives each line a NetSocketTable that
 * is little more than an owner id stamped on its entries. Lookups and closes by handle ignore the
 * owner, while the bulk closes select by it. Users hold a shared reference, so closing a handle
 * removes the entry and shuts the socket down, but the descriptor itself is closed with the last
 * reference. SendAll and RecvSome add waiting, time-outs and the stop test on top of non-blocking
 * calls.
 */
#include "NetSockets.h"

#include "Clock.h"
#include "HttpIntake.h"
#include "LineResources.h"
#include "ServiceOper.h"
#include "TelBasic.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace {

// Skips 0 when the counter wraps, because 0 as an owner means that no line table owns the socket.
uint32_t NextTableId() {
    static std::atomic<uint32_t> next{0};
    uint32_t id;
    while ((id = next.fetch_add(1, std::memory_order_relaxed) + 1) == 0) {
    }
    return id;
}

}  // namespace

NetHandles& NetHandles::Instance() {
    static NetHandles table;
    return table;
}

int NetHandles::Add(int fd, NetKind kind, bool waits, uint32_t owner) {
    // Wrapped before the search, so a failed Add closes the descriptor when sock goes out of
    // scope.
    auto sock = std::make_shared<NetSock>(fd, kind, waits);
    std::lock_guard<std::mutex> g(lock_);
    // The next number not in use, counting on from the last one given.
    for (size_t tries = 0; tries <= entries_.size(); ++tries) {
        // With 3 entries up to 4 successive numbers are tried, and at least one of them must be
        // free. After INT_MAX the count resumes at 1, so handles stay positive.
        const int h = next_;
        next_ = next_ == INT_MAX ? 1 : next_ + 1;
        if (entries_.count(h)) continue;
        entries_.emplace(h, Entry{std::move(sock), owner});
        return h;
    }
    return -1;
}

std::shared_ptr<NetSock> NetHandles::Get(int handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second.sock;
}

bool NetHandles::Close(int handle) {
    // Declared outside the locked block: if this is the last reference, the descriptor is closed
    // after the lock is released.
    std::shared_ptr<NetSock> sock;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        sock = std::move(it->second.sock);
        entries_.erase(it);
    }
    // Another line may still hold a reference: its waits end now, the descriptor closes with the
    // last reference.
    shutdown(sock->fd, SHUT_RDWR);
    return true;
}

// Matching entries are moved out under the lock and shut down after it is released, so other lines
// can use the table meanwhile. The predicate runs with the lock held and must not call back into
// the table.
template <class Pred>
void NetHandles::CloseWhere(Pred pred) {
    std::vector<std::shared_ptr<NetSock>> closed;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (pred(it->second)) {
                closed.push_back(std::move(it->second.sock));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& sock : closed) shutdown(sock->fd, SHUT_RDWR);
}

void NetHandles::CloseOwnedBy(uint32_t owner) {
    CloseWhere([owner](const Entry& e) { return e.owner == owner; });
}

void NetHandles::CloseOwnedBy(uint32_t owner, NetKind kind) {
    CloseWhere([owner, kind](const Entry& e) { return e.owner == owner && e.sock->kind == kind; });
}

int NetHandles::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return int(entries_.size());
}

NetSocketTable::NetSocketTable() : id_(NextTableId()) {}

NetSocketTable::~NetSocketTable() { NetHandles::Instance().CloseOwnedBy(id_); }

HttpIntake& NetSocketTable::Intake() {
    if (!intake_) intake_ = std::make_unique<HttpIntake>();
    return *intake_;
}

int NetSocketTable::Add(int fd, NetKind kind, bool waits) { return NetHandles::Instance().Add(fd, kind, waits, id_); }

std::shared_ptr<NetSock> NetSocketTable::Get(int handle) const { return NetHandles::Instance().Get(handle); }

bool NetSocketTable::Close(int handle) { return NetHandles::Instance().Close(handle); }

void NetSocketTable::CloseKind(NetKind kind) { NetHandles::Instance().CloseOwnedBy(id_, kind); }

// The table is created by the first command that needs it, and the line's resources own it;
// callers get a plain pointer and must allow for null.
NetSocketTable* LineSockets(TagTelBasic* flow) {
    if (!flow) return nullptr;
    LineResources* res = flow->Resources();
    if (!res) return nullptr;
    if (!res->net) res->net = std::make_shared<NetSocketTable>();
    return res->net.get();
}

// sock points into the object that ref keeps alive, so the NetRef must be held for as long as its
// descriptor is in use.
NetRef FindSocket(TagTelBasic* /*flow*/, int handle) {
    NetRef r;
    r.ref = NetHandles::Instance().Get(handle);
    r.sock = r.ref.get();
    return r;
}

bool CloseSocketHandle(TagTelBasic* /*flow*/, int handle) { return NetHandles::Instance().Close(handle); }

SocketStop FlowStop(TagTelBasic* lineFlow) {
    if (!lineFlow) return {};
    // Captures the plain flow pointer, so the stop test must not outlive the flow.
    return [lineFlow] { return FlowStopRequested(lineFlow); };
}

int SendAll(int fd, const char* data, int64_t count, const SocketStop& stop, int idleSeconds) {
    int64_t sent = 0;
    while (sent < count) {
        ssize_t n = send(fd, data + sent, size_t(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Reached when the socket has no room. Each wait gets the full idleSeconds, so a slow peer
        // that keeps reading is not cut off; a wait that times out gives -1, even if part of the
        // data has gone out.
        int w = WaitSocket(fd, POLLOUT, idleSeconds * 1000, stop);
        if (w == kSocketStopped) return kSocketStopped;
        if (w <= 0) return -1;
    }
    return int(sent);
}

int RecvSome(int fd, char* buf, int cap, int timeoutMs, const SocketStop& stop) {
    // A fixed deadline, so repeated wake-ups cannot stretch the time-out: with 5000 ms, a wake-up
    // after 3000 ms that brings no data leaves 2000 ms for the next wait. With 0, one receive is
    // tried before -9.
    const int64_t end = timeoutMs < 0 ? -1 : plat::NowMs() + timeoutMs;
    for (;;) {
        ssize_t n = recv(fd, buf, size_t(cap), MSG_DONTWAIT);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int left = -1;
        if (end >= 0) {
            int64_t l = end - plat::NowMs();
            if (l <= 0) return -9;
            left = int(l);
        }
        int w = WaitSocket(fd, POLLIN, left, stop);
        if (w == kSocketStopped) return kSocketStopped;
        if (w < 0) return -1;
        if (w == 0) return -9;
    }
}
