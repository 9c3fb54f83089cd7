/*
 * Sends one HTTP request over a fresh TCP connection and collects the answer. HttpFetch splits the
 * URL, checks the request fields, connects, sends, and feeds received pieces to an
 * HttpMessageReader until that reports an end, whose status decides the return value. The stop
 * object goes into the connect, send and receive calls, and a stop seen there ends the fetch with
 * kSocketStopped. TagHttp maps script variables onto this call.
 */
#include "HttpClient.h"

#include "Clock.h"
#include "HttpMessage.h"
#include "ProgramLog.h"
#include "TextLimit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConnectSeconds = 4;
constexpr int kHeaderMs = 8000;
constexpr int kBodyMs = 8000;        // a Content-Length body, or one up to the peer's close
constexpr int kChunkPieceMs = 4000;  // each piece of a chunked body
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxTarget = 8192;
constexpr size_t kReadPiece = 65536;

// A request text must not break out of its line.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

// For "//host:8080/a?b" the host is "host", the port 8080 and the path "/a?b". Without a colon
// before the first slash the port keeps the default of HttpUrl; without a slash the whole url
// stands as the path.
HttpUrl ParseHttpUrl(std::string_view url) {
    HttpUrl u;
    size_t start = url.find("//");
    start = start == url.npos ? 0 : start + 2;
    std::string_view rest = url.substr(start);
    size_t slash = rest.find('/');
    size_t hostEnd = std::min(rest.find(':'), slash);
    u.host.assign(rest.substr(0, hostEnd));
    if (hostEnd != rest.npos && rest[hostEnd] == ':') {
        std::string_view digits = rest.substr(hostEnd + 1, slash == rest.npos ? rest.npos : slash - hostEnd - 1);
        int port = 0;
        for (char c : digits) {
            // The limit is tested before the next digit is added, so port stays at or below 655359
            // and the int cannot overflow.
            if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) break;
            port = port * 10 + (c - '0');
        }
        u.port = port;
    }
    u.path.assign(slash == rest.npos ? url : rest.substr(slash));
    return u;
}

