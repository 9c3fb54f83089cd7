// A compiled program is the same before and after a run: whatever a run keeps (loop states, walks,
// results, timers) lives in the running flow's state, never in the command objects, so that one
// program can serve many lines.
#include "EngineTestUtil.h"
#include "OpArena.h"
#include "SysTimers.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Range = std::pair<const char*, const char*>;

// The variables of a flow and of its functions (own, parameters): the only objects in its arena
// a run may write.
void CollectVars(const TagTelBasic& f, std::vector<Range>& out) {
    for (const TagVar* v : f.run.vars) {
        const char* p = reinterpret_cast<const char*>(v);
        out.emplace_back(p, p + sizeof(TagVar));
    }
    for (const TagVar& v : f.run.params) {
        const char* p = reinterpret_cast<const char*>(&v);
        out.emplace_back(p, p + sizeof(TagVar));
    }
}

// A hash of every byte of the flow's arena (its commands, their records and argument arrays,
// its tables) outside its variables.
uint64_t ProgramHash(TagTelBasic& f) {
    std::vector<Range> vars;
    CollectVars(f, vars);
    for (const auto& fn : f.Functions())
        if (fn) CollectVars(*fn, vars);
    std::sort(vars.begin(), vars.end());
    uint64_t h = 1469598103934665603ull;
    f.Arena()->ForEachUsed([&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char* p = bytes + i;
            auto it = std::upper_bound(vars.begin(), vars.end(), Range(p, nullptr));
            if (it != vars.begin() && p < std::prev(it)->second) continue;
            if (it != vars.end() && it->first == p) continue;
            h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        }
    });
    return h;
}

class ProgramFixedTest : public ScratchDir {};

}  // namespace

TEST_F(ProgramFixedTest, ARunWritesNoCommand) {
    // Loops of each kind (left early and run to the end), a walk over a map, a switch over
    // integers and texts, an else-if chain, calls through a function's loop and its light path
    // (with an argument written back), a timer, a regular expression, statements compiled at run
    // time, run twice over.
    auto f = Compile(
        "t = 0\n"
        "function add(a, b)\n{\n  return(a + b)\n}\n"
        "function bump(p)\n{\n  p = p + 1\n  return(p)\n}\n"
        "function tick()\n{\n  t = t + 1\n}\n"
        "s = 0\nm[1] = 10\nm[\"k\"] = 20\n"
        "StartTimer(tick, 0)\n"
        "for (i = 0; i < 5; i++)\n{\n  s = add(s, i)\n  if (i == 3)\n  {\n    break;\n  }\n}\n"
        "j = 0\nwhile (j < 4)\n{\n  j++\n  if (j == 2)\n  {\n    continue;\n  }\n  bump(s)\n}\n"
        "for (k in m)\n{\n  s = s + 1\n}\n"
        "switch (j)\n{\ncase (4)\n{\n  s = s + 100\n}\ndefault()\n{\n}\n}\n"
        "w = \"b\"\nswitch (w)\n{\ncase (\"b\")\n{\n  s = s + 1000\n}\n}\n"
        "if (s < 0)\n{\n  s = 0\n}\nelse if (s > 5)\n{\n  s = s * 2\n}\nelse\n{\n}\n"
        "n = Strlen(\"abc\", 1)\ng = 0\nx = Ereg(\"abc123\", 0, \"([a-z]+)([0-9]+)\", g)\n"
        "e = Eval(\"s + 1\")\nRunLine(\"r = s + 2\")\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    const uint64_t before = ProgramHash(*f);
    for (int run = 0; run < 2; ++run) {
        f->run.runOnce = true;
        f->RunFlow();
        {
            const CurrentFlowScope running(f.get());
            f->timers->Poll();   // an interval of 0 fires at every poll
        }
        EXPECT_GT(Var(*f, "s")->intVal, 1000);
        EXPECT_GT(Var(*f, "t")->intVal, 0);
        EXPECT_EQ(Var(*f, "x")->intVal, 1);
        EXPECT_EQ(Var(*f, "r")->intVal, Var(*f, "s")->intVal + 2);
        EXPECT_EQ(ProgramHash(*f), before) << "run " << run;
    }
}
