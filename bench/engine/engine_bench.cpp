// The flow engine against Lua 5.4, side by side in one run: each workload is written once as a
// flow script and once as Lua, and both must compute the same value "s", which the bench checks.
// Every run is a child process of its own: the flow engine's child (forked, compiling and running
// the script) is pinned to one CPU, Lua's (lua5.4 running the script) to another. A run counts
// its child's CPU time (user + system, from wait4) less the median of the same side's run of an
// empty script, which leaves start-up, compile and exit out. The rounds interleave the two sides
// and each row gives the median of its rounds, its ratio the median of the rounds' own ratios (the
// two runs of a round follow each other, so a machine whose speed drifts from round to round moves
// both alike); every row runs at least 300 ms on each side, so that two runs of the same binary
// agree within a few per cent. The spread column is the rounds' ratios' (max - min) / median, to
// judge the noise of the machine. Where a child's stack starts moves some rows by 10 % (the same
// binary ran a row that much slower from a longer path, whose name sits on the stack), so each
// round starts every child's stack at another offset, the same for all sides of the round: the
// median is over offsets, not one offset's luck.
//
// Then memory: the resident and heap growth per compiled copy of a generated ~2,000-line voice
// service script (each copy compiled as its own flow), and what 1024 such copies would take.
//
// usage: engine_bench [--quick] [--lua PATH] [--rounds N] [--only NAME] [--cpus A,B] [--against BENCH]
//        --against BENCH: another build's engine_bench runs each row's flow too (its --flow, on the
//                         flow's CPU, in the same rounds): two builds side by side in one run. Both
//                         builds then run as started programs (this one through its own --flow),
//                         since a forked child and a started program do not run at the same speed
//        engine_bench --emit DIR [--quick] [--only NAME]   writes each row's flow and Lua scripts
//                                                           (ROW.hbs, ROW.lua) for a profiler
//        engine_bench --flow FILE                          compiles and runs one flow script in
//                                                           this process, as a row's child does
// On a machine without hardware counters, bench/engine/count.sh compares the instructions of
// the two sides (valgrind) from the emitted scripts, which the machine's load does not move.
#include "HbCall.h"
#include "MapObject.h"
#include "MemHbs.h"
#include "TelBasic.h"

#include <algorithm>
#include <alloca.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Workload {
    const char* name;
    long n;             // turns of the main loop, for >= 300 ms a side (a tenth with --quick)
    const char* flow;   // @N@ is replaced by n
    const char* lua;
};

// Lua has no switch: both chain rows run the same if/elseif chain there.
const char* const kLuaChain = R"(local s = 0
local i = 0
while i < @N@ do
    local c = i % 8
    if c == 0 then s = s + 1
    elseif c == 1 then s = s + 3
    elseif c == 2 then s = s + 5
    elseif c == 3 then s = s + 7
    elseif c == 4 then s = s + 11
    elseif c == 5 then s = s + 13
    else s = s + 17
    end
    i = i + 1
end
)";

// Each script leaves its result in s.
const Workload kWorkloads[] = {
    {"integer loop", 34000000,
     R"(s = 0;
i = 0;
while (i < @N@)
{
    s = s + i % 7;
    i++;
}
)",
     R"(local s = 0
local i = 0
while i < @N@ do
    s = s + i % 7
    i = i + 1
end
)"},
    {"arithmetic", 19000000,
     R"(s = 0;
i = 0;
while (i < @N@)
{
    s = (s * 3 + (i << 2) - i / 5 + (i & 15)) % 1000003;
    i++;
}
)",
     R"(local s = 0
local i = 0
while i < @N@ do
    s = (s * 3 + (i << 2) - i // 5 + (i & 15)) % 1000003
    i = i + 1
end
)"},
    {"small function calls", 15000000,
     R"(function add(a, b)
{
    return(a + b);
}
s = 0;
i = 0;
while (i < @N@)
{
    t = i % 7;
    s = add(s, t);
    i++;
}
)",
     R"(local function add(a, b)
    return a + b
