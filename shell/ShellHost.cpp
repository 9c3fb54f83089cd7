/*
 * Carries calls from the flow engine to the window, the line monitor and the debugger's pages.
 * Most line calls go straight to the free function of the same name; those that need the line
 * manager load the atomic drive pointer and do nothing or return 0 while it is null. An exit
 * request sets a flag and then signals an eventfd, on which the window thread sleeps.
 */
#include "ShellHost.h"

#include "Clock.h"
#include "DebugMarks.h"
#include "DesktopOpen.h"
#include "EngineText.h"
#include "LineMonitor.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "TelBasic.h"
#include "TelDrive.h"

#include <sys/eventfd.h>
#include <unistd.h>

// Non-blocking, so that a writer does not stall on a full counter, nor the window thread on an
// empty one.
ShellHost::ShellHost() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ShellHost::~ShellHost() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Writes add up in the counter, so several wakes before the window thread looks merge into one. A
// full counter stays readable, which is why a failed write loses nothing.
void ShellHost::WakeWindow() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Full counter or no descriptor: the window is due to look in any case.
    }
}

// One read returns the whole sum and resets it to 0: after three wakes a single call empties the
// descriptor.
void ShellHost::TakeWakes() {
    uint64_t n = 0;
    if (wakeFd_ >= 0 && ::read(wakeFd_, &n, sizeof n) < 0) {
        // Nothing pending.
    }
}

// The leading :: matters here and in the forwarders below; without it the method would call itself
// without end.
void ShellHost::WaitCpuBelow(int factor, int pauseMs) { ::WaitCpuBelow(factor, pauseMs); }

int ShellHost::LinesCount() {
    TagTelDrive* d = drive.load();
    return d ? d->linesCount : 0;
}

void ShellHost::RequestExit(int code) {
    EngineHost::RequestExit(code);
    // The flag is set before the wake, so the window thread finds it when it gets up.
    exitRequested = true;
    WakeWindow();
}

void ShellHost::ShowErrorBox(const std::string& caption, const std::string& text) {
    EngineHost::ShowErrorBox(caption, text);
    if (caption == GbkText("出错了")) {
        // The first line names the error and its file (the summary's next lines differ by line).
        const std::string head = text.substr(0, text.find('\n'));
        std::lock_guard<std::mutex> lk(boxLock_);
        const int64_t now = plat::NowMs();
        // Entries of 10 s or older go first, so whatever is still found below is a recent repeat.
        // With the same head at 0, 8 and 16 s only the first is shown; at 26 s it is shown again.
        for (auto it = recentBoxes_.begin(); it != recentBoxes_.end();)
            it = now - it->second >= kBoxRepeatMs ? recentBoxes_.erase(it) : std::next(it);
        const bool again = recentBoxes_.count(head) != 0;
        recentBoxes_[head] = now;
        if (again) return;
    }
    // Reached after boxLock_ is released, so an open notice does not hold up other lines' boxes.
    plat::ShowNotice(text, caption);
}

void ShellHost::OpenReport(const std::string& path) {
    if (OpenOnDesktop(path)) LogMsgAlwaysF("Compile report %s opened on the desktop.", path.c_str());
    else LogMsgAlwaysF("Compile report: %s", path.c_str());
}

int ShellHost::SetLineStatus(int lineNo, const std::string& status) { return ::SetLineStatus(lineNo, status); }

int ShellHost::SetLineDispInfo(int lineNo, int index, const std::string& text) {
    return ::SetLineDispInfo(lineNo, index, text);
}

int ShellHost::SetLineDispColor(int lineNo, int fg, int bg) { return ::SetLineDispColor(lineNo, fg, bg); }

void ShellHost::SetLineScriptName(int lineNo, const std::string& name) { ::SetLineScriptName(lineNo, name); }

void ShellHost::ShowLineKeys(int lineNo, const std::string& keys) {
    TagTelDrive* d = drive.load();
    TagTelLine* line = d ? d->Line(lineNo) : nullptr;
    TagTelBasic* flow = line ? line->pBasic.load() : nullptr;
    if (flow) ::ShowLineKeys(lineNo, keys, flow->Line().dispKeys);
}

void ShellHost::ShowRunLine(int index, const std::string& text, int lineNo) {
    if (IsClosing()) return;
    ShowLineCommand(text, lineNo);
    if (DebugMarks* m = TheDebugMarks()) m->Post({lineNo, index, false, false});
}

void ShellHost::ShowRunFuncLine(int index, const std::string& text, int lineNo, const std::string&, bool,
                                bool prevWasCall) {
    if (IsClosing()) return;
    ShowLineCommand(text, lineNo);
    // The third field tells a function's line from a line of the main flow, which ShowRunLine
    // posts as false.
    if (DebugMarks* m = TheDebugMarks()) m->Post({lineNo, index, true, prevWasCall});
}

void ShellHost::RefreshVarList() {
    if (DebugMarks* m = TheDebugMarks(); m && !IsClosing()) m->RequestRefresh();
}

bool ShellHost::IsLineDebugged(int lineNo) {
    DebugMarks* m = TheDebugMarks();
    return m && !IsClosing() && m->IsDebugged(lineNo);
}

int DriveStatusSource::BlockState(int line) { return d_.GetBlockState(line); }

bool DriveStatusSource::TalkTime(int line, int& seconds) { return d_.GetTalkTime(line, &seconds, nullptr); }

shelltext::Counts DriveStatusSource::Counts() {
    shelltext::Counts c;
    c.talking = d_.CountTalkingLines(&c.talkOut, &c.talkIn, &c.talkVir, &c.talkIp);
    c.idle = d_.CountDiallingLines(&c.idleOut, &c.idleIp);
    c.waiting = d_.CountWaitingReload();
    return c;
}
