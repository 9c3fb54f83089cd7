#include "EngineTestUtil.h"
#include "RunContext.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace {

// A line whose n-th state query runs an action (a hang-up, a quit request).
class ScriptedCall : public TagHbCall {
public:
    int CallState() const override {
        if (--countdown_ == 0 && action_) action_();
        if (each_) each_(++queries_);
        return callState.load();
    }
    // Runs action with the number of each state query (from 1).
    void OnEach(std::function<void(int)> action) { each_ = std::move(action); }
    void After(int queries, std::function<void()> action) {
        countdown_ = queries;
        action_ = std::move(action);
    }
    void HangUp() { callState = 2; }
    void Talk() { callState = 1; }
    // A main flow's run starts by setting the state to -1: action runs right after, once.
    void OnRunStart(std::function<void()> action) { start_ = std::move(action); }
    void SetCallState(int s) override {
        TagHbCall::SetCallState(s);
        if (s == -1 && start_) std::exchange(start_, nullptr)();
    }
    // The line's own hang-up (the flow's or the loop's).
    void Hangup() override {
        ++hangups;
        TagHbCall::Hangup();
    }
    int hangups = 0;

private:
    mutable int countdown_ = -1;
    mutable int queries_ = 0;
    std::function<void(int)> each_;
    std::function<void()> action_;
    std::function<void()> start_;
};

class RunTest : public ScratchDir {
protected:
    std::unique_ptr<TagTelBasic> CompileOn(TagHbCall& call, const std::string& utf8) {
        Write("t.hbs", utf8);
        MemHbs().Clear();
        return std::make_unique<TagTelBasic>("t.hbs", 1, &call, nullptr);
    }
};

}  // namespace

TEST_F(RunTest, ResultsLandInRetVal) {
    auto f = Compile("a = 1\nb = a + a + a;\nc = _retVal\nPrint(c)\nd = _retVal\n");
    ASSERT_EQ(f->initRet, 0);
    f->run.runOnce = true;
    EXPECT_EQ(f->RunFlow(), 0);
    EXPECT_EQ(Var(*f, "c")->intVal, 2);   // a complex expression yields its step count
    EXPECT_EQ(Var(*f, "d")->intVal, 0);
    EXPECT_TRUE(f->run.ended);
}

// A line command works on the line of the flow that runs it, not on the flow it was compiled in:
// one compiled command can serve every line.
TEST_F(RunTest, LineCommandWorksOnTheLineOfTheRunningFlow) {
    auto one = Compile("Print(\"x\")\n");
    ASSERT_EQ(one->initRet, 0) << Report();
    auto two = std::make_unique<TagTelBasic>("t.hbs", 2, &call_, nullptr);
    ASSERT_EQ(two->initRet, 0);
    TagOper* print = one->prog.ops.back();
    {
        const CurrentFlowScope running(two.get());
        print->RunArgs();
        print->Run();
    }
    EXPECT_EQ(CurrentFlow(), nullptr);
    one.reset();
    two.reset();
    EXPECT_FALSE(Exists("_stdout1.txt"));
    EXPECT_EQ(ReadUtf8("_stdout2.txt"), "x");
}

// A loop's walk belongs to the flow that runs it: the same "for (k in m)" run by another flow
// starts its own walk and leaves the first one where it was.
TEST_F(RunTest, LoopStateIsKeptByTheRunningFlow) {
    const std::string script = "m[0] = 0\nfor (k in m)\n{\n}\n";
    auto one = Compile(script);
    ASSERT_EQ(one->initRet, 0) << Report();
    auto two = Compile(script);
    ASSERT_EQ(two->initRet, 0) << Report();
    TagOper* loop = nullptr;
    for (TagOper* op : one->prog.ops)
        if (op->IsLoop()) loop = op;
    ASSERT_NE(loop, nullptr);
    TagVar* k = Var(*one, "k");
    for (int key : {10, 20}) {   // the flows do not run: the map is filled here
        TagVar kv;
        kv.SetInt(key);
        Var(*one, "m")->UpdateItem(kv, [](TagVar& e) { e.SetInt(1); });
    }
    auto step = [&](TagTelBasic& flow) {
        const CurrentFlowScope running(&flow);
        flow.run.live->loopPrev = loop->Index() + 1;   // back from the body: the walk goes on
        loop->Run();
        return k->ToInt();
    };
    EXPECT_EQ(step(*one), 10);
    EXPECT_EQ(step(*two), 10);
    EXPECT_EQ(step(*one), 20);
    EXPECT_EQ(step(*two), 20);
}

TEST_F(RunTest, ReturnEndsTheRun) {
    auto f = Compile("x = 5\nreturn(x + 2)\nPrint(1)\n");
    EXPECT_EQ(f->RunFlow(), 7);
    EXPECT_FALSE(Exists("_stdout1.txt"));
    EXPECT_EQ(f->run.vars[1]->intVal, 7);
}

TEST_F(RunTest, MainFlowStartsAgainUntilQuit) {
    ScriptedCall call;
    auto f = CompileOn(call, "n = n + 1\nm = n\n");
    ASSERT_EQ(f->initRet, 0);
    TagTelBasic* fp = f.get();
    call.After(501, [fp] { fp->SetQuit(true); });
    f->prog.closeIndex = 1 << 30;   // makes the loop ask the line for its state after each command
    EXPECT_EQ(f->RunFlow(), 0);
    EXPECT_GE(Var(*f, "n")->intVal, 250);
}

