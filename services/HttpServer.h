// The HTTP server of flows: a listening socket per port in the process-wide listening table, one
// request read per "HttpServerRecv(" (from a new connection or a kept one), one answer per
// "HttpServerSend(" with a default header when the flow gives none.
#pragma once
#include "NetSockets.h"
#include "OutputCmds.h"

#include <ctime>
#include <string>
#include <string_view>

// The answer's header block for a flow's head text (empty: the default head) and body length.
std::string HttpAnswerHead(std::string_view head, int64_t bodyLength, std::time_t now);

HB_LINE_OPER(TagHttpServerOpen, 1);   // port
HB_LINE_OPER(TagHttpServerRecv, 4);   // socket, out headers, out body, out peer IP
HB_LINE_OPER(TagHttpServerSend, 3);   // socket, head text, body
HB_LINE_OPER(TagHttpServerClose, 1);  // socket
