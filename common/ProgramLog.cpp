#include "ProgramLog.h"
// Bodies follow.
TagWriteLog* _logFp = nullptr;
std::atomic<int> g_logLevel{0};
