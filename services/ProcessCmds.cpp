#include "ProcessCmds.h"

#include "ProcessSpawn.h"
#include "ProgramLog.h"
#include "SysCmds.h"

#include <cerrno>
#include <cstring>

// Exec(commandLine, seconds, killFlag / exit code): 0 ended within the wait (the exit code
// written to the third argument); 1 killed at the time-out; 2 not waited for, or still running
// at the time-out and not killed; -1 not started; kServiceStopped when the flow was told to
// stop while waiting (the program is killed when the kill flag asks for it).
int TagExec::Run() {
    const std::string line = ArgText(*a_[0].get());
    pid_t pid = SpawnProgram(SplitCommandLine(line));
    if (pid < 0) {
        LogMsgF("Exec '%s' failed: %s", line.c_str(), std::strerror(errno));
        return -1;
    }
    const int seconds = a_[1]->ToInt();
    if (seconds <= 0) {
        ReapLater(pid);
        return 2;
    }
    const bool kill = a_[2]->ToInt() != 0;
    int code = 0;
    TagTelBasic* flow = Flow();
    WaitResult w = WaitChild(pid, (int64_t)seconds * 1000, [flow] { return FlowStopRequested(flow); }, code);
    switch (w) {
    case WaitResult::Exited:
        a_[2]->SetInt(code);
        return 0;
    case WaitResult::TimedOut:
        if (kill) {
            KillChild(pid);
            return 1;
        }
        ReapLater(pid);
        return 2;
    case WaitResult::Stopped:
    default:
        if (kill) KillChild(pid);
        else ReapLater(pid);
        return kServiceStopped;
    }
}