TEST_F(RunTest, HangUpJumpsToOnDisconnOnce) {
    ScriptedCall call;
    auto f = CompileOn(call, "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnDisconn()\nPrint(\"h\")\nPrint(\"i\")\nreturn(2)\n");
    ASSERT_EQ(f->initRet, 0);
    EXPECT_EQ(f->prog.closeIndex, 3);
    call.After(1, [&call] { call.HangUp(); });
    EXPECT_EQ(f->RunFlow(), 2);
    EXPECT_EQ(call.CallState(), 12);
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "ahi");
}

TEST_F(RunTest, QuitJumpsToOnSysQuitOrEnds) {
    ScriptedCall call;
    auto f = CompileOn(call, "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnSysQuit()\nPrint(\"q\")\nPrint(\"r\")\n");
    ASSERT_EQ(f->prog.sysQuitIndex, 3);
    TagTelBasic* fp = f.get();
    f->prog.closeIndex = 1 << 30;
    call.After(1, [fp] { fp->SetQuit(true); });
    f->RunFlow();
    EXPECT_EQ(f->run.runMarker, 7);
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "abqr");   // the quit is seen after the next command

    ScriptedCall call2;
    auto g = CompileOn(call2, "Print(\"a\")\nPrint(\"b\")\n");
    TagTelBasic* gp = g.get();
    g->prog.closeIndex = 1 << 30;
    call2.After(1, [gp] { gp->SetQuit(true); });
    g->RunFlow();
    g.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "ab");
}

// A reload asked for during a call waits for the call's hang-up handler to run to its end, so
// that what the handler records is written, whether the hang-up comes inside a command or right
// before the flow reaches its handler; the reload is then served and the run ends.
TEST_F(RunTest, ReloadDuringACallRunsTheHangUpHandlerFirst) {
    struct Case {
        int hangUpAt;   // state query that sees the hang-up
        const char* out;
    };
    for (const Case& c : {Case{3, "abhi"}, Case{7, "abchi"}}) {
        SCOPED_TRACE(c.hangUpAt);
        ScriptedCall call;
        auto f = CompileOn(call, "Print(\"a\")\nPrint(\"b\")\nPrint(\"c\")\nOnDisconn()\nPrint(\"h\")\nPrint(\"i\")\n");
        ASSERT_EQ(f->initRet, 0);
        int entry = 0;
        f->MainPart().lineEntry = &entry;
        TagTelBasic* fp = f.get();
        call.OnEach([&call, fp, &c](int q) {
            if (q == 1) {
                call.Talk();   // talking when the reload is asked for
                fp->SetReload(true);
            }
            if (q == c.hangUpAt) call.HangUp();
        });
        f->RunFlow();
        EXPECT_TRUE(f->run.reloadRequest);
        f.reset();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), c.out);
    }
}

// A quit during a call hangs the call up and runs the call's hang-up handler to its end first,
// so that what the handler records is written; the quit handler follows. The hang-up handler
// ends at its return( or at the flow's end, and a function it calls is not cut by the quit.
// Without a hang-up handler the quit goes to its own handler at once and leaves the call up
// (the line manager ends it).
TEST_F(RunTest, QuitDuringACallRunsTheHangUpHandlerFirst) {
    const struct {
        const char* what;
        const char* script;
        const char* out;
        int hangups;
    } cases[] = {
        {"the handler ends at its return(",
         "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnDisconn()\nPrint(\"h\")\nreturn(0)\nOnSysQuit()\nPrint(\"q\")\n",
         "ahq", 1},
        {"the handler ends at the flow's end",
         "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnSysQuit()\nPrint(\"q\")\nreturn(0)\nOnDisconn()\nPrint(\"h\")\n",
         "ahq", 1},
        {"a function the handler calls runs to its end",
         "function rec()\n{\n  Print(\"1\")\n  Print(\"2\")\n}\nPrint(\"a\")\nPrint(\"b\")\nreturn(1)\nOnDisconn()\n"
         "rec()\nPrint(\"h\")\nreturn(0)\nOnSysQuit()\nPrint(\"q\")\n",
         "a12hq", 1},
        {"no quit handler: the run ends after the hang-up handler",
         "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnDisconn()\nPrint(\"h\")\n", "ah", 1},
        {"no hang-up handler", "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnSysQuit()\nPrint(\"q\")\n", "aq", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCall call;
        auto f = CompileOn(call, c.script);
        ASSERT_EQ(f->initRet, 0) << ReadUtf8("errmsg1.txt");
        TagTelBasic* fp = f.get();
        call.OnRunStart([&call, fp] {
            call.Talk();
            fp->SetQuit(true);
        });
        f->RunFlow();
        EXPECT_EQ(call.hangups, c.hangups);
        EXPECT_EQ(call.CallState(), c.hangups ? 12 : 1);
        f.reset();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), c.out);
        std::filesystem::remove("_stdout1.txt");
    }
}

