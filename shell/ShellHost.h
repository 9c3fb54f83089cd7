// The engine's host in the program: the CPU throttle of the line threads, the line count,
// "Exit(" as a request the window thread picks up, and the line monitor's cells that line
// threads and flow commands write.
#pragma once
#include "DisplayTick.h"
#include "EngineHost.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class TagTelDrive;

class ShellHost : public EngineHost {
public:
    ShellHost();
    ~ShellHost() override;
    ShellHost(const ShellHost&) = delete;
    ShellHost& operator=(const ShellHost&) = delete;

    void WaitCpuBelow(int factor, int pauseMs) override;
    int LinesCount() override;
    void RequestExit(int code) override;
    // A box of the compiler (caption "出错了"): shown once while many lines load the same script
    // (a box whose first line was shown less than 10 s before is logged only; each repeat
    // starts the 10 s again). Other boxes are always shown.
    void ShowErrorBox(const std::string& caption, const std::string& text) override;
    // A flow's compile report: opened on the desktop, or named in the log where there is none.
    void OpenReport(const std::string& path) override;
    int SetLineStatus(int lineNo, const std::string& status) override;
    int SetLineDispInfo(int lineNo, int index, const std::string& text) override;
    int SetLineDispColor(int lineNo, int fg, int bg) override;
    void SetLineScriptName(int lineNo, const std::string& name) override;
    void ShowLineKeys(int lineNo, const std::string& keys) override;
    void ShowRunLine(int index, const std::string& text, int lineNo) override;
    void ShowRunFuncLine(int index, const std::string& text, int lineNo, const std::string& func, bool isCall,
                         bool prevWasCall) override;
    // The debugger's pages: marks and refresh requests go to the window thread through a queue.
    void RefreshVarList() override;
    bool IsLineDebugged(int lineNo) override;

    // Building (until the line manager's loading lets the window show the lines) or closing.
    bool IsClosing() const { return building.load() || exiting.load(); }

    std::atomic<TagTelDrive*> drive{nullptr};
    std::atomic<bool> exitRequested{false};
    std::atomic<bool> building{true};
    std::atomic<bool> exiting{false};

    // An eventfd the window thread sleeps on: readable after an exit request or WakeWindow.
    int WakeFd() const { return wakeFd_; }
    // Any thread: the window thread looks at its requests (exit, the first run's end) now.
    void WakeWindow();
    // Window thread: empties the wake descriptor.
    void TakeWakes();

private:
    int wakeFd_ = -1;
    static constexpr int64_t kBoxRepeatMs = 10000;
    std::mutex boxLock_;
    std::map<std::string, int64_t> recentBoxes_;   // first line of a compiler box, when last met
};

// The display timer's view of the line manager.
class DriveStatusSource : public LineStatusSource {
public:
    explicit DriveStatusSource(const TagTelDrive& d) : d_(d) {}
    int BlockState(int line) override;
    bool TalkTime(int line, int& seconds) override;
    shelltext::Counts Counts() override;

private:
    const TagTelDrive& d_;
};
