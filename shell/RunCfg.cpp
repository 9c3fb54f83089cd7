/*
 * Defines two global settings objects; main fills g_runCfg from HbTelRun.cfg.
 */
#include "RunCfg.h"

TagRunCfg g_runCfg;
TagDbCfg g_dbCfg;
