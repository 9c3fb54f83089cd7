// Scripts that try to break the engine: run-time compiles inside blocks, handlers through
// "RunLine(", nesting that would eat the stack, huge texts, bad timer intervals, growing tables.
// Compiles and runs happen on a thread with a line thread's 512 KB stack.
#include "ConstPool.h"
#include "EngineTestUtil.h"
#include "LinkDump.h"
#include "RunContext.h"
#include "Thread.h"

#include <chrono>
#include <cmath>

namespace {

constexpr size_t kLineStack = 512 * 1024;

class HostileTest : public ScratchDir {
protected:
    // Runs fn on a thread with a line thread's stack.
    static void OnLineStack(const std::function<void()>& fn) {
        plat::Thread t;
        ASSERT_TRUE(t.Start(fn, kLineStack));
        t.Join();
    }
    // Compiles and runs a script once on a line-sized stack; returns what it printed.
    std::string RunSmall(const std::string& utf8, std::function<void(TagTelBasic&)> check = nullptr) {
        std::string out;
        Write("t.hbs", utf8);
        MemHbs().Clear();
        OnLineStack([&] {
            TagTelBasic f("t.hbs", 1, &call_, nullptr);
            EXPECT_EQ(f.initRet, 0) << Report();
            f.run.runOnce = true;
            f.RunFlow();
            if (check) check(f);
        });
        return ReadUtf8("_stdout1.txt");
    }
};

TEST_F(HostileTest, RunLineInsideABlockThatEndsTheScriptLeavesTheLinks) {
    const char* shapes[] = {
        "n = 0\ni = 0\nwhile (i < 3)\n{\n  RunLine(\"n = n + 1\")\n  i = i + 1\n}\n",
        "n = 0\nif (n == 0)\n{\n  RunLine(\"n = n + 5\")\n}\n",
        "n = 0\nif (n == 1)\n{\n  n = 9\n}\nelse\n{\n  RunLine(\"n = n + 7\")\n}\n",
        "n = 0\nfor (i = 0; i < 2; i++)\n  RunLine(\"n = n + 2\")\n",
        "n = 0\nswitch (n)\n{\ncase (0)\n{\n  RunLine(\"n = 11\")\n}\n}\n",
    };
    const int want[] = {3, 5, 7, 4, 11};
    for (size_t i = 0; i < std::size(shapes); ++i) {
        auto f = Compile(shapes[i]);
        ASSERT_EQ(f->initRet, 0) << Report() << shapes[i];
        const std::string links = DumpLinks(*f);
        const size_t count = f->prog.ops.size();
        f->run.runOnce = true;
        f->RunFlow();
        EXPECT_EQ(Var(*f, "n")->intVal, want[i]) << shapes[i];
        EXPECT_EQ(DumpLinks(*f), links) << shapes[i];
        EXPECT_EQ(f->prog.ops.size(), count);
    }
}

TEST_F(HostileTest, RunLineRefusesStatementsAndHandlers) {
    auto f = Compile("r = 0\n");
    ASSERT_EQ(f->initRet, 0);
    for (const char* text : {"OnDisconn()", "Close()", "OnSysQuit()", "if (r == 0)", "else", "{", "}",
                             "while (1)", "for (i = 0; i < 1; i++)", "switch (r)", "case (1)", "default()",
                             "break;", "continue;", "return(1)", "function g()", "#include \"t.hbs\"",
                             "const C = 1", "/* x */ r = 1"}) {
        std::string script = std::string("r = RunLine(\"") + text + "\")\n";
        for (size_t p = 0; (p = script.find("\"", p + 1)) != std::string::npos && p < script.size() - 3;)
            if (p > 13) { script.insert(p, "\\"); ++p; }
        auto g = Compile(script);
        ASSERT_EQ(g->initRet, 0) << Report() << script;
        g->run.runOnce = true;
        g->RunFlow();
        EXPECT_EQ(Var(*g, "r")->intVal, -999) << text;
        EXPECT_EQ(g->prog.closeIndex, -1) << text;
        EXPECT_EQ(g->prog.sysQuitIndex, -1) << text;
        EXPECT_EQ(g->prog.ops.size(), 1u) << text;
    }
}

TEST_F(HostileTest, DepthIsBoundedOnALineStack) {
    // Parentheses nested far past the bound: a compile error with the line; "Eval(" of the same
    // text fails at run time.
    std::string deep = std::string(600, '(') + "1" + std::string(600, ')');
    Write("t.hbs", "x = 1\ny = " + deep + " + 1\n");
    OnLineStack([&] {
        TagTelBasic f("t.hbs", 1, &call_, nullptr);
        EXPECT_NE(f.initRet, 0);
    });
    EXPECT_NE(Report().find("(2)"), std::string::npos) << Report();
    std::string shallow = std::string(30, '(') + "1" + std::string(30, ')');
    RunSmall("a = \"\"\nr = Repeatstr(a, \"(\", 20000)\nb = \"\"\nr = Repeatstr(b, \")\", 20000)\n"
             "s = a + \"1\" + b;\nr = Eval(s)\nq = Eval(\"" + shallow + " + 1\")\n",
             [](TagTelBasic& f) {
                 EXPECT_EQ(Var(f, "r")->type, kVarNull);
                 EXPECT_EQ(Var(f, "q")->intVal, 2);
             });
    // A line that runs itself through "RunLine(" and a script that runs itself through "RunHbs(".
    EXPECT_EQ(RunSmall("s = \"r = RunLine(s)\"\nr = RunLine(s)\nPrint(r)\n"), "-999");
    EXPECT_EQ(RunSmall("n = RunHbs(\"t.hbs\")\nPrint(n)\n").substr(0, 4), "-999");
}

TEST_F(HostileTest, BlocksNestDownToTheBoundAndNoFurther) {
    // At the bound the script compiles and runs through every block; one level more is a
    // compile error on the brace that opens it.
    auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "if (1)\n{\n";
            close += "}\n";
        }
        return open + "x = 7\n" + close;
    };
    EXPECT_EQ(RunSmall(nested(TagOper::kMaxDepth) + "Print(x)\n"), "7");
    Write("deep.hbs", nested(TagOper::kMaxDepth + 1));
    OnLineStack([&] {
        TagTelBasic f("deep.hbs", 1, &call_, nullptr);
        EXPECT_NE(f.initRet, 0);
    });
    EXPECT_NE(Report().find("块嵌套太深"), std::string::npos);
    EXPECT_NE(Report().find("(" + std::to_string(2 * TagOper::kMaxDepth + 2) + ")"), std::string::npos);
}

