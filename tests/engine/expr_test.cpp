#include "EngineTestUtil.h"
#include "EngineText.h"
#include "Expression.h"
#include "FlowCmds.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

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
    EXPECT_EQ(e->Steps()[0].Op(), calc::kMul);
    EXPECT_EQ(e->Steps()[1].Op(), calc::kAdd);
    EXPECT_EQ(f->VarAt(e->Steps()[1].target), Var(*f, "x"));
    f = CompileExpr("a = 1\nb = 2\nc = 3", "(a + b) * c");
    e = LastExpre(*f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Steps()[0].Op(), calc::kAdd);
    EXPECT_EQ(e->Steps()[1].Op(), calc::kMul);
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
    EXPECT_EQ(f->prog.WarningCount(), 1);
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
    EXPECT_EQ(inc->step.Op(), calc::kAdd);
    EXPECT_EQ(f->VarAt(inc->step.Right())->intVal, 1);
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
        for (const TagVar* v : fl.run.vars)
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

// Sums whose target is also an operand: a text target is written where it is, which must give
// what a sum into a fresh value gives, also when the target is a later term too.
TEST_F(ExprTest, SumsIntoTheirOwnOperand) {
    struct { const char* stmts; const char* want; } cases[] = {
        {"t = \"ab\"\nt = t + 1;", "ab1"},
        {"t = \"ab\"\nt = t + 2.5;", "ab2.5"},
        {"t = \"ab\"\nt = t + \"\" + -7;", "ab-7"},
        {"t = \"ab\"\nt = t + t;", "abab"},
        {"t = \"ab\"\nt = t + t + \"x\";", "ababx"},
        {"t = \"ab\"\nt = t + \"x\" + t;", "abxab"},
        {"t = \"ab\"\nu = \"cd\"\nt = t + u + u;", "abcdcd"},
        {"t = \"ab\"\nu = t + 3 + \",\";\nt = u + t;", "ab3,ab"},
        {"n = 5\nn = n + \"7\";", "12"},
        {"n = 5\nn = n + \"7\" + \"1\";", "13"},
        {"t = \"\"\ni = 0\nwhile (i < 12)\n{\n t = t + i + \",\";\n i++;\n}", "0,1,2,3,4,5,6,7,8,9,10,11,"},
        {"t = \"x\"\nm[1] = \"ab\"\nm[1] = m[1] + t + 1;\nt = m[1];", "abx1"},
        {"t = 7\nu = \"ab\"\nt = u + 1 + 2;", "ab12"},
        {"t[1] = 7\nt = \"ab\" + 1 + 2;", "ab12"},
        {"t = 7\nt = \"ab\" + t + t;", "ab77"},
    };
    std::string script, want;
    for (auto& c : cases) {
        script += std::string(c.stmts) + "\nPrint(" + (std::strstr(c.stmts, "n = 5") ? "n" : "t") + ")\nPrint(\"|\")\n";
        want += std::string(c.want) + "|";
    }
    EXPECT_EQ(Run(script), want);
}

