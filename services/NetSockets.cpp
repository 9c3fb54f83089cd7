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

namespace {

// Table numbers 1 .. 2^20-1 for the lines (then they start again); 0 is the listening table.
uint32_t NextTableId() {
    static std::atomic<uint32_t> next{0};
    constexpr uint32_t kMax = (1u << (31 - kNetSlotBits)) - 1;
    return next.fetch_add(1, std::memory_order_relaxed) % kMax + 1;
}

int MakeHandle(uint32_t table, int slot) { return int((table << kNetSlotBits) | uint32_t(slot + 1)); }

// The slot of a handle of table, or -1.
int SlotOf(uint32_t table, int handle) {
    if (handle <= 0 || (uint32_t(handle) >> kNetSlotBits) != table) return -1;
    return int(uint32_t(handle) & kNetSlots) - 1;
}

}  // namespace

NetSocketTable::NetSocketTable() : id_(NextTableId()) {}

NetSocketTable::~NetSocketTable() { HttpListenTable::Instance().CloseOwnedBy(id_); }

HttpIntake& NetSocketTable::Intake() {
    if (!intake_) intake_ = std::make_unique<HttpIntake>();
    return *intake_;
}

int NetSocketTable::Slot(int handle) const { return SlotOf(id_, handle); }

int NetSocketTable::Add(int fd, NetKind kind, bool waits) {
    int slot = slots_.Add(std::make_unique<NetSock>(fd, kind, waits));
    return slot < 0 ? -1 : MakeHandle(id_, slot);
}

NetSock* NetSocketTable::Get(int handle) const { return slots_.Get(Slot(handle)); }

bool NetSocketTable::Close(int handle) { return slots_.Close(Slot(handle)); }

void NetSocketTable::CloseKind(NetKind kind) {
    for (int i = 0; i < slots_.Capacity(); ++i)
        if (NetSock* s = slots_.Get(i); s && s->kind == kind) slots_.Close(i);
}

HttpListenTable& HttpListenTable::Instance() {
    static HttpListenTable table;
    return table;
}

int HttpListenTable::Slot(int handle) const { return SlotOf(0, handle); }

int HttpListenTable::Add(int port, int fd, uint32_t ownerTable) {
    auto sock = std::make_shared<NetSock>(fd, NetKind::HttpListen, false);
    std::lock_guard<std::mutex> g(lock_);
    int slot = slots_.Add(std::make_unique<Entry>(Entry{port, ownerTable, std::move(sock)}));
    return slot < 0 ? -1 : MakeHandle(0, slot);
}

std::shared_ptr<NetSock> HttpListenTable::Get(int handle) {
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = slots_.Get(Slot(handle));
    return e ? e->sock : nullptr;
}

bool HttpListenTable::Close(int handle) {
    std::unique_ptr<Entry> e;
    {
        std::lock_guard<std::mutex> g(lock_);
        e = slots_.Take(Slot(handle));
    }
    // Another line may still hold a reference: it stops listening now, the descriptor closes
    // with the last reference.
    if (e) shutdown(e->sock->fd, SHUT_RDWR);
    return e != nullptr;
}

void HttpListenTable::CloseOwnedBy(uint32_t ownerTable) {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < slots_.Capacity(); ++i) {
        Entry* e = slots_.Get(i);
        if (e && e->owner == ownerTable) {
            shutdown(e->sock->fd, SHUT_RDWR);
            slots_.Close(i);
        }
    }
}

int HttpListenTable::FindPort(int port) {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < slots_.Capacity(); ++i)
        if (Entry* e = slots_.Get(i); e && e->port == port) return MakeHandle(0, i);
    return -1;
}

NetSocketTable* LineSockets(TagTelBasic* flow) {
    if (!flow) return nullptr;
    LineResources* res = flow->Resources();
    if (!res) return nullptr;
    if (!res->net) res->net = std::make_shared<NetSocketTable>();
    return res->net.get();
}

NetRef FindSocket(TagTelBasic* flow, int handle) {
    NetRef r;
    if (handle > 0 && (uint32_t(handle) >> kNetSlotBits) == 0) {
        r.ref = HttpListenTable::Instance().Get(handle);
        r.sock = r.ref.get();
    } else if (NetSocketTable* t = LineSockets(flow)) {
        r.sock = t->Get(handle);
    }
    return r;
}

bool CloseSocketHandle(TagTelBasic* flow, int handle) {
    if (handle > 0 && (uint32_t(handle) >> kNetSlotBits) == 0) return HttpListenTable::Instance().Close(handle);
    NetSocketTable* t = LineSockets(flow);
    return t && t->Close(handle);
}

SocketStop FlowStop(TagTelBasic* lineFlow) {
    if (!lineFlow) return {};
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
        int w = WaitSocket(fd, POLLOUT, idleSeconds * 1000, stop);
        if (w == kSocketStopped) return kSocketStopped;
        if (w <= 0) return -1;
    }
    return int(sent);
}

int RecvSome(int fd, char* buf, int cap, int timeoutMs, const SocketStop& stop) {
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
