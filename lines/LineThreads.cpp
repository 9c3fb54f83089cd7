// Loading, running, reloading and stopping the lines' flows. Each loaded line gets one worker
// thread (512 KB stack) that has the line's flow compiled (on a short-lived thread, see
// BuildFlow), then runs it and rebuilds it on a reload request. The worker owns the flow; a stop
// waits for the worker and frees both, and a worker that does not end within the bound is marked
// orphaned and frees itself when it ends.
#include "Clock.h"
#include "CpuLoad.h"
#include "EngineHost.h"
#include "EngineText.h"
#include "LineCall.h"
#include "MemHbs.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SharedProgram.h"
#include "TelBasic.h"
#include "TelDrive.h"
#include "TermText.h"
#include "Thread.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

std::atomic<int> g_loadLinesCount{0};

struct LineWorker {
    plat::Thread thread;
    std::mutex lock;                     // guards flow, done, orphan, stopRequested
    std::unique_ptr<TagTelBasic> flow;
    bool done = false;
    bool orphan = false;
    bool stopRequested = false;
};

namespace {

constexpr int kStopPollMs = 350;

// The process CPU use, sampled at most every 400 ms and shared by every line thread.
int CpuPercent() {
    static std::mutex mu;
    static int64_t lastMs = 0;
    static int last = 0;
    std::lock_guard<std::mutex> lk(mu);
    int64_t now = plat::NowMs();
    if (lastMs == 0 || now - lastMs > 399) {
        last = plat::GetCpuLoad();
        lastMs = now;
    }
    return last;
}

void RawLogF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void RawLogF(const char* fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    RawLog(buf);
}

// The line is offered calls while its flow runs.
struct TakesCallsWhileRunning {
    explicit TakesCallsWhileRunning(TagLineCall* call) : call(call) {
        if (call) call->SetTakesCalls(true);
    }
    ~TakesCallsWhileRunning() {
        if (call) call->SetTakesCalls(false);
    }
    TakesCallsWhileRunning(const TakesCallsWhileRunning&) = delete;
    TakesCallsWhileRunning& operator=(const TakesCallsWhileRunning&) = delete;
    TagLineCall* call;
};

// Signals a flow to stop (under the worker's lock).
void SignalStop(LineWorker& w) {
    w.stopRequested = true;
    if (w.flow) w.flow->RequestStop();
}

// Ends the worker thread: frees the worker (and its flow) itself when the stop gave up on it.
void FinishWorker(LineWorker* w) {
    std::unique_lock<std::mutex> lk(w->lock);
    w->done = true;
    if (w->orphan) {
        lk.unlock();
        delete w;   // the thread wrapper detaches the thread it runs on
    }
}

// Compiles the line's flow on a thread of its own that ends with the compile: the small blocks
// the compile frees, which a thread keeps for its own next requests, go back to the heap with
// it, and so does its deep stack. A thousand line threads would otherwise keep both each.
// The line thread waits for it; without a thread the line compiles on its own.
std::unique_ptr<TagTelBasic> BuildFlow(TagTelLine& line) {
    auto compile = [&line] {
        return BuildLineFlow(line.script, line.number, line.pCall.get());
    };
    std::unique_ptr<TagTelBasic> flow;
    std::exception_ptr failed;
    plat::Thread worker;
    const bool apart = worker.Start([&] {
        try {
            flow = compile();
        } catch (...) {
            failed = std::current_exception();
        }
        ProgramLogThreadEnds();
    }, plat::kStackLine);
    if (apart) {
        worker.Join();
        if (failed) std::rethrow_exception(failed);
    } else {
        flow = compile();
    }
    flow->MainPart().lineEntry = &line;
    return flow;
}

// Publishes a new flow unless a stop came first; returns the flow to run, or null.
TagTelBasic* Publish(LineWorker& w, TagTelLine& line, std::unique_ptr<TagTelBasic> flow) {
    std::lock_guard<std::mutex> lk(w.lock);
    w.flow = std::move(flow);
    line.pBasic = w.flow.get();
    line.isLoaded = true;
    if (w.stopRequested) w.flow->RequestStop();
    return w.flow.get();
}

// A line whose flow has ended keeps no call: a call the flow left (a ringing call not yet
// answered, a call dialled or talking when the flow returned or was stopped) is rejected or hung
// up, before the line's next flow starts with its line idle.
void EndLeftCall(TagTelLine& line) {
    TagLineCall* call = line.pCall.get();
    if (!call) return;
    const int state = call->CallState();
    if (state != 0 && state != 1 && state != 6) return;
    call->LogAlways("the call left by the ended flow is hung up");
    call->Hangup();
}

// A flow that ended by itself (a return( in its main flow) leaves its line refusing every call:
// said once, in the log and on the terminal, as the grid shows the line stopped.
[[gnu::noinline]] void NoteEndedLine(const TagTelLine& line) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "%d: the flow of %s has ended; the line takes no calls until the flows are reloaded.",
                  line.number, line.script.c_str());
    LogMsgAlways(msg);
    plat::PrintTerminal(stderr, "%s\n", msg);
}

