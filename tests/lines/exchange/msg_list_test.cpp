/*
 * Checks message records and the message list as plain objects, with no script flow involved. Msg
 * builds a record, Send queues it, and the reads, takes, writes and removals are judged by their
 * results and by what is left in the list. Columns 0 to 19 name fields, while negative ones are
 * selectors whose meaning depends on the method.
 */
#include "MsgList.h"
#include "RunCfg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TagVar Int(int v) { return TagVar().AssignInt(v); }
TagVar Str(const char* s) { return TagVar().AssignStr(s); }

// Values fill the fields from index 0 without a range check, so pass at most 20.
TagMsgFields Msg(int type, std::initializer_list<int> fields, int sender = 0) {
    TagMsgFields m;
    m.type.Assign(Int(type));
    int i = 0;
    for (int f : fields) m.fields[i++].Assign(Int(f));
    m.count = i;
    m.sender = sender;
    return m;
}

// The field-n values of the list from the front, taken out.
std::string Drain(TagMsgList& l, int n) {
    std::string s;
    TagMsgFields m;
    while (l.Recv(m)) s += std::to_string(m.fields[n].ToInt()) + " ";
    return s;
}

// Restores the program-wide limit at the end of the scope, also when a failed ASSERT returns
// early, so later tests do not run with a changed value.
struct LimitGuard {
    int old = g_maxMsgListNum.load();
    ~LimitGuard() { g_maxMsgListNum = old; }
};

}  // namespace

TEST(MsgFields, CountIsClampedAndFieldIndexChecked) {
    TagMsgFields m;
    m.SetCount(25);
    EXPECT_EQ(m.count, 20);
    m.SetCount(-3);
    EXPECT_EQ(m.count, 0);
    TagVar v;
    EXPECT_FALSE(m.SetField(20, Int(1)));
    EXPECT_FALSE(m.GetField(-1, v));
    EXPECT_TRUE(m.SetField(19, Int(7)));
    EXPECT_TRUE(m.GetField(19, v));   // above the count too
    EXPECT_EQ(v.ToInt(), 7);
}

TEST(MsgFields, AssignmentKeepsFieldsAboveTheSourceCount) {
    TagMsgFields rec = Msg(1, {1, 2, 3, 4});
    rec = Msg(2, {9});
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.fields[0].ToInt(), 9);
    EXPECT_EQ(rec.fields[3].ToInt(), 4);
    TagMsgFields copy(rec);
    // Assignment left index 3 at 4, but a new copy starts empty and takes over just the one
    // counted field.
    EXPECT_EQ(copy.fields[3].type, kVarNull);
}

TEST(MsgList, LimitAcceptsOneMoreThanTheSettingAndZeroMeansNone) {
    LimitGuard g;
    TagMsgList l;
    // Relies on a starting limit of 2048. A send is refused once the list holds more than the
    // limit: with 2048 held one more fits, with 2049 none does.
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(l.Send(Msg(0, {i})), i + 1);
    EXPECT_EQ(l.Send(Msg(0, {1})), 2049);
    EXPECT_EQ(l.Send(Msg(0, {1})), 0);
    g_maxMsgListNum = 0;
    EXPECT_EQ(l.Send(Msg(0, {1})), 2050);
    g_maxMsgListNum = -5;
    EXPECT_EQ(l.Send(Msg(0, {1})), 2051);
}

TEST(MsgList, MatchesRespectTheMessageCount) {
    TagMsgList l;
    TagMsgFields m = Msg(5, {1, 2, 3});
    m.fields[3].Assign(Int(4));   // beyond the count: not sent
    l.Send(m);
    TagMsgFields out;
    EXPECT_EQ(l.GetNumForField(3, Int(4)), 0);
    EXPECT_EQ(l.GetNumForField(-1, Int(5)), 0);
    // Field 0 does equal 1, yet a message too short for the second column is not taken.
    EXPECT_FALSE(l.RecvFor2Field(0, Int(1), true, 5, Int(0), out));   // field 5 beyond the count
    EXPECT_TRUE(l.RecvFor2Field(-1, Int(5), false, 2, Int(3), out));
    EXPECT_EQ(l.GetNum(), 0);
}

TEST(MsgList, ReadSelectorsAndWriteBeyondCount) {
    TagMsgList l;
    TagMsgFields out;
    EXPECT_FALSE(l.Read(-1, Int(0), out));
    l.Send(Msg(1, {10, 20, 30}));
    l.Send(Msg(2, {11, 21, 31}));
    EXPECT_FALSE(l.Read(-3, Int(1), out));
    // For Read, -1 picks the front message, -2 compares the type and 0 or more compares that
    // field; -3 is no selector.
    ASSERT_TRUE(l.Read(-2, Int(2), out));
    EXPECT_EQ(out.fields[0].ToInt(), 11);
    ASSERT_TRUE(l.Read(1, Int(20), out));
    EXPECT_EQ(out.type.ToInt(), 1);
    // The result tells that a message was found, not that it was changed.
    EXPECT_EQ(l.Write(-1, Int(0), 7, Int(99)), 1);   // field 7 beyond count 3: nothing
    EXPECT_EQ(l.GetNumForField(7, Int(99)), 0);
    EXPECT_EQ(l.Write(0, Int(11), -1, Int(8)), 1);
    EXPECT_EQ(l.GetNumForType(Int(8)), 1);
    EXPECT_EQ(l.Write(0, Int(12), 0, Int(1)), 0);
}

