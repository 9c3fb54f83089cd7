/*
 * Checks the keyword table of the script engine: its size and record fields, the matching of
 * statement heads at the start of a source line, the lookup of system functions, and the merging
 * of command tables into one registry. The first tests read the shared registry from Keywords(),
 * while the merge test builds registries of its own and compares factories by address without
 * calling them. Counts and indexes are written out as numbers, so adding or removing a keyword
 * means updating them here.
 */
#include "Keyword.h"

#include <gtest/gtest.h>

#include <algorithm>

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
        // Comparing addresses, not texts, proves uniqueness: if two records shared a text, the
        // lookup could return only one of them and the other would fail.
        EXPECT_EQ(k.Find(k.At(i).text), &k.At(i)) << "texts are unique";
        maxLen = std::max(maxLen, (int)k.At(i).length);
        // The kind is a character code used directly as an index, so it has to stay below 128.
        counts[(int)k.At(i).kind]++;
    }
    EXPECT_EQ(maxLen, 23);
    // Together with the 7 below this covers 265 of the 282 records; the other 17 have other kinds.
    EXPECT_EQ(counts['g'], 258);
    EXPECT_EQ(counts['v'], 7);
    EXPECT_EQ(k.Find("Eval(")->kind, 'R');
    EXPECT_EQ(k.Find("SetTones(")->argCount, 10);
    EXPECT_EQ(k.Find("RecvMsgFor2Field(")->argCount, 12);
}

TEST(Keyword, StatementHeads) {
    // The consumed count is measured in the source line, not in the keyword text: "else if ("
    // takes 9 characters though its keyword has 8, and "const " takes 6 with its trailing blank.
    // In rows without a match, -1 demands that the count stays unwritten, while 0 leaves it
    // unchecked.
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
        // Set afresh for each row to a value no match can produce, so an untouched count is
        // recognisable.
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
TagOper* MakeNothing(TagTelBasic*, const std::vector<VarSlot>&) { return nullptr; }
int otherCalls = 0;
TagOper* MakeOther(TagTelBasic*, const std::vector<VarSlot>&) { ++otherCalls; return nullptr; }
}  // namespace

// Merging the subsystems' tables: a keyword bound twice, a text that is no command keyword and a
// statement keyword are each refused loudly; command keywords nobody binds are listed, and the
// merge leaves every other registry as it was.
TEST(Keyword, MergesSubsystemTablesAndRefusesWhatNobodyMayBind) {
    static constexpr CommandBinding kA[] = {{"RecvFskMsg(", MakeNothing}, {"NoSuchCommand(", MakeNothing}, {"if(", MakeNothing}};
    static constexpr CommandBinding kB[] = {{"RecvFskMsg(", MakeOther}, {"SendFskMsg(", MakeOther}};
    // Table order matters: "a" comes before "b", so its factory for RecvFskMsg( is the one kept.
    const TagKeyword k{EngineCommands(), MakeCommandTable("a", kA), MakeCommandTable("b", kB)};
    // The whole list is compared, so the order of the messages is fixed as well as their wording.
    EXPECT_EQ(k.Problems(), (std::vector<std::string>{"keyword NoSuchCommand( (a): no such command",
                                                      "keyword if( (a): no such command",
                                                      "keyword RecvFskMsg( bound twice (a, b)"}));
    EXPECT_EQ(k.Find("RecvFskMsg(")->make, &MakeNothing) << "the first binding stands";
    EXPECT_EQ(k.Find("SendFskMsg(")->make, &MakeOther);
    EXPECT_EQ(k.Find("if(")->make, nullptr);
    const std::vector<std::string> unbound = k.Unbound();
    EXPECT_NE(std::find(unbound.begin(), unbound.end(), "Play("), unbound.end());
    EXPECT_EQ(std::find(unbound.begin(), unbound.end(), "SendFskMsg("), unbound.end());
    EXPECT_EQ(std::find(unbound.begin(), unbound.end(), "Exit("), unbound.end()) << "the engine binds its own";
    EXPECT_FALSE(ReportKeywordProblems(k));
    EXPECT_EQ(Keywords().Find("SendFskMsg(")->make, nullptr) << "the installed registry is untouched";

    // The engine's table alone: no problem, only the other subsystems' keywords unbound; every
    // statement keyword has its record and no factory.
    const TagKeyword engine{EngineCommands()};
    EXPECT_TRUE(engine.Problems().empty());
    // Starts at 1, leaving out the enumerator with value 0; a statement added before Count is
    // covered without a change here.
    for (int s = 1; s < static_cast<int>(Stmt::Count); ++s) EXPECT_EQ(engine.Of(static_cast<Stmt>(s)).make, nullptr);
}