// A quit that follows a hang-up (the caller's BYE, then the program stops) waits for the hang-up
// handler too: pending together at the flow's look, while the handler is taken, or while it
// runs, the quit diverts nothing and the quit handler runs after it.
TEST_F(RunTest, QuitAfterAHangUpWaitsForTheHangUpHandler) {
    for (const int quitAt : {0, 2, 4}) {   // state query that brings the quit (0: with the hang-up)
        SCOPED_TRACE(quitAt);
        ScriptedCall call;
        auto f = CompileOn(call, "Print(\"a\")\nPrint(\"b\")\nreturn(1)\nOnDisconn()\nPrint(\"h\")\nPrint(\"i\")\n"
                                 "return(0)\nOnSysQuit()\nPrint(\"q\")\n");
        ASSERT_EQ(f->initRet, 0);
        TagTelBasic* fp = f.get();
        call.OnRunStart([&call, fp, quitAt] {
            call.HangUp();
            if (quitAt == 0) fp->SetQuit(true);
        });
        call.OnEach([fp, quitAt](int q) {
            if (q == quitAt) fp->SetQuit(true);
        });
        f->RunFlow();
        EXPECT_TRUE(f->run.quitFlag);
        EXPECT_EQ(call.hangups, 0);
        f.reset();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), "ahiq");
        std::filesystem::remove("_stdout1.txt");
    }
}

TEST_F(RunTest, HandlerAtIndexZeroIsNeverJumpedTo) {
    ScriptedCall call;
    auto f = CompileOn(call, "OnDisconn()\nPrint(\"x\")\nreturn(3)\n");
    call.After(2, [&call] { call.HangUp(); });
    EXPECT_EQ(f->RunFlow(), 3);
}

