// "GetSysInfo(" and "GetSysInfoVal(": facts about the program, the flow's line and call, and
// the whole line table, all in one map or one by name.
#pragma once
#include "ExchangeOper.h"

#include <string>

HB_EXCHANGE_OPER(TagGetSysInfo, 1);
HB_EXCHANGE_OPER(TagGetSysInfoVal, 2);

// The program's version text.
const std::string& SysVersionText();
