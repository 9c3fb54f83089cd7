// Block compiling and linking: the messages of misplaced control statements, and the run-time
// paths of constructs that the fixtures of the acceptance run do not reach.
#include "FlowTestUtil.h"

namespace {

class BlocksTest : public FlowTest {};

TEST_F(BlocksTest, MisplacedStatementsAreReported) {
    struct Case {
        const char* script;
        const char* message;
    } cases[] = {
        {"else\n{\n}\n", "找不到匹配的if语句"},
        {"x = 1;\nelse if (x)\n{\n}\n", "找不到匹配的if语句"},
        {"break;\n", "找不到匹配的while语句"},
        {"continue;\n", "找不到匹配的while语句或for语句"},
        {"case (1)\n", "找不到匹配的switch语句"},
        {"default()\n", "找不到匹配的switch语句"},
        {"x = 1;\nswitch (x)\n{\nx = 2;\n}\n", "在一个switch块里只能有case和default语句"},
        {"x = 1;\nswitch (x)\n{\ndefault()\ncase (2)\n{\n}\n}\n", "前面缺少'{'语句"},
        {"x = 1;\nif (x)\n    x = 2;\n", "if语句没有结束"},
        {"x = 1;\nswitch (x)\n{\ndefault()\n{\n}\ndefault()\n{\n}\n}\n", "在一个switch块里不允许有多个default语句"},
        {"x = 1;\nwhile (x)\nif (x)\n{\n}\n", "前面缺少'{'语句"},
        {"x = 1;\n{\n}\n", "'{'前面一行必须有相应的流程控制语句"},
        {"x = 1;\n}\n", "找不到匹配的'{'语句"},
        {"x = 1;\nif (x)\n{\nx = 2;\n} else {\nx = 3;\n}\n", "语法错误: '}'必需单独一行"},
        {"for (i = a + b + c; i < 3; i++)\n{\n}\n", "操作符错误: 出现多个操作符"},
        {"for (i in)\n{\n}\n", "for语句语法错误"},
        {"switch (nothing)\n{\n}\n", "表达式中的变量没有预先赋值"},
        {"x = 1;\nwhile (x)\n{\n", "while语句没有结束"},
    };
    for (const Case& c : cases) {
        std::remove("errmsg1.txt");
        auto f = Compile(c.script);
        EXPECT_EQ(f->initRet, -2) << c.script;
        EXPECT_NE(Report().find(c.message), std::string::npos) << c.script << "\n" << Report();
    }
}

TEST_F(BlocksTest, ConstructsEndingTheFlowDoNotFallIntoTheirBodies) {
    EXPECT_EQ(Run("Print(\"a\");\nif (1)\n    Print(\"b\");\nelse\n    Print(\"c\");\n"), "ab");
    EXPECT_EQ(Run("Print(\"a\");\nif (0)\n    Print(\"b\");\nelse\n    Print(\"c\");\n"), "ac");
    EXPECT_EQ(Run("Print(\"a\");\nif (0)\n{\n    Print(\"b\");\n}\n"), "a");
    auto f = Compile("i = 0;\nwhile (i < 3)\n    i++;\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(Var(*f, "i")->intVal, 3);
}

TEST_F(BlocksTest, ForRunsItsInitOnceAndItsStepBeforeEveryLaterTest) {
    auto f = Compile(
        "steps = 0;\nn = 0;\nfor (i = 10; i < 13; i++)\n{\n    n = n + 1;\n    if (n == 2)\n    {\n"
        "        continue;\n    }\n}\nreturn(i);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->RunFlow(), 13);
    EXPECT_EQ(Var(*f, "n")->intVal, 3);
}

TEST_F(BlocksTest, ElseIfConditionsAfterATrueOneAreNotEvaluated) {
    // Each condition leaves its value in _tempVal: after a true first condition the later ones
    // have not run.
    auto f = Compile("a = 5;\nif (a == 5)\n{\n    t = _tempVal;\n}\nelse if (a + 100)\n{\n}\nreturn(t);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->RunFlow(), 1);
    auto g = Compile("a = 5;\nif (a == 4)\n{\n}\nelse if (a + 100)\n{\n    t = _tempVal;\n}\nreturn(t);\n");
    ASSERT_EQ(g->initRet, 0) << Report();
    EXPECT_EQ(g->RunFlow(), 105);
}

TEST_F(BlocksTest, ControlStatementsSetRetValToZero) {
    EXPECT_EQ(Run("x = 1;\n_retVal = 9;\nif (x)\n{\n    Print(_retVal);\n}\n"), "0");
    EXPECT_EQ(Run("x = 0;\nfor (k in x)\n{\n}\nPrint(_retVal);\n"), "-1");
}

TEST_F(BlocksTest, ForInTakesTheKeysOfTheMapAsItWasOnEntry) {
    auto f = Compile(
        "m[1] = 1;\nm[2] = 2;\nn = 0;\nfor (k in m)\n{\n    j = k + 10;\n    m[j] = k;\n    n++;\n}\nreturn(n);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    EXPECT_EQ(f->RunFlow(), 2);
    auto e = Compile("m[1] = 1;\nm = 0;\nn = 0;\nfor (k in m)\n{\n    n++;\n}\nreturn(n);\n");
    ASSERT_EQ(e->initRet, 0) << Report();
    EXPECT_EQ(e->RunFlow(), 0);
}

TEST_F(BlocksTest, CallsCheckTheFunctionAtRunTime) {
    // A variable that holds no function, and a function variable given another function whose
    // parameter count differs: the call runs nothing and its target gets the _retVal as it was.
    auto f = Compile(
        "calls = 0;\nfunction one(a)\n{\n    return(a);\n}\nfunction two(a, b)\n{\n    calls = calls + 1;\n"
        "    return(b);\n}\ng = one;\ng = two;\nx = 0;\nr = g(x);\nv = 3;\nw = v(1);\nr2 = two(1, 2);\n"
        "return(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "r")->intVal, 0);
    EXPECT_EQ(Var(*f, "w")->intVal, 0);
    EXPECT_EQ(Var(*f, "r2")->intVal, 2);
    EXPECT_EQ(Var(*f, "calls")->intVal, 1);
}

TEST_F(BlocksTest, AFunctionReturningAMapKeepsNoReferenceInItsParameters) {
    auto f = Compile(
        "function fill(m)\n{\n    m[\"k\"] = 7;\n    return(m);\n}\nx[1] = 0;\nr = fill(x);\ny = r[\"k\"];\n"
        "z = x[\"k\"];\nreturn(0);\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->RunFlow();
    EXPECT_EQ(Var(*f, "y")->intVal, 7);
    EXPECT_EQ(Var(*f, "z")->intVal, 7);
    TagTelBasic* fill = f->Functions().at(0).get();
    EXPECT_NE(fill->run.params[0].type, kVarMap);
}

}  // namespace
