#include "ProgramLog.h"

#include "Thread.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

TagWriteLog* _logFp = nullptr;
std::atomic<int> g_logLevel{0};

namespace {

std::mutex g_rawLock;  // keeps the raw log's lines whole

std::string FormatV(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::vector<char> big(size_t(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, ap);
    return std::string(big.data(), n);
}

}  // namespace

void OpenProgramLog(const std::string& fileName, uint32_t sizeCap, bool immediate, int level) {
    delete _logFp;
    _logFp = new TagWriteLog(LogVariant::Program, fileName, sizeCap, immediate, level <= 0);
}

void CloseProgramLog() {
    delete _logFp;
    _logFp = nullptr;
}

void WriteLogLine(const char* text) {
    if (_logFp) _logFp->Write(text);
    if (g_logLevel.load(std::memory_order_relaxed) > 2) RawLog(text);
}

void LogMsg(const char* text) {
    if (g_logLevel.load(std::memory_order_relaxed) != 0) WriteLogLine(text);
}

void LogMsg2(const char* text) { LogMsg(text); }

void LogCallMsg(const char* text) { LogMsg(text); }

void LogMsgAlways(const char* text) { WriteLogLine(text); }

void RawLog(const char* text) {
    if (g_logLevel.load(std::memory_order_relaxed) < 2) return;
    std::string line = LogTimeNow();
    char tid[16];
    snprintf(tid, sizeof tid, " 0x%x [", plat::CurrentThreadId());
    line += tid;
    line += text ? text : "";
    line += "]\n";
    std::lock_guard<std::mutex> lk(g_rawLock);
    FILE* f = fopen("RawLog.txt", "a");
    if (!f) return;
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
}

void LogMsgF(const char* fmt, ...) {
    if (g_logLevel.load(std::memory_order_relaxed) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    WriteLogLine(s.c_str());
}

void LogMsgAlwaysF(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    WriteLogLine(s.c_str());
}
