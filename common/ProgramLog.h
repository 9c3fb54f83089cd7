// The program's log: the instance the window creates and the front-ends that every part of the
// program calls. The log level (IS_WRITE_LOG) decides which lines are written.
#pragma once
#include "WriteLog.h"

#include <atomic>

extern TagWriteLog* _logFp;           // created by the window at start, deleted at exit
extern std::atomic<int> g_logLevel;   // IS_WRITE_LOG

void WriteLogLine(const char* text);
void LogMsg(const char* text);        // written when the level is not 0
void LogMsg2(const char* text);
void LogCallMsg(const char* text);
void LogMsgAlways(const char* text);  // always written
// The raw log RawLog.txt (written when the level is 2 or more).
void RawLog(const char* text);

// printf-style forms.
void LogMsgF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogMsgAlwaysF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