// A sum past the text cap is refused whole: its target is not left with the terms that fitted.
TEST_F(ExprTest, SumIntoItsOperandPastTheCapLeavesIt) {
    auto f = Compile("s = \"abcd\" * 9000000\nu = \"ab\" * 8000000\ns = s + u + u;\nt = s + u;\nt = t + u;\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "s")->Length(), 36000000);
    EXPECT_EQ(Var(*f, "t")->Length(), 52000000);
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

namespace {
// Results of the operator table below: "expression -> statement's result | Eval's result", each
// with a map's elements 1, 3 and "k" (a result that is no map shows ",,").
const char* const kEveryOperator = R"(i + j -> i:10 ,, | i:10 ,,
i + e -> d:5.5 ,, | d:5.5 ,,
i + t -> i:10 ,, | i:10 ,,
i + n -> i:9 ,, | i:9 ,,
d + j -> d:5.5 ,, | d:5.5 ,,
d + e -> d:1. ,, | d:1. ,,
d + t -> d:5.5 ,, | d:5.5 ,,
d + n -> d:4.5 ,, | d:4.5 ,,
s + j -> s:"12ab3" ,, | s:"12ab3" ,,
s + e -> s:"12ab-1.5" ,, | s:"12ab-1.5" ,,
s + t -> s:"12ab3" ,, | s:"12ab3" ,,
s + n -> s:"12ab0." ,, | s:"12ab0." ,,
m + j -> i:4 ,, | i:4 ,,
m + e -> d:-0.5 ,, | d:-0.5 ,,
m + t -> i:0 ,, | i:0 ,,
m + n -> i:0 3,6,v | i:0 3,6,v
i - j -> i:4 ,, | i:4 ,,
i - e -> d:8.5 ,, | d:8.5 ,,
i - t -> i:4 ,, | i:4 ,,
i - n -> i:5 ,, | i:5 ,,
d - j -> d:-0.5 ,, | d:-0.5 ,,
d - e -> d:4. ,, | d:4. ,,
d - t -> d:-0.5 ,, | d:-0.5 ,,
d - n -> d:0.5 ,, | d:0.5 ,,
s - j -> i:9 ,, | i:9 ,,
s - e -> d:13.5 ,, | d:13.5 ,,
s - t -> i:3 ,, | d:0. ,,
s - n -> i:5 ,, | d:0. ,,
m - j -> i:-2 ,, | i:-2 ,,
m - e -> d:2.5 ,, | d:2.5 ,,
m - t -> i:-2 ,, | d:0. ,,
m - n -> i:0 ,,v | i:0 ,,v
i * j -> i:21 ,, | i:21 ,,
i * e -> d:-10.5 ,, | d:-10.5 ,,
i * t -> i:21 ,, | i:21 ,,
i * n -> i:14 ,, | i:14 ,,
d * j -> d:7.5 ,, | d:7.5 ,,
d * e -> d:-3.75 ,, | d:-3.75 ,,
d * t -> d:7.5 ,, | d:7.5 ,,
d * n -> d:5. ,, | d:5. ,,
s * j -> s:"12ab12ab12ab" ,, | s:"12ab12ab12ab" ,,
s * e -> d:-18. ,, | d:-18. ,,
s * t -> i:0 ,, | d:-18. ,,
s * n -> i:0 ,, | d:-18. ,,
m * j -> i:3 ,, | i:3 ,,
m * e -> d:-1.5 ,, | d:-1.5 ,,
m * t -> i:0 ,, | d:-1.5 ,,
m * n -> i:0 5,, | i:0 5,,
i / j -> i:2 ,, | i:2 ,,
i / e -> d:-4.666667 ,, | d:-4.666667 ,,
i / t -> i:2 ,, | i:2 ,,
i / n -> i:3 ,, | i:3 ,,
d / j -> d:0.833333 ,, | d:0.833333 ,,
d / e -> d:-1.666667 ,, | d:-1.666667 ,,
d / t -> d:0.833333 ,, | d:0.833333 ,,
d / n -> d:1.25 ,, | d:1.25 ,,
s / j -> i:4 ,, | i:4 ,,
s / e -> d:-8. ,, | d:-8. ,,
s / t -> i:0 ,, | d:-8. ,,
s / n -> i:0 ,, | d:-8. ,,
m / j -> i:0 ,, | i:0 ,,
m / e -> d:-0.666667 ,, | d:-0.666667 ,,
m / t -> i:0 ,, | d:-0.666667 ,,
m / n -> i:0 ,, | d:-0.666667 ,,
i % j -> i:1 ,, | i:1 ,,
i % e -> i:0 ,, | i:0 ,,
i % t -> i:1 ,, | i:1 ,,
i % n -> i:1 ,, | i:1 ,,
d % j -> i:2 ,, | i:2 ,,
d % e -> i:0 ,, | i:0 ,,
d % t -> i:2 ,, | i:2 ,,
d % n -> i:0 ,, | i:0 ,,
s % j -> i:0 ,, | i:0 ,,
s % e -> i:0 ,, | i:0 ,,
s % t -> i:0 ,, | i:0 ,,
s % n -> i:0 ,, | i:0 ,,
m % j -> i:1 ,, | i:1 ,,
m % e -> i:0 ,, | i:0 ,,
m % t -> i:1 ,, | i:1 ,,
m % n -> i:1 ,, | i:1 ,,
i < j -> i:0 ,, | i:0 ,,
i < e -> i:0 ,, | i:0 ,,
i < t -> i:0 ,, | i:0 ,,
i < n -> i:0 ,, | i:0 ,,
d < j -> i:1 ,, | i:1 ,,
d < e -> i:0 ,, | i:0 ,,
d < t -> i:1 ,, | i:1 ,,
d < n -> i:0 ,, | i:0 ,,
s < j -> i:0 ,, | i:0 ,,
s < e -> i:0 ,, | i:0 ,,
s < t -> i:1 ,, | i:1 ,,
s < n -> i:0 ,, | i:0 ,,
m < j -> i:1 ,, | i:1 ,,
m < e -> i:0 ,, | i:0 ,,
m < t -> i:0 ,, | i:0 ,,
m < n -> i:1 ,, | i:1 ,,
i > j -> i:1 ,, | i:1 ,,
i > e -> i:1 ,, | i:1 ,,
i > t -> i:1 ,, | i:1 ,,
i > n -> i:1 ,, | i:1 ,,
d > j -> i:0 ,, | i:0 ,,
d > e -> i:1 ,, | i:1 ,,
d > t -> i:0 ,, | i:0 ,,
d > n -> i:1 ,, | i:1 ,,
s > j -> i:1 ,, | i:1 ,,
s > e -> i:1 ,, | i:1 ,,
s > t -> i:0 ,, | i:0 ,,
s > n -> i:0 ,, | i:0 ,,
m > j -> i:0 ,, | i:0 ,,
m > e -> i:1 ,, | i:1 ,,
m > t -> i:0 ,, | i:0 ,,
m > n -> i:0 ,, | i:0 ,,
i <= j -> i:0 ,, | i:0 ,,
i <= e -> i:0 ,, | i:0 ,,
i <= t -> i:0 ,, | i:0 ,,
i <= n -> i:0 ,, | i:0 ,,
d <= j -> i:1 ,, | i:1 ,,
d <= e -> i:0 ,, | i:0 ,,
d <= t -> i:1 ,, | i:1 ,,
d <= n -> i:0 ,, | i:0 ,,
s <= j -> i:0 ,, | i:0 ,,
s <= e -> i:0 ,, | i:0 ,,
s <= t -> i:1 ,, | i:1 ,,
s <= n -> i:0 ,, | i:0 ,,
m <= j -> i:1 ,, | i:1 ,,
m <= e -> i:0 ,, | i:0 ,,
m <= t -> i:0 ,, | i:0 ,,
m <= n -> i:1 ,, | i:1 ,,
i >= j -> i:1 ,, | i:1 ,,
i >= e -> i:1 ,, | i:1 ,,
i >= t -> i:1 ,, | i:1 ,,
i >= n -> i:1 ,, | i:1 ,,
d >= j -> i:0 ,, | i:0 ,,
d >= e -> i:1 ,, | i:1 ,,
d >= t -> i:0 ,, | i:0 ,,
d >= n -> i:1 ,, | i:1 ,,
s >= j -> i:1 ,, | i:1 ,,
s >= e -> i:1 ,, | i:1 ,,
s >= t -> i:0 ,, | i:0 ,,
s >= n -> i:0 ,, | i:0 ,,
m >= j -> i:0 ,, | i:0 ,,
m >= e -> i:1 ,, | i:1 ,,
m >= t -> i:0 ,, | i:0 ,,
m >= n -> i:0 ,, | i:0 ,,
i == j -> i:0 ,, | i:0 ,,
i == e -> i:0 ,, | i:0 ,,
i == t -> i:0 ,, | i:0 ,,
i == n -> i:0 ,, | i:0 ,,
d == j -> i:0 ,, | i:0 ,,
d == e -> i:0 ,, | i:0 ,,
d == t -> i:0 ,, | i:0 ,,
d == n -> i:0 ,, | i:0 ,,
s == j -> i:0 ,, | i:0 ,,
s == e -> i:0 ,, | i:0 ,,
s == t -> i:0 ,, | i:0 ,,
s == n -> i:0 ,, | i:0 ,,
m == j -> i:0 ,, | i:0 ,,
m == e -> i:0 ,, | i:0 ,,
m == t -> i:0 ,, | i:0 ,,
m == n -> i:0 ,, | i:0 ,,
i != j -> i:1 ,, | i:1 ,,
i != e -> i:1 ,, | i:1 ,,
i != t -> i:1 ,, | i:1 ,,
i != n -> i:1 ,, | i:1 ,,
d != j -> i:1 ,, | i:1 ,,
d != e -> i:1 ,, | i:1 ,,
d != t -> i:1 ,, | i:1 ,,
d != n -> i:1 ,, | i:1 ,,
s != j -> i:1 ,, | i:1 ,,
s != e -> i:1 ,, | i:1 ,,
s != t -> i:1 ,, | i:1 ,,
s != n -> i:1 ,, | i:1 ,,
m != j -> i:1 ,, | i:1 ,,
m != e -> i:1 ,, | i:1 ,,
m != t -> i:1 ,, | i:1 ,,
m != n -> i:1 ,, | i:1 ,,
i & j -> i:3 ,, | i:3 ,,
i & e -> i:7 ,, | i:7 ,,
i & t -> i:3 ,, | i:3 ,,
i & n -> i:2 ,, | i:2 ,,
d & j -> i:2 ,, | i:2 ,,
d & e -> i:2 ,, | i:2 ,,
d & t -> i:2 ,, | i:2 ,,
d & n -> i:2 ,, | i:2 ,,
s & j -> i:0 ,, | i:0 ,,
s & e -> i:12 ,, | i:12 ,,
s & t -> i:0 ,, | i:0 ,,
s & n -> i:0 ,, | i:0 ,,
m & j -> i:1 ,, | i:1 ,,
m & e -> i:1 ,, | i:1 ,,
m & t -> i:1 ,, | i:1 ,,
m & n -> i:0 ,, | i:0 ,,
i | j -> i:7 ,, | i:7 ,,
i | e -> i:-1 ,, | i:-1 ,,
i | t -> i:7 ,, | i:7 ,,
i | n -> i:7 ,, | i:7 ,,
d | j -> i:3 ,, | i:3 ,,
d | e -> i:-1 ,, | i:-1 ,,
d | t -> i:3 ,, | i:3 ,,
d | n -> i:2 ,, | i:2 ,,
s | j -> i:15 ,, | i:15 ,,
s | e -> i:-1 ,, | i:-1 ,,
s | t -> i:15 ,, | i:15 ,,
s | n -> i:14 ,, | i:14 ,,
m | j -> i:3 ,, | i:3 ,,
m | e -> i:-1 ,, | i:-1 ,,
m | t -> i:3 ,, | i:3 ,,
m | n -> i:3 ,, | i:3 ,,
i ^ j -> i:4 ,, | i:4 ,,
i ^ e -> i:-8 ,, | i:-8 ,,
i ^ t -> i:4 ,, | i:4 ,,
i ^ n -> i:5 ,, | i:5 ,,
d ^ j -> i:1 ,, | i:1 ,,
d ^ e -> i:-3 ,, | i:-3 ,,
d ^ t -> i:1 ,, | i:1 ,,
d ^ n -> i:0 ,, | i:0 ,,
s ^ j -> i:15 ,, | i:15 ,,
s ^ e -> i:-13 ,, | i:-13 ,,
s ^ t -> i:15 ,, | i:15 ,,
s ^ n -> i:14 ,, | i:14 ,,
m ^ j -> i:2 ,, | i:2 ,,
m ^ e -> i:-2 ,, | i:-2 ,,
m ^ t -> i:2 ,, | i:2 ,,
m ^ n -> i:3 ,, | i:3 ,,
i && j -> i:1 ,, | i:1 ,,
i && e -> i:1 ,, | i:1 ,,
i && t -> i:1 ,, | i:1 ,,
i && n -> i:1 ,, | i:1 ,,
d && j -> i:1 ,, | i:1 ,,
d && e -> i:1 ,, | i:1 ,,
d && t -> i:1 ,, | i:1 ,,
d && n -> i:1 ,, | i:1 ,,
s && j -> i:1 ,, | i:1 ,,
s && e -> i:1 ,, | i:1 ,,
s && t -> i:1 ,, | i:1 ,,
s && n -> i:1 ,, | i:1 ,,
m && j -> i:1 ,, | i:1 ,,
m && e -> i:1 ,, | i:1 ,,
m && t -> i:1 ,, | i:1 ,,
m && n -> i:1 ,, | i:1 ,,
i || j -> i:1 ,, | i:1 ,,
i || e -> i:1 ,, | i:1 ,,
i || t -> i:1 ,, | i:1 ,,
i || n -> i:1 ,, | i:1 ,,
d || j -> i:1 ,, | i:1 ,,
d || e -> i:1 ,, | i:1 ,,
d || t -> i:1 ,, | i:1 ,,
d || n -> i:1 ,, | i:1 ,,
s || j -> i:1 ,, | i:1 ,,
s || e -> i:1 ,, | i:1 ,,
s || t -> i:1 ,, | i:1 ,,
s || n -> i:1 ,, | i:1 ,,
m || j -> i:1 ,, | i:1 ,,
m || e -> i:1 ,, | i:1 ,,
m || t -> i:1 ,, | i:1 ,,
m || n -> i:1 ,, | i:1 ,,
i << j -> i:56 ,, | i:56 ,,
i << e -> i:-2147483648 ,, | i:-2147483648 ,,
i << t -> i:56 ,, | i:56 ,,
i << n -> i:28 ,, | i:28 ,,
d << j -> i:16 ,, | i:16 ,,
d << e -> i:0 ,, | i:0 ,,
d << t -> i:16 ,, | i:16 ,,
d << n -> i:8 ,, | i:8 ,,
s << j -> i:96 ,, | i:96 ,,
s << e -> i:0 ,, | i:0 ,,
s << t -> i:96 ,, | i:96 ,,
s << n -> i:48 ,, | i:48 ,,
m << j -> i:8 ,, | i:8 ,,
m << e -> i:-2147483648 ,, | i:-2147483648 ,,
m << t -> i:8 ,, | i:8 ,,
m << n -> i:4 ,, | i:4 ,,
i >> j -> i:0 ,, | i:0 ,,
i >> e -> i:0 ,, | i:0 ,,
i >> t -> i:0 ,, | i:0 ,,
i >> n -> i:1 ,, | i:1 ,,
d >> j -> i:0 ,, | i:0 ,,
d >> e -> i:0 ,, | i:0 ,,
d >> t -> i:0 ,, | i:0 ,,
d >> n -> i:0 ,, | i:0 ,,
s >> j -> i:1 ,, | i:1 ,,
s >> e -> i:0 ,, | i:0 ,,
s >> t -> i:1 ,, | i:1 ,,
s >> n -> i:3 ,, | i:3 ,,
m >> j -> i:0 3,,v | i:0 3,,v
m >> e -> i:0 3,,v | i:0 3,,v
m >> t -> i:0 3,,v | i:0 3,,v
m >> n -> i:0 3,,v | i:0 3,,v
!i -> i:0 ,, | i:0 ,,
~i -> i:-8 ,, | i:-8 ,,
-i -> i:-7 ,, | i:-7 ,,
i -> i:7 ,, | i:7 ,,
!d -> i:0 ,, | i:0 ,,
~d -> i:-3 ,, | i:-3 ,,
-d -> d:-2.5 ,, | d:-2.5 ,,
d -> d:2.5 ,, | d:2.5 ,,
!s -> i:0 ,, | i:0 ,,
~s -> i:-13 ,, | i:-13 ,,
-s -> i:-5 ,, | i:-5 ,,
s -> s:"12ab" ,, | s:"12ab" ,,
!m -> i:0 ,, | i:0 ,,
~m -> i:-2 ,, | i:-2 ,,
-m -> i:0 ,, | i:0 ,,
m -> i:0 3,,v | i:0 3,,v
n[i] -> n:NULL ,, | n:NULL ,,
n[j] -> i:6 ,, | i:6 ,,
n[d] -> n:NULL ,, | n:NULL ,,
n[s] -> n:NULL ,, | n:NULL ,,
n[t] -> i:8 ,, | i:8 ,,
n[n] -> n:NULL ,, | n:NULL ,,
)";

// A value as type letter and text; a map as its elements in order.
std::string Shown(const TagVar& v) {
    if (v.type != kVarMap) return std::string(1, "nsidmf"[std::min<int>(v.type, 5)]) + ":" + v.Text(true);
    std::string out = "m{";
    TagVar k, e;
    for (int p = 0; v.ItemAt(p, k, e) >= 0; ++p) out += k.Text(true) + "=" + e.Text(true) + ",";
    return out + "}";
}

// Every field a step may write, and the value's text.
std::string Fields(const TagVar& v) {
    return std::to_string(v.type) + "|" + std::to_string(v.intVal) + "|" + std::to_string(v.dblVal) + "|" +
           std::to_string(v.mapId) + "|" + (v.func ? "f" : "-") + "|" + v.Text(true);
}
}  // namespace

// Every operator over int, double, string and map operands, as a statement and through "Eval(".
TEST_F(ExprTest, EveryOperatorOverEveryOperandType) {
    const char* const binary[] = {"+", "-", "*", "/", "%", "<", ">", "<=", ">=", "==", "!=",
                                  "&", "|", "^", "&&", "||", "<<", ">>"};
    const char* const lefts[] = {"i", "d", "s", "m"};
    const char* const rights[] = {"j", "e", "t", "n"};
    std::string script = "i = 7\nj = 3\nd = 2.5\ne = -1.5\ns = \"12ab\"\nt = \"3\"\n"
                         "m[1] = 3\nm[\"k\"] = \"v\"\nn[1] = 5\nn[3] = 6\nn[\"3\"] = 8\n";
    std::vector<std::string> names;
    int k = 0;
    auto add = [&](const std::string& expr) {
        std::string r = "r" + std::to_string(k), q = "q" + std::to_string(k++);
        script += r + " = " + expr + ";\n" + q + " = Eval(\"" + expr + "\")\n";
        // Maps are released when the flow ends: their elements are read while it runs.
        for (const std::string& v : {r, q})
            script += v + "e = \"\" + " + v + "[1] + \",\" + " + v + "[3] + \",\" + " + v + "[\"k\"];\n";
        names.push_back(expr);
    };
    for (const char* op : binary)
        for (const char* l : lefts)
            for (const char* r : rights) add(std::string(l) + " " + op + " " + r);
    for (const char* l : lefts) {
        for (const char* op : {"!", "~", "-"}) add(std::string(op) + l);
        add(std::string(l));
    }
    for (const char* x : {"i", "j", "d", "s", "t", "n"}) add(std::string("n[") + x + "]");
    auto f = Compile(script);
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    std::string got;
    for (int i = 0; i < k; ++i) {
        TagVar* r = Var(*f, "r" + std::to_string(i));
        TagVar* q = Var(*f, "q" + std::to_string(i));
        TagVar* re = Var(*f, "r" + std::to_string(i) + "e");
        TagVar* qe = Var(*f, "q" + std::to_string(i) + "e");
        got += names[i] + " -> " + (r ? Shown(*r) : "?") + " " + (re ? re->Text() : "?") + " | " +
               (q ? Shown(*q) : "?") + " " + (qe ? qe->Text() : "?") + "\n";
    }
    std::istringstream want(kEveryOperator), have(got);
    std::string w, h;
    while (std::getline(want, w)) {
        ASSERT_TRUE(std::getline(have, h)) << w;
        EXPECT_EQ(h, w);
    }
    EXPECT_FALSE(std::getline(have, h)) << h;
}

// Element stores, conditions of one and of many steps, loops with init and step, and "Eval(":
// each script prints what it computed.
TEST_F(ExprTest, ElementStoresConditionsAndLoops) {
    struct { const char* name; const char* script; const char* printed; } cases[] = {
        {"element stores",
         "b = 4\nc = 5\nx = \"t\"\np = 2\nq = 3\nr = 1\nk = 7\nm[1] = \"one\"\n"
         "m[k] = b + c;\nPrint(\"\" + m[k] + \",\");\n"
         "m[\"n\"] = -b;\nPrint(\"\" + m[\"n\"] + \",\");\n"
         "m[2] = x;\nPrint(\"\" + m[2] + \",\");\n"
         "m[k] = p * q + r;\nPrint(\"\" + m[k] + \",\" + m[1] + \",\" + m[\"n\"] + \",\" + m[2] + \",\");\n"
         "Print(\"\" + b + \",\" + x + \",\" + p + \",\" + q + \",\" + r);\n",
         "9,-4,t,7,one,-4,t,4,t,2,3,1"},
        {"element stores in a loop",
         "i = 0\nwhile (i < 4)\n{\n  m[i] = i * i + 1;\n  j = i % 2\n  n[j] = i;\n  i++;\n}\n"
         "Print(\"\" + m[0] + \",\" + m[1] + \",\" + m[2] + \",\" + m[3] + \",\" + n[0] + \",\" + n[1]);\n",
         "1,2,5,10,2,3"},
        {"if chains",
         "i = 0\nwhile (i < 7)\n{\n"
         "  if (i == 0)\n    Print(\"a\");\n"
         "  else if (i * 2 + 1 == 3)\n    Print(\"b\");\n"
         "  else if (i > 3 && i < 5)\n  {\n    Print(\"c\");\n  }\n"
         "  else if (i == 5)\n    Print(\"d\");\n"
         "  else\n    Print(\"e\");\n"
         "  if ((i + 1) % 3 == 0)\n    Print(\"|\");\n"
         "  i++;\n}\n",
         "abe|ecd|e"},
        {"for with init and step",
         "s = \"\"\nfor (i = 0; i < 4; i++)\n{\n  s = s + i;\n}\n"
         "for (j = 10; j - 2 * 3 > 0; j = j - 2)\n{\n  s = s + \",\" + j;\n}\n"
         "Print(s + \";\" + i + \";\" + j);\n",
         "0123,10,8;4;6"},
        {"while tests over integer and double operands, an integer counter that wraps",
         "i = 2147483646\nn = 0\nwhile (i > 0)\n{\n  i++;\n  n++;\n}\nPrint(\"\" + i + \",\" + n + \",\" + _retVal + \";\");\n"
         "d = 0.5\nn = 0\nwhile (d <= 2.5)\n{\n  d++;\n  n++;\n}\nPrint(\"\" + d + \",\" + n + \";\");\n"
         "i = 0\nx = 2.5\nwhile (i < x)\n  i++;\nPrint(\"\" + i + \";\");\n"
         "i = 5\nwhile (i >= 5)\n{\n  c = i < 5;\n  i--;\n}\nPrint(\"\" + i + \",\" + c);\n",
         "-2147483648,2,0;3.5,3;3;4,0"},
        {"arguments and Eval",
         "b = 4\nc = 5\nk = 2\nm[k] = Eval(\"b * c + 1\")\n"
         "x = Eval(\"m[k] + 1\")\nPrint(\"\" + m[k] + \",\" + x + \",\");\nPrint(b * c - 1);\n",
         "21,22,19"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Run(c.script), c.printed) << c.name;
        std::remove("_stdout1.txt");
    }
}

// One step of each operator over the integers 7 and 3, with an operand or the target missing: a
// step without its right operand keeps the one-operand rules (+x copies the number fields, -x
// negates, the others store nothing), one without its left operand or target stores nothing,
// and << and >> over two integers shift as the general rules do.
TEST(CalcStepOperands, MissingOperandsAndEveryIntegerOperator) {
    const struct { char op; int32_t both, noRight; } cases[] = {
        {'+', 10, 7}, {'-', 4, -7}, {'*', 21, 99}, {'/', 2, 99}, {'%', 1, 99}, {'<', 0, 99},
        {'>', 1, 99}, {'l', 0, 99}, {'g', 1, 99}, {'=', 0, 99}, {'#', 1, 99}, {'&', 3, 99},
        {'|', 7, 99}, {'^', 4, 99}, {'a', 1, 99}, {'o', 1, 99}, {'L', 56, 99}, {'R', 0, 99}};
    auto holds = [](const TagVar& v) { return v.type == kVarInt ? std::to_string(v.intVal) : v.Text(true); };
    for (const auto& c : cases) {
        TagVar x, y, t;
        x.SetInt(7);
        y.SetInt(3);
        t.SetInt(99);
        RunStep(LooseStep(&t, &x, c.op, &y));
        EXPECT_EQ(holds(t), std::to_string(c.both)) << c.op;
        t.SetInt(99);
        RunStep(LooseStep(&t, &x, c.op));
        EXPECT_EQ(holds(t), std::to_string(c.noRight)) << c.op;
        t.SetInt(99);
        RunStep(LooseStep(&t, nullptr, c.op, &y));
        RunStep(LooseStep(nullptr, &x, c.op, &y));
        EXPECT_EQ(holds(t), "99") << c.op;
    }
}

// An integer step over every kind of target: a read-only one keeps its value, any other takes
// the integer.
TEST(CalcStepOperands, IntegerStepOverEveryTarget) {
    TagVar x, y;
    x.SetInt(7);
    y.SetInt(3);
    enum Kind { kInt, kReadOnly, kText, kDouble, kNull, kMap };
    const struct { Kind kind; const char* want; } cases[] = {
        {kInt, "4"}, {kReadOnly, "99"}, {kText, "4"}, {kDouble, "4"}, {kNull, "4"}, {kMap, "4"}};
    for (const auto& c : cases) {
        for (char op : {'-', '+'}) {
            TagVar t;
            switch (c.kind) {
            case kInt: t.SetInt(99); break;
            case kReadOnly: t.InitInt("c", nullptr, 99, true); break;
            case kText: t.SetStr("a text longer than any inline buffer of a value"); break;
            case kDouble: t.SetDouble(2.5); break;
            case kNull: break;
            case kMap: ASSERT_TRUE(t.EnsureMap()); break;
            }
            RunStep(LooseStep(&t, &x, op, &y));
            const std::string want = op == '+' && c.kind != kReadOnly ? "10" : c.want;
            EXPECT_EQ(t.type == kVarInt ? std::to_string(t.intVal) : t.Text(true), want) << c.kind << op;
        }
    }
}

// "x = x + y" and "x++" add where x is: over every kind of target and of right operand, the step
// leaves x as the general rules leave it (every number field, wrapping at the integer's edge),
// and a statement whose last step takes its target in place of a temporary adds the same way.
TEST(CalcStepOperands, AddIntoItsOwnOperandAsTheGeneralRules) {
    // (A map target takes the general path before and after; its values name the map itself.)
    enum Kind { kInt, kEdge, kStaleDouble, kReadOnly, kText, kDouble, kNull };
    auto make = [](TagVar& v, Kind k) {
        switch (k) {
        case kInt: v.SetInt(99); break;
        case kEdge: v.SetInt(INT_MAX); break;
        case kStaleDouble: v.SetDouble(2.5); v.SetInt(4); break;   // an integer over a double's field
        case kReadOnly: v.InitInt("c", nullptr, 99, true); break;
        case kText: v.SetStr("12"); break;
        case kDouble: v.SetDouble(2.5); break;
        case kNull: break;
        }
    };
    const Kind all[] = {kInt, kEdge, kStaleDouble, kReadOnly, kText, kDouble, kNull};
    for (Kind tk : all) {
        for (Kind yk : {kInt, kEdge, kText, kDouble}) {
            TagVar t, y, u, w;
            make(t, tk);
            make(u, tk);
            make(y, yk);
            make(w, yk);
            const CalcStep inPlace = LooseStep(&t, &t, '+', &y);
            ASSERT_TRUE(inPlace.AddsInPlace());
            RunOwnStep(inPlace, CurrentFrame());
            RunCalcStep(LooseStep(&u, &u, '+', &w));   // the general path
            EXPECT_EQ(Fields(t), Fields(u)) << tk << " " << yk;
        }
    }
    TagVar a, b;
    EXPECT_FALSE(LooseStep(&a, &b, '+', &a).AddsInPlace());
    EXPECT_FALSE(LooseStep(&a, &a, '-', &b).AddsInPlace());
    CalcStep retargeted = LooseStep(&b, &a, '+', &a);
    retargeted.Retarget(LooseSlot(&a));
    EXPECT_TRUE(retargeted.AddsInPlace());
}

// Statements of integer steps leave every variable as their steps run one by one through
// RunCalcStep leave it: over integers and their edges, with a divisor of 0 in the middle (that
// temporary keeps its text "40", which a later step reads as 40), and with an operand that is a
// text or a double. Their literals are marked as the compiler marks them, so the long-statement
// loop tests neither those nor the temporaries the steps before wrote, and takes what the step
// before or the one before that wrote from its registers, but must still test a quotient's or a
// remainder's temporary.
// - "s = (s * 3 + (i << 2) - i / c + (i & 15)) % 1000003" with its temporaries;
// - a temporary written twice in a row and read by the two steps after (from the step before,
//   then from the one before that), a quotient and then a remainder into one temporary, which
//   the steps after read from memory and test.
TEST(CalcStepOperands, LongStatementAsItsStepsOneByOne) {
    enum { kS, kI, kC, kThree, kTwo, kFifteen, kPrime, kTemp, kVars = kTemp + 7 };
    // The statements' steps over vars: (target, left, op, right).
    const std::vector<std::vector<std::array<int, 4>>> shapes = {
        {{kTemp, kS, '*', kThree},
         {kTemp + 1, kI, 'L', kTwo},
         {kTemp + 2, kTemp, '+', kTemp + 1},
         {kTemp + 3, kI, '/', kC},
         {kTemp + 4, kTemp + 2, '-', kTemp + 3},
         {kTemp + 5, kI, '&', kFifteen},
         {kTemp + 6, kTemp + 4, '+', kTemp + 5},
         {kS, kTemp + 6, '%', kPrime}},
        {{kTemp, kI, '+', kThree},
         {kTemp, kTemp, '*', kTwo},
         {kTemp + 4, kTemp, '-', kI},
         {kTemp + 1, kTemp, '/', kC},
         {kTemp + 1, kTemp, '%', kC},
         {kTemp + 2, kTemp + 1, '-', kTemp},
         {kTemp + 3, kTemp + 2, '+', kTemp + 1},
         {kS, kTemp + 3, '-', kTemp + 2}},
    };
    // s, i and c of each case: an integer, or a text or a double by its first letter.
    const struct { const char* name; const char* s; const char* i; const char* c; } cases[] = {
        {"integers", "123456", "987654", "5"},
        {"edges", "-2147483648", "2147483647", "-1"},
        {"divisor 0", "77", "5", "0"},
        {"text operand", "77", "t12", "5"},
        {"double operand", "77", "d2.5", "5"},
        {"text first operand", "t7", "3", "5"},
    };
    auto set = [](TagVar& v, const char* text) {
        if (text[0] == 't') v.SetStr(text + 1);
        else if (text[0] == 'd') v.SetDouble(std::atof(text + 1));
        else v.SetInt(std::atoi(text));
    };
    for (const auto& shape : shapes) {
        for (const auto& c : cases) {
            TagVar one[kVars], each[kVars];
            for (TagVar* vars : {one, each}) {
                set(vars[kS], c.s);
                set(vars[kI], c.i);
                set(vars[kC], c.c);
                vars[kThree].SetInt(3);
                vars[kTwo].SetInt(2);
                vars[kFifteen].SetInt(15);
                vars[kPrime].SetInt(1000003);
                for (int m = kTemp; m < kVars; ++m) vars[m].SetStr("40");
            }
            std::vector<CalcStep> steps, generic;
            for (const auto& st : shape) {
                steps.push_back(LooseStep(&one[st[0]], &one[st[1]], (char)st[2], &one[st[3]]));
                if (st[3] >= kThree && st[3] < kTemp) steps.back().RightIsIntLiteral();
                generic.push_back(LooseStep(&each[st[0]], &each[st[1]], (char)st[2], &each[st[3]]));
            }
            StepList* list = StepList::Make(steps);
            ASSERT_TRUE(list->Steps()[0].RestReady());
            EXPECT_EQ(list->RunStatement(CurrentFrame()), (int)shape.size());
            StepList::Free(list);
            for (const CalcStep& s : generic) RunCalcStep(s);
            for (int v = 0; v < kVars; ++v)
                EXPECT_EQ(Fields(one[v]), Fields(each[v])) << c.name << " var " << v << " of a statement of " << shape.size();
        }
    }
}

// A temporary of a long statement keeps its value after it: a script may name it.
TEST_F(ExprTest, LongStatementTemporariesKeepTheirValues) {
    EXPECT_EQ(Run("a = 4\nb = 5\nx = (a * 3 + b) % 7;\nPrint(\"\" + x + \",\" + __m0 + \",\" + __m1);\n"), "3,12,17");
}

TEST_F(ExprTest, AddsIntoTheirOwnOperand) {
    EXPECT_EQ(Run("s = 0\ni = 0\nwhile (i < 30)\n{\n s = s + i % 7;\n i++;\n}\nPrint(s)\nPrint(\"|\")\n"
                  "k = 2147483647\nk++;\nPrint(k)\nPrint(\"|\")\nj = 21\nj = j + j;\nPrint(j)\nPrint(\"|\")\n"
                  "q = \"5\"\nq++;\nPrint(q)\nPrint(\"|\")\nd = 1.5\nd = d + 1;\nPrint(d)\nPrint(\"|\")\n"
                  "g = 0\nfor (c = 2147483646; c > 0; c++)\n{\n g++;\n}\nPrint(g)\n"),
              "85|-2147483648|42|51|2.5|2");
}

// "s = s + m[k]" is one command that reads the element where it is; for every kind of element,
// key and sum it prints what the two statements "t = m[k]; s = s + t;" print, in a loop too (the
// second turn finds the map at hand).
TEST_F(ExprTest, SumOfAnElementMatchesItsTwoSteps) {
    auto f = Compile("m[0] = 1;\ns = 0\ns = s + m[0];\ns = m[0] + s;\ns = s + m[0] + 1;\nm[0] = m[0] + s;\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    const auto& ops = f->prog.ops;
    ASSERT_EQ(ops.size(), 6u);
    auto* fused = dynamic_cast<TagCalculateAt*>(ops[2]);
    ASSERT_NE(fused, nullptr);
    EXPECT_EQ(fused->step.Op(), calc::kItemSum);
    EXPECT_NE(dynamic_cast<TagExpre*>(ops[3]), nullptr);   // the element first: no sum of its own
    EXPECT_NE(dynamic_cast<TagExpre*>(ops[4]), nullptr);
    EXPECT_NE(dynamic_cast<TagExpre*>(ops[5]), nullptr);   // into an element
    f.reset();

    const std::string setup =
        "inner[0] = 1;\nm[0] = 10;\nm[1] = 2147483647;\nm[2] = 2.5;\nm[3] = \"7\";\nm[4] = inner;\nm[5] = 0;\n"
        "m[6] = 1;\nm = m >> 5;\nm[8] = 0;\nm[neg] = -5;\nm[t3] = 33;\nm[d] = 44;\nm[9] = none;\n";
    const char* keys[] = {"0", "1", "2", "3", "4", "5", "7", "9", "neg", "t3", "t0", "d", "k"};
    const char* sums[] = {"1", "2147483647", "\"a\"", "0.5", "none"};
    std::string one, two;
    for (const char* k : keys) {
        for (const char* s0 : sums) {
            const std::string head = std::string("s = ") + s0 + "\nj = 0\nwhile (j < 2)\n{\n";
            const std::string tail = " j++;\n}\nPrint(s)\nPrint(\",\")\n";
            one += head + " s = s + m[" + k + "];\n" + tail;
            two += head + " t = m[" + k + "];\n s = s + t;\n" + tail;
        }
    }
    const std::string vars =
        "k = 3\nneg = 0 - 1\nt3 = \"3\"\nt0 = \"0\"\nd = 2.5\nq[0] = 1;\nnone = q[1];\n";   // none: a null value
    // Each from a fresh registry: a sum of a number and a map reads the map's id.
    const std::string want = Run(vars + setup + two);
    MapRegistry().Reset();
    EXPECT_EQ(Run(vars + setup + one), want);
    EXPECT_EQ(std::count(want.begin(), want.end(), ','), 65) << want;
}
