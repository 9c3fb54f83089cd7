#include "HttpIntake.h"

#include "Clock.h"
#include "NetSockets.h"
#include "ProgramLog.h"
#include "TextLimit.h"

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace {

constexpr size_t kPiece = 65536;
constexpr int kAcceptsPerRound = 256;
constexpr int kPollSliceMs = 20;  // the stop test is asked at least this often
constexpr int kTimedOut = 408;

std::atomic<int64_t> g_pendingCap{HttpIntake::kDefaultPendingCap};
std::atomic<int64_t> g_pending{0};

// The body bytes one waiting request holds, counted in the shared total while it waits.
class PendingCharge {
public:
    PendingCharge() = default;
    PendingCharge(const PendingCharge&) = delete;
    PendingCharge& operator=(const PendingCharge&) = delete;
    ~PendingCharge() { g_pending.fetch_sub(held_); }
    // Charges what the reader holds now; false (the request must be refused) when its body is
    // announced longer than the cap or the total would pass it.
    bool Update(HttpMessageReader& reader) {
        const int64_t cap = g_pendingCap.load();
        // The memory held (capacity), which is what the cap is for.
        const int64_t bytes = int64_t(reader.Body().capacity());
        if (int64_t(reader.Body().size() + reader.BodyLeft()) > cap) return false;
        const int64_t delta = bytes - held_;
        if (delta > 0 && g_pending.fetch_add(delta) + delta > cap) {
            g_pending.fetch_sub(delta);
            return false;
        }
        if (delta < 0) g_pending.fetch_sub(-delta);
        held_ = bytes;
        return true;
    }

private:
    int64_t held_ = 0;
};

// Feeds bytes of a request and charges its body; a body over the cap turns into kTooLarge.
int FeedCharged(HttpMessageReader& reader, PendingCharge& charge, const char* data, size_t n, const std::string& ip) {
    int status = reader.Feed(data, n);
    if ((status == HttpMessageReader::kMore || status == HttpMessageReader::kDone) && !charge.Update(reader)) {
        LogMsgF("HTTP: request bodies waiting for flows would pass %lld bytes, request from %s refused",
                static_cast<long long>(g_pendingCap.load()), ip.c_str());
        reader.Body().clear();
        reader.Body().shrink_to_fit();
        status = HttpMessageReader::kTooLarge;
    }
    return status;
}

// Reads what a connection has now without waiting: bytes, 0 closed, -1 error, -2 nothing yet.
ssize_t RecvNow(int fd, char* buf, size_t cap) {
    ssize_t n;
    do {
        n = recv(fd, buf, cap, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
    return n;
}

void SendNow(int fd, const std::string& text) {
    ssize_t n;
    do {
        n = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
}

// A client that waits for leave to send its body gets it as soon as its header is read.
void AnswerExpect(int fd, const HttpMessageReader& reader) {
    auto expect = HttpHeaderValue(reader.Header(), "Expect");
    if (expect && HttpContainsNoCase(*expect, "100-continue")) SendNow(fd, "HTTP/1.1 100 Continue\r\n\r\n");
}

// Sends the status line of an unreadable request; what the client still had in flight is read
// and dropped first, so that closing the socket does not reset the answer away.
void SendRefusal(int fd, int code) {
    static const struct {
        int code;
        const char* text;
    } kTexts[] = {{400, "Bad Request"}, {408, "Request Timeout"}, {413, "Content Too Large"},
                  {431, "Request Header Fields Too Large"}, {501, "Not Implemented"},
                  {505, "HTTP Version Not Supported"}};
    const char* text = nullptr;
    for (const auto& t : kTexts)
        if (t.code == code) text = t.text;
    if (!text) return;
    char drop[4096];
    for (int i = 0; i < 64 && RecvNow(fd, drop, sizeof drop) > 0; ++i) {
    }
    SendNow(fd, "HTTP/1.1 " + std::to_string(code) + " " + text + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    shutdown(fd, SHUT_WR);
}

int TimeOutCode(const HttpMessageReader& r, bool anyByte) {
    if (!anyByte) return 0;
    return r.HeaderDone() ? HttpRefusalStatus(HttpMessageReader::kIncomplete) : kTimedOut;
}

}  // namespace

int HttpRefusalStatus(int readerStatus) {
    switch (readerStatus) {
    case HttpMessageReader::kHeadTooLarge: return 431;
    case HttpMessageReader::kTooLarge: return 413;
    case HttpMessageReader::kBadChunk:
    case HttpMessageReader::kIncomplete:
    case HttpMessageReader::kBadLength:
    case HttpMessageReader::kMalformed: return 400;
    case HttpMessageReader::kVersion: return 505;
    case HttpMessageReader::kUnknownCoding: return 501;
    default: return 0;
    }
}

void HttpIntake::SetPendingBodyCap(int64_t bytes) { g_pendingCap = std::max<int64_t>(bytes, 0); }
int64_t HttpIntake::PendingBodyBytes() { return g_pending.load(); }

void HttpRefuse(int fd, int readerStatus, const std::string& ip) {
    const int code = HttpRefusalStatus(readerStatus);
    LogMsgF("HTTP: request from %s refused (%d)", ip.c_str(), code);
    SendRefusal(fd, code);
}

struct HttpIntake::Conn {
    Conn(int f, int l, std::string from, int64_t now)
        : fd(f), listen(l), ip(std::move(from)), accepted(now), deadline(now + kHeaderMs),
          reader(HttpMessageReader::Kind::Request, size_t(kMaxTextBytes)) {}
    ~Conn() {
        if (fd >= 0) CloseSocket(fd);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    int fd;
    const int listen;
    const std::string ip;
    const int64_t accepted;
    int64_t deadline;  // for the header, then for the body
    HttpMessageReader reader;
    PendingCharge charge;
    int status = HttpMessageReader::kMore;
    bool anyByte = false;
    bool failed = false;  // the socket failed: closed without an answer
};

HttpIntake::HttpIntake() {
    // Request bodies come and go in megabytes. With the allocator's moving threshold, freed ones
    // would stay in the heap and keep the process's memory at its highest; a fixed threshold
    // maps every large block on its own, so a refused body gives its memory back at once.
    static const bool fixed = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    (void)fixed;
}
HttpIntake::~HttpIntake() = default;

void HttpIntake::Pump(Conn& c, int64_t now) {
    static thread_local std::vector<char> piece(kPiece);
    while (c.status == HttpMessageReader::kMore && !c.failed) {
        ssize_t n = RecvNow(c.fd, piece.data(), piece.size());
        if (n == -2) return;
        if (n < 0) {
            c.failed = true;
            return;
        }
        const bool hadHeader = c.reader.HeaderDone();
        if (n == 0) {
            c.status = c.reader.Finish();
            return;
        }
        c.anyByte = true;
        c.status = FeedCharged(c.reader, c.charge, piece.data(), size_t(n), c.ip);
        if (!hadHeader && c.reader.HeaderDone()) {
            c.deadline = now + kBodyMs;
            if (c.status == HttpMessageReader::kMore) AnswerExpect(c.fd, c.reader);
        }
    }
}

int HttpIntake::Accept(int listenHandle, int listenFd, int64_t now) {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        int ready = IsRemoteAns(listenFd);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if (conns_.size() >= kMaxWaiting) {
            // Full: the connection silent the longest makes room; with none silent the newcomer
            // waits in the queue.
            auto it = std::find_if(conns_.begin(), conns_.end(), [](const auto& c) { return !c->anyByte; });
            if (it == conns_.end()) return 1;
            LogMsgF("HTTP: too many connections wait, silent %s closed", (*it)->ip.c_str());
            conns_.erase(it);
        }
        char ip[64];
        int fd = AcceptConnection(listenFd, ip);
        if (fd < 0) return 1;
        conns_.push_back(std::make_unique<Conn>(fd, listenHandle, ip, now));
        Pump(*conns_.back(), now);
    }
    return 1;
}

void HttpIntake::Expire(int64_t now) {
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn& c = **it;
        int code = -1;  // -1: keep
        if (c.failed || c.status == HttpMessageReader::kNothing || c.status == HttpMessageReader::kBadHeader) {
            code = 0;
        } else if (c.status < 0) {
            code = HttpRefusalStatus(c.status);
        } else if (c.status == HttpMessageReader::kMore && now >= c.deadline) {
            code = TimeOutCode(c.reader, c.anyByte);
            LogMsgF("HTTP: request from %s not whole within %d s", c.ip.c_str(),
                    (c.reader.HeaderDone() ? kBodyMs : kHeaderMs) / 1000);
        }
        if (code < 0) {
            ++it;
            continue;
        }
        if (code > 0) {
            LogMsgF("HTTP: request from %s refused (%d)", c.ip.c_str(), code);
            SendRefusal(c.fd, code);
        }
        it = conns_.erase(it);
    }
}

int HttpIntake::TakeReady(int listenHandle, HttpRequestIn& out) {
    for (auto it = conns_.begin(); it != conns_.end(); ++it) {
        Conn& c = **it;
        if (c.listen != listenHandle || c.status != HttpMessageReader::kDone) continue;
        out.fd = c.fd;
        c.fd = -1;
        out.ip = c.ip;
        out.header = c.reader.Header();
        out.body = std::move(c.reader.Body());
        conns_.erase(it);
        return 1;
    }
    return 0;
}

int HttpIntake::Next(int listenHandle, int listenFd, const SocketStop& stop, HttpRequestIn& out) {
    const int64_t start = plat::NowMs();
    std::vector<pollfd> fds;
    for (;;) {
        const int64_t now = plat::NowMs();
        const int taken = Accept(listenHandle, listenFd, now);
        for (auto& c : conns_) Pump(*c, now);
        Expire(now);
        if (TakeReady(listenHandle, out)) return 1;
        // Wait only while a client sends, or was just accepted and may be about to.
        int64_t until = start + kCallMs;
        bool sending = false;
        for (auto& c : conns_) {
            if (c->status != HttpMessageReader::kMore) continue;
            if (c->anyByte || now - c->accepted < kFreshMs) sending = true;
            until = std::min(until, c->deadline);
        }
        if (!sending || now >= start + kCallMs) return taken >= 0 || !conns_.empty() ? 0 : -1;
        fds.clear();
        // A queue that could not be taken now is tried again after the wait, not woken on.
        if (taken == 0) fds.push_back({listenFd, POLLIN, 0});
        for (auto& c : conns_)
            if (c->status == HttpMessageReader::kMore) fds.push_back({c->fd, POLLIN, 0});
        const int wait = int(std::clamp<int64_t>(until - now, 0, kPollSliceMs));
        int r;
        do {
            r = poll(fds.data(), nfds_t(fds.size()), wait);
        } while (r < 0 && errno == EINTR);
        if (stop && stop()) return kSocketStopped;
    }
}

int HttpIntake::ReadKept(int fd, const SocketStop& stop, HttpRequestIn& out) {
    HttpMessageReader reader(HttpMessageReader::Kind::Request, size_t(kMaxTextBytes));
    PendingCharge charge;
    std::vector<char> piece(kPiece);
    int64_t deadline = plat::NowMs() + kHeaderMs;
    bool anyByte = false;
    int status = HttpMessageReader::kMore;
    while (status == HttpMessageReader::kMore) {
        const bool hadHeader = reader.HeaderDone();
        int n = RecvSome(fd, piece.data(), int(piece.size()), int(std::max<int64_t>(0, deadline - plat::NowMs())), stop);
        if (n == kSocketStopped) return kSocketStopped;
        if (n == -9) {
            LogMsgF("HTTP: request on a kept connection not whole within %d s", (hadHeader ? kBodyMs : kHeaderMs) / 1000);
            SendRefusal(fd, TimeOutCode(reader, anyByte));
            return 0;
        }
        if (n < 0) return 0;
        if (n == 0) {
            status = reader.Finish();
            break;
        }
        anyByte = true;
        status = FeedCharged(reader, charge, piece.data(), size_t(n), "a kept connection");
        if (!hadHeader && reader.HeaderDone()) {
            deadline = plat::NowMs() + kBodyMs;
            if (status == HttpMessageReader::kMore) AnswerExpect(fd, reader);
        }
    }
    if (status != HttpMessageReader::kDone) {
        if (HttpRefusalStatus(status)) HttpRefuse(fd, status, "a kept connection");
        return 0;
    }
    out.header = reader.Header();
    out.body = std::move(reader.Body());
    return 1;
}
