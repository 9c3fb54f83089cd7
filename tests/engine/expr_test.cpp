#include "EngineTestUtil.h"
#include "EngineText.h"
#include "Expression.h"
#include "FlowCmds.h"

#include <climits>

namespace {
class ExprTest : public ScratchDir {
protected:
    // Compiles "x = <expr>;" after the given set-up lines and returns the flow.
    std::unique_ptr<TagTelBasic> CompileExpr(const std::string& setup, const std::string& expr) {
        return Compile(setup + "\nx = " + expr + ";\n");
    }
    const TagExpre* LastExpre(TagTelBasic& f) { return dynamic_cast<const TagExpre*>(f.prog.ops.back()); }
    std::string Report() { return ReadUtf8("errmsg1.txt"); }
};
}  // namespace

TEST_F(ExprTest, PrecedenceAndParentheses) {
    auto f = CompileExpr("a = 1\nb = 2\nc = 3", "a + b * c");
    ASSERT_EQ(f->initRet, 0);
    auto* e = LastExpre(*f);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Steps().size(), 2u);
    EXPECT_EQ(e->Steps()[0].op, '*');
    EXPECT_EQ(e->Steps()[1].op, '+');
    EXPECT_EQ(e->Steps()[1].target, Var(*f, "x"));
    f = CompileExpr("a = 1\nb = 2\nc = 3", "(a + b) * c");
    e = LastExpre(*f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Steps()[0].op, '+');
    EXPECT_EQ(e->Steps()[1].op, '*');
}

TEST_F(ExprTest, CompileMessages) {
    struct { const char* setup; const char* expr; const char* message; } cases[] = {
        {"a = 1\nb = 2", "a * - - b", "操作符错误: 出现多个操作符"},
        {"a = 1", "+a * 2 + 1", "表达式中的变量没有预先赋值:+a"},
        {"a = 1", "a * (2 + 1", "(没有匹配的括号 "},
        {"a = 1", "a * 2) + 1", ")没有匹配的括号 "},
        {"a = 1", "a + 1 * 12ab", "语法错误, 缺少操作符!"},
        {"a = 1", "a * ab12 + 1", "表达式中的变量没有预先赋值:ab12"},
        {"a = 1", "a + 1 + a 2", "语法错误, 缺少操作符:a 2"},
        {"a = 1", "1 + a(2)", "复杂表达式内暂不支持函数调用 "},
        {"a = 1", "a * 2 +", "语法错误:"},
        {"a = 1", "a + 2 * 3, 4", "语法错误:,"},
    };
    for (auto& c : cases) {
        auto f = CompileExpr(c.setup, c.expr);
        EXPECT_EQ(f->initRet, -2) << c.expr;
        EXPECT_NE(Report().find(c.message), std::string::npos) << c.expr << "\n" << Report();
        f.reset();
        std::remove("errmsg1.txt");
    }
}

TEST_F(ExprTest, PrefixMinusLiteralAndEqualsWarning) {
    auto f = CompileExpr("a = 4\nb = 2", "a - -b + (-5) * 1");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "x")->intVal, 4 + 2 - 5);
    f = CompileExpr("a = 4\nb = 4", "(a = b) + 0");
    EXPECT_EQ(f->initRet, 0);
    EXPECT_EQ(f->warningCount, 1);
    EXPECT_FALSE(Exists("errmsg1.txt"));   // warnings are counted, not written
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "x")->intVal, 1);
}

TEST_F(ExprTest, StatementForms) {
    auto f = Compile("a = 1\nb = 2\nc = 3\nd = 4\nx = a + b;\ny = a + b + c;\nz = a + b + c + d;\nx++;\n++x;\na + 1;\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    ASSERT_EQ(f->prog.ops.size(), 9u);
    EXPECT_NE(dynamic_cast<TagCalculate*>(f->prog.ops[4]), nullptr);
    EXPECT_NE(dynamic_cast<TagExpre*>(f->prog.ops[5]), nullptr);
    auto* mp = dynamic_cast<TagMulPlus*>(f->prog.ops[6]);
    ASSERT_NE(mp, nullptr);
    EXPECT_EQ(mp->TermCount(), 4);
    auto* inc = dynamic_cast<TagCalculate*>(f->prog.ops[7]);
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(inc->step.op, '+');
    EXPECT_EQ(inc->step.right->intVal, 1);
    EXPECT_EQ(f->prog.ops[8]->Kind(), '=');
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "x")->intVal, 5);
    EXPECT_EQ(Var(*f, "z")->intVal, 10);
}

