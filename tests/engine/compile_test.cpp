#include "ConstPool.h"
#include "EngineTestUtil.h"
#include "EngineText.h"
#include "FlowCmds.h"
#include "FlowView.h"
#include "Keyword.h"
#include "OpArena.h"
#include "PlaceList.h"

#include <algorithm>
#include <regex>

namespace {
class CompileTest : public ScratchDir {
protected:
    std::string Report() { return ReadUtf8("errmsg1.txt"); }
    // The report without its summary's timing.
    std::string ReportNoTime() { return std::regex_replace(Report(), std::regex("编译时间: [0-9.]+秒"), "编译时间: T秒"); }
    // Compiles and expects exactly one error with this text in the report.
    void ExpectError(const std::string& script, const std::string& message) {
        auto f = Compile(script);
        EXPECT_EQ(f->initRet, -2) << script;
        EXPECT_EQ(f->prog.ErrorCount(), 1) << script << "\n" << Report();
        EXPECT_NE(Report().find(message), std::string::npos) << script << "\n" << Report();
        f.reset();
        std::remove("errmsg1.txt");
    }
};
}  // namespace

TEST_F(CompileTest, ReportLinesAndSummary) {
    auto f = Compile("a = 1\ny = nope\n\n   /*\n*/ }\n");
    EXPECT_EQ(f->initRet, -2);
    EXPECT_EQ(ReportNoTime(),
              "[Error]t.hbs(2): 表达式中的变量没有预先赋值, nope\n"
              "[Error]t.hbs(2): 语法错, y = nope\n"
              "[Error]t.hbs(5): 找不到匹配的'{'语句, }\n"
              "\nt.hbs: 总错误数: 2; 总警告数: 0; 编译时间: T秒, 编译结束\n");
    // The file holds GBK bytes.
    std::ifstream in("errmsg1.txt", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(raw.find(plat::Utf8ToGbk("总错误数")), std::string::npos);
}

// The error box (stderr and the window) names the first error's file and line, also when the
// report file cannot be written.
TEST_F(CompileTest, ErrorBoxNamesTheFirstErrorsFileAndLine) {
    struct BoxHost : EngineHost {
        void ShowErrorBox(const std::string&, const std::string& text) override { boxes.push_back(text); }
        std::vector<std::string> boxes;
    } host;
    SetEngineHost(&host);
    auto f = Compile("a = 1\ny = nope\n\n }\n");
    std::filesystem::remove("errmsg1.txt");
    std::filesystem::create_directory("errmsg1.txt");   // no report can be written
    auto g = Compile("a = 1\nb = 2\nFooBar(1\n");
    SetEngineHost(nullptr);
    EXPECT_EQ(f->initRet, -2);
    EXPECT_EQ(g->initRet, -2);
    ASSERT_EQ(host.boxes.size(), 2u);
    const std::string first = plat::GbkToUtf8(host.boxes[0]), second = plat::GbkToUtf8(host.boxes[1]);
    EXPECT_EQ(first.rfind("[Error]t.hbs(2): 表达式中的变量没有预先赋值, nope\n总错误数: 2", 0), 0u) << first;
    EXPECT_EQ(second.rfind("[Error]t.hbs(3): ", 0), 0u) << second;
    EXPECT_NE(second.find("FooBar(1"), std::string::npos) << second;
    std::filesystem::remove("errmsg1.txt");
}

// A missing main file is said by the summary's box alone; a missing include gets its own box
// at the including line besides, as it need not be the first error.
TEST_F(CompileTest, MissingFileBoxes) {
    struct BoxHost : EngineHost {
        void ShowErrorBox(const std::string&, const std::string& text) override {
            boxes.push_back(plat::GbkToUtf8(text));
        }
        std::vector<std::string> boxes;
    } host;
    SetEngineHost(&host);
    TagTelBasic missing("none.hbs", 1, &call_, nullptr);
    const std::vector<std::string> mainBoxes = host.boxes;
    host.boxes.clear();
    auto f = Compile("a = nope\n#include \"gone.hbs\"\n");
    SetEngineHost(nullptr);
    ASSERT_EQ(mainBoxes.size(), 1u);
    EXPECT_EQ(mainBoxes[0].rfind("[Error]none.hbs(0): 打不开文件错误, none.hbs\n总错误数: 1", 0), 0u) << mainBoxes[0];
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0], "   2: gone.hbs,\r打不开文件错误");
    EXPECT_EQ(host.boxes[1].rfind("[Error]t.hbs(1): ", 0), 0u) << host.boxes[1];
}

