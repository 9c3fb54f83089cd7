#include "Keyword.h"

#include <gtest/gtest.h>

TEST(Keyword, TableIsComplete) {
    const TagKeyword& k = Keywords();
    EXPECT_EQ(k.Count(), 282);
    const RecKeyword* last = k.Find("RecvFskMsg(");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->index, 281);
    EXPECT_EQ(last->length, 11);
    int maxLen = 0, counts[128] = {};
    for (int i = 0; i < k.Count(); ++i) {
        EXPECT_EQ(k.At(i).index, i);
        EXPECT_EQ(k.Find(k.At(i).text), &k.At(i)) << "texts are unique";
        maxLen = std::max(maxLen, (int)k.At(i).length);
        counts[(int)k.At(i).kind]++;
    }
    EXPECT_EQ(maxLen, 23);
    EXPECT_EQ(counts['g'], 258);
    EXPECT_EQ(counts['v'], 7);
    EXPECT_EQ(k.Find("Eval(")->kind, 'R');
    EXPECT_EQ(k.Find("SetTones(")->argCount, 10);
    EXPECT_EQ(k.Find("RecvMsgFor2Field(")->argCount, 12);
}

TEST(Keyword, StatementHeads) {
    struct { const char* line; const char* want; int consumed; } cases[] = {
        {"else if (x > 1)", "else if(", 9},
        {"else if(x)", "else if(", 8},
        {"while (x)", "while(", 7},
        {"break ;", "break;", 7},
        {"Play(f);", "Play(", 5},
        {"#include \"a.hbs\"", "#include", 9},
        {"#include <a.hbs>", "#include", 9},
        {"else {", "{", 6},
        {"}", "}", 1},
        {"const N = 5;", "const", 6},
        {"function f(a)", "function", 9},
        {"function", "function", 8},
        {"const", "const", 5},
        {"x = 1;", nullptr, -1},
        {"return x;", nullptr, 0},
        {"play(f)", nullptr, 0},
        {"IF(x)", nullptr, 0},
        {"constx = 1;", nullptr, -1},
        {"a#b(", nullptr, -1},
        {"x = const", nullptr, -1},
    };
    for (auto& c : cases) {
        int consumed = -1;
        const RecKeyword* r = Keywords().FindStatement(c.line, &consumed);
        if (c.want) {
            ASSERT_NE(r, nullptr) << c.line;
            EXPECT_STREQ(r->text, c.want) << c.line;
            EXPECT_EQ(consumed, c.consumed) << c.line;
        } else {
            EXPECT_EQ(r, nullptr) << c.line;
            if (c.consumed == -1) { EXPECT_EQ(consumed, -1) << "not written on a failed scan: " << c.line; }
        }
    }
}

TEST(Keyword, SystemFunctions) {
    for (const char* t : {"Exit(", "Assert(", "StartTimer(", "if(", "return("})
        EXPECT_EQ(Keywords().FindSystemFunction(t), nullptr) << t;
    ASSERT_NE(Keywords().FindSystemFunction("Play("), nullptr);
    EXPECT_NE(Keywords().FindSystemFunction("Type("), nullptr);
}

namespace {
TagOper* MakeNothing(TagTelBasic*, const std::vector<TagVar*>&) { return nullptr; }
}  // namespace

TEST(Keyword, SubsystemsAttachTheirFactories) {
    RecKeyword& row = kKeywordTable[Keywords().Find("RecvFskMsg(")->index];
    CommandMaker before = row.make;
    EXPECT_EQ(BindKeywordMakers({{"RecvFskMsg(", MakeNothing}, {"NoSuchCommand(", MakeNothing}, {"if(", MakeNothing}}), 2) << "unknown texts and statements are refused";
    EXPECT_EQ(row.make, &MakeNothing);
    EXPECT_EQ(Keywords().Find("if(")->make, nullptr);
    row.make = before;
}
