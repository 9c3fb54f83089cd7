#include "MsrpWorker.h"

#include "Clock.h"
#include "MsrpConn.h"
#include "MsrpCtrl.h"
#include "MsrpLog.h"
#include "MsrpSession.h"
#include "MsrpSocket.h"

#include <cerrno>
#include <sys/socket.h>

namespace msrp {

namespace {
constexpr int kRefusalSendMs = 1000;  // a peer that reads nothing does not hold a worker longer
}

MsrpWorker::MsrpWorker(MsrpCtrl& ctrl) : ctrl_(ctrl) {}

MsrpWorker::~MsrpWorker() { Stop(); }

bool MsrpWorker::Start() { return thread_.Start([this] { Run(); }, plat::kStackWorker); }

void MsrpWorker::Stop() {
    {
        std::lock_guard<std::mutex> in(incomingLock_);
        running_ = false;
    }
    added_.notify_all();
    thread_.Join();
}

void MsrpWorker::Add(std::shared_ptr<MsrpConn> conn) {
    // The listener never waits for a pass: the pass takes new connections in at its start.
    {
        std::lock_guard<std::mutex> g(incomingLock_);
        ++count_;
        conn->worker = this;
        incoming_.push_back(std::move(conn));
    }
    added_.notify_one();
}

void MsrpWorker::Remove(const MsrpConn* conn) {
    std::lock_guard<std::mutex> g(lock_);
    std::lock_guard<std::mutex> in(incomingLock_);
    for (auto* list : {&conns_, &incoming_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->get() == conn) {
                list->erase(it);
                --count_;
                return;
            }
        }
    }
}

int MsrpWorker::ConnectionCount() { return count_; }

void MsrpWorker::Run() {
    WriteMsrpLog("EndWorkingThread...");
    while (running_) {
        WaitWhileIdle();
        bool got = Pass();
        plat::SleepMs(got ? 1 : 5);
    }
    ended_ = true;
    WriteMsrpLog("EndWorkingThread end.");
}

void MsrpWorker::WaitWhileIdle() {
    std::unique_lock<std::mutex> in(incomingLock_);
    added_.wait(in, [this] { return count_.load() > 0 || !running_; });
}

bool MsrpWorker::Pass() {
    bool got = false;
    char buf[MsrpConn::kReadSize];
    const int64_t now = plat::NowMs();
    const int timeoutMs = ctrl_.UnboundTimeoutMs();
    std::lock_guard<std::mutex> g(lock_);
    {
        std::lock_guard<std::mutex> in(incomingLock_);
        conns_.splice(conns_.end(), incoming_);
    }
    for (auto it = conns_.begin(); it != conns_.end();) {
        const std::shared_ptr<MsrpConn>& c = *it;
        int fd = c->Socket();
        if (fd <= 0) {
            ++it;
            continue;
        }
        // A full buffer is read again once its parser made room (the peer waits meanwhile);
        // only a buffer that is full of no complete message breaks the connection.
        size_t room = c->broken ? 0 : c->Room();
        if (!c->broken && room == 0) {
            c->BreakWhenStuck();
        } else if (!c->broken) {
            int w = WaitReadable(fd, 0);
            if (w < 0) {
                c->broken = true;
            } else if (w > 0) {
                ssize_t n = ::recv(fd, buf, room < sizeof buf ? room : sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    if (c->Append(buf, static_cast<size_t>(n))) got = true;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    c->broken = true;
                }
            }
        }
        if (!c->bound) {
            bool endPass = false;
            if (c->Held() > 0) Bind(c, endPass);
            bool late = !c->bound && c->counted && now - c->acceptedAtMs >= timeoutMs;
            if (late) {
                WriteMsrpLog("unbound connection from '%s' dropped: no AUTH bound it within %d ms",
                             c->peer.c_str(), timeoutMs);
            }
            if (!c->bound && (c->broken || late)) {
                // Nobody will ever use an unbound connection whose peer is gone or idles.
                if (c->counted) ctrl_.UnboundEnded();
                it = conns_.erase(it);
                --count_;
                if (endPass) break;
                continue;
            }
            if (c->bound && c->counted) {
                c->counted = false;
                ctrl_.UnboundEnded();
            }
            if (endPass) break;
        }
        ++it;
    }
    return got;
}

void MsrpWorker::Bind(const std::shared_ptr<MsrpConn>& conn, bool& endPass) {
    MsrpMessage m;
    m.wantBody = false;
    if (!conn->GetData(m, nullptr)) return;
    if (m.status != 0) return;  // a response on an unbound connection: consumed, ignored
    WriteMsrpLog("method='%s', chunkId='%s'", m.method.c_str(), m.tid.c_str());
    auto refuse = [&](int code, const char* reason) {
        std::string r = MakeResponse(m, code, reason);
        if (r.empty()) {
            WriteMsrpLog("request with control bytes in its transaction id not answered");
        } else {
            WriteMsrpLogText(r);
            conn->Send(r, [this] { return ctrl_.Running(); }, kRefusalSendMs);
        }
        endPass = true;
    };
    if (m.badRequest) {
        WriteMsrpLog("Bad Request");
        refuse(400, "Bad Request");
        return;
    }
    if (m.method != "AUTH") {
        WriteMsrpLog("Not acceptable");
        refuse(406, "Not acceptable");
        return;
    }
    WriteMsrpLog("toPath='%s'", m.toPath.c_str());
    std::shared_ptr<MsrpSession> s = ctrl_.FindByPath(m.toPath);
    if (!s) {
        WriteMsrpLog("FindSessionByPath=NotFound");
        refuse(403, "Not found");
        return;
    }
    WriteMsrpLog("FindSessionByPath=OK");
    int code = s->Bind(conn, m.fromPath, [&] {
        std::string r = MakeResponse(m, 200, "OK");
        WriteMsrpLogText(r);
        conn->Send(r, [this] { return ctrl_.Running(); }, kRefusalSendMs);
    });
    if (code != 200) {
        WriteMsrpLog("AUTH refused, fromPath='%s'", m.fromPath.c_str());
        refuse(403, "Not found");
    }
}

}  // namespace msrp
