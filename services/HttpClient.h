// The HTTP client of flows: one request per connection ("Connection: close"), the answer's
// header text and body (Content-Length, chunked, or up to the peer's close).
#pragma once
#include "NetSockets.h"
#include "OutputCmds.h"

#include <string>
#include <string_view>

struct HttpUrl {
    std::string host;
    int port = 80;
    std::string path;  // the request target
};
// Splits "scheme://host:port/path": the host ends at the first ':' or '/' after "//"; the port
// follows a ':' before the first '/' (80 without one); the target is the text from that '/' on,
// or the whole URL when it has no '/' after the host.
HttpUrl ParseHttpUrl(std::string_view url);

// Sends one request and reads its answer. Result: the body length (0 without a body), -1
// connect failed, -2 request not sent or an answer whose header does not end within its block,
// -3 an answer longer than the text limit, 0 no answer within the time-out or a broken chunked
// body, kSocketStopped when the stop test ended a wait. headerOut gets the final answer's
// header block, bodyOut its body (what arrived when the peer closed or went quiet early).
int HttpFetch(std::string_view method, std::string_view url, std::string_view body, std::string_view contentType,
              std::string& headerOut, std::string& bodyOut, const SocketStop& stop);

// "Http(": method, URL, request body, content type, out answer body, out answer headers.
HB_LINE_OPER(TagHttp, 6);
