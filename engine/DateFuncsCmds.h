// The script's clock, calendar and random-number commands.
#pragma once
#include "Oper.h"

HB_COMPUTE_OPER(TagDatetime, 5);
HB_COMPUTE_OPER(TagAfterDaysDate, 3);
HB_COMPUTE_OPER(TagGetTick, 1);
HB_COMPUTE_OPER(TagTime, 0);
HB_COMPUTE_OPER(TagGetDateStr, 4);
HB_COMPUTE_OPER(TagMakeTime, 6);
HB_COMPUTE_OPER(TagRand, 1);