TEST_F(CompileTest, EmptyExtraEndsWithTwoNewlines) {
    auto f = Compile("a = 1\n/* open\n");
    EXPECT_EQ(f->initRet, -2);
    EXPECT_EQ(ReportNoTime(), "[Error]t.hbs(2): 注释没有结束\n\n\nt.hbs: 总错误数: 1; 总警告数: 0; 编译时间: T秒, 编译结束\n");
}

TEST_F(CompileTest, CleanScriptAndWarningsLeaveNoReport) {
    Write("errmsg1.txt", "old");
    auto f = Compile("a = 1\nconst N = 5;\nconst N = 5;\nb = (a = 1) + 1;\n");
    EXPECT_EQ(f->initRet, 0);
    EXPECT_EQ(f->prog.WarningCount(), 2);
    EXPECT_FALSE(Exists("errmsg1.txt"));   // the old report is deleted at the start
}

TEST_F(CompileTest, SystemVariables) {
    std::filesystem::create_directory("sub");
    Write("sub/m.hbs", "x = 1\n");
    auto f = std::make_unique<TagTelBasic>("sub/m.hbs", 3, &call_, nullptr);
    ASSERT_EQ(f->initRet, 0);
    const char* names[] = {"_tempVal", "_retVal", "_lineNo", "_lineType", "_linesCount", "_hbsFile", "_hbsDir", "true", "false", "NULL"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f->run.vars[i]->name, names[i]);
    EXPECT_EQ(f->run.vars[1]->intVal, -1);
    EXPECT_EQ(f->run.vars[2]->intVal, 3);
    EXPECT_EQ(f->run.vars[5]->Text(), "m.hbs");
    EXPECT_EQ(f->run.vars[6]->Text(), "sub/");
    EXPECT_EQ(f->run.vars[9]->type, kVarNull);
    EXPECT_TRUE(f->run.vars[9]->readOnly);
    EXPECT_FALSE(f->run.vars[1]->readOnly);
    f = Compile("x = 1\n", "bare.hbs");
    EXPECT_EQ(f->run.vars[5]->Text(), "bare.hbs");
    EXPECT_EQ(f->run.vars[6]->Text(), "");
}

TEST_F(CompileTest, MissingCallObjectOrMainFile) {
    Write("t.hbs", "x = 1\n");
    TagTelBasic noCall("t.hbs", 1, nullptr, nullptr);
    EXPECT_EQ(noCall.initRet, -2);
    EXPECT_TRUE(noCall.run.vars.empty());
    TagTelBasic missing("none.hbs", 1, &call_, nullptr);
    EXPECT_EQ(missing.initRet, -2);
    EXPECT_EQ(missing.prog.ErrorCount(), 1);
    EXPECT_NE(Report().find("[Error]none.hbs(0): 打不开文件错误, none.hbs\n"), std::string::npos) << Report();
}

TEST_F(CompileTest, IncludesAndSelfInclude) {
    Write("inc.hbs", "b = 2\nc = nope2\n");
    auto f = Compile("#include \"t.hbs\"\n#include <inc.hbs>\n#include \"gone.hbs\"\nd = nope\n");
    EXPECT_EQ(f->initRet, -2);
    EXPECT_EQ(f->prog.WarningCount(), 1);   // the self include
    EXPECT_EQ(f->prog.ErrorCount(), 3);
    std::string r = Report();
    EXPECT_NE(r.find("[Error]inc.hbs(2): 表达式中的变量没有预先赋值, nope2\n"), std::string::npos) << r;
    EXPECT_NE(r.find("[Error]t.hbs(3): 打不开文件错误, gone.hbs\n"), std::string::npos) << r;
    EXPECT_NE(r.find("[Error]t.hbs(4): 表达式中的变量没有预先赋值, nope\n"), std::string::npos) << r;
    ExpectError("#include gone\n", "语法错：得不到有效的文件名");
}

TEST_F(CompileTest, ContinuationLines) {
    auto f = Compile("x = 1 + \\  \n 2 + \\\n 3 + 4\ny = nope\n\\\nz = 1\n");
    EXPECT_EQ(f->initRet, -2);
    EXPECT_NE(Report().find("t.hbs(4): "), std::string::npos) << Report();
    EXPECT_NE(Report().find("t.hbs(5): "), std::string::npos) << "a lone backslash does not join";
    auto g = Compile("x = 1 + \\\n 2 + \\\n 3 + 4;\n");
    ASSERT_EQ(g->initRet, 0);
    EXPECT_EQ(g->prog.ops[0]->Line(), 3);
}

