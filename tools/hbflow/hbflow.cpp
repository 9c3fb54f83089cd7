// hbflow [--dump-links] [--hangup-after MS] SCRIPT [LINE]: compiles a flow script as a line's
// main flow in the current folder (the compile report errmsg<LINE>.txt and the "Print(" file
// _stdout<LINE>.txt land there) with every command the program binds, runs it on a line without
// a call until it runs off its end or ends, and exits 0; 2 when the compile fails. There is no
// line manager: commands that address a line by its number reach the tool's own line; lower
// numbers are lines without a flow, higher ones lines that do not exist.
//   --dump-links      prints each command's index, kind letter, next and jump target instead of
//                     running the flow
//   --hangup-after MS the line reports a hang-up MS milliseconds after the start, so that the
//                     flow's hang-up handler runs
//   --cfg FILE        reads a run configuration (HbTelRun.cfg form) first, e.g. the database keys
// SIGTERM (and SIGINT) request a system quit: the flow's OnSysQuit handler runs, or the flow
// ends when it has none. "Exit(" requests the same.
#include "ProgramCommands.h"
#include "Clock.h"
#include "CommandGlobals.h"
#include "EngineHost.h"
#include "LineCall.h"
#include "LineExchange.h"
#include "LinkDump.h"
#include "MapObject.h"
#include "RunCfg.h"
#include "TelBasic.h"
#include "TextConv.h"
#include "Thread.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

std::atomic<bool> g_quitRequested{false};

class ToolHost : public EngineHost {
public:
    void ShowErrorBox(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", plat::GbkToUtf8(caption).c_str(), plat::GbkToUtf8(text).c_str());
    }
    // HBFLOW_TRACE=1: every statement's index and line to stderr before it runs.
    void ShowRunLine(int index, const std::string& /*text*/, int lineNo) override {
        if (trace) std::fprintf(stderr, "run %d (line %d)\n", index, lineNo);
    }
    void ShowRunFuncLine(int index, const std::string& /*text*/, int lineNo, const std::string& func, bool,
                         bool) override {
        if (trace) std::fprintf(stderr, "run %s:%d (line %d)\n", func.c_str(), index, lineNo);
    }
    bool trace = std::getenv("HBFLOW_TRACE") != nullptr;
    ToolHost() { followsRunLines = trace; }
    void RequestExit(int code) override {
        EngineHost::RequestExit(code);
        g_quitRequested = true;
    }
};

// A SIP line without a media channel. With a hang-up time it is talking from the start and hangs
// up once, that long after it was made, as a peer's BYE would: waits that watch the call end and
// the flow's hang-up handler runs. Without one it has no call. Playing and recording fail as on a
// SIP line that has no call.
class ToolCall : public TagLineCall {
public:
    ToolCall(int line, int64_t hangupAfterMs)
        : TagLineCall(line, 6, nullptr), hangupAt_(hangupAfterMs >= 0 ? plat::NowMs() + hangupAfterMs : -1) {}
    // The flow's start clears the line's state; a line due to hang up stays talking until then.
    void SetCallState(int s) override {
        if (s == -1 && hangupAt_ >= 0 && !hungUp_.load()) s = 1;
        TagLineCall::SetCallState(s);
    }
    int CallState() const override {
        const_cast<ToolCall*>(this)->HangUpIfDue();
        return TagLineCall::CallState();
    }
    // Also called by the watcher thread, so that a flow sleeping without looking is woken.
    void HangUpIfDue() {
        if (hangupAt_ >= 0 && plat::NowMs() >= hangupAt_ && !hungUp_.exchange(true)) SetCallState(2);
    }
    int Play(const std::string& file, int, int soundCard) override { return soundCard ? PcPlay(file, 0, 1, 0) : -1; }
    int StartLoopPlay(const std::string&, int) override { return -1; }
    int Record(const std::string&, int, int) override { return -1; }
    int StartRecord(const std::string&, int) override { return -1; }
    bool IsMediaOk() override { return false; }

private:
    int64_t hangupAt_;
    std::atomic<bool> hungUp_{false};
};

int Usage() {
    std::fprintf(stderr, "usage: hbflow [--dump-links] [--hangup-after MS] [--cfg FILE] SCRIPT [LINE]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool dump = false;
    int64_t hangupAfter = -1;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--dump-links") == 0) {
            dump = true;
        } else if (std::strcmp(argv[i], "--hangup-after") == 0 && i + 1 < argc) {
            hangupAfter = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--cfg") == 0 && i + 1 < argc) {
            if (ReadCfgFile(argv[++i], &g_runCfg) != 0) {
                std::fprintf(stderr, "hbflow: cannot read %s\n", argv[i]);
                return 1;
            }
        } else {
            return Usage();
        }
    }
    if (argc - i < 1 || argc - i > 2) return Usage();
    const char* script = argv[i];
    int line = argc - i == 2 ? std::atoi(argv[i + 1]) : 0;

    // The signals go to the watcher below, never to the thread that runs the flow.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    ToolHost host;
    SetEngineHost(&host);
    if (!InstallProgramCommands()) return 1;
    ToolCall call(line, hangupAfter);
    int rc = 0;
    {
        TagTelBasic flow(script, line, &call, nullptr);
        if (flow.initRet != 0) {
            rc = 2;
        } else if (dump) {
            std::fputs(DumpLinks(flow).c_str(), stdout);
        } else {
            std::atomic<bool> done{false};
            plat::Thread watcher;
            watcher.Start([&] {
                timespec wait{0, 20 * 1000 * 1000};
                while (!done.load()) {
                    call.HangUpIfDue();
                    if (sigtimedwait(&set, nullptr, &wait) > 0) g_quitRequested = true;
                    if (g_quitRequested.load()) {
                        // A system quit: the run loop takes the quit handler after the current
                        // command, and waits inside commands end.
                        flow.SetQuit(true);
                        call.SetStop(true);
                    }
                }
            });
            flow.run.runOnce = true;
            SetLoneLine(line, &flow);
            flow.RunFlow();
            SetLoneLine(line, nullptr);
            done = true;
            watcher.Join();
        }
    }
    SetEngineHost(nullptr);
    FreeCommandGlobals();
    // Leak check for tests: the maps still held once the flow is gone.
    if (std::getenv("HBFLOW_MAP_CHECK")) std::fprintf(stderr, "maps left: %zu\n", MapRegistry().Size());
    return rc;
}
