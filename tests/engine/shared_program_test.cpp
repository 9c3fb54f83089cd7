// Lines that run the same script share one compiled program: each runs the program's commands
// against variables of its own, a changed script gives a new program to the lines that load it
// afterwards, and a program that something ties to one line is compiled by each line.
#include "EngineTestUtil.h"
#include "FlowView.h"
#include "SharedProgram.h"

#include <string>

namespace {

class SharedProgramTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ForgetSharedPrograms();
    }
    // Line n's flow of t.hbs as the line manager builds it.
    std::unique_ptr<TagTelBasic> Line(int n) { return BuildLineFlow("t.hbs", n, &call_); }
    static const TagTelBasic* ProgramOf(const TagTelBasic& f) {
        return f.mainPart && f.mainPart->program ? &f.mainPart->program->Model() : nullptr;
    }
    static std::string RunOnce(TagTelBasic& f) {
        f.run.runOnce = true;
        f.RunFlow();
        return ReadUtf8("_stdout" + std::to_string(f.lineNo) + ".txt");
    }
};

}  // namespace

// Two lines share the program of one script, each with its own values; the line's system
// variables are its own and a loop's state is per line.
TEST_F(SharedProgramTest, LinesRunOneProgramWithTheirOwnVariables) {
    Write("t.hbs",
          "const k = 7\n"
          "s = \"\"\n"
          "for (i = 0; i < 3; i++)\n{\n  s = s + _lineNo\n}\n"
          "r = Eval(\"k * _lineNo\")\n"
          "Print(s + \"/\" + r + \"/\" + k + \"/\" + _hbsFile)\n");
    auto one = Line(3);
    auto two = Line(5);
    ASSERT_EQ(one->initRet, 0) << ReadUtf8("errmsg3.txt");
    ASSERT_EQ(two->initRet, 0);
    ASSERT_NE(ProgramOf(*one), nullptr);
    EXPECT_EQ(ProgramOf(*one), ProgramOf(*two));
    EXPECT_TRUE(one->BorrowsCommands());
    const size_t commands = ProgramOf(*one)->prog.ops.size();
    EXPECT_EQ(RunOnce(*two), "555/35/7/t.hbs");
    EXPECT_EQ(RunOnce(*one), "333/21/7/t.hbs");
    EXPECT_EQ(Var(*one, "s")->Text(), "333");
    EXPECT_EQ(Var(*two, "_lineNo")->intVal, 5);
    // A compile at run time ("Eval(") wrote nothing into the shared program.
    EXPECT_EQ(ProgramOf(*one)->prog.ops.size(), commands);
    EXPECT_EQ(one->prog.consts.size(), ProgramOf(*one)->prog.consts.size());
}

// A reload after the script changed: the line that loads again gets the new program, a line
// that has not reloaded runs the old one on; once both go the cache builds the next one anew.
TEST_F(SharedProgramTest, ChangedScriptGivesNewProgramWhileOldLinesKeepTheirs) {
    Write("t.hbs", "Print(\"old\")\n");
    auto stays = Line(1);
    auto reloads = Line(2);
    ASSERT_EQ(ProgramOf(*stays), ProgramOf(*reloads));
    Write("t.hbs", "Print(\"new\")\n");
    MemHbs().Clear();   // what a reload does first
    reloads = Line(2);
    ASSERT_NE(ProgramOf(*reloads), nullptr);
    EXPECT_NE(ProgramOf(*stays), ProgramOf(*reloads));
    EXPECT_EQ(RunOnce(*stays), "old");
    EXPECT_EQ(RunOnce(*reloads), "new");
    // Unchanged texts: the next line takes the program the reload built.
    auto third = Line(3);
    EXPECT_EQ(ProgramOf(*third), ProgramOf(*reloads));
}

// Programs something ties to the line that compiled it: every line compiles its own (and runs it
// as before).
TEST_F(SharedProgramTest, LineBoundProgramsAreCompiledPerLine) {
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"timer", "function f()\n{\n  return(1)\n}\nStartTimer(f, 100000)\nPrint(\"ok\")\n"},
        {"run-time statement", "RunLine(\"x = 1;\")\nPrint(\"ok\")\n"},
        {"constant of the line number", "const n = _lineNo\nPrint(\"ok\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("t.hbs", c.script);
        MemHbs().Clear();
        auto one = Line(1);
        auto two = Line(2);
        ASSERT_EQ(one->initRet, 0) << ReadUtf8("errmsg1.txt");
        EXPECT_FALSE(one->BorrowsCommands());
        EXPECT_FALSE(two->BorrowsCommands());
        EXPECT_EQ(RunOnce(*two), "ok");
    }
    // The line's own constant keeps its own number.
    Write("t.hbs", "const n = _lineNo\nPrint(n)\n");
    MemHbs().Clear();
    auto one = Line(1);
    auto two = Line(2);
    EXPECT_EQ(RunOnce(*two), "2");
    EXPECT_EQ(RunOnce(*one), "1");
}

// A script that does not compile: each line writes its own report and fails as before.
TEST_F(SharedProgramTest, CompileErrorWritesEachLinesReport) {
    Write("t.hbs", "x = 1\nif (x == 1)\n{\n");
    auto one = Line(1);
    auto two = Line(2);
    EXPECT_NE(one->initRet, 0);
    EXPECT_NE(two->initRet, 0);
    // Up to the compile's time, which is each compile's own.
    auto upToTime = [](const std::string& text) { return text.substr(0, text.find("编译时间")); };
    const std::string report = upToTime(ReadUtf8("errmsg1.txt"));
    EXPECT_NE(report.find("[Error]t.hbs(3)"), std::string::npos);
    EXPECT_EQ(upToTime(ReadUtf8("errmsg2.txt")), report);
    // Fixed, the script is shared again.
    Write("t.hbs", "x = 1\n");
    MemHbs().Clear();
    auto three = Line(3);
    EXPECT_TRUE(three->BorrowsCommands());
    EXPECT_FALSE(Exists("errmsg3.txt"));
}

