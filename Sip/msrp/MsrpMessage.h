// One MSRP message as the parser hands it out, and the parser itself, which reads one message
// from the front of a receive buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace msrp {

// The longest body a message may announce: one connection buffer (MsrpConn) holds it whole.
constexpr int64_t kMaxBodyLen = 81919;

struct MsrpMessage {
    int status = 0;            // response code; 0 for a request
    std::string method;        // method name, or the code as written
    std::string tid;           // transaction id of the start line
    std::string fromPath;
    std::string toPath;
    std::string messageId;
    int64_t rangeFirst = 0;    // Byte-Range first-last/total as sent
    int64_t rangeLast = 0;
    int64_t rangeTotal = 0;
    bool wantBody = true;      // false: the body is skipped, not copied
    std::vector<char> body;    // the body bytes (bodyLen of them)
    size_t bodyLen = 0;
    bool startLineOk = true;   // false: the first line did not begin with "MSRP"
    // A Byte-Range out of range or not well formed, or control bytes in the transaction id or
    // a path: the message ends at its end-line, carries no body and is answered 400.
    bool badRequest = false;

    void Clear();
};

// Parses one message from buf[0..len). Returns its end-line flag ('+', '$', '#', ...) and sets
// `consumed` to the message's length, or returns 0 when no complete message is held.
char ParseMsrpMessage(const char* buf, size_t len, MsrpMessage& msg, size_t& consumed);

}  // namespace msrp

namespace msrp {

// A response to a request: its From-Path is the request's To-Path and the other way round. A path
// holding control bytes is left out; "" when the transaction id holds them (no answer at all).
std::string MakeResponse(const MsrpMessage& req, int code, const char* reason);

}  // namespace msrp
