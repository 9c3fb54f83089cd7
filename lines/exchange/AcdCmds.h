// Call-distribution commands: file the line's message record into a named group, read, take,
// rewrite and clear items, count a group.
#pragma once
#include "ExchangeOper.h"

HB_EXCHANGE_OPER(TagAcdListSend, 2);
HB_EXCHANGE_OPER(TagAcdListNum, 1);
HB_EXCHANGE_OPER(TagAcdListRead, 0);
HB_EXCHANGE_OPER(TagAcdListRecv, 2);
HB_EXCHANGE_OPER(TagAcdListClear, 2);
HB_EXCHANGE_OPER(TagAcdListWrite, 4);