TEST_F(RunTest, ValueResultParameters) {
    std::string out = Run(
        "function f(a, b, m)\n{\n  a = a * 10\n  b = b + 1\n  m[\"k\"] = a\n  return(a + b)\n}\n"
        "x = 2\ny = 3\nmap[1] = 1\nr = f(x, y, map)\n"
        "Print(r)\nPrint(\",\")\nPrint(x)\nPrint(\",\")\nPrint(y)\nPrint(\",\")\nPrint(map[\"k\"])\n"
        "r = f(4, 5, map)\nPrint(\",\")\nPrint(r)\n");
    EXPECT_EQ(out, "24,20,4,20,46");
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

// A function's else-ifs and case labels reach its commands only when its body is compiled, the
// chain's exit last (it ends at the function's closing brace): every arm must still be taken.
TEST_F(RunTest, FunctionsTakeEveryArmOfTheirIfChainsAndSwitches) {
    std::string out = Run(
        "r = 0\nfunction pick(v)\n{\n  r = 0\n"
        "  switch (v)\n  {\n    case (1)\n    case (3)\n    {\n      r = r + 1\n    }\n"
        "    case (4)\n    {\n      r = r + 2\n    }\n    default()\n    {\n      r = r + 5\n    }\n  }\n"
        "  if (v == 1)\n  {\n    r = r + 10\n  }\n  else if (v == 2)\n  {\n    r = r + 20\n  }\n"
        "  else if (v == 3)\n    r = r + 30\n  else\n  {\n    r = r + 40\n  }\n}\n"
        "for (i = 1; i < 6; i = i + 1)\n{\n  pick(i)\n  Print(r)\n  Print(\",\")\n}\n");
    EXPECT_EQ(out, "11,25,31,42,45,");
}

// A switch whose labels are all integer literals in a narrow range finds its case by the value's
// place in the range: the same case (the first of equal labels), default and exit as labels
// compared one by one (the second switch: a variable label), for values in, between, around and
// far outside the labels and for values that are no integers.
TEST_F(RunTest, SwitchesOnIntegerLabelsTakeTheCaseLabelsComparedInOrderWould) {
    const std::string body =
        "  {\n    case (2)\n    {\n      R = 1\n    }\n    case (3)\n    case (5)\n    {\n      R = 2\n    }\n"
        "    case (3)\n    {\n      R = 3\n    }\n    case (L)\n    {\n      R = 4\n    }\n"
        "    default()\n    {\n      R = 9\n    }\n  }\n";
    auto with = [&](const char* target, const char* label) {
        std::string b = body;
        for (size_t at; (at = b.find('R')) != std::string::npos;) b.replace(at, 1, target);
        b.replace(b.find('L'), 1, label);
        return b;
    };
    std::string out = Run(
        "k = 7\nfunction pick(v)\n{\n  r = 0\n  q = 0\n  w = 0\n  switch (v)\n" + with("r", "7") +
        "  switch (v)\n" + with("q", "k") + "  switch (v)\n" + with("w", "700") +
        "  Print(r)\n  Print(q)\n  Print(w)\n  Print(\",\")\n}\n"
        "pick(2)\npick(3)\npick(4)\npick(5)\npick(7)\npick(1)\npick(8)\npick(-2147483647)\npick(2147483647)\n"
        "pick(700)\npick(\"3\")\npick(7.0)\npick(\"x\")\n");
    // r: the table (labels 2..7), q: one by one (a variable label), w: one by one (2..700 too wide).
    EXPECT_EQ(out, "111,222,999,222,449,999,999,999,999,994,222,449,999,");
}

// A chain of equality tests of one variable is taken in a row while the values are integers,
// and by each condition otherwise; either way the same arm runs and _tempVal is left the same.
TEST_F(RunTest, EqualityChainsGiveEachArmAndTheLastTestsValue) {
    std::string out = Run(
        "k = \"b\"\nfunction arm(v)\n{\n  r = 9\n"
        "  if (v == 1)\n  {\n    r = 1\n  }\n  else if (v == 2)\n    r = 2\n"
        "  else if (v == k)\n  {\n    r = 3\n  }\n  else if (v == 4)\n  {\n    r = 4\n  }\n"
        "  else\n  {\n    r = 0\n  }\n  Print(r)\n  Print(_tempVal)\n  Print(\",\")\n}\n"
        "arm(1)\narm(2)\narm(4)\narm(5)\narm(2.0)\narm(\"b\")\narm(\"1\")\nk = 4\narm(4)\nk = 5\narm(5)\n");
    EXPECT_EQ(out, "11,21,41,00,21,31,11,31,31,");
}

// An if chain whose conditions all compare one variable with integer literals by "==" finds its
// branch by the variable's value (a table): the same branch and the same _tempVal as the chains
// tested condition by condition (the fifth literal a variable, a constant, or too far from the
// others for a table), for values in, between, around and far outside the literals and for values
// that are no integers; with and without an else, in a flow that never names _retVal and in one
// that does (the if's 0 lands in _retVal; a chain on _retVal reads that 0 from its else-ifs on).
TEST_F(RunTest, IfChainsOnIntegerLiteralsTakeTheBranchTheTestsInOrderWould) {
    auto chain = [](const std::string& r, const std::string& label) {
        return "  " + r + " = 0\n  if (v == 2)\n  {\n    " + r + " = 1\n  }\n  else if (v == 3)\n    " + r +
               " = 2\n  else if (v == 5)\n  {\n    " + r + " = 3\n  }\n  else if (v == 3)\n  {\n    " + r +
               " = 4\n  }\n  else if (v == " + label + ")\n  {\n    " + r + " = 5\n  }\n  else\n  {\n    " + r +
               " = 9\n  }\n  t" + r + " = _tempVal\n  Print(" + r + ")\n  Print(t" + r + ")\n";
    };
    const std::string noElse =
        "  n = 0\n  if (v == 2)\n    n = 1\n  else if (v == 4)\n  {\n    n = 2\n  }\n  tn = _tempVal\n"
        "  Print(n)\n  Print(tn)\n";
    // Two steps leave 2 in _retVal: the first if reads it, its else-ifs the if's 0.
    const std::string namesRv =
        "  b = k * 2 + 1;\n  if (v == 2)\n  {\n  }\n  else if (v == 4)\n  {\n  }\n  e = _retVal\n  Print(e)\n"
        "  g = 9\n  b = k * 2 + 1;\n  if (_retVal == 2)\n    g = 1\n  else if (_retVal == 0)\n    g = 2\n  Print(g)\n"
        "  g = 9\n  b = k * 2 + 1;\n  if (_retVal == 5)\n    g = 1\n  else if (_retVal == 0)\n    g = 2\n"
        "  else if (_retVal == 2)\n    g = 3\n  Print(g)\n";
    const char* const calls[] = {"2", "3", "4", "5", "7", "1", "8", "70", "-2147483647", "2147483647",
                                 "\"3\"", "7.0", "\"x\"", "2.5"};
    // Per call: r, q, c, w and their _tempVal (r: the table, 2..7; q: a variable label; c: a
    // constant; w: 2..70, too wide), then the chain without an else.
    const char* const expect[] = {"11111111" "11", "21212121" "00", "90909090" "21", "31313131" "00",
                                  "51515190" "00", "90909090" "00", "90909090" "00", "90909051" "00",
                                  "90909090" "00", "90909090" "00", "21212121" "00", "51515190" "00",
                                  "90909090" "00", "90909090" "00"};
    for (const bool rvNamed : {false, true}) {
        SCOPED_TRACE(rvNamed ? "a flow that names _retVal" : "a flow that never names _retVal");
        std::string script = "k = 7\nconst K = 7\nfunction pick(v)\n{\n" + chain("r", "7") + chain("q", "k") +
                             chain("c", "K") + chain("w", "70") + noElse + (rvNamed ? namesRv : "") +
                             "  Print(\",\")\n}\n";
        std::string want;
        for (size_t i = 0; i < std::size(calls); ++i) {
            script += std::string("pick(") + calls[i] + ")\n";
            want += std::string(expect[i]) + (rvNamed ? "012" : "") + ",";
        }
        auto f = Compile(script);
        ASSERT_EQ(f->initRet, 0) << Report();
        // The chains of literals have tables, the others none.
        TagTelBasic* pick = nullptr;
        ASSERT_GE(f->FindFunction("pick", &pick), 0);
        std::string tables;
        for (TagOper* op : pick->prog.ops)
            if (op->Kind() == 'i') {
                const IfTable* const table = static_cast<TagIf*>(op)->Table();
                tables += table && table->Finds() ? 'T' : '-';
            }
        EXPECT_EQ(tables, rvNamed ? "T---TTTT" : "T---T");
        f->run.runOnce = true;
        f->RunFlow();
        f.reset();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), want);
        std::filesystem::remove("_stdout1.txt");
    }
}