TEST_F(CompileTest, StatementMessages) {
    struct { const char* script; const char* message; } cases[] = {
        {"5x = 1\n", "常量不可以赋值或者是非法的变量名"},
        {"x+[ = 2\n", "下标[]语法错误:"},
        {"m[q] = 2\n", "表达式中的变量没有预先赋值:"},
        {"_lineNo = 5\n", "常量不可以赋值"},
        {"true = 5\n", "常量不可以赋值"},
        {"a = 1\nx = a +\n", "语法错"},
        {"x = ;\n", "语法错"},
        {"a = 1\nx = a + a * a\n", "缺少结束的分号"},
        {"a = 1\nx = a * a + {;\n", "语法错误: '{'或'}'必需单独一行"},
        {"a = 1\nx = a * a + \"a;\n", "语法错误: 字符串没有结束"},
        {"const N = 1 + 2;\n", "常量定义错误，不能运算"},
        {"x = 1\nconst N = x;\n", "常量定义错误，=号右边必须为常量"},
        {"const N = 5;\nconst N = 6;\n", "常量重复定义"},
        {"x[1]++;\n", "不可辨识的关键字"},
        {"return;\n", "不可辨识的关键字"},
        {"nothing;\n", "不可辨识的关键字"},
        {"foo(1)\n", "不可辨识的关键字"},
        {"Play()\n", "操作参数不够"},
        {"Play(1, 2)\n", "操作参数太多"},
        {"GetKeys(k, 5, 10);\n", "表达式中的变量没有预先赋值, k"},
        {"Play(1, , 2)\n", "参数不可以为空"},
        {"Play({)\n", "语法错误: '{'或'}'必需单独一行"},
        {"Play(\"abc)\n", "语法错误: 字符串没有结束"},
        {"Print(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1)\n", "语法错误: 太多的参数"},
        {"for (a b c)\n", "for语句语法错误"},
        {"function f\n", "函数定义错误: 语法错"},
        {"function Play(a)\n", "函数定义错误: 和系统函数重名"},
        {"function f(a)\n{\n}\nfunction f(b)\n", "函数定义错误: 重复定义"},
        {"function f(a!)\n{\n}\nf(1)\n", "函数定义错误: 参数名不合法"},
        {"f = 1\nfunction f(a)\n{\n}\nf(1)\n", "函数定义错误: 函数名已经被定义为变量或常量"},
        {"function f(a)\n{\n#include \"x.hbs\"\n}\nf(1)\n", "在函数里不可以使用包含文件语句"},
        {"function f(a)\n{\n", "函数定义没有结束 (行数:1)"},
        {"function f(a)\n{\n}\nf(1, 2)\n", "操作参数太多"},
        {"function f(a)\n{\n}\nf()\n", "操作参数不够"},
        {"x = 1\n{\n}\n", "'{'前面一行必须有相应的流程控制语句"},
    };
    for (auto& c : cases) ExpectError(c.script, c.message);
}

TEST_F(CompileTest, CommentsAndIncDecName) {
    auto f = Compile("*/\n// whole line\nx = 1 // tail /* opens\nstill comment\n*/ y = 2\nx[1]++;\n");
    EXPECT_EQ(f->initRet, -2);
    std::string r = Report();
    EXPECT_NE(r.find("t.hbs(1): 找不到匹配的起始注释/*, */"), std::string::npos) << r;
    EXPECT_NE(r.find("t.hbs(6): 自加或自减的变量名不合法"), std::string::npos) << r;
    EXPECT_NE(r.find("t.hbs(6): 不可辨识的关键字"), std::string::npos) << r;
    EXPECT_EQ(f->prog.ErrorCount(), 1);   // only x[1]++ fails its line
    EXPECT_EQ(f->prog.ops.size(), 2u);  // x = 1 and y = 2
}

