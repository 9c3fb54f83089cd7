// Shared-variable commands: the program-wide store (line < 0) or a line's own store.
#pragma once
#include "ExchangeOper.h"

HB_EXCHANGE_OPER(TagGetShareMem, 3);
HB_EXCHANGE_OPER(TagSetShareMem, 3);
HB_EXCHANGE_OPER(TagClearShareMem, 1);
HB_EXCHANGE_OPER(TagIncShareMem, 4);
HB_EXCHANGE_OPER(TagDecShareMem, 4);
HB_EXCHANGE_OPER(TagAccShareMem, 4);
HB_EXCHANGE_OPER(TagFindShareMem, 3);
