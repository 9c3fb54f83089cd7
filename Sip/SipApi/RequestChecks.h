// What the dispatcher refuses before a received message goes its way: a malformed message (a
// request gets 400 with the problem named in the reason, or 505 for another SIP version), and a
// sound request this user agent cannot serve (501 unknown method, 416 URI scheme, 420 required
// extension, 415 body type, 406 acceptable answer types).
#pragma once
#include <string>

#include "SipMsg.h"

struct TagRefusal {
    int code = 0;
    std::string reason;
    std::string extraLines;   // header lines the answer carries ("Unsupported: x\r\n")
};

// 0 when the message is well formed; else the code a request gets, with out filled.
int MessageDefect(const TagSipMsg& msg, TagRefusal& out);

// 0 when this user agent can serve the (well formed) request; else the code it gets. ACK and
// CANCEL are never refused here.
int RequestRefusal(const TagSipMsg& msg, TagRefusal& out);

// A request whose parse came out invalid but that can still be answered (a start line with a
// method and a Via to answer along): the code and reason of the answer, or 0 to drop it.
int UnparsedRequestAnswer(const TagSipMsg& msg, TagRefusal& out);
