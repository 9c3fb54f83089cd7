// The flow engine against Lua 5.4, side by side in one run: each workload is written once as a
// flow script and once as Lua, both run pinned to the same CPU, and only the workload's CPU time
// counts (the flow is compiled before its clock starts; the Lua script reads os.clock() around
// its own loop, so interpreter start-up is left out). Best of several rounds per side. Both sides
// must compute the same value "s", which the bench checks.
//
// Then memory: the resident and heap growth per compiled copy of a generated ~2,000-line voice
// service script (each copy compiled as its own flow, as every line compiles its own), and what
// 1024 lines would take.
//
// usage: engine_bench [--quick] [--lua PATH] [--rounds N] [--only NAME]
#include "HbCall.h"
#include "MapObject.h"
#include "MemHbs.h"
#include "TelBasic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Workload {
    const char* name;
    long n;             // turns of the main loop (scaled down by --quick)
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
    {"integer loop", 3000000,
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
    {"small function calls", 1000000,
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
    {"string building", 1000000,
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
    {"map, 100k integer keys", 100,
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
    {"map, string keys", 20,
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
    {"if/else-if chain", 1000000,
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
    {"switch chain", 1000000,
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
    {"string functions", 500000,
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

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Pins this process (and the Lua children it starts) to one CPU it may run on: the last one.
int PinToOneCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    int cpu = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpu = c;
    if (cpu < 0) return -1;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Runs the flow once; the workload's CPU seconds, its s as text in result.
double RunFlowOnce(const std::string& script, std::string& result) {
    std::ofstream("bench.hbs", std::ios::binary) << script;
    MemHbs().Clear();
    TagNullCall call;
    TagTelBasic flow("bench.hbs", 0, &call, nullptr);
    if (flow.initRet != 0) {
        std::fprintf(stderr, "the flow script did not compile (see errmsg0.txt in %s)\n",
                     std::filesystem::current_path().c_str());
        std::exit(1);
    }
    flow.run.runOnce = true;
    double t0 = ThreadCpuSeconds();
    flow.RunFlow();
    double t = ThreadCpuSeconds() - t0;
    TagVar* s = nullptr;
    result = flow.FindVar("s", &s) >= 0 && s ? s->Text() : "?";
    return t;
}

// Runs the Lua script once; the CPU seconds it measured, its s in result.
double RunLuaOnce(const std::string& lua, const std::string& script, std::string& result) {
    std::ofstream("bench.lua") << "local t0 = os.clock()\n"
                               << script << "local t = os.clock() - t0\nio.write(string.format('%d %.6f', s, t))\n";
    std::string cmd = "'" + lua + "' bench.lua";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = 0;
    if (pclose(p) != 0) {
        std::fprintf(stderr, "lua failed: %s\n", buf);
        std::exit(1);
    }
    std::istringstream in(buf);
    double t = -1;
    in >> result >> t;
    return t;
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
                "heap %7.1f MB   (goal for the whole program: under 256 MB, see bench_lines_memory)\n",
                copies, perRss * 1024 / (1024 * 1024), perHeap * 1024 / (1024 * 1024));
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int rounds = 3;
    std::string lua = "lua5.4", only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "--lua" && i + 1 < argc) lua = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: engine_bench [--quick] [--lua PATH] [--rounds N] [--only NAME]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/engine_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(tmpl);
    int cpu = PinToOneCpu();
    std::printf("pinned to CPU %d; CPU time of the workload only, best of %d\n", cpu, rounds);
    std::printf("%-26s %12s %12s %10s %8s\n", "workload", "flow ms", "lua ms", "flow/lua", "goal");
    bool ok = true;
    for (const Workload& w : kWorkloads) {
        if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
        long n = quick ? std::max(1L, w.n / 10) : w.n;
        std::string flow = Replace(w.flow, "@N@", std::to_string(n));
        std::string luaText = Replace(w.lua, "@N@", std::to_string(n));
        double best = 1e30, bestLua = 1e30;
        std::string r, rl;
        for (int k = 0; k < rounds; ++k) {
            best = std::min(best, RunFlowOnce(flow, r));
            bestLua = std::min(bestLua, RunLuaOnce(lua, luaText, rl));
        }
        std::printf("%-26s %12.1f %12.1f %10.2f %8s%s\n", w.name, best * 1e3, bestLua * 1e3,
                    bestLua > 0 ? best / bestLua : 0.0, "<= 1.50", r == rl ? "" : "  RESULTS DIFFER");
        if (r != rl) {
            std::printf("    flow s=%s, lua s=%s\n", r.c_str(), rl.c_str());
            ok = false;
        }
        MapRegistry().Reset();
    }
    if (only.empty() || only == "memory") MemoryFigures(quick ? 16 : 64);
    std::filesystem::current_path(old);
    std::filesystem::remove_all(tmpl);
    return ok ? 0 : 1;
}
