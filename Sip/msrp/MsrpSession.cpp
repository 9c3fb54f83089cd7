#include "MsrpSession.h"

#include "Clock.h"
#include "FileName.h"
#include "MsrpConn.h"
#include "MsrpCtrl.h"
#include "MsrpIds.h"
#include "MsrpLog.h"
#include "MsrpNames.h"
#include "MsrpSocket.h"
#include "MsrpWorker.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace msrp {

MsrpSession::MsrpSession(MsrpCtrl& c) : ctrl(c) {
    msg_.body.reserve(MsrpConn::kBufferSize);
    readBuf_.resize(kChunkSize);
}

MsrpSession::~MsrpSession() { Finish(); }

bool MsrpSession::KeepGoing() const { return running && ctrl.Running(); }

std::shared_ptr<MsrpConn> MsrpSession::Conn() {
    std::lock_guard<std::mutex> g(connLock_);
    return conn_;
}

std::string MsrpSession::PeerPath() {
    std::lock_guard<std::mutex> g(peerLock_);
    return peerPath_;
}

void MsrpSession::SetPeer(const std::string& sdp, const std::string& path, const std::string& host,
                          int port) {
    {
        std::lock_guard<std::mutex> g(peerLock_);
        peerSdp_ = sdp;
        peerPath_ = path;
        peerHost_ = host;
        peerKnown_ = true;
    }
    peerPort_ = port;
}

bool MsrpSession::StartSendThread() {
    std::lock_guard<std::mutex> g(threadLock_);
    if (threadUsed_ || kind != kKindSend) return false;
    threadUsed_ = true;
    return thread_.Start([this] { SendThread(); }, plat::kStackWorker);
}

bool MsrpSession::StartRecvThreadWith(const char* saveName) {
    std::lock_guard<std::mutex> g(threadLock_);
    if (threadUsed_ || kind != kKindRecv) return false;
    threadUsed_ = true;
    if (saveName && *saveName) {
        DropReservedFile();
        path = saveName;
        pathGiven_ = true;
    }
    return thread_.Start([this] { RecvThread(); }, plat::kStackWorker);
}

void MsrpSession::ReserveFile(int fd) {
    fileFd_ = fd;
    reserved_ = fd >= 0;
}