TEST(MsgList, ReadForJoinsAcceptedValuesWithinTheCap) {
    TagMsgList l;
    l.Send(Msg(1, {4, 5}));
    l.Send(Msg(1, {}));
    l.Send(Msg(2, {6}));
    std::string t = "old";
    // Unlike in Read, -2 accepts every message here and -1 compares the type.
    EXPECT_EQ(l.ReadFor(-2, Int(0), 0, t), 3);
    EXPECT_EQ(t, "4,,6");
    EXPECT_EQ(l.ReadFor(-1, Int(1), -1, t), 2);
    EXPECT_EQ(t, "1,1");
    EXPECT_EQ(l.ReadFor(0, Int(6), 0, t), 2);   // the empty message has no field 0: accepted
    EXPECT_EQ(t, ",6");
    TagMsgList big;
    TagMsgFields m;
    m.count = 1;
    m.fields[0].Assign(Str(std::string(1000, 'x').c_str()));
    for (int i = 0; i < 5; ++i) big.Send(m);
    // The cap limits the text but not the result, which still counts all five matches; a third
    // value would make 3002 characters.
    EXPECT_EQ(big.ReadFor(-2, Int(0), 0, t), 5);
    EXPECT_EQ(t.size(), 2001u);   // two values and a comma; the third would pass 2047
}

TEST(MsgList, CountTalliesIntoTheMapAcrossCalls) {
    TagMsgList l;
    for (const char* s : {"a", "a", "b"}) {
        TagMsgFields m;
        m.count = 1;
        m.fields[0].Assign(Str(s));
        l.Send(m);
    }
    TagVar map;
    // Returns how many values were new to the map: a and b at first, none the second time, while
    // their tallies double.
    EXPECT_EQ(l.Count(0, map), 2);
    EXPECT_EQ(l.Count(0, map), 0);
    TagVar v;
    map.ReadItem(Str("a"), v);
    EXPECT_EQ(v.ToInt(), 4);
    map.ReadItem(Str("b"), v);
    EXPECT_EQ(v.ToInt(), 2);
    map.ResetToZero();
}

TEST(MsgList, OrderTakesEffectAtTheNextSendAndIsStable) {
    TagMsgList l;
    l.Send(Msg(0, {1, 5}));
    l.Send(Msg(0, {2, 9}));
    l.Send(Msg(0, {3, 5}));
    EXPECT_EQ(l.SetOrderBy(1, 1), 0);
    TagMsgFields out;
    ASSERT_TRUE(l.Read(-1, Int(0), out));
    EXPECT_EQ(out.fields[0].ToInt(), 1);   // not re-sorted yet
    l.Send(Msg(0, {4, 7}));
    // Field 1 runs 9, 7, 5, 5 in descending order; messages 1 and 3 tie and keep their send order.
    EXPECT_EQ(Drain(l, 0), "2 4 1 3 ");
    EXPECT_EQ(l.SetOrderBy(2, -1), 0);
    EXPECT_EQ(l.SetOrderBy(20, 0), -1);
    EXPECT_EQ(l.SetOrderBy(-2, 0), -1);
}

TEST(MsgList, SecondColumnBreaksTiesAndRemovingAColumnKeepsTheOthers) {
    TagMsgList l;
    l.SetOrderBy(0, 0);
    l.SetOrderBy(1, 1);
    for (auto f : {std::pair{2, 1}, {1, 1}, {2, 3}, {1, 2}}) l.Send(Msg(0, {f.first, f.second, 10 * f.first + f.second}));
    // Field 0 ascending decides first, then field 1 descending, so 12 precedes 11 and 23 precedes
    // 21.
    EXPECT_EQ(Drain(l, 2), "12 11 23 21 ");
    l.SetOrderBy(0, -1);   // field 1 descending remains
    for (auto f : {std::pair{2, 1}, {1, 1}, {2, 3}}) l.Send(Msg(0, {f.first, f.second, 10 * f.first + f.second}));
    EXPECT_EQ(Drain(l, 2), "23 21 11 ");
}

TEST(MsgList, RemovalsReturnHowManyWent) {
    TagMsgList l;
    l.Send(Msg(1, {1}, 12));
    l.Send(Msg(2, {1}, 3));
    l.Send(Msg(1, {2}, 12));
    EXPECT_EQ(l.ClearFrom(12), 2);
    l.Send(Msg(1, {2}, 12));
    EXPECT_EQ(l.ClearForType(Int(1)), 1);
    EXPECT_EQ(l.ClearForField(0, Int(1)), 1);
    EXPECT_EQ(l.Clear(), 0);
}
