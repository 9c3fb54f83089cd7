// The media library's log: one instance per library, created by the first driver and deleted
// by the library's exit.
#pragma once
#include "WriteLog.h"

#include <atomic>

extern std::atomic<TagWriteLog*> g_mediaLog;

constexpr const char* kMediaLogFile = "log/HbrMediaLog.txt";
constexpr uint32_t kMediaLogCap = 9000000;

// Creates the log when none exists; CloseMediaLog deletes it.
void OpenMediaLog();
void CloseMediaLog();

inline void WriteMediaLog(const char* text, const char* tag) {
    if (TagWriteLog* log = g_mediaLog.load(std::memory_order_acquire)) log->Write(text, tag);
}