TEST_F(CompileTest, ConstantsRules) {
    auto f = Compile("const N = 5;\nconst M = N;\nconst T = true;\nx = N + M;\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_TRUE(Var(*f, "M")->readOnly);
    EXPECT_EQ(Var(*f, "M")->intVal, 5);
    EXPECT_EQ(Var(*f, "T")->intVal, 1);
    EXPECT_TRUE(f->prog.ops.size() == 1u);
}

// Flows of the same script share each literal's value; it lives while one of them does.
TEST_F(CompileTest, LiteralsAreSharedBetweenFlowsAndGoWithTheirLastUser) {
    const std::string script = "x = \"lit-a\" + 1.5;\ny = 1.5 + 12345;\n";
    const size_t before = constpool::Size();
    auto a = Compile(script);
    ASSERT_EQ(a->initRet, 0) << Report();
    EXPECT_EQ(constpool::Size(), before + 3);
    auto b = Compile(script);
    EXPECT_EQ(constpool::Size(), before + 3);
    ASSERT_EQ(a->prog.consts.size(), b->prog.consts.size());
    for (size_t i = 0; i < a->prog.consts.size(); ++i) EXPECT_EQ(a->prog.consts[i], b->prog.consts[i]);
    // The debugger lists the flow's read-only variables, then each literal once.
    flowview::DebugLists lists = flowview::MakeDebugLists(*b);
    EXPECT_EQ(lists.consts.size(), static_cast<size_t>(lists.namedConsts) + 3);
    EXPECT_EQ(lists.consts.back()->intVal, 12345);
    a.reset();
    b->run.runOnce = true;
    b->RunFlow();
    EXPECT_EQ(Var(*b, "x")->Text(), "lit-a1.5");
    EXPECT_EQ(Var(*b, "y")->Text(), "12346.5");
    b.reset();
    EXPECT_EQ(constpool::Size(), before);
}

// Copies of a script hold one list of their literals between them; a statement compiled at run time
// in one copy lists its own literals after it and gives them back, the others see none of them.
// A table cut back into the shared part keeps references of its own to what it keeps.
TEST_F(CompileTest, CopiesShareTheirLiteralListAndRunTimeLiteralsStayTheirOwn) {
    const std::string script = "function g(a)\n{\n  return(a + 7)\n}\nr = g(2.5);\nx = \"lit-b\" + r;\n";
    const size_t lists = constpool::ListCount(), pooled = constpool::Size();
    auto a = Compile(script);
    ASSERT_EQ(a->initRet, 0) << Report();
    EXPECT_EQ(constpool::ListCount(), lists + 2);   // the main flow's and g's
    EXPECT_EQ(constpool::Size(), pooled + 3);
    auto b = Compile(script);
    EXPECT_EQ(constpool::ListCount(), lists + 2);
    const size_t n = b->prog.consts.size();
    ASSERT_EQ(a->prog.consts.size(), n);
    {
        RunTimeCompile scope(b.get());
        const size_t count = b->prog.ops.size();
        TagOper* const lastNext = b->prog.ops.back()->RawNext();
        ASSERT_EQ(b->CompileLine("y = \"lit-c\" + 99", 1, false), 0);
        ASSERT_EQ(b->prog.consts.size(), n + 2);
        EXPECT_EQ(b->prog.consts[n]->Text(), "lit-c");
        EXPECT_EQ(a->prog.consts.size(), n);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(a->prog.consts[i], b->prog.consts[i]);
        while (b->prog.ops.size() > count) {
            TagOper* op = b->prog.ops.back();
            b->prog.ops.pop_back();
            op->DeleteArgs();
            delete op;
        }
        b->prog.ops.back()->SetRawNext(lastNext);
    }
    EXPECT_EQ(b->prog.consts.size(), n);
    EXPECT_EQ(constpool::Size(), pooled + 3);
    b->run.runOnce = true;
    b->RunFlow();
    EXPECT_EQ(Var(*b, "x")->Text(), "lit-b9.5");
    const TagVar* first = b->prog.consts[0];
    const std::string firstText = first->Text();
    b->prog.consts.Truncate(1);
    ASSERT_EQ(b->prog.consts.size(), 1u);
    EXPECT_EQ(b->prog.consts[0], first);
    a.reset();
    EXPECT_EQ(constpool::ListCount(), lists + 1);   // b's g still holds its list
    EXPECT_EQ(constpool::Size(), pooled + 2);
    EXPECT_EQ(b->prog.consts[0]->Text(), firstText);
    b.reset();
    EXPECT_EQ(constpool::ListCount(), lists);
    EXPECT_EQ(constpool::Size(), pooled);
}

// Every copy of a script holds the same place records (line, text, enclosing block, depth, brace
// partner): the pool grows with the first copy only. Statements compiled at run time ("RunLine(",
// "Eval(") give theirs back when they go, and the last copy takes the rest with it.
TEST_F(CompileTest, CopiesShareCommandSitesAndRunTimeStatementsLeaveNone) {
    const std::string script =
        "function g(a)\n{\n  b = a;\n  if (a > 1)\n  {\n    b = a * 2;\n  }\n  else\n    b = 0;\n  return(b)\n}\n"
        "i = 0;\nwhile (i < 300)\n{\n  s = \"x = \" + i;\n  RunLine(s);\n  RunLine(\"z = i;\");\n"
        "  e = Eval(\"1000 + \" + i);\n  y = g(i);\n  i++;\n}\n";
    const size_t before = CmdSite::PoolSize();
    auto a = Compile(script);
    ASSERT_EQ(a->initRet, 0) << Report();
    const size_t one = CmdSite::PoolSize();
    EXPECT_GT(one, before);
    auto b = Compile(script);
    ASSERT_EQ(b->initRet, 0) << Report();
    EXPECT_EQ(CmdSite::PoolSize(), one);
    const TagTelBasic* fa[] = {a.get(), a->Functions().at(0).get()};
    const TagTelBasic* fb[] = {b.get(), b->Functions().at(0).get()};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(fa[k]->prog.ops.size(), fb[k]->prog.ops.size());
        for (size_t i = 0; i < fa[k]->prog.ops.size(); ++i)
            EXPECT_EQ(&fa[k]->prog.ops[i]->Site(), &fb[k]->prog.ops[i]->Site()) << fa[k]->prog.ops[i]->SourceLine();
    }
    // The records keep what the compile decided: the closing brace of the function's if is at
    // depth 2 in the block of the if, linked to its opening brace.
    const TagTelBasic& g = *b->Functions()[0];
    const TagOper* close = nullptr;
    for (const TagOper* op : g.prog.ops)
        if (op->Kind() == '}' && op->Depth() == 2) close = op;
    ASSERT_TRUE(close);
    EXPECT_EQ(g.prog.ops[close->OwnerIndex()]->Kind(), 'i');
    EXPECT_EQ(g.prog.ops[close->LinkIndex()]->Kind(), '{');
    EXPECT_EQ(g.prog.ops[close->LinkIndex()]->LinkIndex(), close->Index());
    b->run.runOnce = true;
    b->RunFlow();
    EXPECT_EQ(Var(*b, "x")->intVal, 299);
    EXPECT_EQ(Var(*b, "z")->intVal, 299);
    EXPECT_EQ(Var(*b, "e")->intVal, 1299);
    EXPECT_EQ(CmdSite::PoolSize(), one);
    a.reset();
    EXPECT_EQ(CmdSite::PoolSize(), one);
    b.reset();
    EXPECT_EQ(CmdSite::PoolSize(), before);
}

