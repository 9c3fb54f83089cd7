#include "MsrpLog.h"

#include "LogFamily.h"
#include "Thread.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace msrp {

namespace {
std::mutex g_dirLock;
std::string g_dir = "log";  // guarded by g_dirLock
std::mutex g_rotateLock;
std::string g_lastName;     // the daily file last written, guarded by g_rotateLock

// The day's file that a line of size bytes goes to: a new day's file prunes the family, and a
// file the line would take past the cap is moved aside first.
std::string DayFileFor(size_t size) {
    std::string dir;
    {
        std::lock_guard<std::mutex> g(g_dirLock);
        dir = g_dir;
    }
    std::lock_guard<std::mutex> g(g_rotateLock);
    LogFamily days(dir + "/", "MsrpLog.txt", LogStamp::Day);
    const std::string name = days.StampedName();
    struct stat st{};
    if (::stat(name.c_str(), &st) == 0 && st.st_size > 0 &&
        static_cast<unsigned long>(st.st_size) + size > kMsrpLogCap) {
        days.Retire(name, LogKeepFiles());
    } else if (name != g_lastName) {
        days.Prune(name, LogKeepFiles());
    }
    g_lastName = name;
    return name;
}
}  // namespace

void SetMsrpLogDir(const std::string& dir) {
    std::lock_guard<std::mutex> g(g_dirLock);
    g_dir = dir.empty() ? "log" : dir;
}

void WriteMsrpLogText(std::string_view text) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm lt{};
    ::localtime_r(&ts.tv_sec, &lt);
    char head[96];
    int n = std::snprintf(head, sizeof head, "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [",
                          lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                          lt.tm_sec, static_cast<int>(ts.tv_nsec / 1000000),
                          plat::CurrentThreadId());
    std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
    line.append(text);
    line.append("]\n");
    const std::string name = DayFileFor(line.size());
    int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // no log folder: the line is lost
    // One write per line keeps lines of concurrent threads whole in an append-mode file.
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
}

void WriteMsrpLog(const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(ap2);
        WriteMsrpLogText(std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    va_end(ap2);
    big.resize(static_cast<size_t>(n));
    WriteMsrpLogText(big);
}

}  // namespace msrp