void MsrpSession::DropReservedFile() {
    if (!reserved_) return;
    reserved_ = false;
    // Only the file we created and never wrote goes: the name may have been replaced since.
    struct stat held, named;
    std::string fsPath = plat::ResolvePath(path);
    if (::fstat(fileFd_, &held) == 0 && ::stat(fsPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_size == 0)
        ::unlink(fsPath.c_str());
    ::close(fileFd_);
    fileFd_ = -1;
}

void MsrpSession::Finish() {
    running = false;
    {
        std::lock_guard<std::mutex> g(threadLock_);
        thread_.Join();
    }
    std::shared_ptr<MsrpConn> c;
    {
        std::lock_guard<std::mutex> g(connLock_);
        finished_ = true;
        c = std::move(conn_);
    }
    if (c) {
        if (MsrpWorker* w = c->worker.load()) w->Remove(c.get());
    }
    DropReservedFile();
    if (fileFd_ >= 0) {
        ::close(fileFd_);
        fileFd_ = -1;
    }
}

int MsrpSession::Bind(const std::shared_ptr<MsrpConn>& conn, const std::string& fromPath,
                      const std::function<void()>& onAccept) {
    std::lock_guard<std::mutex> g(connLock_);
    if (finished_ || conn_) return 403;
    {
        std::lock_guard<std::mutex> p(peerLock_);
        if (peerKnown_ && fromPath != peerPath_) return 403;
    }
    // The answer goes out before the session's thread can see the connection.
    if (onAccept) onAccept();
    conn_ = conn;
    conn->bound = true;
    return 200;
}

int MsrpSession::SendResponse(const MsrpMessage& req, int code, const char* reason) {
    std::shared_ptr<MsrpConn> c = Conn();
    if (!c) return -1;
    std::string r = MakeResponse(req, code, reason);
    if (r.empty()) {
        WriteMsrpLog("request with control bytes in its transaction id not answered");
        return 0;
    }
    WriteMsrpLogText(r);
    return c->Send(r, [this] { return KeepGoing(); });
}

int MsrpSession::SendAuth() {
    std::shared_ptr<MsrpConn> c = Conn();
    if (!c) return -1;
    char tid[32];
    std::snprintf(tid, sizeof tid, "%x%d", Tick(), 1);
    std::string r;
    r += std::string("MSRP ") + tid + " AUTH\r\n";
    r += "From-Path: " + localPath + "\r\n";
    r += "To-Path: " + PeerPath() + "\r\n";
    r += std::string("-------") + tid + "$\r\n";
    WriteMsrpLogText(r);
    lastSendTid_ = tid;
    return c->Send(r, [this] { return KeepGoing(); });
}

bool MsrpSession::MakeConnection() {
    if (passive) {
        int64_t start = plat::NowMs();
        while (KeepGoing() && plat::NowMs() - start < kPassiveWaitMs) {
            if (Conn()) {
                WriteMsrpLog("Make Connection OK.");
                return true;
            }
            plat::SleepMs(5);
        }
        return false;
    }
    std::string host;
    {
        std::lock_guard<std::mutex> g(peerLock_);
        host = peerHost_;
    }
    int port = peerPort_;
    int fd = -1;
    int r = TcpConnect(host, port, ctrl.LocalAddress(), [this] { return KeepGoing(); }, fd);
    if (r != 0) {
        WriteMsrpLog("connect '%s:%d' err, ret=%d", host.c_str(), port, r);
        return false;
    }
    WriteMsrpLog("connect '%s:%d' OK.", host.c_str(), port);
    auto conn = std::make_shared<MsrpConn>(fd);
    conn->bound = true;
    {
        std::lock_guard<std::mutex> g(connLock_);
        if (finished_ || conn_) return false;
        conn_ = conn;
    }
    ctrl.HandOff(conn);
    SendAuth();
    if (WaitFor200(lastSendTid_))
        WriteMsrpLog("AUTH Answer, OK");
    else
        WriteMsrpLog("AUTH not Answer, Time out");
    return true;
}

bool MsrpSession::WaitFor200(const std::string& tid) {
    std::shared_ptr<MsrpConn> c = Conn();
    int64_t start = plat::NowMs();
    while (c && KeepGoing() && plat::NowMs() - start < kWait200Ms) {
        c->GetData(msg_, &last2xx_);
        if (last2xx_ == tid) {
            WriteMsrpLog("Found 200 OK, '%s'", tid.c_str());
            return true;
        }
        // A broken connection brings no answer any more.
        if (c->broken && c->Held() == 0) break;
        plat::SleepMs(5);
    }
    WriteMsrpLog("Not Found 200, '%s'", tid.c_str());
    return false;
}

// ---- sending ----

void MsrpSession::SendThread() {
    WriteMsrpLog("MsrpFileSendThread start...");
    for (;;) {
        if (!KeepGoing()) {
            state = kStateStopped;
            WriteMsrpLog("stat<=0, err");
            return;
        }
        if (peerPort_ != 0) {
            if (!Conn() && !MakeConnection()) {
                state = kStateNoConnection;
                WriteMsrpLog("connect err");
                return;
            }
            break;
        }
        plat::SleepMs(5);
    }
    if (StartSendFile() <= 0) {
        state = kStateNoFile;
        WriteMsrpLog("MsrpStartSendFile <=0, err");
        if (fileFd_ >= 0) {
            ::close(fileFd_);
            fileFd_ = -1;
        }
        return;
    }
    WriteMsrpLog("MsrpStartSendFile start...");
    state = kStateRunning;
    while (KeepGoing()) {
        if (SendOneChunk() <= 0) {
            WaitFor200(lastSendTid_);
            state = kStateDone;
            break;
        }
        plat::SleepMs(3);
    }
    if (fileFd_ >= 0) {
        ::close(fileFd_);
        fileFd_ = -1;
    }
    WriteMsrpLog("MsrpFileSendThread End.");
}

int64_t MsrpSession::StartSendFile() {
    if (!Conn()) return -1;
    fileFd_ = ::open(plat::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fileFd_ < 0) {
        WriteMsrpLog("open '%s' Error!", path.c_str());
        return -2;
    }
    WriteMsrpLog("open '%s' OK.", path.c_str());
    off_t end = ::lseek(fileFd_, 0, SEEK_END);
    if (end >= 0 && end != size) size = end;
    if (size > INT_MAX) {
        WriteMsrpLog("file '%s' too large, size=%lld", path.c_str(),
                     static_cast<long long>(size.load()));
        return -3;
    }
    chunkCounter_ = 0;
    position = 1;
    ::lseek(fileFd_, 0, SEEK_SET);
    int n = ctrl.NextMessageNumber();
    char mid[64];
    std::snprintf(mid, sizeof mid, "%x%x%d", ctrl.LocalAddress(), Tick(), n);
    messageId_ = mid;
    return size;
}

int MsrpSession::SendOneChunk() {
    if (!Conn()) return -1;
    if (fileFd_ < 0) {
        WriteMsrpLog("open '%s' Error!", path.c_str());
        return -2;
    }
    ssize_t n;
    do {
        n = ::read(fileFd_, readBuf_.data(), kChunkSize);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    int r = SendChunk(readBuf_.data(), static_cast<size_t>(n));
    Conn()->GetData(msg_, &last2xx_);
    return r;
}

int MsrpSession::SendChunk(const char* data, size_t n) {
    std::shared_ptr<MsrpConn> c = Conn();
    char tid[32];
    std::snprintf(tid, sizeof tid, "%x%d", Tick(), chunkCounter_);
    ++chunkCounter_;
    lastSendTid_ = tid;
    int64_t pos = position;
    int64_t total = size;
    char range[96];
    std::snprintf(range, sizeof range, "Byte-Range: %lld-%lld/%lld\r\n", static_cast<long long>(pos),
                  static_cast<long long>(pos + static_cast<int64_t>(n) - 1),
                  static_cast<long long>(total));
    std::string head;
    head.reserve(256);
    head += std::string("MSRP ") + tid + " SEND\r\n";
    head += "From-Path: " + localPath + "\r\n";
    head += "To-Path: " + PeerPath() + "\r\n";
    head += "Message-ID: " + messageId_ + "\r\n";
    head += range;
    head += "Content-Type: message/cpim\r\n\r\n";
    auto go = [this] { return KeepGoing(); };
    int r1 = c->Send(head, go);
    WriteMsrpLogText(head);
    position = pos + static_cast<int64_t>(n);
    int r2 = c->Send(data, n, go);
    WriteMsrpLog("send data len=%d, ret=%d", static_cast<int>(n), r2);
    char flag = (position - 1 < total) ? '+' : '$';
    std::string tail = std::string("\r\n-------") + tid + flag + "\r\n";
    int r3 = c->Send(tail, go);
    WriteMsrpLogText(tail);
    return r1 + r2 + r3;
}

// ---- receiving ----

// The file reserved at preparation; else a new one under a free name (never over an existing
// file); a save path the caller named is replaced.
bool MsrpSession::OpenRecvFile() {
    if (fileFd_ >= 0) {
        reserved_ = false;
        return true;
    }
    if (pathGiven_)
        fileFd_ = ::open(plat::ResolvePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                         0644);
    else
        fileFd_ = CreateUniqueFile(path);
    return fileFd_ >= 0;
}

void MsrpSession::RecvThread() {
    if (!MakeConnection()) {
        DropReservedFile();
        state = kStateNoConnection;
        return;
    }
    if (!OpenRecvFile()) {
        WriteMsrpLog("create '%s' Error!", path.c_str());
        state = kStateNoFile;
        return;
    }
    WriteMsrpLog("create '%s' OK.", path.c_str());
    chunkCounter_ = 0;
    position = 1;
    state = kStateRunning;
    while (KeepGoing()) {
        int r = ProcRecvData();
        if (r < 0 || position - 1 >= size) {
            state = kStateDone;
            break;
        }
        plat::SleepMs(r > 0 ? 1 : 3);
    }
    for (int i = 0; i < 10 && position - 1 < size; ++i) {
        if (ProcRecvData() < 0) break;
        plat::SleepMs(20);
    }
    ::close(fileFd_);
    fileFd_ = -1;
}

int MsrpSession::ProcRecvData() {
    std::shared_ptr<MsrpConn> c = Conn();
    if (!c) return -1;
    if (fileFd_ < 0) return -2;
    int count = 0;
    while (ctrl.Running()) {
        char flag = c->GetData(msg_, &last2xx_);
        if (!flag) {
            // A broken connection with nothing left to parse brings no more data.
            if (c->broken && count == 0) return -1;
            break;
        }
        if (msg_.status == 0 && msg_.badRequest) {
            // Nothing of it is written: its range or its paths cannot be trusted.
            WriteMsrpLog("Bad Request, tid='%s'", msg_.tid.c_str());
            SendResponse(msg_, 400, "Bad Request");
            continue;
        }
        if (msg_.status == 0) SendResponse(msg_, 200, "OK");
        if (msg_.method == "SEND" && msg_.status == 0 && msg_.bodyLen >= 1) {
            size_t done = 0;
            while (done < msg_.bodyLen) {
                ssize_t w = ::write(fileFd_, msg_.body.data() + done, msg_.bodyLen - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    WriteMsrpLog("write '%s' Error!", path.c_str());
                    return -2;
                }
                done += static_cast<size_t>(w);
            }
            position += static_cast<int64_t>(msg_.bodyLen);
            ++chunkCounter_;
            ++count;
        }
        if (flag == '$') break;
    }
    return count;
}

}  // namespace msrp
