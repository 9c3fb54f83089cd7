// The database logs: a handle's own "%s.log" file and the ODBC handles' shared "log/sqlapp.log".
// Lines are "[time] text" with the local time as "%d%02d%02d %02d:%02d:%02d.%03d", flushed at once.
// A file that a line would take past ProgramLogCap() becomes "%s<stamp>.log" first; the oldest of
// those go beyond LogKeepFiles().
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

std::string DbTimeStamp();

class DbLogFile {
public:
    DbLogFile() = default;
    ~DbLogFile() { Close(); }
    DbLogFile(const DbLogFile&) = delete;
    DbLogFile& operator=(const DbLogFile&) = delete;

    // Opens the file for appending; false when it cannot be opened (nothing is logged then).
    bool Open(const std::string& path);
    // A handle's own log: "stem.log" when stem is not empty, starting with "Start.".
    void OpenHandleLog(const std::string& stem);
    void Close();
    bool IsOpen();
    // "[time] text\n".
    void Line(const std::string& text);
    // The text as given.
    void Raw(const std::string& text);

private:
    std::mutex lock_;
    FILE* fp_ = nullptr;
    std::string path_;
};

// The shared log of the ODBC handles: opened by its first user when the "log" folder exists,
// closed when its last user leaves.
void SqlAppLogAddUser();
void SqlAppLogDropUser();
void SqlAppLogLine(const std::string& text);