// Returns the body length, or 0 when the header never came or a chunked body broke off; an empty
// body gives 0 too. -1 means a host name too long or no connection, -2 a refused request, a failed
// send or an unusable header, -3 a body over the limit. headerOut is filled for a bad chunk and an
// oversized body as well.
int HttpFetch(std::string_view method, std::string_view url, std::string_view body, std::string_view contentType,
              std::string& headerOut, std::string& bodyOut, const SocketStop& stop) {
    headerOut.clear();
    bodyOut.clear();
    HttpUrl u = ParseHttpUrl(url);
    std::string verb(method.size() < 80 ? method : method.substr(0, 20));
    for (char& c : verb) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (u.host.size() > kMaxHost) {
        LogMsgF("HTTP: host name too long (%zu)", u.host.size());
        return -1;
    }
    // Checked before connecting. A space in the verb would end the method early and shift the
    // target in the request line.
    if (u.path.size() > kMaxTarget || HasLineBreak(verb) || HasLineBreak(u.path) || HasLineBreak(u.host) ||
        HasLineBreak(contentType) || verb.find(' ') != verb.npos) {
        LogMsgAlways("HTTP: request refused (line break in a request field, or target too long)");
        return -2;
    }

    int fd = 0;
    int c = TcpConnectWait(fd, u.host.c_str(), u.port, kConnectSeconds, stop);
    if (c != 0) {
        LogMsgF("HTTP: Connect '%s:%d' Failed!", u.host.c_str(), u.port);
        return c == kSocketStopped ? kSocketStopped : -1;
    }
    NetSock conn(fd, NetKind::Tcp, true);  // closed on every way out

    std::string req;
    req.reserve(256 + u.path.size() + contentType.size() + body.size());
    char line[400];
    req += verb;
    req += ' ';
    req += u.path;
    // kMaxHost keeps this within line: the fixed text and the port take fewer than 100 characters,
    // the host at most 255. A longer text would be cut and lose its closing line break.
    std::snprintf(line, sizeof line,
                  " HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\nUser-Agent: HarbrookHttp/1.0\r\nAccept: */*\r\n",
                  u.host.c_str(), u.port);
    req += line;
    if (!body.empty()) {
        req += "Content-type: ";
        req += contentType;
        std::snprintf(line, sizeof line, "\r\nContent-Length: %zu\r\n\r\n", body.size());
        req += line;
        req += body;
    } else {
        req += "\r\n";
    }
    int sent = SendAll(fd, req.data(), int64_t(req.size()), stop, kHeaderMs / 1000);
    if (sent == kSocketStopped) return kSocketStopped;
    if (sent <= 0) {
        LogMsgAlwaysF("HTTP: send('%s') Failed, %d", u.path.c_str(), sent);
        return -2;
    }

    // An answer to HEAD may announce a length but carries no body, so the reader has to know the
    // method or it would wait for bytes that do not come.
    HttpMessageReader reader(verb == "HEAD" ? HttpMessageReader::Kind::HeadResponse : HttpMessageReader::Kind::Response,
                             size_t(kMaxTextBytes));
    std::vector<char> piece(kReadPiece);
    int64_t deadline = plat::NowMs() + kHeaderMs;
    bool inBody = false, chunked = false;
    int status = HttpMessageReader::kMore;
    while (status == HttpMessageReader::kMore) {
        // Runs once, when the header is complete: the body gets a time limit of its own, and the
        // transfer coding decides how that limit is counted.
        if (!inBody && reader.HeaderDone()) {
            inBody = true;
            deadline = plat::NowMs() + kBodyMs;
            chunked = HttpContainsNoCase(HttpHeaderValue(reader.Header(), "Transfer-Encoding").value_or(""), "chunked");
        }
        // A chunked body has the full 4 seconds for each receive, so it may go on as long as
        // pieces keep coming. Otherwise one deadline covers the whole phase, and the wait shrinks
        // towards 0.
        int wait = chunked ? kChunkPieceMs : int(std::max<int64_t>(0, deadline - plat::NowMs()));
        int n = RecvSome(fd, piece.data(), int(piece.size()), wait, stop);
        if (n == kSocketStopped) return kSocketStopped;
        if (n > 0) {
            status = reader.Feed(piece.data(), size_t(n));
            continue;
        }
        // Before the header is complete, -9 gives up with 0 at once. A different end of input goes
        // on to Finish, which judges what has arrived.
        if (!reader.HeaderDone()) {
            if (n == -9) {
                LogMsgAlways("Recv Head Failed.");
                return 0;
            }
        } else if (n == -9 && chunked) {
            LogMsg("isChunked Recv Timeout.");
        }
        status = reader.Finish();  // the peer closed or went quiet: what arrived stands
    }
    LogMsgAlwaysF("HtmlRecv: (hd='%d') : %d", fd, int(reader.Header().size()));
    switch (status) {
    case HttpMessageReader::kDone:
        headerOut = reader.Header();
        bodyOut = std::move(reader.Body());
        return int(bodyOut.size());
    case HttpMessageReader::kNothing:
        LogMsgAlways("Recv Head Failed.");
        return 0;
    case HttpMessageReader::kBadChunk:
        headerOut = reader.Header();
        LogMsg("isChunked Not Recv All data.");
        return 0;
    case HttpMessageReader::kTooLarge:
        headerOut = reader.Header();
        LogMsgAlways("HTTP: answer body over the text limit");
        return -3;
    default:
        LogMsgAlways("HTTP: answer header does not end within its block");
        return -2;
    }
}

int TagHttp::Run() {
    std::string_view body = a_[2]->type == kVarStr ? a_[2]->StrView() : std::string_view();
    std::string header, out;
    int r = HttpFetch(a_[0]->Text(), a_[1]->Text(), body, a_[3]->Text(), header, out, FlowStop(Flow()));
    // The body variable is emptied unless data came, so no text of an earlier request remains; the
    // header is handed over even when the body failed.
    if (r > 0) a_[4]->SetStrLen(out.data(), out.size());
    else a_[4]->SetStr("");
    a_[5]->SetStrLen(header.data(), header.size());
    return r;
}
