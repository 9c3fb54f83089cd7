// Cuts SIP messages out of a TCP byte stream: a message is its header block up to the first
// empty line plus as many body bytes as that block's Content-Length names.
#pragma once
#include <cstddef>
#include <string>

#include "MsgBuilders.h"

namespace tcpframe {

constexpr size_t kStreamMax = 10240;   // unread bytes a connection may hold; also the largest message

enum : int { kNeedMore = 0, kBad = -1 };

// The Content-Length of one header block (the text before its empty line): names compared
// without case, the compact form "l" included. -1 when the value is not a plain decimal number
// that fits kStreamMax; 0 without the header.
long ReadContentLength(const std::string& head);

// Takes the first whole message off the front of buf into msg and returns its length. Leading
// keep-alives are removed first: a CR LF CR LF sets pong (the peer wants CR LF back), a lone
// CR LF is dropped. kNeedMore while the message is incomplete; kBad when its length is refused
// (the connection must then be closed). A frame of fewer than 5 bytes is dropped as noise.
int CutFrame(std::string& buf, std::string& msg, bool& pong);

// After CutFrame refused the front of buf: the 513 answer the sender gets when the request there
// is too large (its Content-Length, or a header block that never ends within kStreamMax), built
// for the stack st; empty when it is no request that can be answered, or not too large but
// unreadable.
std::string TooLargeAnswer(const std::string& buf, const TagStackInfo& st);

}  // namespace tcpframe