void RunLoop(const TagTelDrive& drive, LineWorker& w, TagTelLine& line, TagTelBasic* flow) {
    RawLog("LineRunThread...");
    LogMsg("LineRunThread...");
    for (;;) {
        RawLogF("pBasic->initRet=%d", flow->initRet);
        if (flow->initRet != 0) return;
        auto stopped = [&w] {
            std::lock_guard<std::mutex> lk(w.lock);
            return w.stopRequested;
        };
        while (!drive.IsReady() && !stopped()) plat::SleepMs(200);
        // Ten start waves 100 ms apart.
        for (int i = 0; i < line.number % 10 && !stopped(); ++i) plat::SleepMs(100);
        WaitCpuBelow(20, 65);
        if (stopped()) return;
        // Loading went deeper than the run needs while the line waits. A thousand lines would
        // otherwise keep those stack pages each.
        plat::ReleaseStackBelow();
        {
            TakesCallsWhileRunning offered(line.pCall.get());
            flow->RunFlow();
        }
        // The registrar no longer reaches the functions of a flow that has ended.
        if (LineResources* res = flow->OwnResources()) res->sip.reset();
        if (!flow->run.reloadRequest || !flow->LineEntry()) {
            if (!stopped()) NoteEndedLine(line);
            return;
        }
        EndLeftCall(line);
        plat::SleepMs(35);
        WaitCpuBelow(20, 65);
        {
            std::lock_guard<std::mutex> lk(w.lock);
            if (w.stopRequested) return;
        }
        // The new flow is built before the old one goes: when it does not compile (the script
        // changed after the reload checked it), the line runs its old flow on.
        std::unique_ptr<TagTelBasic> fresh = BuildFlow(line);
        if (fresh->initRet != 0) {
            LogMsgAlwaysF("%d: the reloaded flow did not compile; the line keeps its flow.", line.number);
            fresh->pHbCall = nullptr;   // the line's call and play files stay the old flow's
            fresh.reset();
            flow->SetReload(false);
            continue;
        }
        {
            std::lock_guard<std::mutex> lk(w.lock);
            if (w.stopRequested) return;
            std::unique_lock<std::shared_mutex> use(line.flowUse);
            line.pBasic = nullptr;
            line.isLoaded = false;
        }
        std::unique_ptr<TagTelBasic> old;
        {
            std::lock_guard<std::mutex> lk(w.lock);
            old = std::move(w.flow);
        }
        old.reset();
        flow = Publish(w, line, std::move(fresh));
        RawLogF("LineRunThread: %d.", line.number);
    }
}