// Copies of a script keep their command and variable lists as places in their own arenas, one
// array of places for all of them, and each finds its own commands and variables. Statements
// compiled at run time follow as addresses and go again; a list cut into its shared part keeps
// what it keeps.
TEST_F(CompileTest, CopiesShareTheirCommandPlacesAndEachFindsItsOwnCommands) {
    const std::string script =
        "function g(a)\n{\n  b = a;\n  if (a > 1)\n  {\n    b = a * 2;\n  }\n  return(b)\n}\n"
        "i = 0;\nwhile (i < 50)\n{\n  RunLine(\"z = i;\");\n  y = g(i);\n  i++;\n}\n";
    const size_t before = OpList::SharedCount(), varsBefore = VarTable::List::SharedCount();
    auto a = Compile(script);
    ASSERT_EQ(a->initRet, 0) << Report();
    auto b = Compile(script);
    ASSERT_EQ(b->initRet, 0) << Report();
    EXPECT_EQ(OpList::SharedCount(), before + 2);   // the main flow's and g's
    EXPECT_EQ(VarTable::List::SharedCount(), varsBefore + 2);
    const TagTelBasic* fa[] = {a.get(), a->Functions().at(0).get()};
    const TagTelBasic* fb[] = {b.get(), b->Functions().at(0).get()};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(fa[k]->prog.ops.size(), fb[k]->prog.ops.size());
        size_t i = 0;
        for (const TagOper* op : fb[k]->prog.ops) {
            EXPECT_EQ(op->Index(), static_cast<int>(i));
            EXPECT_TRUE(b->Arena()->Holds(op));
            EXPECT_TRUE(a->Arena()->Holds(fa[k]->prog.ops[i]));
            EXPECT_EQ(&op->Site(), &fa[k]->prog.ops[i]->Site());
            ++i;
        }
        EXPECT_EQ(i, fb[k]->prog.ops.size());
        ASSERT_EQ(fa[k]->run.vars.size(), fb[k]->run.vars.size());
        i = 0;
        for (const TagVar* v : fb[k]->run.vars) {
            EXPECT_TRUE(b->Arena()->Holds(v));
            EXPECT_EQ(v->name, fa[k]->run.vars[i]->name);
            EXPECT_EQ(fb[k]->FindOwnVar(v->name), static_cast<int>(i)) << v->name;
            ++i;
        }
    }
    b->run.runOnce = true;
    b->RunFlow();
    EXPECT_EQ(Var(*b, "z")->intVal, 49);
    EXPECT_EQ(Var(*b, "y")->intVal, 98);
    const size_t n = b->prog.ops.size();
    TagOper* last = b->prog.ops.back();
    TagOper* first = b->prog.ops[0];
    b->prog.ops.pop_back();
    ASSERT_EQ(b->prog.ops.size(), n - 1);
    EXPECT_EQ(b->prog.ops[0], first);
    EXPECT_EQ(b->prog.ops.back()->Index(), static_cast<int>(n - 2));
    b->prog.ops.push_back(last);
    EXPECT_EQ(b->prog.ops.back(), last);
    EXPECT_EQ(OpList::SharedCount(), before + 2);   // a still holds both
    a.reset();
    b.reset();
    EXPECT_EQ(OpList::SharedCount(), before);
    EXPECT_EQ(VarTable::List::SharedCount(), varsBefore);
}

