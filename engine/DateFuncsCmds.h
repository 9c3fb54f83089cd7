// The script's clock, calendar and random-number commands.
#pragma once
#include "Oper.h"

HB_FUNC_OPER(TagDatetime, 5);
HB_FUNC_OPER(TagAfterDaysDate, 3);
HB_FUNC_OPER(TagGetTick, 1);
HB_FUNC_OPER(TagTime, 0);
HB_FUNC_OPER(TagGetDateStr, 4);
HB_FUNC_OPER(TagMakeTime, 6);
HB_FUNC_OPER(TagRand, 1);