// Loops and if chains enter a body that opens with braces past them in one step: a loop inside
// the body still starts afresh on each entry, and what _retVal holds is what each command left.
TEST_F(RunTest, BodiesEnteredPastTheirBracesRunAsTheCommandsDo) {
    const struct {
        const char* what;
        const char* script;
        const char* out;
    } cases[] = {
        {"a for loop in a while body starts again on each entry",
         "r = 0\ns = 0\nwhile (r < 3)\n{\n  for (j = 0; j < 2; j = j + 1)\n  {\n    s = s + 1\n  }\n"
         "  r = r + 1\n}\nPrint(s)\n",
         "6"},
        {"a for loop in an if branch starts again on each entry",
         "s = 0\ni = 0\nwhile (i < 4)\n{\n  if (i % 2 == 0)\n  {\n    for (j = 0; j < 3; j = j + 1)\n      s = s + 1\n  }\n"
         "  else if (i == 3)\n  {\n    for (j = 0; j < 2; j = j + 1)\n      s = s + 10\n  }\n  i = i + 1\n}\nPrint(s)\n",
         "26"},
        {"an else-if reads the if's 0 in _retVal",
         "x = 5\ny = 0\nb = x * 2 + 1;\nif (x == 1)\n{\n  y = 1\n}\nelse if (_retVal == 0)\n{\n  y = 2\n}\nPrint(y)\n",
         "2"},
        {"a body's first expression writes its step count, a closing brace 0",
         "i = 0\nwhile (i < 2)\n{\n  a = i * 2 + 1;\n  c = _retVal\n  i = i + 1\n}\nd = _retVal\nPrint(c)\nPrint(d)\n",
         "20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.script), c.out);
        std::filesystem::remove("_stdout1.txt");
    }
}

// A loop's closing brace leads straight into the loop's test: a for loop takes its step (not
// its init) there, a nested loop's brace leads back into the outer body's rest, a brace that
// closes an if leads on to the loop's own, and _retVal holds the loop's 0 after it, whether or
// not the script reads it.
TEST_F(RunTest, ClosingBracesOfLoopsGoBackToTheirTest) {
    const struct {
        const char* what;
        const char* script;
        const char* out;
    } cases[] = {
        {"a for loop's brace takes its step",
         "s = 0\nfor (j = 0; j < 5; j = j + 1)\n{\n  s = s + j\n}\nPrint(s)\n", "10"},
        {"an inner loop's brace, then the outer one's",
         "i = 0\nn = 0\nwhile (i < 3)\n{\n  i++\n  j = 0\n  while (j < i)\n  {\n    n = n + 1\n    j++\n  }\n}\n"
         "Print(n)\n",
         "6"},
        {"an if's brace leads to the loop's, continue to its test",
         "i = 0\ns = 0\nwhile (i < 6)\n{\n  i++\n  if (i == 2)\n  {\n    continue;\n  }\n"
         "  if (i % 2 == 0)\n  {\n    s = s + i\n  }\n}\nPrint(s)\n",
         "10"},
        {"a for in a for, each inner entry fresh",
         "s = 0\nfor (a = 0; a < 3; a = a + 1)\n{\n  for (b = 0; b < a; b = b + 1)\n  {\n    s = s * 2 + b + 1;\n  }\n}\n"
         "Print(s)\n",
         "8"},
        {"the loop's 0 in _retVal where the script reads it",
         "i = 0\nwhile (i < 3)\n{\n  x = i * 2 + 1;\n  i++\n}\nd = _retVal\nPrint(d)\nPrint(x)\n", "05"},
        {"a test on texts and one on doubles leave the integer path",
         "s = \"\"\nwhile (s != \"xxx\")\n{\n  s = s + \"x\"\n}\nd = 0.5\nn = 0\nwhile (d < 3)\n{\n  d = d + 1\n  n++\n}\n"
         "Print(s)\nPrint(n)\n",
         "xxx3"},
        {"a loop in a function",
         "function f(n)\n{\n  t = 0\n  k = 0\n  while (k < n)\n  {\n    k++\n    t = t + k\n  }\n  return(t)\n}\n"
         "r = f(4)\nPrint(r)\n",
         "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.script), c.out);
        std::filesystem::remove("_stdout1.txt");
    }
}

TEST_F(RunTest, FunctionsShareTheDefiningFlowsVariables) {
    std::string out = Run("g = 1\nfunction f(a)\n{\n  g = g + a\n}\nf(5)\nf(5)\nPrint(g)\nPrint(_retVal)\n");
    EXPECT_EQ(out, "110");   // f ends without return(): its value is its last command's, 0
}

TEST_F(RunTest, RecursiveCallIsRefused) {
    std::string out = Run("function f(n)\n{\n  r = f(n)\n  Print(r)\n  return(r)\n}\nx = f(1)\nPrint(\",\")\nPrint(x)\n");
    EXPECT_EQ(out, "-3,-3");
}

TEST_F(RunTest, HangUpInsideFunctionEndsIt) {
    ScriptedCall call;
    auto f = CompileOn(call,
        "function f(a)\n{\n  Print(\"1\")\n  Print(\"2\")\n  Print(\"3\")\n}\n"
        "Print(\"s\")\nf(1)\nreturn(0)\nOnDisconn()\nPrint(\"h\")\nreturn(1)\n");
    ASSERT_EQ(f->initRet, 0) << ReadUtf8("errmsg1.txt");
    call.After(3, [&call] { call.HangUp(); });   // after Print("s"), "{" and Print("1")
    EXPECT_EQ(f->RunFlow(), 1);
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "s1h");
}

// A call of a return-only function looks at the line's call when the flow has a hang-up
// handler: the call after the hang-up goes through the function's loop, which ends at once (its
// result 0), and the handler runs next.
TEST_F(RunTest, HangUpStopsReturnOnlyCallsBeforeTheHandler) {
    const std::string script = "function add(a, b)\n{\n  return(a + b)\n}\ns = 0\ni = 0\nwhile (i < 100)\n{\n"
                               "  s = add(s, 1)\n  i++\n}\nreturn(0)\nOnDisconn()\nPrint(s)\nPrint(\",\")\nPrint(i)\n"
                               "return(1)\n";
    for (int after : {3, 4}) {
        SCOPED_TRACE(after);
        ScriptedCall call;
        call.Talk();
        auto f = CompileOn(call, script);
        ASSERT_EQ(f->initRet, 0) << ReadUtf8("errmsg1.txt");
        call.OnEach([&](int) {
            if (Var(*f, "s")->intVal == after) call.HangUp();
        });
        EXPECT_EQ(f->RunFlow(), 1);
        f.reset();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), "0," + std::to_string(after));
        std::filesystem::remove("_stdout1.txt");
    }
}

