/*
 * Feeds expression texts to SplitBinaryExpr and checks how each is cut into a left operand, a
 * one-character operator and a right operand. A table covers accepted and refused texts, and two
 * smaller tests pin exact error messages and the operand length limit.
 */
#include "EngineText.h"
#include "SplitExpr.h"

#include <gtest/gtest.h>

TEST(SplitBinaryExpr, Table) {
    struct Case {
        const char* text;
        int result;
        // Operand types in the rows: 0 a name, 1 quoted text, 2 a whole number, 3 a decimal, -1 no
        // operand.
        int ltype;
        const char* left;
        // Longer operators shrink to one character: ">=" gives 'g', "<<" gives 'L', and "=" and
        // "==" both give '='. A leading minus is an operator before a name but part of the number
        // in "-5".
        char op;
        int rtype;
        const char* right;
    } cases[] = {
        {"a >= b", 0, 0, "a", 'g', 0, "b"},
        {"a > = b", -1, 0, "a", 0, 0, ""},
        {"x != \"s\"", 0, 0, "x", '#', 1, "s"},
        {"-5", 0, 2, "-5", 0, -1, ""},
        {"a - -5", -1, 0, "a", 0, 0, ""},
        {"3.25", 0, 3, "3.25", 0, -1, ""},
        {".5", 0, 3, ".5", 0, -1, ""},
        {"12ab", -5, 0, "", 0, 0, ""},
        {"\"a\\\"b\"", 0, 1, "a\"b", 0, -1, ""},
        {"\"a\\nb\\\\\"", 0, 1, "a\nb\\", 0, -1, ""},
        {"\"abc", -2, 0, "", 0, 0, ""},
        {"a b", -4, 0, "", 0, 0, ""},
        {"a;", 0, 0, "a", 0, -1, ""},
        {"a ; b", -5, 0, "", 0, 0, ""},
        {"a, b", -3, 0, "", 0, 0, ""},
        {"", 0, -1, "", 0, -1, ""},
        {"!x", 0, -1, "", '!', 0, "x"},
        {"a!b", 0, 0, "a", '#', 0, "b"},
        {"-x", 0, -1, "", '-', 0, "x"},
        {"a<<3", 0, 0, "a", 'L', 2, "3"},
        {"a>>b", 0, 0, "a", 'R', 0, "b"},
        {"a||b", 0, 0, "a", 'o', 0, "b"},
        {"a&&b", 0, 0, "a", 'a', 0, "b"},
        {"a|b", 0, 0, "a", '|', 0, "b"},
        {"m[k", 0, 0, "m", '[', 0, "k"},
        {"a==b", 0, 0, "a", '=', 0, "b"},
        {"a=b", 0, 0, "a", '=', 0, "b"},
        {"+a", 0, 0, "+a", 0, -1, ""},
        {"a b + c", -5, 0, "", 0, 0, ""},   // two words before the operator
        {"a.b + 1", 0, 0, "a.b", '+', 2, "1"},   // a point inside a name keeps it a name
    };
    for (auto& c : cases) {
        ExprOperand l, r;
        char op = 0;
        std::string err;
        int res = SplitBinaryExpr(l, op, r, c.text, err);
        EXPECT_EQ(res, c.result) << c.text;
        if (res != 0) {
            EXPECT_FALSE(err.empty()) << c.text;
            // A refused row's operand columns go unchecked: "a > = b" is held only to -1 and a
            // non-empty message.
            continue;
        }
        EXPECT_TRUE(err.empty());
        EXPECT_EQ(l.type, c.ltype) << c.text;
        EXPECT_EQ(l.text, c.left) << c.text;
        EXPECT_EQ(op, c.op) << c.text;
        EXPECT_EQ(r.type, c.rtype) << c.text;
        EXPECT_EQ(r.text, c.right) << c.text;
    }
}

TEST(SplitBinaryExpr, Messages) {
    ExprOperand l, r;
    char op;
    std::string err;
    SplitBinaryExpr(l, op, r, "a+b+c", err);
    EXPECT_EQ(err, GbkText("操作符错误: 出现多个操作符"));
    // err still holds the first message here, so the exact match also proves it is replaced, not
    // appended to.
    SplitBinaryExpr(l, op, r, "a?b", err);
    EXPECT_EQ(err, GbkText("不支持的操作符"));
}

TEST(SplitBinaryExpr, LongOperandIsRefused) {
    ExprOperand l, r;
    char op;
    std::string err;
    // 511 characters is the longest name accepted; 512 gives -5, even without an operator.
    EXPECT_EQ(SplitBinaryExpr(l, op, r, std::string(511, 'a') + "+1", err), 0);
    EXPECT_EQ(SplitBinaryExpr(l, op, r, std::string(512, 'a'), err), -5);
    EXPECT_EQ(SplitBinaryExpr(l, op, r, "\"" + std::string(600, 'x') + "\"", err), -5);
}
