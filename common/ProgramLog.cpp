#include "ProgramLog.h"

#include "FormatText.h"
#include "Thread.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

TagWriteLog* _logFp = nullptr;
std::atomic<int> g_logLevel{0};

namespace {

std::mutex g_rawLock;  // keeps the raw log's lines whole and guards its family
std::atomic<uint32_t> g_logCap{kDefaultLogCap};
constexpr const char* kRawLogFile = "RawLog.txt";

// The raw log's rotated files RawLog<stamp>.txt in the current folder.
LogFamily& RawFamily() {
    static LogFamily family("RawLog", ".txt");
    return family;
}

}  // namespace

void OpenProgramLog(const std::string& fileName, uint32_t sizeCap, bool immediate, int level) {
    delete _logFp;
    _logFp = new TagWriteLog(LogVariant::Program, fileName, sizeCap, immediate, level <= 0);
    g_logCap.store(sizeCap != 0 ? sizeCap : kDefaultLogCap, std::memory_order_relaxed);
}

uint32_t ProgramLogCap() { return g_logCap.load(std::memory_order_relaxed); }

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

void ProgramLogThreadEnds() {
    if (_logFp) _logFp->EndThread();
}

void RawLog(const char* text) {
    if (g_logLevel.load(std::memory_order_relaxed) < 2) return;
    std::string line = LogTimeNow();
    char tid[16];
    snprintf(tid, sizeof tid, " 0x%x [", plat::CurrentThreadId());
    line += tid;
    line += text ? text : "";
    line += "]\n";
    std::lock_guard<std::mutex> lk(g_rawLock);
    FILE* f = fopen(kRawLogFile, "a");
    if (!f) return;
    // A line that would take the file past the cap goes to a new file; the full one joins the
    // rotated files, of which the oldest go beyond LogKeepFiles().
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    if (size > 0 && static_cast<unsigned long>(size) + line.size() > ProgramLogCap()) {
        fclose(f);
        // A file that cannot be moved aside starts over rather than grow without end.
        f = fopen(kRawLogFile, RawFamily().Retire(kRawLogFile, LogKeepFiles()) ? "a" : "w");
        if (!f) return;
    }
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
}

void LogMsgF(const char* fmt, ...) {
    if (g_logLevel.load(std::memory_order_relaxed) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = plat::FormatV(fmt, ap);
    va_end(ap);
    WriteLogLine(s.c_str());
}

void LogMsgAlwaysF(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = plat::FormatV(fmt, ap);
    va_end(ap);
    WriteLogLine(s.c_str());
}