TEST_F(RunTest, MapsAreReleasedAfterARun) {
    MapRegistry().Reset();
    std::string out = Run(
        "a[1] = \"x\"\na[\"s\"] = 2.5\nb = a\nc[a] = a\n"
        "function keep(m)\n{\n  m[9] = 9\n  t = m + m\n  return(t)\n}\n"
        "d = keep(b)\ne = d - a\nf = d * a\ng = a + d + e + f;\n"
        "b = 0\nPrint(a)\n");
    EXPECT_NE(out.find("1:\"x\""), std::string::npos);
    EXPECT_NE(out.find("\"s\":2.5"), std::string::npos);
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

TEST_F(RunTest, FunctionReturnsAMap) {
    std::string out = Run("function mk(n)\n{\n  m[n] = n * 2\n  return(m)\n}\nr = mk(3)\nPrint(r)\n");
    EXPECT_EQ(out, "{\r\n3:6\r\n}");
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

// A function whose body is its return() alone is run without its own run loop while nothing asks
// for the loop; a step bound sends every call through the loop. Both give the same results,
// values written back, _retVal and map releases.
TEST_F(RunTest, ReturnOnlyFunctionsGiveWhatTheLoopGives) {
    const std::string add = "function add(a, b)\n{\n  return(a + b)\n}\n";
    struct Case {
        const char* name;
        std::string script;
        const char* out;
    } cases[] = {
        {"sum in a loop", add + "s = 0\ni = 0\nwhile (i < 20)\n{\n  t = i % 7\n  s = add(s, t)\n  i++\n}\nPrint(s)\n",
         "57"},
        {"the brace's 0 is in _retVal when the return reads it",
         "function g(a)\n{\n  return(_retVal + a)\n}\nx = g(5)\ny = g(2)\nPrint(x)\nPrint(y)\n", "52"},
        {"a text result leaves nothing behind for a number", add +
         "x = add(\"ab\", 3)\ny = add(1, 2)\nz = _retVal\nPrint(x)\nPrint(\",\")\nPrint(y)\nPrint(\",\")\nPrint(z)\n", "ab3,3,3"},
        {"literal and read-only arguments", add + "function seven()\n{\n  return(7)\n}\n"
         "x = add(true, 4)\ny = seven()\nPrint(x)\nPrint(y)\nPrint(true)\n", "571"},
        {"a map result is the caller's, the sum's temporary is released",
         "function twice(m)\n{\n  return(m + m)\n}\na[1] = 1\nb = twice(a)\nPrint(b[1])\nb = 0\na = 0\n", "1"},
        {"called from a function the loop runs", add +
         "function outer(a)\n{\n  r = add(a, 1)\n  return(r * 2)\n}\nx = outer(4)\nPrint(x)\n", "10"},
        {"arguments the body only reads come back as they went in", add +
         "s = \"ab\"\nx = add(s, 1)\nk = 3\ny = add(k, k)\nPrint(s)\nPrint(x)\nPrint(k)\nPrint(y)\n", "abab136"},
        {"a map argument stays the caller's", "function first(m)\n{\n  return(m[1])\n}\n"
         "a[1] = 5\nx = first(a)\nPrint(x)\nPrint(a[1])\na = 0\n", "55"},
        {"double and text values in and out", add +
         "x = add(1.5, 2)\ny = add(\"a\", \"b\")\nz = add(x, 0.25)\nPrint(x)\nPrint(y)\nPrint(z)\n", "3.5ab3.75"},
        {"a result _retVal kept from the last call is overwritten, not read", add +
         "function id(v)\n{\n  return(v)\n}\nx = id(\"text\")\ny = add(2, 3)\nz = id(4)\nPrint(x)\nPrint(y)\nPrint(z)\n",
         "text54"},
        {"many map temporaries of one return are all released",
         "function four(m)\n{\n  return((m + m) + (m + m) + (m + m) + (m + m))\n}\n"
         "a[1] = 1\nb = four(a)\nPrint(b[1])\nb = 0\na = 0\n", "1"},
        {"a parameter the body writes is written back", "function inc(a)\n{\n  a = a + 1\n  return(a)\n}\n"
         "k = 1\nx = inc(k)\nPrint(k)\nPrint(x)\n", "22"},
        {"argument expressions", add + "k = 2\nx = add(k * 3, k + 1)\nx = add(x, x - 1)\nPrint(x)\nPrint(k)\n", "172"},
        {"a map element as the target", add + "m[2] = add(1, 2)\nm[2] = add(m[2], 4)\nPrint(m[2])\nm = 0\n", "7"},
        {"a map in the caller's _retVal is released by an integer result",
         add + "function twice(m)\n{\n  return(m + m)\n}\na[1] = 1\nb = twice(a)\nc = add(2, 3)\nb = 0\na = 0\nPrint(c)\n",
         "5"},
        {"an integer argument before a text or double one", add +
         "x = add(2, \"b\")\ny = add(2, 0.5)\nz = add(2, 3)\nPrint(x)\nPrint(\",\")\nPrint(y)\nPrint(\",\")\nPrint(z)\n",
         "2,2.5,5"},
        {"two functions called in turn", add + "function mul(a, b)\n{\n  return(a * b)\n}\n"
         "s = 0\ni = 1\nwhile (i < 4)\n{\n  s = add(s, i)\n  s = mul(s, 2)\n  i++\n}\nPrint(s)\n", "22"},
        {"a division by zero keeps the step's last value", "function div(a, b)\n{\n  return(a / b)\n}\n"
         "x = div(7, 2)\ny = div(1, 0)\nz = div(7.5, 2)\nw = div(1, 0)\nPrint(x)\nPrint(\",\")\nPrint(y)\nPrint(\",\")\n"
         "Print(z)\nPrint(\",\")\nPrint(w)\n", "3,3,3.75,3.75"},
        {"a target that holds a map takes the integer", add + "m[1] = 1\nm = add(1, 2)\nPrint(m)\n", "3"},
    };
    for (const Case& c : cases) {
        for (int64_t bound : {int64_t{0}, int64_t{1} << 40}) {
            SCOPED_TRACE(std::string(c.name) + (bound ? " (through the loop)" : ""));
            MapRegistry().Reset();
            auto f = Compile(c.script);
            ASSERT_EQ(f->initRet, 0) << Report();
            f->run.runOnce = true;
            f->run.live->stepLimit = bound;
            f->RunFlow();
            EXPECT_EQ(MapRegistry().Size(), 0u);   // released by the runs, not by the flow's end
            f.reset();
            EXPECT_EQ(ReadUtf8("_stdout1.txt"), c.out);
        }
    }
}

// Text, date and pattern commands run between calculations as the loop's own step runs them:
// the same variables, output and _retVal, whether the script names _retVal or leaves the result
// owed to it (and a value command's text reaches _retVal through its target).
TEST_F(RunTest, CommandsThatOnlyComputeRunAsTheLoopRunsThem) {
    const std::string text = "t = \"caller=4711;callee=0815\"\nu = \"\"\np = 0\nn = 0\n";
    const struct {
        const char* name;
        std::string script;
        const char* out;
        const char* rv;   // _retVal as text after the run
    } cases[] = {
        {"in a hot loop", text + "s = 0\ni = 0\nwhile (i < 50)\n{\n  j = i % 20\n  Substr(t, j, 6, u)\n"
                                  "  Strstr(t, u, p)\n  Strlen(u, n)\n  s = s + p + n;\n  i++\n}\nPrint(s)\nPrint(u)\n",
         "76911;cal", "0"},
        {"a value command last", text + "i = 1\nSubstr(t, i + 1, 3, u)\n", "", "lle"},
        {"a count last, after a calculation", text + "x = 2 * 3 + 1;\nStrlen(t, n)\n", "", "23"},
        {"a calculation after it", text + "Strlen(t, n)\nx = n + 1;\nPrint(x)\n", "24", "0"},
        {"_retVal named", text + "Strlen(t, n)\nx = _retVal\nUpper(t)\nPrint(x)\nPrint(t)\n",
         "23CALLER=4711;CALLEE=0815", "0"},
        {"argument expressions", text + "k = 0\nStrlen(t + \"ab\", k)\nStrstr(t, \"4\" + \"7\", p)\nPrint(k)\nPrint(p)\n",
         "258", "0"},
    };
    for (const auto& c : cases) {
        for (int64_t bound : {int64_t{0}, int64_t{1} << 40}) {
            SCOPED_TRACE(std::string(c.name) + (bound ? " (through the loop)" : ""));
            auto f = Compile(c.script);
            ASSERT_EQ(f->initRet, 0) << Report();
            f->run.runOnce = true;
            f->run.live->stepLimit = bound;
            f->RunFlow();
            std::string rv;
            f->RetVal()->ToText(rv, false);
            EXPECT_EQ(rv, c.rv);
            f.reset();
            EXPECT_EQ(ReadUtf8("_stdout1.txt"), c.out);
            std::filesystem::remove("_stdout1.txt");
        }
    }
}

// A script that never names _retVal leaves a command's result to _retVal unwritten until
// something reads it (here the run's end); a call writes _retVal itself, so what a calculation
// before it left owed is not written over the call's result. A call as the flow's last command,
// the function light or run through its loop.
TEST_F(RunTest, CallAfterACalculationLeavesItsResultInRetVal) {
    for (const char* body : {"  return(a + b)\n", "  c = a + b\n  return(c)\n"}) {
        SCOPED_TRACE(body);
        auto f = Compile(std::string("function add(a, b)\n{\n") + body + "}\nx = 1\ny = add(x, 2)\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        f->run.runOnce = true;
        f->RunFlow();
        EXPECT_EQ(Var(*f, "y")->intVal, 3);
        EXPECT_EQ(f->RetVal()->intVal, 3);
    }
}

TEST_F(RunTest, PrintTargets) {
    std::string out = Run("m[1] = \"a\"\nPrint(m)\nPrint(2.0)\nPrint(\"x\")\n");
    EXPECT_EQ(out, "{\r\n1:\"a\"\r\n}2.x");
    std::remove("_stdout1.txt");
    testing::internal::CaptureStdout();
    std::string none = Run("SetPrintTo(\"\")\nPrint(\"hi\")\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 : hi\n");
    EXPECT_EQ(none, "");
    Run("SetPrintTo(\"other.txt\")\nPrint(\"o\")\n");
    EXPECT_EQ(ReadUtf8("other.txt"), "o");
}

TEST_F(RunTest, NotCompiledFlowDoesNotRun) {
    auto f = Compile("x = nope\n");
    EXPECT_EQ(f->RunFlow(), -1);
}

TEST_F(RunTest, FunctionWithoutReturnGivesItsClosingBracesResult) {
    // Without return() a function's value is its last command's: the closing brace's 0, not
    // what an earlier run returned nor the loop's or the expression's results.
    std::string out = Run(
        "function f(a)\n{\n  if (a > 0)\n  {\n    return(5)\n  }\n  i = 0\n  while (i < 3)\n  {\n"
        "    i = i + 1\n  }\n  x = a * 2 + 1;\n}\nr1 = f(1)\nr2 = f(0)\nPrint(r1)\nPrint(\",\")\nPrint(r2)\n");
    EXPECT_EQ(out, "5,0");
}

TEST_F(RunTest, TimerStartedInAFunctionIsPolledWhileALoopRuns) {
    // The timer (interval 0: due at every poll) is started from a call inside a loop of
    // calculations; from then on the loop polls it after each command.
    std::string out = Run(
        "n = 0\nfunction tick()\n{\n  n = n + 1\n}\nfunction arm()\n{\n  StartTimer(tick, 0)\n}\n"
        "i = 0\nwhile (i < 200)\n{\n  if (i == 100)\n  {\n    arm()\n  }\n  i = i + 1\n}\nPrint(n)\n");
    EXPECT_GE(std::atoi(out.c_str()), 200) << out;
}

TEST_F(RunTest, QuitInAHotLoopIsSeenWithinAFewCommands) {
    // The line is asked for its state at each look between commands; the quit made during the
    // n-th question ends the run at the next look: a few commands later, or right after a call
    // (a call is looked after at once).
    struct Case {
        const char* body;
        int queries;
        int most;   // turns of the loop after the quit at most
    };
    const Case cases[] = {
        {"  i++;\n", 50, 5},
        {"  i++;\n  j = i % 7 + j;\n", 3, 3},
        {"  i++;\n  f();\n", 40, 1},
        {"  i++;\n  Strlen(\"ab\", j);\n", 30, 5},
    };
    for (const Case& c : cases) {
        ScriptedCall call;
        auto f = CompileOn(call, std::string("function f()\n{\n  return(0);\n}\ni = 0;\nj = 0;\nwhile (i < 100000000)\n{\n") +
                                     c.body + "}\n");
        ASSERT_EQ(f->initRet, 0) << c.body;
        TagTelBasic* fp = f.get();
        int atQuit = -1;
        call.After(c.queries, [fp, &atQuit] {
            atQuit = Var(*fp, "i")->intVal;
            fp->SetQuit(true);
        });
        f->prog.closeIndex = 1 << 30;   // makes the loop ask the line for its state at each look
        f->RunFlow();
        EXPECT_GT(atQuit, 0) << c.body;
        EXPECT_LE(Var(*f, "i")->intVal - atQuit, c.most) << c.body;
    }
}

// Statements compiled at run time add variables and literals to the line's flow (a function's
// "RunLine(") and to a function ("Eval("), while the flow's loop and the function run: every
// variable read afterwards is the one the script names.
TEST_F(RunTest, RunTimeCompilesWhileLoopsAndFunctionsRunKeepEveryVariableRight) {
    std::string out = Run(
        "g = 10\nfunction f(p)\n{\n  own = p + 1\n  i = 0\n  while (i < 40)\n  {\n"
        "    s = \"v\" + p + \"_\" + i + \" = \" + i + \" * 3\";\n    RunLine(s)\n    i++\n  }\n"
        "  e = Eval(\"7 + p\")\n  return(own + g + p + e)\n}\n"
        "x = 0\nk = 0\nwhile (k < 3)\n{\n  y = f(k)\n  x = x + y\n  k++\n}\n"
        "Print(x)\nPrint(\",\")\nRunLine(\"Print(v2_39)\")\nPrint(\",\")\nRunLine(\"Print(v1_7 + 1000)\")\n");
    // f(k) = (k + 1) + 10 + k + (7 + k)
    EXPECT_EQ(out, "63,117,1021");
}
