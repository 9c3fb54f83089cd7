#include "TcpCmds.h"

#include "ProgramLog.h"
#include "TelBasic.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr int kReadArea = 5119;       // a read into an empty variable
constexpr int kSendIdleSeconds = 30;  // a write gives up after this long without progress
constexpr int kReadWaitSeconds = 20;  // a read on an accepted connection waits this long for data

// A connection the table could not take: closed, and the code of "no socket".
int TableFull(int fd) {
    CloseSocket(fd);
    LogMsgAlways("no socket handle left");
    return -3;
}

}  // namespace

int TagTcpOpen::Run() {
    a_[3]->SetInt(-2);
    const std::string host = a_[0]->Text();
    int sock = 0;
    int r = TagTelBasic::TcpConnect(Flow(), sock, host, a_[1]->ToInt(), a_[2]->ToInt());
    if (r < 0) {
        LogMsg("TagTcpOpen: Err");
        return r;
    }
    NetSocketTable* t = LineSockets(Flow());
    int h = t ? t->Add(sock, NetKind::Tcp, false) : -1;
    if (h < 0) return TableFull(t ? -1 : sock);
    LogMsgF("TagTcpOpen: hd=0x%x).", unsigned(h));
    a_[3]->SetInt(h);
    return h;
}

int TagTcpServer::Run() {
    a_[2]->SetInt(-1);
    int backlog = a_[1]->ToInt();
    if (backlog <= 0) backlog = 1;
    int sock = -1;
    if (InitTcp(a_[0]->ToInt(), sock, backlog) != 0) return -1;
    // Accepts are only tried when a client waits; non-blocking, one that left meanwhile cannot
    // hold the line.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    NetSocketTable* t = LineSockets(Flow());
    int h = t ? t->Add(sock, NetKind::Tcp, false) : -1;
    if (h < 0) {
        TableFull(t ? -1 : sock);
        return -1;
    }
    a_[2]->SetInt(h);
    return h;
}

int TagTcpAccept::Run() {
    NetRef l = FindSocket(Flow(), a_[0]->ToInt());
    NetSocketTable* t = LineSockets(Flow());
    if (l && t && IsRemoteAns(l.fd()) > 0) {
        RawLog("TcpAccept: IsRemoteAns()>0.");
        char ip[64];
        int sock = AcceptConnection(l.fd(), ip);
        if (sock >= 0) {
            int h = t->Add(sock, NetKind::Tcp, true);
            if (h < 0) {
                a_[1]->SetInt(-1);
                return TableFull(-1);
            }
            a_[1]->SetInt(h);
            a_[2]->SetStr(ip);
            return h;
        }
    }
    a_[1]->SetInt(-1);
    return -1;
}

int TagTcpClose::Run() {
    int h = a_[0]->ToInt();
    LogMsgF("TcpClose(0x%x)", unsigned(h));
    CloseSocketHandle(Flow(), h);
    a_[0]->SetInt(-1);
    return 0;
}

int TagTcpCloseAll::Run() {
    if (NetSocketTable* t = LineSockets(Flow())) t->CloseKind(NetKind::Tcp);
    return 0;
}

int TagTcpWrite::Run() {
    int len = a_[2]->ToInt();
    if (a_[1]->type != kVarStr) return -100;
    std::string_view data = a_[1]->StrView();
    if (len > int64_t(data.size()) + 1) return -100;
    if (len <= 0) len = int(data.size());
    // The terminating NUL may be sent too.
    std::string withNul;
    const char* bytes = data.data();
    if (len > int64_t(data.size())) {
        withNul.assign(data);
        withNul.push_back('\0');
        bytes = withNul.data();
    }
    int h = a_[0]->ToInt();
    NetRef s = FindSocket(Flow(), h);
    LogMsgF("TcpWrite(hd=0x%x, len=%d)...", unsigned(h), len);
    int r = s ? SendAll(s.fd(), bytes, len, FlowStop(Flow()), kSendIdleSeconds) : -1;
    if (r == kSocketStopped) CloseSocketHandle(Flow(), h);
    LogMsgF("TcpWrite(): %d", r);
    a_[3]->SetInt(r);
    return r;
}

int TagTcpRead::Run() {
    TagVar* buf = a_[1].get();
    if (buf->readOnly) return -100;
    int h = a_[0]->ToInt();
    NetRef s = FindSocket(Flow(), h);
    // A variable that holds a string sizes the read by its length.
    int cap = buf->type == kVarStr && !buf->StrView().empty() ? int(buf->StrView().size()) : kReadArea;
    LogMsgF("TcpRead(hd=0x%x, size=%d)...", unsigned(h), cap);
    int r = -1;
    if (s) {
        // Connections that were accepted wait for data (or the peer's close), for a while: a
        // silent client gives -1 and the socket stays open. The flow's stop ends the wait and
        // closes the socket.
        int ready = s.sock->waits ? WaitSocket(s.fd(), POLLIN, kReadWaitSeconds * 1000, FlowStop(Flow())) : 1;
        if (ready == kSocketStopped) {
            CloseSocketHandle(Flow(), h);
            r = kSocketStopped;
        } else if (ready == 0) {
            LogMsgF("TcpRead(hd=0x%x): no data within %d s", unsigned(h), kReadWaitSeconds);
        } else if (ready > 0) {
            std::vector<char> area(size_t(cap) + 1);
            ssize_t n;
            do {
                n = recv(s.fd(), area.data(), size_t(cap), MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            r = int(n);
            if (n > 0) buf->SetStrLen(area.data(), size_t(n));
            else LogMsgF("WSAGetLastError(): %d", errno);
        }
    }
    LogMsgF("TcpRead(): %d", r);
    a_[2]->SetInt(r);
    return r;
}

int TagTcpTest::Run() {
    int h = a_[0]->ToInt();
    NetRef s = FindSocket(Flow(), h);
    int r = s ? IsRemoteAns(s.fd()) : -1;
    if (r < 0) LogMsgF("TcpTest(hd=0x%x): %d", unsigned(h), r);
    a_[1]->SetInt(r);
    return r;
}
