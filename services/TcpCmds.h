// Raw TCP for flows: connect, listen, accept, read, write, test and close. Handles live in the
// line's socket table (NetSockets.h).
#pragma once
#include "NetSockets.h"
#include "OutputCmds.h"

HB_LINE_OPER(TagTcpOpen, 4);      // host, port, seconds, out handle
HB_LINE_OPER(TagTcpServer, 3);    // port, backlog, out handle
HB_LINE_OPER(TagTcpAccept, 3);    // listening handle, out handle, out peer IP
HB_LINE_OPER(TagTcpClose, 1);     // in/out handle
HB_LINE_OPER(TagTcpCloseAll, 0);
HB_LINE_OPER(TagTcpWrite, 4);     // handle, data, length, out sent
HB_LINE_OPER(TagTcpRead, 3);      // handle, in/out buffer, out length
HB_LINE_OPER(TagTcpTest, 2);      // handle, out state