TEST_F(HostileTest, MapsNestedThousandsDeepPrintAndRelease) {
    std::string out = RunSmall(
        "m[1] = 1\ni = 0\nwhile (i < 20000)\n{\n  n = 0\n  n[1] = m\n  m = n\n  i = i + 1\n}\nn = 0\n"
        "Print(m)\nm = 0\n");
    EXPECT_NE(out.find("{...}"), std::string::npos);
    EXPECT_LT(out.size(), 10000u);
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

TEST_F(HostileTest, ConcatenationPastTheTextCapIsRefused) {
    // 33 MiB twice is past 64 MiB: the sum and the many-term sum leave their target as it was.
    auto out = RunSmall(
        "s = \"\"\nr = Repeatstr(s, \"abcdefgh\", 4325376)\n"
        "t = \"old\"\nt = s + s\nu = \"old\"\nu = s + \"-\" + s;\nv = s + \"-\" + 12;\nw = \"x\" + s\n"
        "k = 0\na = Strlen(v, k)\nb = Strlen(w, k)\nPrint(t)\nPrint(u)\nPrint(a)\nPrint(\",\")\nPrint(b)\n");
    EXPECT_EQ(out, "oldold34603011,34603009");
}

TEST_F(HostileTest, StartTimerRefusesAnIntervalThatIsNoNumber) {
    auto f = Compile("function tick()\n{\n}\nsec = 1.5\nStartTimer(tick, sec)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    TagOper* start = f->prog.ops.back();
    const CurrentFlowScope running(f.get());
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        Var(*f, "sec")->SetDouble(bad);
        EXPECT_EQ(start->Run(), -1) << bad;
    }
    Var(*f, "sec")->SetDouble(0.5);
    EXPECT_EQ(start->Run(), 0);
}

TEST_F(HostileTest, RunTimeCompilesReleaseTheirConstants) {
    auto f = Compile(
        "i = 0\nwhile (i < 300)\n{\n  s = \"1000\" + i\n  x = Eval(s + \" + 0.5\")\n"
        "  RunLine(\"y = \" + s + \" + 2\")\n  i = i + 1\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    const size_t consts = f->prog.consts.size();
    const size_t pooled = constpool::Size();
    const size_t vars = f->run.vars.size();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "y")->intVal, 1000299 + 2);
    EXPECT_EQ(f->prog.consts.size(), consts);
    EXPECT_EQ(constpool::Size(), pooled);
    EXPECT_LE(f->run.vars.size(), vars + 4);   // the temporaries, made once
}

TEST_F(HostileTest, AHangUpEndsTheSleepItCameInButNotTheSleepAfterIt) {
    // The line talks and hangs up at once, during a long sleep that never sees it talking: that
    // sleep ends; the short one after it waits its time, as the call ended before it.
    auto f = Compile("Sleep(30)\nSleep(0.3)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    std::thread t([&] { f->RunFlow(); });
    ASSERT_TRUE(WaitFor([&] { return f->run.curIndex == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // asleep, the line idle
    auto t0 = std::chrono::steady_clock::now();
    call_.SetCallState(1);
    call_.SetCallState(2);
    t.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(295));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(HostileTest, ManyNamesAndLiteralsResolve) {
    // 20,000 variables, then a sum of 300 of them through "Eval(".
    std::string script;
    for (int i = 0; i < 20000; ++i) script += "v" + std::to_string(i) + " = " + std::to_string(i * 3) + "\n";
    script += "t = \"v0\"\ni = 1\nwhile (i < 300)\n{\n  k = i * 61\n  t = t + \" + v\"\n  t = t + k\n  i = i + 1\n}\n"
              "s = Eval(t)\nPrint(s)\n";
    long want = 0;
    for (int i = 0; i < 300; ++i) want += i * 61 * 3;
    EXPECT_EQ(Run(script), std::to_string(want));
}

}  // namespace