// Apart from LineThread, so that its buffer does not lie under every frame the line runs in.
[[gnu::noinline]] void LogLoaded(const TagTelLine& line, int initRet) {
    char msg[1200];
    std::snprintf(msg, sizeof msg, "%d: new TagTelBasic(%s) OK. ret=%d", line.number, line.script.c_str(), initRet);
    RawLog(msg);
    LogMsg(msg);
}

void LineThread(const TagTelDrive* drive, LineWorker* w, TagTelLine* line) {
    Host().SetLineScriptName(line->number, line->script);
    Host().SetLineStatus(line->number, GbkText("加载..."));
    RawLogF("%d Loading...", line->number);
    LogMsgF("%d Loading...", line->number);
    if (line->number != 0) WaitCpuBelow(40, 75);
    TagTelBasic* flow = nullptr;
    try {
        flow = Publish(*w, *line, BuildFlow(*line));
        LogLoaded(*line, flow->initRet);
        if (flow->initRet != 0) Host().SetLineStatus(line->number, GbkText("加载不成功"));
    } catch (const std::exception& e) {
        LogMsgAlways(e.what());
        plat::ShowNotice(e.what(), GbkText("加载脚本错误..."));
        FinishWorker(w);
        return;
    }
    int n = ++g_loadLinesCount;
    // The progress goes to the log: standard output carries the ready line alone.
    if (n % 10 == 0) LogMsgF("loadLinesCount=%d", n);
    RawLogF("%d Loaded.", line->number);
    if (flow->initRet == 0) RunLoop(*drive, *w, *line, flow);
    FinishWorker(w);
}

}  // namespace

void WaitCpuBelow(int n, int extraMs) {
    for (int i = 0; i < 10 * n; ++i) {
        if (CpuPercent() < 55) {
            if (extraMs > 0) plat::SleepMs(extraMs);
            return;
        }
        plat::SleepMs(320);
    }
}

TagTelDrive::LoadCounts TagTelDrive::CountLoads() const {
    LoadCounts c;
    for (int n = 0; n < linesCount; ++n) {
        TagTelLine* l = Line(n);
        if (!l || !l->worker) continue;
        std::lock_guard<std::mutex> lk(l->worker->lock);
        if (l->worker->flow) (l->worker->flow->initRet == 0 ? c.compiled : c.failed)++;
        else (l->worker->done ? c.failed : c.loading)++;   // done without a flow: its build threw
    }
    return c;
}

void TagTelDrive::LoadDelay() const {
    int ms = (cfg_ ? cfg_->loadDelay : 125) / 4 + 55;
    for (; ms > 0 && !abort_; ms -= 50) plat::SleepMs(ms < 50 ? ms : 50);
}

int TagTelDrive::LoadLine(int n, const char* script) {
    if (n < 0 || n >= linesCount) return -1;
    TagTelLine* line = Line(n);
    if (!line || abort_) return -1;
    line->isLoaded = true;
    if (line->worker) {
        TagTelBasic* flow = line->pBasic.load();
        if (flow) return flow->initRet;
        // Listed twice and its first loading thread has not built the flow yet.
        RawLogF("%d: still loading, second load skipped", n);
        LogMsgF("%d: still loading, second load skipped", n);
        return 0;
    }
    line->isLoaded = false;
    line->script = script ? script : "";
    auto* w = new LineWorker;
    line->worker = w;
    if (!w->thread.Start([this, w, line] { LineThread(this, w, line); }, plat::kStackLine)) {
        LogMsgF("%d: line thread not started", n);
        line->worker = nullptr;
        delete w;
        return -1;
    }
    LoadDelay();
    return 0;
}

