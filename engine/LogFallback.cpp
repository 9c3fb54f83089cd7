// Weak bodies of the program-log front-ends, so the engine and its tools link while the shell's
// log is not built in; the program's own definitions replace them.
#include "ProgramLog.h"

#include <cstdarg>
#include <cstdio>

extern "C++" {
__attribute__((weak)) void WriteLogLine(const char*) {}
__attribute__((weak)) void LogMsg(const char*) {}
__attribute__((weak)) void LogMsg2(const char*) {}
__attribute__((weak)) void LogCallMsg(const char*) {}
__attribute__((weak)) void LogMsgAlways(const char*) {}
__attribute__((weak)) void RawLog(const char*) {}
__attribute__((weak)) void LogMsgF(const char*, ...) {}
__attribute__((weak)) void LogMsgAlwaysF(const char*, ...) {}
}
