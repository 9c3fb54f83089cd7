// Directory commands: test, make and remove folders; read and change the process's current one.
#pragma once
#include "Oper.h"

HB_FUNC_OPER(TagIsDirExist, 2);
HB_FUNC_OPER(TagMakeDir, 1);
HB_FUNC_OPER(TagRemoveDir, 1);
HB_FUNC_OPER(TagGetCurWorkDir, 1);
HB_FUNC_OPER(TagSetCurWorkDir, 1);