int TagTelDrive::Run(const char* cfgFile) {
    RawLog("CloseAllTelLine()...");
    isRunStarted_ = true;
    CloseAllTelLine();
    RawLog("CloseAllTelLine().");
    MemHbs().Clear();
    if (linesCount <= 0) {
        LogMsgAlways("Lines number is 0");
        plat::ShowNotice("Lines number is 0", "Harbrook System");
        return -1;
    }
    RawLog("Run Start ...");
    LogMsg("Run Start ...");
    FILE* f = std::fopen(cfgFile ? cfgFile : "", "r");
    if (!f) {
        std::string msg = std::string("Open cfg file error: ") + (cfgFile ? cfgFile : "");
        LogMsgAlways(msg.c_str());
        plat::ShowNotice(msg, "Harbrook System");
        return -2;
    }
    isReady_ = false;
    g_loadLinesCount = 0;
    char buf[kCfgLineMax + 1];
    std::vector<int> numbers;
    while (!abort_ && std::fgets(buf, sizeof buf, f)) {
        std::string line = CleanCfgLine(buf);
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        RawLog(line.c_str());
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key.empty() || key[0] < '0' || key[0] > '9') continue;
        if (!LineListProblem(key).empty()) continue;   // reported at start, loads no line
        RawLog(key.c_str());
        ParseLineList(key.c_str(), numbers);
        for (size_t k = 0; k < numbers.size() && !abort_; ++k) {
            RawLogF("%d:%d, '%s'", static_cast<int>(numbers.size()), static_cast<int>(k), value.c_str());
            LoadLine(numbers[k], value.c_str());
        }
    }
    std::fclose(f);
    LogMsgF("LOAD_DELAY = %d", cfg_ ? cfg_->loadDelay : 125);
    LogMsg("Run End.");
    RawLog("Run End.");
    plat::SleepMs(200);
    isReady_ = true;
    return 0;
}

void TagTelDrive::CloseAllTelLine() {
    auto each = [this](auto&& fn) {
        for (int n = 0; n < linesCount; ++n)
            if (TagTelLine* l = Line(n); l && l->worker) fn(*l, *l->worker);
    };
    each([](TagTelLine&, LineWorker& w) {
        std::lock_guard<std::mutex> lk(w.lock);
        SignalStop(w);
    });
    RawLog("CloseAllTelLine(): 1");
    const int64_t t0 = plat::NowMs();
    for (;;) {
        bool running = false;
        // A flow that had not entered its run loop yet clears the quit request when it does;
        // the request is repeated until every worker has ended.
        each([&running](TagTelLine&, LineWorker& w) {
            std::lock_guard<std::mutex> lk(w.lock);
            if (!w.done) {
                running = true;
                SignalStop(w);
            }
        });
        if (running && plat::NowMs() - t0 > kStopGraceMs) break;
        plat::SleepMs(kStopPollMs);
        if (!running) break;
    }
    RawLog("CloseAllTelLine(): 2");
    each([](TagTelLine& l, LineWorker& w) {
        std::lock_guard<std::mutex> lk(w.lock);
        if (l.pCall) l.pCall->SetStop(true);
        if (w.flow) w.flow->run.loopEnd = true;
    });
    plat::SleepMs(kStopPollMs);
    RawLog("CloseAllTelLine(): 3");
    for (int n = 0; n < linesCount; ++n) {
        RawLogF("\tCloseAllTelLine()3: %d", n);
        TagTelLine* l = Line(n);
        if (!l || !l->worker) continue;
        LineWorker* w = l->worker;
        l->worker = nullptr;
        std::unique_lock<std::mutex> lk(w->lock);
        {
            std::unique_lock<std::shared_mutex> use(l->flowUse);
            l->pBasic = nullptr;
        }
        if (w->done) {
            lk.unlock();
            EndLeftCall(*l);
            delete w;   // joins the ended thread, frees the flow
        } else {
            w->orphan = true;
            lk.unlock();
            LogMsgAlwaysF("%d: flow did not end, left to its thread", n);
        }
    }
    RawLog("CloseAllTelLine(): 4");
}