TEST_F(ExprTest, SemicolonInsideStringAndElementTarget) {
    std::string out = Run("s = \"a;b\" + \"c\" + \"\";\nPrint(s);\nk = 2\nm[k] = (s);\nPrint(m[k] + \"!\" + 1 + 2);\n");
    EXPECT_EQ(out, "a;bca;bc!12");
}

TEST_F(ExprTest, TemporariesOfFlowAndFunctionsNeverShareANumber) {
    auto f = Compile(
        "a = 1\n"
        "function g(p)\n{\n  q = p * 2 + 1 - 3;\n  return(q);\n}\n"
        "x = a * 2 + 1;\nx = g(x);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    std::set<std::string> names;
    auto collect = [&](TagTelBasic& fl) {
        for (auto& v : fl.run.vars)
            if (v->name.rfind("__m", 0) == 0) { EXPECT_TRUE(names.insert(v->name).second) << v->name; }
    };
    collect(*f);
    ASSERT_EQ(f->Functions().size(), 1u);
    collect(*f->Functions()[0]);
    EXPECT_GE(names.size(), 3u);
}

TEST_F(ExprTest, EvaluationRules) {
    struct { const char* pre; const char* expr; const char* want; } cases[] = {
        {"", "7 / 2", "3"}, {"", "-7 / 2", "-3"}, {"", "-7 % 2", "-1"}, {"", "7.0 / 2", "3.5"},
        {"a = 9", "1.0 / 0.0005", "9"}, {"", "1.0 / 0.002", "500."}, {"a = 9", "5 / 0", "9"},
        {"a = 9", "5 % 0", "9"}, {"", "\"ab\" * 3", "ababab"}, {"", "\"ab\" * -1", ""},
        {"", "3 * \"4\"", "12"}, {"", "\"5\" - 2", "3"}, {"", "\"5\" + 2", "52"}, {"", "1 << 33", "2"},
        {"", "-8 >> 1", "-4"}, {"", "\"10\" > \"9\"", "0"}, {"", "10 > \"9\"", "1"},
        {"", "\"x\" + 1 + 2.5 + 3", "x12.53"}, {"", "1 + 2 + 3 + 4", "10"}, {"", ".5 + 1", "1.5"},
        {"m = -2147483647 - 1", "m / -1", "-2147483648"}, {"m = -2147483647 - 1", "m % -1", "0"},
        {"", "2147483647 + 1", "-2147483648"}, {"", "!0 + ~5", "-5"}, {"", "3 && 0 || 2", "1"},
        {"", "6 & 3 | 8 ^ 1", "11"}, {"", "\"b\" >= \"b\"", "1"}, {"", "2.5 <= 2", "0"},
    };
    std::string script, want;
    for (auto& c : cases) {
        script += std::string(c.pre) + "\na = " + c.expr + ";\nPrint(a)\nPrint(\",\")\n";
        want += std::string(c.want) + ",";
    }
    EXPECT_EQ(Run(script), want);
}

TEST_F(ExprTest, RepeatOver64MiBLeavesTargetUnchanged) {
    auto f = Compile("s = \"abcd\"\nt = \"old\"\nt = s * 20000000\nu = s * 3\n");
    ASSERT_EQ(f->initRet, 0);
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "t")->Text(), "old");
    EXPECT_EQ(Var(*f, "u")->Text(), "abcdabcdabcd");
}

TEST_F(ExprTest, MapOperatorsKeepReferenceCountsExact) {
    MapRegistry().Reset();
    std::string out = Run(
        "a[1] = 1\na[2] = 2\nb[2] = 20\nb[3] = 30\n"
        "c[9] = 9\n"            // c's own map is replaced below
        "c = a + b\n"           // in-place sum into a map holder
        "d = a - b\ne = a * b\n"
        "f = a + b + c + d;\n"   // a sum of maps, intermediate maps freed
        "g = a\ng = g >> 1\n"   // removes key 1 from a's map itself
        "Print(a)\n");
    EXPECT_EQ(out, "{\r\n2:2\r\n}");
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

TEST(ScanExprTokens, NamesOnly) {
    std::vector<std::string> names;
    EXPECT_EQ(ScanExprTokens("x = Play(\"a b\", y1 + 12, .5);z", names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"Play", "x", "y1"}));
    // A word that begins with a digit or '.' is left out whole, not from its first letter on.
    EXPECT_EQ(ScanExprTokens("a = 1.5e3 + 2abc + .x", names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"a"}));
}