// A list with a command outside the arena keeps addresses.
TEST(CommandList, ACommandOutsideTheArenaKeepsTheListAsAddresses) {
    OpArena arena;
    OpList list;
    std::unique_ptr<TagNull> inside, outside;
    {
        OpArenaScope scope(&arena);
        inside.reset(new TagNull);
    }
    outside.reset(new TagNull);
    list.push_back(inside.get());
    list.push_back(outside.get());
    const size_t before = OpList::SharedCount();
    list.Share(&arena);
    EXPECT_EQ(OpList::SharedCount(), before);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], inside.get());
    EXPECT_EQ(list[1], outside.get());
    list.pop_back();
    list.Share(&arena);
    EXPECT_EQ(OpList::SharedCount(), before + 1);
    EXPECT_EQ(list[0], inside.get());
    list.clear();
    EXPECT_EQ(OpList::SharedCount(), before);
    OpArenaScope scope(&arena);
    inside.reset();
}

TEST_F(CompileTest, UncalledFunctionsArePruned) {
    auto f = Compile(
        "function a(p)\n{\n  return(p);\n}\n"
        "function b(p)\n{\n  x = a(p);\n  return(x);\n}\n"
        "function c(p)\n{\n  return(p);\n}\n"
        "y = c(1)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    ASSERT_EQ(f->Functions().size(), 1u);
    EXPECT_EQ(f->Functions()[0]->funcName, "c");
    EXPECT_EQ(f->prog.WarningCount(), 2);   // b, then a in a second pass
}

TEST_F(CompileTest, FunctionExitMayBeDefined) {
    auto f = Compile("function Exit(a)\n{\n  return(a);\n}\nx = Exit(1)\n");
    EXPECT_EQ(f->initRet, 0) << Report();
}

TEST_F(CompileTest, TextAfterClosingBraceFailsTheCompile) {
    ExpectError("function f(a)\n{\n  x = 1\n} y\nf(1)\n", "语法错误: '}'必需单独一行");
}

TEST_F(CompileTest, HandlersInsideFunctionBodyAreRefused) {
    for (const char* h : {"OnDisconn()", "Close()", "OnSysQuit()"}) {
        auto f = Compile(std::string("function f(a)\n{\n  ") + h + "\n  return(a);\n}\nx = f(1)\n");
        EXPECT_EQ(f->initRet, -2) << h;
        EXPECT_NE(Report().find("在函数里不可以使用OnDisconn()、Close()或OnSysQuit()语句"), std::string::npos) << h;
        EXPECT_EQ(f->prog.closeIndex, -1) << h;
        EXPECT_EQ(f->prog.sysQuitIndex, -1) << h;
        f.reset();
        std::remove("errmsg1.txt");
    }
}

TEST_F(CompileTest, EveryKeywordIsRecognised) {
    const TagKeyword& kw = Keywords();
    std::string script = "a = 1\n";
    int expected = 0;
    for (int i = 0; i < kw.Count(); ++i) {
        const RecKeyword& r = kw.At(i);
        // Statements need their blocks and files around them (tests/engine_flow covers them).
        if (r.stmt != Stmt::Command && r.stmt != Stmt::Return) continue;
        std::string line = r.text;
        if (r.argCount >= 0) {
            for (int k = 0; k < r.argCount; ++k) line += std::string(k ? ", " : "") + "a";
            line += ")";
        }
        script += line + "\n";
        expected++;
    }
    auto f = Compile(script);
    EXPECT_EQ(f->initRet, 0) << Report();
    ASSERT_EQ((int)f->prog.ops.size(), expected + 1);
    for (size_t i = 1; i < f->prog.ops.size(); ++i) {
        const RecKeyword* r = kw.Find(f->prog.ops[i]->SourceLine().substr(0, f->prog.ops[i]->SourceLine().find('(') + 1));
        if (!r) r = kw.Find(f->prog.ops[i]->SourceLine());
        ASSERT_NE(r, nullptr) << f->prog.ops[i]->SourceLine();
        EXPECT_EQ(f->prog.ops[i]->Kind(), r->kind) << f->prog.ops[i]->SourceLine();
    }
}

TEST_F(CompileTest, ResultTargetsAndValueKinds) {
    auto f = Compile("x = Play(1)\ny = Str(1, 2, 3, 4)\nStr(1, 2, 3, 4)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->VarAt(f->prog.ops[0]->Target().var), Var(*f, "x"));
    EXPECT_EQ(f->VarAt(f->prog.ops[1]->Target().var), Var(*f, "y"));
    EXPECT_EQ(f->VarAt(f->prog.ops[2]->Target().var), f->run.vars[1]);   // a value command without target: _retVal
    EXPECT_EQ(f->prog.ops[2]->Kind(), 'v');
}

TEST_F(CompileTest, ExpressionArgumentsBecomeArgExpressions) {
    auto f = Compile("a = 1\nPrint(a + 1);\n");
    ASSERT_EQ(f->initRet, 0);
    ASSERT_EQ(f->prog.ops[1]->Args().size(), 1u);
    auto g = Compile("DbOpen(\"a,b\", 1, 2, 3, 4, 5)\n");
    EXPECT_EQ(g->initRet, 0) << Report();
}

TEST_F(CompileTest, GarbageLinesNeverCrash) {
    // Random lines made of the language's own characters: a script either compiles without
    // errors and runs, or its report names at least one error at a line of the script and
    // counts as many as the compiler did.
    const std::string alphabet = "abx_#019.;,()[]{}+-*/%<>=!&|^~\"\\' \t/*fnrt";
    const char* words[] = {"if(", "function ", "const ", "#include ", "Print(", "return(", "else ", "OnDisconn()",
                           "x", "m[", "]", "\"s\"", "++", "--", "//", "/*", "*/", "Play(", "f(", "==", "=", ";"};
    uint32_t seed = 12345;
    auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xffff; };
    for (int round = 0; round < 40; ++round) {
        std::string script = "x = 1\nm[1] = 2\nfunction f(a)\n{\n  return(a)\n}\n";
        for (int l = 0; l < 60; ++l) {
            std::string line;
            int len = next() % 30;
            for (int c = 0; c < len; ++c) {
                if (next() % 3 == 0) line += words[next() % (sizeof words / sizeof *words)];
                else line += alphabet[next() % alphabet.size()];
            }
            script += line + "\n";
        }
        const auto lines = static_cast<int>(std::count(script.begin(), script.end(), '\n'));
        auto fl = Compile(script);
        const std::string report = Report();
        if (fl->initRet == 0) {
            EXPECT_EQ(fl->prog.ErrorCount(), 0) << script << "\n" << report;
            fl->run.runOnce = true;
            fl->RunFlow();
        } else {
            // A script that does not compile says why, at a line of its own, and counts it.
            EXPECT_GT(fl->prog.ErrorCount(), 0) << script;
            static const std::regex at(R"(\[Error\]t\.hbs\((\d+)\): )");
            int messages = 0;
            for (std::sregex_iterator m(report.begin(), report.end(), at), end; m != end; ++m, ++messages) {
                const int line = std::stoi((*m)[1]);
                EXPECT_TRUE(line >= 1 && line <= lines) << "line " << line << " of " << lines << "\n" << report;
            }
            EXPECT_GE(messages, 1) << script << "\n" << report;
            EXPECT_NE(report.find("总错误数: " + std::to_string(fl->prog.ErrorCount()) + ";"), std::string::npos) << report;
        }
        fl.reset();
        std::remove("errmsg1.txt");
    }
}

// The commands of a flow and of its functions come from the flow's arena, and the compiler's
// working state is gone once the compile ends. Statements compiled at run time ("RunLine(")
// come from the heap and go back to it: a loop of them leaves the arena as it was.
TEST_F(CompileTest, CommandsLiveInTheFlowsArenaAndRunTimeStatementsDoNotGrowIt) {
    auto f = Compile("function g(a)\n{\n  b = a;\n  if (a > 1)\n  {\n    b = a * 2;\n  }\n  return(b)\n}\n"
                     "i = 0;\nwhile (i < 300)\n{\n  RunLine(\"x = i * 2 - 1;\");\n  y = g(i);\n  i++;\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    ASSERT_TRUE(f->Arena());
    ASSERT_EQ(f->Functions().size(), 1u);
    EXPECT_FALSE(f->cs);
    EXPECT_FALSE(f->Functions()[0]->cs);
    for (const TagTelBasic* fl : {f.get(), f->Functions()[0].get()})
        for (const TagOper* op : fl->prog.ops) EXPECT_TRUE(f->Arena()->Holds(op)) << op->SourceLine();
    const size_t size = f->Arena()->Size();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "i")->intVal, 300);
    EXPECT_EQ(Var(*f, "x")->intVal, 299 * 2 - 1);
    EXPECT_EQ(Var(*f, "y")->intVal, 299 * 2);
    EXPECT_EQ(f->Arena()->Size(), size);
}

