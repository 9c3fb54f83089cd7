// Single datagrams for flows: open a bound socket, send, test, receive and close. Handles live
// in the line's socket table (NetSockets.h).
#pragma once
#include "NetSockets.h"
#include "OutputCmds.h"

HB_LINE_OPER(TagUdpOpen, 1);   // port
HB_LINE_OPER(TagUdpClose, 1);  // handle
HB_LINE_OPER(TagUdpSend, 4);   // handle, host, port, data
HB_LINE_OPER(TagUdpRecv, 4);   // handle, out sender IP, out sender port, out data
HB_LINE_OPER(TagUdpTest, 1);   // handle