end
local s = 0
local i = 0
while i < @N@ do
    local t = i % 7
    s = add(s, t)
    i = i + 1
end
)"},
    {"string building", 5500000,
     R"(s = 0;
t = "";
k = 0;
i = 0;
while (i < @N@)
{
    t = t + i + ",";
    if (i % 50 == 49)
    {
        Strlen(t, k);
        s = s + k;
        t = "";
    }
    i++;
}
)",
     R"(local s = 0
local t = ""
local i = 0
while i < @N@ do
    t = t .. i .. ","
    if i % 50 == 49 then
        s = s + #t
        t = ""
    end
    i = i + 1
end
)"},
    {"map, 100k integer keys", 140,
     R"(s = 0;
r = 0;
while (r < @N@)
{
    m = 0;
    i = 0;
    while (i < 100000)
    {
        m[i] = i % 13;
        i++;
    }
    i = 0;
    while (i < 100000)
    {
        s = s + m[i];
        i++;
    }
    r++;
}
)",
     R"(local s = 0
local r = 0
while r < @N@ do
    local m = {}
    local i = 0
    while i < 100000 do
        m[i] = i % 13
        i = i + 1
    end
    i = 0
    while i < 100000 do
        s = s + m[i]
        i = i + 1
    end
    r = r + 1
end
)"},
    {"map, string keys", 125,
     R"(s = 0;
r = 0;
while (r < @N@)
{
    m = 0;
    i = 0;
    while (i < 20000)
    {
        k = "key" + i;
        m[k] = i % 11;
        i++;
    }
    i = 0;
    while (i < 20000)
    {
        k = "key" + i;
        s = s + m[k];
        i++;
    }
    r++;
}
)",
     R"(local s = 0
local r = 0
while r < @N@ do
    local m = {}
    local i = 0
    while i < 20000 do
        local k = "key" .. i
        m[k] = i % 11
        i = i + 1
    end
    i = 0
    while i < 20000 do
        local k = "key" .. i
        s = s + m[k]
        i = i + 1
    end
    r = r + 1
end
)"},
    {"if/else-if chain", 19000000,
     R"(s = 0;
i = 0;
while (i < @N@)
{
    c = i % 8;
    if (c == 0)
    {
        s = s + 1;
    }
    else if (c == 1)
    {
        s = s + 3;
    }
    else if (c == 2)
    {
        s = s + 5;
    }
    else if (c == 3)
    {
        s = s + 7;
    }
    else if (c == 4)
    {
        s = s + 11;
    }
    else if (c == 5)
    {
        s = s + 13;
    }
    else
    {
        s = s + 17;
    }
    i++;
}
)",
     kLuaChain},
    {"switch chain", 18000000,
     R"(s = 0;
i = 0;
while (i < @N@)
{
    c = i % 8;
    switch (c)
    {
    case (0)
        {
            s = s + 1;
        }
    case (1)
        {
            s = s + 3;
        }
    case (2)
        {
            s = s + 5;
        }
    case (3)
        {
            s = s + 7;
        }
    case (4)
        {
            s = s + 11;
        }
    case (5)
        {
            s = s + 13;
        }
    default()
        {
            s = s + 17;
        }
    }
    i++;
}
)",
     kLuaChain},
    {"string functions", 4600000,
     R"(s = 0;
text = "caller=4711;callee=0815;route=voice-mail;state=talking";
part = "";
p = 0;
n = 0;
i = 0;
while (i < @N@)
{
    j = i % 20;
    Substr(text, j, 6, part);
    Strstr(text, part, p);
    Strlen(part, n);
    s = s + p + n;
    i++;
}
)",
     R"(local s = 0