// A function's parameters (up to 40) are named values made at its declaration, in the flow's
// arena unless they are many; a repeated name means its first parameter.
TEST_F(CompileTest, ParametersAreNamedValuesInTheArena) {
    std::string names, args;
    for (int i = 0; i < 40; ++i) {
        names += (i ? ", p" : "p") + std::to_string(i);
        args += (i ? ", " : "") + std::to_string(i + 1);
    }
    auto f = Compile("function g(" + names + ")\n{\n  return(p0 + p39)\n}\n"
                     "function h(a, a)\n{\n  return(a)\n}\nr = g(" + args + ");\ns = h(5, 7);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    ASSERT_EQ(f->Functions().size(), 2u);
    const TagTelBasic& g = *f->Functions()[0];
    EXPECT_EQ(g.prog.ParamCount(), 40);
    ASSERT_EQ(g.run.params.size(), 40u);
    EXPECT_EQ(g.run.params[39].name, "p39");
    // 40 values are a large request, taken from the heap; two sit in the arena.
    EXPECT_FALSE(f->Arena()->Holds(&g.run.params[0]));
    EXPECT_TRUE(f->Arena()->Holds(&f->Functions()[1]->run.params[0]));
    EXPECT_EQ(g.FindParam("p39"), 39);
    EXPECT_EQ(f->Functions()[1]->FindParam("a"), 0);
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "r")->intVal, 41);
    EXPECT_EQ(Var(*f, "s")->intVal, 5);
}

