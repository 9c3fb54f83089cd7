// Flow, display and evaluation commands, and the command factory's choices.
#include "FlowCmds.h"
#include "FlowTestUtil.h"
#include "Keyword.h"
#include "SingleInstance.h"

#include <vector>

namespace {

class RecordingHost : public EngineHost {
public:
    int SetLineDispInfo(int line, int index, const std::string& text) override {
        info.push_back(std::to_string(line) + ":" + std::to_string(index) + ":" + text);
        return 0;
    }
    int SetLineDispColor(int line, int fg, int bg) override {
        colors.push_back(std::to_string(line) + ":" + std::to_string(fg) + ":" + std::to_string(bg));
        return 0;
    }
    void RequestExit(int code) override { exits.push_back(code); }
    std::vector<std::string> info, colors;
    std::vector<int> exits;
};

class FlowCmdsTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        SetEngineHost(&host_);
    }
    void TearDown() override {
        SetEngineHost(nullptr);
        FlowTest::TearDown();
    }
    RecordingHost host_;
};

TEST_F(FlowCmdsTest, EvalGivesTheValueOfAnyTypeAndNullForBadText) {
    auto f = Compile("t = \"1+2\";\nx = Eval(t);\ns = \"\\\"a\\\" + \\\"b\\\"\";\ny = Eval(s);\nb = \"1+\";\n"
                     "z = Eval(b);\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "x")->type, kVarInt);
    EXPECT_EQ(Var(*f, "x")->intVal, 3);
    EXPECT_EQ(Var(*f, "y")->Text(), "ab");
    EXPECT_EQ(Var(*f, "z")->type, kVarNull);
}

TEST_F(FlowCmdsTest, EvalInALoopDoesNotGrowTheVariableTable) {
    auto f = Compile("t = \"i * 2 + i * 3\";\ni = 0;\nwhile (i < 10)\n{\n    y = Eval(t);\n    i++;\n}\n"
                     "return(y);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    const int counter = f->tempCounter;
    EXPECT_EQ(f->RunFlow(), 45);
    const size_t after10 = f->run.vars.size();
    EXPECT_EQ(f->tempCounter, counter);
    f->RunFlow();
    EXPECT_EQ(f->run.vars.size(), after10);
}

TEST_F(FlowCmdsTest, EvalInAScriptFunctionUsesItsOwnRetVal) {
    auto f = Compile("function ev(t)\n{\n    r = Eval(t);\n    return(r);\n}\nx = ev(\"2*21\");\nreturn(x);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->RunFlow(), 42);
}

TEST_F(FlowCmdsTest, RunHbsRunsAChildAndReturnsItsResult) {
    Write("child.hbs", "Print(\"child \");\nreturn(7);\n");
    Write("bad.hbs", "x = ;\n");
    auto f = Compile("a = RunHbs(\"child.hbs\");\nb = RunHbs(\"missing.hbs\");\nc = RunHbs(\"bad.hbs\");\n"
                     "Print(a);\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "a")->intVal, 7);
    EXPECT_EQ(Var(*f, "b")->intVal, -999);
    EXPECT_EQ(Var(*f, "c")->intVal, -999);
    // The child prints through the line's output.
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "child 7");
}

TEST_F(FlowCmdsTest, RunHbsChildInheritsCopiesAndSharesMaps) {
    Write("child.hbs", "v = v + 1;\nm[\"new\"] = 5;\nreturn(v);\n");
    auto f = Compile("v = 10;\nm[1] = 1;\nr0 = RunHbs(\"child.hbs\");\nSetRunHbsEnvt(1);\nr1 = RunHbs(\"child.hbs\");\n"
                     "n = m[\"new\"];\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "r0")->intVal, 1);    // without inheritance v starts at 0
    EXPECT_EQ(Var(*f, "r1")->intVal, 11);
    EXPECT_EQ(Var(*f, "v")->intVal, 10);    // the child's copy does not flow back
    EXPECT_EQ(Var(*f, "n")->intVal, 5);     // but the map is the same
    EXPECT_EQ(f->Line().hbsEnv, 1);
}

TEST_F(FlowCmdsTest, RunHbsKeepsTheLineSettings) {
    Write("child.hbs", "return(1);\n");
    auto f = Compile("r = RunHbs(\"child.hbs\");\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->Line().sndDirs[0] = "voc\\";
    f->Line().endKey = '*';
    f->RunFlow();
    EXPECT_EQ(f->Line().sndDirs[0], "voc\\");
    EXPECT_EQ(f->Line().endKey, '*');
}

TEST_F(FlowCmdsTest, CommandsInAChildFunctionUseTheLineFlow) {
    Write("child.hbs", "function f()\n{\n    SetDispKeys(2);\n}\nf();\nreturn(0);\n");
    auto f = Compile("r = RunHbs(\"child.hbs\");\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(f->Line().dispKeys, 2);
}

TEST_F(FlowCmdsTest, DisplayCommandsReachTheShell) {
    auto f = Compile("a = DispInfo(3, \"x\");\nb = DispInfo(-5, 12);\nSetDispColor(20, 2);\nk = SetDispKeys(2);\n"
                     "q = 5;\nIsSysQuit(q);\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(host_.info, (std::vector<std::string>{"1:3:x", "1:-5:12"}));
    EXPECT_EQ(host_.colors, (std::vector<std::string>{"1:20:2"}));
    EXPECT_EQ(Var(*f, "k")->intVal, 2);
    EXPECT_EQ(f->Line().dispKeys, 2);
    EXPECT_EQ(Var(*f, "q")->intVal, 0);
}

TEST_F(FlowCmdsTest, ExitSetsTheAutoRunEventOnlyForANonZeroCode) {
    plat::NamedEvent ev;
    if (!ev.Create("AutoRun Quit")) GTEST_SKIP() << "another process owns the AutoRun Quit event";
    auto f = Compile("a = Exit(0);\nreturn(a);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->RunFlow(), 0);
    EXPECT_FALSE(ev.Wait(300));
    auto g = Compile("a = Exit(3);\nreturn(a);\n");
    EXPECT_EQ(g->RunFlow(), 3);
    EXPECT_TRUE(ev.Wait(2000));
    EXPECT_EQ(host_.exits, (std::vector<int>{0, 3}));
}

TEST_F(FlowCmdsTest, EveryCommandKeywordCompilesWithItsExactArgumentCount) {
    const TagKeyword& kw = Keywords();
    for (int i = 0; i < kw.Count(); ++i) {
        const RecKeyword& r = kw.At(i);
        if (r.stmt != Stmt::Command) continue;
        std::string args;
        for (int a = 0; a < r.argCount; ++a) args += a ? ", k" : "k";
        std::remove("errmsg1.txt");
        auto f = Compile(std::string("k = 0;\n") + r.text + args + ");\n");
        EXPECT_EQ(f->initRet, 0) << r.text << Report();
        EXPECT_EQ((int)f->prog.ops.size(), 2) << r.text;
        // Only a keyword without a factory (a subsystem not in this build) holds the placeholder.
        EXPECT_EQ(dynamic_cast<TagPending*>(f->prog.ops.back()) != nullptr, r.make == nullptr) << r.text;
        auto bad = Compile(std::string("k = 0;\n") + r.text + args + (r.argCount ? ", k" : "k") + ");\n");
        EXPECT_NE(Report().find("操作参数太多"), std::string::npos) << r.text;
    }
}

}  // namespace
