/*
 * Gives flows a small HTTP server built on numbered socket handles. Open registers a non-blocking
 * listener; Recv on that handle hands out a new client handle with the request's header, body and
 * peer IP; Send answers on the client handle. If the answer's header block does not say "close",
 * the client handle stays open and can be passed to Recv again for the next request. Long waits
 * carry the flow's stop test, so stopping the flow ends them.
 */
#include "HttpServer.h"

#include "HttpIntake.h"
#include "HttpMessage.h"
#include "ProgramLog.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>

namespace {

// Limits one wait for room in the socket, not the whole answer: each piece sent starts the count
// anew.
constexpr int kSendIdleSeconds = 20;

// Gives the header line without its line end, which the caller adds. Time 0 yields "Last-Modified:
// Thu, 01 Jan 1970 00:00:00 GMT".
std::string LastModified(std::time_t now) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&now, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "Last-Modified: %s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
                  t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

}  // namespace

std::string HttpAnswerHead(std::string_view head, int64_t bodyLength, std::time_t now) {
    char len[64];
    std::snprintf(len, sizeof len, "Content-Length: %lld\r\n", static_cast<long long>(bodyLength));
    if (head.empty()) {
        std::string h =
            "HTTP/1.1 200 OK\r\nServer: HarbrookPellux/1.7\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
            "Content-Type: */*\r\n";
        h += LastModified(now);
        h += "\r\n";
        h += len;
        h += "\r\n";
        return h;
    }
    std::string h(head);
    // A head that already has its blank line goes out unchanged, so no length is added to it.
    // Otherwise "HTTP/1.1 200 OK" with a 5-byte body gets a line end, "Content-Length: 5" and the
    // blank line.
    if (h.find("\r\n\r\n") != h.npos) return h;
    // The flow's lines, the length unless it gave one, and exactly one blank line.
    if (h.size() < 2 || h.compare(h.size() - 2, 2, "\r\n") != 0) h += "\r\n";
    if (!HttpHeaderValue(h, "Content-Length")) h += len;
    h += "\r\n";
    return h;
}

int TagHttpServerOpen::Run() {
    int port = a_[0]->ToInt();
    int sock = -1;
    // A deep queue: a burst of clients waits for the flow instead of being turned away.
    if (InitTcp(port, sock, SOMAXCONN) != 0) return -1;
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    NetSocketTable* t = LineSockets(Flow());
    // Without line resources the owner is 0, which no line table has, so no table's end closes the
    // listener. When Add gives -1 it has already closed the descriptor.
    int h = NetHandles::Instance().Add(sock, NetKind::HttpListen, false, t ? t->Id() : 0);
    if (h < 0) LogMsgAlways("HTTP server table is full");
    return h;
}

int TagHttpServerRecv::Run() {
    int h = a_[0]->ToInt();
    NetRef s = FindSocket(Flow(), h);
    NetSocketTable* t = LineSockets(Flow());
    if (!s || !t) return -2;
    HttpRequestIn in;
    int client = h;
    if (s.sock->kind == NetKind::HttpListen) {
        // Requests are gathered from every waiting connection; a silent one holds nobody up.
        int r = t->Intake().Next(h, s.fd(), FlowStop(Flow()), in);
        if (r == kSocketStopped) return r;
        if (r < 0) return -2;
        if (r == 0) return -1;
        // Add takes over the accepted descriptor, even on failure, so the error path has nothing
        // to close.
        client = t->Add(in.fd, NetKind::HttpClient, true);
        if (client < 0) {
            LogMsgAlways("socket table of the line is full");
            return -1;
        }
    } else {
        int ready = IsRemoteAns(s.fd());
        if (ready == 0) return -1;
        if (ready < 0) return -2;
        // On a kept connection client equals h. Anything but a whole request ends the connection,
        // and its handle is refused from then on.
        int r = HttpIntake::ReadKept(s.fd(), FlowStop(Flow()), in);
        if (r != 1) {
            t->Close(client);
            return r == kSocketStopped ? kSocketStopped : -1;
        }
    }
    a_[1]->SetStrLen(in.header.data(), in.header.size());
    if (!in.body.empty()) a_[2]->SetStrLen(in.body.data(), in.body.size());
    else a_[2]->SetStr("");
    a_[3]->SetStr(in.ip.c_str());
    return client;
}

int TagHttpServerSend::Run() {
    int h = a_[0]->ToInt();
    std::string head = a_[1]->type == kVarStr ? std::string(a_[1]->StrView()) : a_[1]->Text();
    std::string_view body = a_[2]->type == kVarStr ? a_[2]->StrView() : std::string_view();
    NetRef s = FindSocket(Flow(), h);
    if (!s) return -1;
    if (head.empty() && body.empty()) {
        CloseSocketHandle(Flow(), h);
        return 0;
    }
    std::string out = HttpAnswerHead(head, int64_t(body.size()), std::time(nullptr));
    // Tested before the body is appended, so the word "close" in the body has no effect. The
    // default head contains it, so an empty head text ends the connection after the answer.
    const bool closeAfter = out.find("close") != out.npos;
    const size_t headLen = out.size();
    out.append(body);
    int r = SendAll(s.fd(), out.data(), int64_t(out.size()), FlowStop(Flow()), kSendIdleSeconds);
    if (r <= 0 || closeAfter) CloseSocketHandle(Flow(), h);
    if (r == kSocketStopped) return r;
    if (r <= 0) return -1;
    // Counts body bytes only; the header's length is reported just when there is no body.
    return body.empty() ? int(headLen) : int(body.size());
}

int TagHttpServerClose::Run() {
    CloseSocketHandle(Flow(), a_[0]->ToInt());
    return 0;
}