// What the debugger shows of a line that shares its program is what it shows of a line that
// compiled its own.
TEST_F(SharedProgramTest, DebuggerSeesTheSameAsWithAnOwnCompile) {
    using namespace flowview;
    Write("t.hbs", "a = 1\nb = \"x\" + a\nif (a == 1)\n{\n  c = 2.5\n}\n");
    auto shared = Line(4);
    ASSERT_TRUE(shared->BorrowsCommands());
    TagTelBasic own("t.hbs", 4, &call_, nullptr);
    ASSERT_EQ(own.initRet, 0);
    RunOnce(*shared);
    own.run.runOnce = true;
    own.RunFlow();
    EXPECT_EQ(CodeTreeText(*shared), CodeTreeText(own));
    EXPECT_EQ(VarGridRows(*shared, false, false), VarGridRows(own, false, false));
    EXPECT_EQ(MakeDebugLists(*shared).consts.size(), MakeDebugLists(own).consts.size());
    EXPECT_EQ(OperVarsText(*shared, 1), OperVarsText(own, 1));
    shared->SetBreakpoint(1, true);
    EXPECT_TRUE(shared->HasBreakpoint(1));
    auto other = Line(5);
    EXPECT_FALSE(other->HasBreakpoint(1));   // breakpoints are the line's
}

// A script function no command calls yet (its value kept in a variable): each line has its own
// function flow with its own variables, laid out as the program's.
TEST_F(SharedProgramTest, EachLineHasItsOwnFunctionFlows) {
    Write("t.hbs", "function f(a)\n{\n  b = a + 1\n  return(b)\n}\ng = f\nPrint(\"ok\")\n");
    auto one = Line(1);
    auto two = Line(2);
    ASSERT_EQ(one->initRet, 0) << ReadUtf8("errmsg1.txt");
    ASSERT_TRUE(one->BorrowsCommands()) << LineBoundReason(*one);
    ASSERT_EQ(one->Functions().size(), 1u);
    TagTelBasic* f1 = one->Functions()[0].get();
    TagTelBasic* f2 = two->Functions()[0].get();
    EXPECT_NE(f1, f2);
    EXPECT_EQ(Var(*one, "f")->func, f1);
    EXPECT_EQ(Var(*two, "f")->func, f2);
    EXPECT_EQ(RunOnce(*two), "ok");
    EXPECT_EQ(Var(*two, "g")->func, f2);
    // Nothing called f yet: its variables wait for their first need.
    EXPECT_TRUE(f1->run.vars.empty());
    f1->Ready();
    f2->Ready();
    EXPECT_EQ(f1->run.params.size(), 1u);
    EXPECT_EQ(f1->prog.ops.size(), one->mainPart->program->Model().Functions()[0]->prog.ops.size());
    TagVar* b1 = Var(*f1, "b");
    ASSERT_NE(b1, nullptr);
    EXPECT_NE(b1, Var(*f2, "b"));
    EXPECT_EQ(flowview::FuncTreeText(*one), flowview::FuncTreeText(*one->mainPart->program->Model().Functions()[0]->owner));
}

// A line's script function gets its variables on first need, whichever path needs it first: the
// debugger's lists before any call, or a call from the main flow or from another function. What
// the debugger shows and what the calls give are those of a line that compiled its own.
TEST_F(SharedProgramTest, FunctionsBuiltOnFirstNeedMatchAnOwnCompile) {
    using namespace flowview;
    Write("t.hbs",
          "function f(a)\n{\n  b = a + 1\n  return(b)\n}\n"
          "function g(x)\n{\n  const k = 3\n  y = f(x)\n  y = y * k\n  return(y)\n}\n"
          "r1 = g(2)\nr2 = f(1)\nr3 = g(4)\nPrint(\"\" + r1 + \"/\" + r2 + \"/\" + r3)\n");
    TagTelBasic own("t.hbs", 9, &call_, nullptr);
    ASSERT_EQ(own.initRet, 0) << ReadUtf8("errmsg9.txt");
    auto shown = Line(1);   // the debugger looks first
    auto called = Line(2);  // the calls come first
    ASSERT_TRUE(shown->BorrowsCommands()) << LineBoundReason(*shown);
    for (size_t i = 0; i < 2; ++i) {
        TagTelBasic& f = *shown->Functions()[i];
        EXPECT_EQ(VarGridRows(f, false, false), VarGridRows(*own.Functions()[i], false, false)) << f.funcName;
        EXPECT_EQ(MakeDebugLists(f).vars.size(), MakeDebugLists(*own.Functions()[i]).vars.size());
    }
    EXPECT_EQ(FuncTreeText(*called), FuncTreeText(own));
    EXPECT_EQ(RunOnce(*shown), "9/2/15");
    EXPECT_EQ(RunOnce(*called), "9/2/15");
    own.run.runOnce = true;
    own.RunFlow();
    for (size_t i = 0; i < 2; ++i) {
        const auto rows = VarGridRows(*own.Functions()[i], false, false);
        EXPECT_EQ(VarGridRows(*shown->Functions()[i], false, false), rows);
        EXPECT_EQ(VarGridRows(*called->Functions()[i], false, false), rows);
    }
    // The function value names the line's own function; its parameters and _retVal are its own.
    EXPECT_EQ(Var(*called, "g")->func, called->Functions()[1].get());
    EXPECT_EQ(Var(*called->Functions()[1], "y")->intVal, 15);
    EXPECT_EQ(Var(*shown->Functions()[0], "b")->intVal, 5);
}
