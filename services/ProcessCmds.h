// "Exec(": starts another program and, when asked, waits for it, kills it at the time-out and
// takes its exit code.
#pragma once
#include "ServiceOper.h"

HB_LINE_OPER(TagExec, 3);
