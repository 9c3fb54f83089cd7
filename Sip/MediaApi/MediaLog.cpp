#include "MediaLog.h"

#include "WriteLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {
constexpr uint32_t kMediaLogCap = 9000000;
std::mutex g_logLock;
std::unique_ptr<TagWriteLog> g_log;
std::atomic<TagWriteLog*> g_logPtr{nullptr};
}  // namespace

void OpenMediaLog() {
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_log) return;
    ::mkdir("log", 0755);
    g_log = std::make_unique<TagWriteLog>(LogVariant::Media, "log/HbrMediaLog.txt", kMediaLogCap,
                                          true, false);
    g_logPtr.store(g_log.get());
}

void CloseMediaLog() {
    std::lock_guard<std::mutex> g(g_logLock);
    g_logPtr.store(nullptr);
    g_log.reset();
}

bool MediaLogOpen() { return g_logPtr.load() != nullptr; }

void MediaLog(const char* tag, const char* fmt, ...) {
    if (!g_logPtr.load(std::memory_order_relaxed)) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_log) g_log->Write(text, tag);
}