// A marker notes where its run of markers ends, before or after it and at any distance; a
// command keeps its index past what fits beside its record (the site then carries it), through
// gaining a record and moving into another block.
TEST(CommandRecord, MarkerRunEndsAnywhereAndIndexesSurviveEveryChange) {
    for (int at : {0, 40000, 65534, 65535, 70000, 3000000}) {
        TagNull m;
        m.Init("{", 1, at, '{');
        EXPECT_EQ(m.Index(), at);
        EXPECT_EQ(m.Kind(), '{');
        EXPECT_FALSE(m.Resolved());
        EXPECT_EQ(m.FlatLast(), -1);
        const struct { int last; int expect; } cases[] = {
            {at, at}, {at + 3, at + 3}, {at + 32768, at + 32768}, {at + 100000, at + 100000}, {-1, -1},
        };
        for (const auto& c : cases) {
            m.SetFlatLast(c.last);
            EXPECT_EQ(m.FlatLast(), c.expect) << at << " " << c.last;
            EXPECT_EQ(m.Resolved(), c.expect >= 0) << at << " " << c.last;
        }
        m.SetOwnerIndex(7);
        m.SetDepth(2);
        TagVar t;
        m.SetExtra({}, TagVarRef{LooseSlot(&t), VarSlot()});
        m.SetRawNext(&m);
        EXPECT_EQ(m.Index(), at);
        EXPECT_EQ(m.OwnerIndex(), 7);
        EXPECT_EQ(m.Depth(), 2);
        EXPECT_TRUE(m.IsMarker() && m.HasTarget());
        EXPECT_EQ(m.RawNext(), &m);
        EXPECT_EQ(m.Kind(), '{');
        m.SetExtra({}, TagVarRef{});
        EXPECT_EQ(m.Index(), at);
        EXPECT_EQ(m.RawNext(), &m);
        EXPECT_FALSE(m.HasTarget());
        EXPECT_EQ(m.SourceLine(), "{");
    }
}

// A command's source text, result target and argument list share one slot: the text stays
// through gaining and losing a target, and is kept only while commands keep their texts.
TEST(CommandRecord, SourceTextSurvivesTargetChangesAndFollowsTheSetting) {
    TagVar dst;
    TagVarRef target;
    target.Set(LooseSlot(&dst), VarSlot());
    {
        TagNull op;
        op.Init("x = 1;", 3, 0, '{');
        EXPECT_EQ(op.SourceLine(), "x = 1;");
        EXPECT_FALSE(op.HasTarget());
        op.SetExtra({}, target);
        EXPECT_TRUE(op.HasTarget());
        EXPECT_EQ(op.SourceLine(), "x = 1;");
        TagVar seven;
        seven.SetInt(7);
        op.StoreResult(seven);
        EXPECT_EQ(dst.ToInt(), 7);
        op.Init("y = 2;", 4, 0, '{');   // a new text replaces the one in the record
        EXPECT_EQ(op.SourceLine(), "y = 2;");
        op.SetExtra({}, TagVarRef{});
        EXPECT_FALSE(op.HasTarget());
        EXPECT_EQ(op.SourceLine(), "y = 2;");
        op.StoreResult(seven);   // no target: nothing written, no crash
        op.DeleteArgs();
        EXPECT_EQ(op.SourceLine(), "y = 2;");
    }
    const int keep = g_keepSourceText.exchange(0);
    TagNull bare;
    bare.Init("z = 3;", 5, 0, '{');
    bare.SetExtra({}, target);
    EXPECT_EQ(bare.SourceLine(), "");
    EXPECT_TRUE(bare.HasTarget());
    g_keepSourceText = keep;
}
