/*
 * Sends and receives single datagrams for flows. Open binds a socket and puts it in the line's
 * table, and the other commands look it up there by handle. Receive is the only command here that
 * waits, and a stop of the flow ends that wait.
 */
#include "UdpCmds.h"

#include "ProgramLog.h"

#include <poll.h>

#include <string>

namespace {
constexpr int kDatagramArea = 10240;
}

int TagUdpOpen::Run() {
    UdpStartup();
    int sock = -1;
    int r = InitUdp(a_[0]->ToInt(), sock);
    if (r != 0) return r;
    NetSocketTable* t = LineSockets(Flow());
    int h = t ? t->Add(sock, NetKind::Udp, true) : -1;
    if (h < 0) {
        // Without a table nothing has taken the socket over, so it is closed here.
        if (!t) CloseSocket(sock);
        LogMsgAlways("no socket handle left");
        return -3;
    }
    return h;
}

int TagUdpClose::Run() {
    CloseSocketHandle(Flow(), a_[0]->ToInt());
    return 0;
}

int TagUdpSend::Run() {
    // Arguments are checked before the handle: -100 for missing or non-string data, -200 for a
    // host that is not a string.
    if (a_[3]->type != kVarStr || a_[3]->StrView().empty()) return -100;
    if (a_[1]->type != kVarStr) return -200;
    NetRef s = FindSocket(Flow(), a_[0]->ToInt());
    if (!s) return -1;
    std::string_view data = a_[3]->StrView();
    // Copied because a string view need not end in a zero byte, which c_str() guarantees.
    const std::string host(a_[1]->StrView());
    return UdpSendTo(s.fd(), host.c_str(), a_[2]->ToInt(), data.data(), int(data.size()));
}

int TagUdpRecv::Run() {
    int h = a_[0]->ToInt();
    NetRef s = FindSocket(Flow(), h);
    if (!s) return -1;
    // Waits for a datagram; the flow's stop ends the wait and closes the socket.
    int ready = WaitSocket(s.fd(), POLLIN, -1, FlowStop(Flow()));
    if (ready == kSocketStopped) {
        CloseSocketHandle(Flow(), h);
        return kSocketStopped;
    }
    if (ready < 0) return -1;
    std::string area(kDatagramArea, '\0');
    char ip[64] = "";
    int port = 0;
    int n = UdpRecvFrom(s.fd(), area.data(), kDatagramArea, ip, port);
    // The outputs change only when bytes arrived; an empty datagram or an error leaves their old
    // values.
    if (n > 0) {
        a_[1]->SetStr(ip);
        a_[2]->SetInt(port);
        a_[3]->SetStrLen(area.data(), size_t(n));
    }
    return n;
}

int TagUdpTest::Run() {
    NetRef s = FindSocket(Flow(), a_[0]->ToInt());
    return s ? IsRemoteAns(s.fd()) : -1;
}