local text = "caller=4711;callee=0815;route=voice-mail;state=talking"
local i = 0
while i < @N@ do
    local j = i % 20
    local part = string.sub(text, j + 1, j + 6)
    local p = string.find(text, part, 1, true)
    local n = #part
    s = s + p + n
    i = i + 1
end
)"},
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

bool PinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// The last two CPUs this process may run on (the same one twice when there is only one).
void DefaultCpus(int& flowCpu, int& luaCpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    flowCpu = luaCpu = 0;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    if (cpus.empty()) return;
    luaCpu = cpus.back();
    flowCpu = cpus.size() > 1 ? cpus[cpus.size() - 2] : cpus.back();
}

struct ChildRun {
    double cpu = -1;      // seconds of user + system time
    std::string out;      // what the child wrote to its standard output
};

// How far this round's children start their stacks below where they would (see the top).
size_t g_stackShift = 0;

// Runs body g_stackShift bytes further down the stack (a forked child's body), and with an
// environment that much longer (a started program's stack starts below its environment).
template <class Body>
[[gnu::noinline]] void RunShifted(Body& body) {
    setenv("HB_BENCH_STACK_SHIFT", std::string(g_stackShift, 'x').c_str(), 1);
    volatile char* room = static_cast<char*>(alloca(g_stackShift + 16));
    room[0] = 0;
    body();
}

// Forks a child pinned to cpu that runs body with its standard output on a pipe, and waits for
// it: its CPU time and output. Exits the bench when the child fails.
template <class Body>
ChildRun RunChild(int cpu, Body&& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        if (!PinTo(cpu)) _exit(3);
        RunShifted(body);
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    ChildRun r;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.out.append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a bench child failed (status %d): %s\n", status, r.out.c_str());
        std::exit(1);
    }
    r.cpu = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
            ru.ru_stime.tv_usec * 1e-6;
    return r;
}

// Compiles and runs the flow script in this process and prints its s (a row's flow child).
void RunFlowHere(const char* file) {
    MemHbs().Clear();
    TagNullCall call;
    TagTelBasic flow(file, 0, &call, nullptr);
    if (flow.initRet != 0) {
        std::printf("the flow script did not compile (see errmsg0.txt in %s)", std::filesystem::current_path().c_str());
        std::fflush(stdout);
        _exit(1);
    }
    flow.run.runOnce = true;
    flow.RunFlow();
    TagVar* s = nullptr;
    std::printf("%s", flow.FindVar("s", &s) >= 0 && s ? s->Text().c_str() : "?");
}

// A row's name as a file name: letters and digits, the rest '_'.
std::string FileName(const char* name) {
    std::string f;
    for (const char* c = name; *c; ++c) f += std::isalnum((unsigned char)*c) ? *c : '_';
    return f;
}

// Compiles and runs the flow in a child on cpu: its CPU seconds, its s as text in result.
double RunFlowOnce(int cpu, const std::string& script, std::string& result) {
    std::ofstream("bench.hbs", std::ios::binary | std::ios::trunc) << script;
    ChildRun r = RunChild(cpu, [] { RunFlowHere("bench.hbs"); });
    result = r.out;
    return r.cpu;
}

// Runs the Lua script in a child on cpu: its CPU seconds, its s in result.
double RunLuaOnce(int cpu, const std::string& lua, const std::string& script, std::string& result) {
    std::ofstream("bench.lua", std::ios::trunc) << script << "io.write(string.format('%d', s))\n";
    ChildRun r = RunChild(cpu, [&lua] {
        execlp(lua.c_str(), lua.c_str(), "bench.lua", (char*)nullptr);
        std::printf("cannot run %s: %s", lua.c_str(), std::strerror(errno));
        std::fflush(stdout);
        _exit(1);
    });
    result = r.out;
    return r.cpu;
}

