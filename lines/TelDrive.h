// The line manager: owns every telephone line (SIP card, empty card, virtual card, numbered in
// that order), answers which call object serves a line, and loads, runs, reloads and stops the
// lines' flows (one thread per line).
#pragma once
#include "Thread.h"
#include "TelLine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TagRunCfg;
class TagHbCall;

constexpr uint8_t SIP_LINE_TYPE = 0;
constexpr uint8_t PHY_LINE_TYPE = 1;
constexpr uint8_t VIR_LINE_TYPE = 2;

// How long a stop waits for the lines' flows to end (their hang-up and quit handlers) before it
// ends what still runs after its current command.
constexpr int kStopGraceMs = 35000;

class TagTelDrive {
public:
    // Makes card 1; the default starts the SIP card on SipCfg() with 1024 lines.
    using CardFactory = std::function<std::unique_ptr<TagHbCard>()>;

    // Reads cfgFile into cfg (status -100 when that fails), builds the cards and lines and writes
    // LinesList.txt into the current folder.
    TagTelDrive(const char* cfgFile, TagRunCfg* cfg, CardFactory makeCard1 = {});
    ~TagTelDrive();
    TagTelDrive(const TagTelDrive&) = delete;
    TagTelDrive& operator=(const TagTelDrive&) = delete;

    int status = -1;
    int linesCount = 0;

    // The line of a global number; null past the table's end (the table never grows).
    TagTelLine* Line(int n) const;
    // The call object of a line and its card's type; null and 255 when no card has the line.
    TagHbCall* GetCall(int line, uint8_t* type) const;
    // Line counters over the lines in service (LineCounters.cpp); outputs start at 0. Groups by
    // line type: outside 1 and 4, inside 2, virtual 0, IP 5 and above.
    int CountLinesByType(int* outside, int* inside, int* vir, int* ip) const;
    int CountTalkingLines(int* outside, int* inside, int* vir, int* ip) const;
    int CountDiallingLines(int* outside, int* ip) const;
    int CountWaitingReload() const;
    // The lines in service that have a loading thread: still loading, their flow compiled, or it
    // failed (did not compile, could not be read, or its build threw).
    struct LoadCounts {
        int loading = 0, compiled = 0, failed = 0;
    };
    LoadCounts CountLoads() const;
    // Whether a line with a flow talks; then the talk's seconds so far and its start (seconds
    // since 1970), else the outputs stay as they were.
    bool GetTalkTime(int line, int* seconds, long long* startTime) const;
    // The blocked flag of a line with a flow, or -1.
    int GetBlockState(int line) const;

    // Loads every line that cfgFile lists: 0, -1 no line in service, -2 the file not opened.
    int Run(const char* cfgFile);
    // 0 a loading thread started (or skipped: the line is loading already), -1 no such line, or
    // the compile result of the flow the line already has.
    int LoadLine(int line, const char* script);
    // Stops every flow and frees it once its thread has ended; a flow whose thread does not end
    // within the bound is left to that thread, which frees it when it ends.
    void CloseAllTelLine();
    // Compiles every line's script; when one fails, reports its first error and reloads
    // nothing. Else each running flow is rebuilt once its line is out of a call, and a line
    // whose flow ended or never compiled is loaded anew (unless a call is left on it).
    void Reload();
    // Starts a reload thread; false (and a log line) while a reload runs.
    bool StartReloadThread();
    // Ends a Run in progress and refuses further loads (exit path).
    void Abort() { abort_ = true; }

    bool IsReady() const { return isReady_; }
    bool IsRunStarted() const { return isRunStarted_; }
    // The SIP card's state: 0 started, negative when one of its libraries did not start.
    int SipCardStatus() const { return phyCard_ ? phyCard_->status : -1; }

private:
    void WriteLinesList() const;
    // Compiles each script the lines run once; false (the first error logged and on stderr)
    // when one does not compile.
    bool CheckReloadScripts() const;
    // A notice for each line-list entry of the file that names lines beyond the last in service.
    void ReportLinesBeyond(const char* cfgFile) const;
    void FreeLines();
    void LoadDelay() const;

    TagRunCfg* cfg_;
    std::unique_ptr<TagHbCard> phyCard_, sipCard_, virCard_;
    std::vector<std::unique_ptr<TagTelLine>> lines_;
    std::atomic<bool> isReady_{true};
    std::atomic<bool> isRunStarted_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> reloading_{false};
    plat::Thread reloadThread_;
};

// Waits until the process's CPU load is below 55 %: at most 10 * n checks 320 ms apart, and
// extraMs more after the check that found it below.
void WaitCpuBelow(int n, int extraMs);
// Line loads finished since the last Run.
extern std::atomic<int> g_loadLinesCount;
