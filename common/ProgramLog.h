// The program's log: the instance the window creates and the front-ends that every part of the
// program calls. The log level (IS_WRITE_LOG) decides which lines are written:
//   0     only the always-lines, fixed file name
//   1     every line, time-stamped file
//   2     also the raw log RawLog.txt
//   3+    also a copy of every log line in the raw log
//   < 0   every line, fixed file name, no raw log
#pragma once
#include "WriteLog.h"

#include <atomic>
#include <cstdint>
#include <string>

extern TagWriteLog* _logFp;           // created by the window at start, deleted at exit
extern std::atomic<int> g_logLevel;   // IS_WRITE_LOG

// Creates _logFp from the run configuration's values (the level picks the naming); deletes a
// previous one. CloseProgramLog flushes, writes the last line and deletes it.
void OpenProgramLog(const std::string& fileName, uint32_t sizeCap, bool immediate, int level);
void CloseProgramLog();

void WriteLogLine(const char* text);
void LogMsg(const char* text);        // written when the level is not 0
void LogMsg2(const char* text);
void LogCallMsg(const char* text);
void LogMsgAlways(const char* text);  // always written
// The calling thread ends: its waiting lines are written and its part of the log goes.
void ProgramLogThreadEnds();
// One line to RawLog.txt in the current folder when the level is 2 or more. The file is capped
// at ProgramLogCap(): a full file becomes RawLog<stamp>.txt, and the oldest of those go beyond
// LogKeepFiles().
void RawLog(const char* text);
// The size cap of the program's other logs (the raw log, the database logs): the program log's
// cap (LOG_SIZE) once it opened, kDefaultLogCap before.
constexpr uint32_t kDefaultLogCap = 2100000;
uint32_t ProgramLogCap();

// printf-style forms.
void LogMsgF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogMsgAlwaysF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Hooks the lines, the flow engine and the services call; they do nothing.
inline void NoteErrorBox(int, const char*, const char*, int) {}
inline void NoteStatus(int, const char*) {}
inline void NoteSysMessage(const char*, int) {}