// Runs the flow script in a child on cpu through another build's engine_bench (its --flow):
// its CPU seconds, its s in result.
double RunOtherFlowOnce(int cpu, const std::string& bench, const std::string& script, std::string& result) {
    std::ofstream("bench.hbs", std::ios::binary | std::ios::trunc) << script;
    ChildRun r = RunChild(cpu, [&bench] {
        execl(bench.c_str(), bench.c_str(), "--flow", "bench.hbs", (char*)nullptr);
        std::printf("cannot run %s: %s", bench.c_str(), std::strerror(errno));
        std::fflush(stdout);
        _exit(1);
    });
    result = r.out;
    while (!result.empty() && result.back() == '\n') result.pop_back();
    return r.cpu;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// (max - min) / median of the rounds, in per cent.
double Spread(const std::vector<double>& v, double median) {
    if (v.empty() || median <= 0) return 0;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / median * 100;
}

// Each round's a / b (a round whose b took no time counts 0).
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) r.push_back(b[k] > 0 ? a[k] / b[k] : 0.0);
    return r;
}

// Resident set size in bytes.
long RssBytes() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A voice service as operators write them: menus with key input, prompt names built from
// strings, call state in maps, retries, a dispatcher switch, helpers. About lines lines.
std::string ServiceScript(int lines) {
    std::ostringstream o;
    o << "// Generated voice service for the memory figure.\n"
         "const MAXTRY = 3;\n"
         "const VOCDIR = \"voc/\";\n"
         "calls = 0;\n"
         "state[\"menu\"] = 0;\n"
         "state[\"lang\"] = \"en\";\n"
         "history[0] = \"\";\n";
    // 52 lines per menu function and 4 lines to call it
    const int menus = (lines - 13) / 56;
    for (int m = 0; m < menus; ++m) {
        o << "function menu" << m << "(choice, info)\n"
          << "{\n"
             "    tries = 0;\n"
             "    result = -1;\n"
             "    n = 0;\n"
             "    head = \"\";\n"
             "    while (tries < MAXTRY)\n"
             "    {\n"
             "        prompt = VOCDIR + state[\"lang\"] + \"/menu" << m << ".wav\";\n"
             "        Play(prompt);\n"
             "        GetKeys(choice, 1, 5);\n"
             "        Strlen(choice, n);\n"
             "        if (n == 0)\n"
             "        {\n"
             "            tries++;\n"
             "            Play(\"noinput.wav\");\n"
             "            continue;\n"
             "        }\n"
             "        switch (choice)\n"
             "        {\n"
             "        case (\"1\")\n"
             "            {\n"
             "                info[\"item\"] = " << m * 10 + 1 << ";\n"
             "                Play(VOCDIR + \"item" << m << "_1.wav\");\n"
             "                result = 1;\n"
             "            }\n"
             "        case (\"2\")\n"
             "            {\n"
             "                info[\"item\"] = " << m * 10 + 2 << ";\n"
             "                Substr(prompt, 0, 4, head);\n"
             "                result = 2;\n"
             "            }\n"
             "        case (\"9\")\n"
             "            {\n"
             "                Dial(\"100" << m << "\");\n"
             "                result = 9;\n"
             "            }\n"
             "        default()\n"
             "            {\n"
             "                Play(\"invalid.wav\");\n"
             "                tries++;\n"
             "            }\n"
             "        }\n"
             "        if (result >= 0)\n"
             "        {\n"
             "            break;\n"
             "        }\n"
             "    }\n"
             "    history[calls] = \"menu" << m << ":\" + result;\n"
             "    calls = calls + 1;\n"
             "    return(result);\n"
             "}\n";
    }
    o << "Answer(1);\n"
         "choice = \"\";\n"
         "info[\"caller\"] = \"\";\n"
         "r = 0;\n";
    for (int m = 0; m < menus; ++m) o << "if (r >= 0)\n{\n    r = menu" << m << "(choice, info);\n}\n";
    o << "Hangup();\n";
    return o.str();
}

