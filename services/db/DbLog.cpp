/*
 * Appends stamped lines to log files and moves a file aside when the next text would take it past
 * its cap. Line builds the text and Raw writes it, so the size check, the swap and the write share
 * one hold of the file's lock. The shared ODBC log adds a count of users on top: the first one
 * opens it and the last one closes it.
 */
#include "DbLog.h"

#include "ProgramLog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>

std::string DbTimeStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    localtime_r(&tv.tv_sec, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d%02d%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

bool DbLogFile::Open(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    // An open file stays as it is, whatever path a second call names.
    if (fp_) return true;
    fp_ = std::fopen(path.c_str(), "a");
    if (fp_) std::fseek(fp_, 0, SEEK_END);  // the size decides the rotation
    path_ = path;
    return fp_ != nullptr;
}

void DbLogFile::OpenHandleLog(const std::string& stem) {
    if (!stem.empty() && Open(stem + ".log")) Line("Start.");
}

void DbLogFile::Close() {
    std::lock_guard<std::mutex> g(lock_);
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
}

bool DbLogFile::IsOpen() {
    std::lock_guard<std::mutex> g(lock_);
    return fp_ != nullptr;
}

void DbLogFile::Line(const std::string& text) { Raw("[" + DbTimeStamp() + "] " + text + "\n"); }

void DbLogFile::Raw(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    if (!fp_) return;
    const long size = std::ftell(fp_);
    // The size > 0 test lets a text longer than the cap go into an empty file instead of moving
    // that file aside.
    if (size > 0 && static_cast<unsigned long>(size) + text.size() > ProgramLogCap()) {
        std::fclose(fp_);
        LogFamily family = LogFamily::OfFile(path_);
        // A file that cannot be moved aside starts over rather than grow without end.
        fp_ = std::fopen(path_.c_str(), family.Retire(path_, LogKeepFiles()) ? "a" : "w");
        if (!fp_) return;
    }
    std::fwrite(text.data(), 1, text.size(), fp_);
    std::fflush(fp_);
}

namespace {

std::mutex g_sqlAppLock;
int g_sqlAppUsers = 0;
DbLogFile g_sqlApp;

}  // namespace

void SqlAppLogAddUser() {
    std::lock_guard<std::mutex> g(g_sqlAppLock);
    // Only the step from 0 to 1 looks for the folder, so a folder made later goes unnoticed until
    // the count has been back at 0.
    if (g_sqlAppUsers++ == 0) {
        struct stat st{};
        if (stat("log", &st) == 0 && S_ISDIR(st.st_mode)) g_sqlApp.Open("log/sqlapp.log");
    }
}

void SqlAppLogDropUser() {
    std::lock_guard<std::mutex> g(g_sqlAppLock);
    if (g_sqlAppUsers > 0 && --g_sqlAppUsers == 0) g_sqlApp.Close();
}

void SqlAppLogLine(const std::string& text) { g_sqlApp.Line(text); }