int TagTelDrive::CountWaitingReload() const {
    int count = 0;
    for (int n = 0; n < linesCount; ++n) {
        TagTelLine* l = Line(n);
        if (!l || !l->worker) continue;
        std::lock_guard<std::mutex> lk(l->worker->lock);
        if (l->worker->flow && l->worker->flow->run.reloadRequest) ++count;
    }
    return count;
}

bool TagTelDrive::CheckReloadScripts() const {
    // Each script a running flow would be replaced from, once, compiled for the first line that
    // runs it (its report errmsg<line>.txt), on a call object of its own: the line's call and
    // files stay the running flow's. A line without a running flow has nothing to keep: its
    // script is not asked to compile here.
    std::vector<std::pair<std::string, int>> scripts;
    for (int n = 0; n < linesCount; ++n) {
        TagTelLine* l = Line(n);
        if (!l || !l->worker) continue;
        {
            std::lock_guard<std::mutex> lk(l->worker->lock);
            if (l->worker->done || !l->worker->flow) continue;
        }
        bool seen = false;
        for (auto& s : scripts) seen = seen || s.first == l->script;
        if (!seen) scripts.emplace_back(l->script, n);
    }
    for (auto& [script, n] : scripts) {
        TagNullCall call;
        TagTelBasic probe(script, n, &call, nullptr);
        const int ret = probe.initRet;
        std::string error = probe.MainPart().firstError;
        probe.pHbCall = nullptr;   // leaves line n's play files alone
        if (ret == 0) continue;
        if (error.empty()) error = script + ": not compiled";
        LogMsgAlwaysF("Reload refused: %s; every line keeps its flow.", error.c_str());
        plat::PrintTerminal(stderr, "Reload refused: %s; every line keeps its flow.\n", error.c_str());
        return false;
    }
    return true;
}

void TagTelDrive::Reload() {
    // The scripts are compiled first: a reload that would leave a line without a flow is not
    // made. The source cache then holds the checked texts, which the lines compile again.
    MemHbs().Clear();
    if (!CheckReloadScripts()) return;
    std::vector<int> restart;
    for (int n = 0; n < linesCount && !abort_; ++n) {
        TagTelLine* l = Line(n);
        if (!l || !l->worker) continue;
        {
            std::lock_guard<std::mutex> lk(l->worker->lock);
            if (l->worker->stopRequested) continue;
            TagTelBasic* f = l->worker->flow.get();
            // A line whose flow ended (or never compiled) has no thread left: it is loaded anew.
            if (l->worker->done) {
                restart.push_back(n);
                continue;
            }
            if (!f || !f->pHbCall) continue;
            // A running flow is replaced when it is out of a call (RunFlow, LineThreads' RunLoop).
            f->SetReload(true);
        }
        LoadDelay();
    }
    for (int n : restart) {
        if (abort_) break;
        TagTelLine* l = Line(n);
        TagLineCall* call = l->pCall.get();
        const int state = call ? call->CallState() : -1;
        // A call the ended flow left is not cut: the line is loaded at a later reload.
        if (state == 0 || state == 1 || state == 6) {
            LogMsgAlwaysF("%d: its flow has ended during a call; the line is loaded at the next reload.", n);
            continue;
        }
        LineWorker* w = l->worker;
        {
            std::unique_lock<std::shared_mutex> use(l->flowUse);
            l->pBasic = nullptr;
        }
        l->worker = nullptr;
        delete w;   // its thread has ended: joins it and frees the flow
        const std::string script = l->script;
        LoadLine(n, script.c_str());
    }
}

bool TagTelDrive::StartReloadThread() {
    if (reloading_.exchange(true)) {
        LogMsgAlways("Reload: a reload is running already, request skipped");
        return false;
    }
    reloadThread_.Join();
    bool ok = reloadThread_.Start(
        [this] {
            Reload();
            reloading_ = false;
        },
        plat::kStackLine);
    if (!ok) reloading_ = false;
    return ok;
}