void MemoryFigures(int copies) {
    std::string script = ServiceScript(2000);
    int lines = (int)std::count(script.begin(), script.end(), '\n');
    std::ofstream("service.hbs", std::ios::binary) << script;
    MemHbs().Clear();
    std::vector<std::unique_ptr<TagNullCall>> calls;
    std::vector<std::unique_ptr<TagTelBasic>> flows;
    {   // one compile first, so that the script text cache and the keyword tables are in place
        TagNullCall call;
        TagTelBasic warm("service.hbs", 0, &call, nullptr);
        if (warm.initRet != 0) {
            std::fprintf(stderr, "the service script did not compile (see errmsg0.txt in %s)\n",
                         std::filesystem::current_path().c_str());
            std::exit(1);
        }
    }
    malloc_trim(0);
    long rss0 = RssBytes();
    size_t heap0 = mallinfo2().uordblks;
    for (int i = 0; i < copies; ++i) {
        calls.push_back(std::make_unique<TagNullCall>());
        flows.push_back(std::make_unique<TagTelBasic>("service.hbs", i + 1, calls.back().get(), nullptr));
    }
    long rss = RssBytes() - rss0;
    double heap = (double)(mallinfo2().uordblks - heap0);
    double perRss = (double)rss / copies, perHeap = heap / copies;
    size_t ops = flows.front()->prog.ops.size();
    for (auto& f : flows.front()->Functions()) ops += f ? f->prog.ops.size() : 0;
    std::printf("\nmemory: %d compiled copies of a %d-line service script (%zu commands each)\n", copies,
                lines, ops);
    std::printf("  per copy:   RSS %7.1f KB   heap %7.1f KB   (%.0f bytes per command)\n", perRss / 1024,
                perHeap / 1024, perHeap / (double)ops);
    // The compiled scripts alone, scaled from the copies: the whole program with 1024 waiting
    // lines (threads, stacks, stack and engine tables) is bench_lines_memory's figure.
    std::printf("  1024 compiled copies, EXTRAPOLATED from %d (scripts only, not the program): RSS %7.1f MB   "
                "heap %7.1f MB   (the whole program with 1024 waiting lines: bench_lines_memory)\n",
                copies, perRss * 1024 / (1024 * 1024), perHeap * 1024 / (1024 * 1024));
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int rounds = 5;
    int flowCpu = 0, luaCpu = 0;
    DefaultCpus(flowCpu, luaCpu);
    std::string lua = "lua5.4", only, emit, against;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "--lua" && i + 1 < argc) lua = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--emit" && i + 1 < argc) emit = argv[++i];
        else if (a == "--against" && i + 1 < argc) against = std::filesystem::absolute(argv[++i]).string();
        else if (a == "--flow" && i + 1 < argc) {
            RunFlowHere(argv[i + 1]);
            std::printf("\n");
            return 0;
        }
        else if (a == "--cpus" && i + 1 < argc && std::sscanf(argv[i + 1], "%d,%d", &flowCpu, &luaCpu) == 2) ++i;
        else {
            std::fprintf(stderr, "usage: engine_bench [--quick] [--lua PATH] [--rounds N] [--only NAME] [--cpus A,B] [--against BENCH]\n"
                                 "       engine_bench --emit DIR [--quick] [--only NAME]\n"
                                 "       engine_bench --flow FILE\n");
            return 2;
        }
    }
    if (!emit.empty()) {
        std::filesystem::create_directories(emit);
        for (const Workload& w : kWorkloads) {
            if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
            const std::string n = std::to_string(quick ? std::max(1L, w.n / 10) : w.n);
            const std::string base = emit + "/" + FileName(w.name);
            std::ofstream(base + ".hbs", std::ios::binary | std::ios::trunc) << Replace(w.flow, "@N@", n);
            std::ofstream(base + ".lua", std::ios::trunc)
                << Replace(w.lua, "@N@", n) << "io.write(string.format('%d', s))\n";
            std::printf("%s\n", base.c_str());
        }
        return 0;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char tmpl[] = "/tmp/engine_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    // The start-up of each side, taken off every run of it.
    std::vector<double> emptyFlow, emptyLua, emptyOther;
    std::string r, rl, ro;
    // Each round's stack offset: steps of 592 bytes, which cover the four 16-byte places of a
    // cache line and spread over a page.
    auto shift = [](int round) { return static_cast<size_t>(round) * 592 % 4096; };
    for (int k = 0; k < std::max(rounds, 7); ++k) {
        g_stackShift = shift(k);
        emptyFlow.push_back(against.empty() ? RunFlowOnce(flowCpu, "s = 0;\n", r)
                                            : RunOtherFlowOnce(flowCpu, self, "s = 0;\n", r));
        emptyLua.push_back(RunLuaOnce(luaCpu, lua, "local s = 0\n", rl));
        if (!against.empty()) emptyOther.push_back(RunOtherFlowOnce(flowCpu, against, "s = 0;\n", ro));
    }
    const double flowStart = Median(emptyFlow), luaStart = Median(emptyLua), otherStart = Median(emptyOther);
    std::printf("flow on CPU %d, lua on CPU %d; child CPU less an empty script's (flow %.1f ms, lua %.1f ms), "
                "median of %d interleaved rounds\n",
                flowCpu, luaCpu, flowStart * 1e3, luaStart * 1e3, rounds);
    if (!against.empty())
        std::printf("other build: %s (its flow on CPU %d, start-up %.1f ms)\n", against.c_str(), flowCpu, otherStart * 1e3);
    std::printf("%-26s %10s %10s %9s %7s %9s", "workload", "flow ms", "lua ms", "flow/lua", "goal", "spread %");
    if (!against.empty()) std::printf(" %10s %9s %10s", "other ms", "other/lua", "flow/other");
    std::printf("\n");
    bool ok = true;
    for (const Workload& w : kWorkloads) {
        if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
        long n = quick ? std::max(1L, w.n / 10) : w.n;
        std::string flow = Replace(w.flow, "@N@", std::to_string(n));
        std::string luaText = Replace(w.lua, "@N@", std::to_string(n));
        std::vector<double> tf, tl, to;
        bool same = true;
        for (int k = 0; k < rounds; ++k) {
            g_stackShift = shift(k);
            tf.push_back((against.empty() ? RunFlowOnce(flowCpu, flow, r) : RunOtherFlowOnce(flowCpu, self, flow, r)) -
                         flowStart);
            tl.push_back(RunLuaOnce(luaCpu, lua, luaText, rl) - luaStart);
            if (r != rl) same = false;
            if (!against.empty()) {
                to.push_back(RunOtherFlowOnce(flowCpu, against, flow, ro) - otherStart);
                if (ro != rl) same = false;
            }
        }
        const double mf = Median(tf), ml = Median(tl), mo = Median(to);
        // The ratios are medians of each round's own ratio: a round's runs follow each other, so a
        // machine that changes speed between rounds moves both sides of a round's ratio alike.
        const std::vector<double> rfl = Ratios(tf, tl);
        const double fl = Median(rfl);
        const double spread = Spread(rfl, fl);
        std::printf("%-26s %10.1f %10.1f %9.2f %7s %9.1f", w.name, mf * 1e3, ml * 1e3, fl, "<= 1.00", spread);
        if (!against.empty())
            std::printf(" %10.1f %9.2f %10.2f", mo * 1e3, Median(Ratios(to, tl)), Median(Ratios(tf, to)));
        std::printf("%s\n", same ? "" : "  RESULTS DIFFER");
        if (!same) {
            std::printf("    flow s=%s, lua s=%s%s%s\n", r.c_str(), rl.c_str(), against.empty() ? "" : ", other s=",
                        ro.c_str());
            ok = false;
        }
    }
    if (only.empty() || only == "memory") MemoryFigures(quick ? 16 : 64);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(tmpl);
    return ok ? 0 : 1;
}
