// hbflow [OPTIONS] SCRIPT [LINE]: compiles a flow script as a line's main flow in the current
// folder (the compile report errmsg<LINE>.txt and the "Print(" file _stdout<LINE>.txt land there)
// with every command the program binds, runs it once on a line until it runs off its end or
// ends, and exits 0; 2 when the compile fails, 1 for a command line it does not take (options
// may stand before or after SCRIPT). The line is the program's own SIP line (TagSipCall) on a
// SIP stack that does not run (ToolSipIo): its commands answer as an idle SIP line of the
// program, but nothing goes out (a call or message sent fails) and no call comes in. There is
// no line manager: commands that address a line by its number reach the tool's own line; lower
// numbers are lines without a flow, higher ones lines that do not exist.
//   --dump-links      prints each command's index, kind letter, next and jump target instead of
//                     running the flow
//   --hangup-after MS the line has a call, talking from the start, that the caller hangs up MS
//                     milliseconds after the flow starts: the wait in progress ends and the
//                     flow's hang-up handler runs, as after a caller's BYE on the program
//   --cfg FILE        reads a run configuration (HbTelRun.cfg form) first, e.g. the database keys
//   --help            prints the usage to standard output
// A flow that plays or records (and a call's audio) starts the media engine, which writes its
// log into log/ of the current folder. SIGTERM (and SIGINT) request a system quit: a call's
// OnDisconn handler runs to its end, then the flow's OnSysQuit handler runs, or the flow ends when
// it has none; handlers still running 35 s later are cut, as the program cuts them. "Exit("
// requests the same.
#include "ProgramCommands.h"
#include "Clock.h"
#include "CommandGlobals.h"
#include "EngineHost.h"
#include "LineExchange.h"
#include "LinkDump.h"
#include "MapObject.h"
#include "RunCfg.h"
#include "TelBasic.h"
#include "TelDrive.h"
#include "ToolSipCall.h"
#include "ToolSipIo.h"
#include "TextConv.h"
#include "Thread.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

constexpr const char* kUsage =
    "usage: hbflow [--dump-links] [--hangup-after MS] [--cfg FILE] SCRIPT [LINE]\n"
    "Compiles SCRIPT as the main flow of line LINE (0 to 65535, default 0) in the current folder\n"
    "and runs it once on a SIP line of the program without a call.\n"
    "  --dump-links       print each command's index, kind, next and jump target; run nothing\n"
    "  --hangup-after MS  the line has a call, and the caller hangs up MS ms after the flow starts\n"
    "  --cfg FILE         read a run configuration (HbTelRun.cfg form) first\n"
    "  --help             print this and exit\n"
    "Exit status: 0 the flow ran (or its links were printed), 2 it did not compile, 1 usage.\n";

int Usage(FILE* to, int status) {
    std::fputs(kUsage, to);
    return status;
}

// Far beyond the program's lines; the line's SIP channel and RTP port are counted from it.
constexpr long long kMaxLine = 65535;

// A whole decimal number from 0 to max, or -1.
long long Count(const char* text, long long max) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) return -1;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    bool dump = false;
    int64_t hangupAfter = -1;
    const char* cfg = nullptr;
    std::vector<const char*> args;   // SCRIPT [LINE]
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return Usage(stdout, 0);
        if (std::strcmp(a, "--dump-links") == 0) {
            dump = true;
        } else if (std::strcmp(a, "--hangup-after") == 0 && i + 1 < argc) {
            hangupAfter = Count(argv[++i], INT32_MAX);
            if (hangupAfter < 0) {
                std::fprintf(stderr, "hbflow: --hangup-after takes milliseconds, not \"%s\"\n", argv[i]);
                return Usage(stderr, 1);
            }
        } else if (std::strcmp(a, "--cfg") == 0 && i + 1 < argc) {
            cfg = argv[++i];
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "hbflow: unknown option or missing value: %s\n", a);
            return Usage(stderr, 1);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty() || args.size() > 2) return Usage(stderr, 1);
    const char* script = args[0];
    const long long lineArg = args.size() == 2 ? Count(args[1], kMaxLine) : 0;
    if (lineArg < 0) {
        std::fprintf(stderr, "hbflow: LINE is a line number from 0 to 65535, not \"%s\"\n", args[1]);
        return Usage(stderr, 1);
    }
    const int line = static_cast<int>(lineArg);
    if (cfg && ReadCfgFile(cfg, &g_runCfg) != 0) {
        std::fprintf(stderr, "hbflow: cannot read %s\n", cfg);
        return 1;
    }

    // The signals go to the watcher below, never to the thread that runs the flow.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    ToolHost host;
    SetEngineHost(&host);
    if (!InstallProgramCommands()) return 1;
    int rc = 0;
    {
        // The line's SIP channel is its number + 1, as on the program's SIP card.
        ToolSipIo io(line + 1, dump ? -1 : hangupAfter);
        ToolSipCall call(line, io);
        if (io.CallOn() && !call.IsMediaOk())
            std::fprintf(stderr, "hbflow: the call's audio did not start (no free RTP port on 127.0.0.1?)\n");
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
                int64_t quitAt = -1;
                while (!done.load()) {
                    io.AnnounceHangup();
                    if (sigtimedwait(&set, nullptr, &wait) > 0) g_quitRequested = true;
                    if (g_quitRequested.load()) {
                        // A system quit: the run loop takes the quit handler after the current
                        // command (a call's hang-up handler first), and waits inside commands
                        // end. As the program's stop does, handlers that outlast the grace
                        // period are cut after their current command.
                        if (quitAt < 0) quitAt = plat::NowMs();
                        flow.SetQuit(true);
                        call.SetStop(true);
                        if (plat::NowMs() - quitAt > kStopGraceMs) flow.run.loopEnd = true;
                    }
                }
            });
            flow.run.runOnce = true;
            SetLoneLine(line, &flow);
            io.StartHangupClock();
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
