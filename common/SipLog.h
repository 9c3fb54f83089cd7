// The SIP library's log: one instance per library, created by the driver and deleted with it.
// Keep-alive OPTIONS traffic stays out of it.
#pragma once
#include "WriteLog.h"

#include <atomic>
#include <cstring>

extern std::atomic<TagWriteLog*> g_sipLog;
extern std::atomic<int> g_sipLogSwitch;  // library-wide log switch, starts at 1

constexpr const char* kSipLogFile = "log/HbrSipLog.txt";
constexpr uint32_t kSipLogCap = 20000000;

// Creates the log when none exists and the switch is above 0; CloseSipLog deletes it.
void OpenSipLog();
void CloseSipLog();

inline void WriteSipLog(const char* tag, const char* text) {
    if (g_sipLogSwitch.load(std::memory_order_relaxed) < 1) return;
    TagWriteLog* log = g_sipLog.load(std::memory_order_acquire);
    if (!log || !text) return;
    if (std::strstr(text, "OPTIONS ") || std::strstr(text, "CSeq: 1 OPTIONS")) return;
    log->Write(text, tag);
}
