// A log family: the files one log writes over its life in one folder, named base + stamp + ext
// with the stamp "yyyymmdd_hhmmss" of the moment the file began, and "_n" after it for the later
// files of the same second (log/HbrSipLog20140311_102233.txt, RawLog20140311_102233_1.txt). A
// daily log's stamp is the day "yyyy-mm-dd" (log/2014-03-11MsrpLog.txt); the day's file without
// a counter is the one being written, its numbered ones (2014-03-11_1MsrpLog.txt) were full before.
// Every log of the deliverable rotates through this class, and each keeps at most
// LogKeepFiles() files of its family besides the one it writes now: the oldest go first.
#pragma once
#include <ctime>
#include <string>
#include <vector>

// Rotated files kept per log family (HbTelRun.cfg LOG_KEEP_FILES). Each deliverable holds its
// own value: the program hands its setting to the libraries at start.
constexpr int kDefaultLogKeepFiles = 5;
constexpr int kMaxLogKeepFiles = 1000;
// Sets the count, limited to 0..kMaxLogKeepFiles.
void SetLogKeepFiles(int count);
int LogKeepFiles();

// Replaces the wall clock that stamps the file names (nullptr restores time()).
void SetLogFileClock(time_t (*now)());

enum class LogStamp { Second, Day };

class LogFamily {
public:
    LogFamily() = default;
    LogFamily(std::string base, std::string ext, LogStamp stamp = LogStamp::Second);
    // The family of a log file's name: its extension (after the last dot of the last path
    // component) stays at the end of every name, the stamp goes before it.
    static LogFamily OfFile(const std::string& path);

    // The name of a new file of the family; a second name within one second gets "_1", "_2", ...
    std::string NextName();
    // The name stamped with the present moment, without counter (a daily log's file of today).
    std::string StampedName() const;
    // The files of the family on disk, oldest first.
    std::vector<std::string> Files() const;
    // Removes the oldest files until at most keep remain besides current (never removed);
    // the number removed.
    int Prune(const std::string& current, int keep) const;
    // Moves the file live (a name outside the family, such as RawLog.txt) to a new name of the
    // family that no file holds yet, then prunes to keep files; false when it cannot be moved.
    bool Retire(const std::string& live, int keep);

    const std::string& base() const { return base_; }
    const std::string& ext() const { return ext_; }

private:
    std::string base_, ext_;
    LogStamp style_ = LogStamp::Second;
    std::string lastStamp_;  // stamp of the last name given and its counter
    int stampCount_ = 0;
};

// Moves a file, copying it when it lives on another volume; false when it could not be moved.
bool MoveLogFile(const std::string& from, const std::string& to);
