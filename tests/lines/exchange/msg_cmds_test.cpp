#include "ExchangeTestUtil.h"
#include "LineExchange.h"
#include "MsgList.h"

namespace {

class MsgCmdsTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        for (int q = 0; q < kMsgQueues; ++q) {
            GlobalMsgQueue(q)->Clear();
            GlobalMsgQueue(q)->SetOrderBy(2, -1);
        }
    }
};

}  // namespace

TEST_F(MsgCmdsTest, AddressingErrorsComeBeforeAnythingElse) {
    // Without a line manager there are no lines: every line number is past the table.
    std::string out = Run("n = 0\n" + ResultsScript({
        "SendMsg(-1, 64, 1, 0)",
        "SendMsg(0, 64, 1, 0)",
        "SendMsg(0, 0, 1, 0)",
        "SendMsg(_linesCount, 3, 1, 0)",
        "GetMsgNum(-1, -1, n)",
        "ClearMsg(5, 1)",
        "SetMsgOrderBy(-1, 63, 20, 0)",
        "SetMsgOrderBy(-1, 63, -1, 1)",
    }));
    EXPECT_EQ(out, "-1,-1,-2,-2,-1,-2,-1,0,");
}

// A tool's lone line (no line manager) is reached by its number; lower numbers are lines
// without a flow, higher ones lie past the table, and once it is gone no line is left.
TEST_F(MsgCmdsTest, LoneLineWithoutALineManager) {
    auto f = Compile("n = 0\n" + ResultsScript({
        "SendMsg(_lineNo, 3, 1, 0)",
        "GetMsgNum(_lineNo, 3, n)",
        "SendMsg(0, 3, 1, 0)",
        "SendMsg(2, 3, 1, 0)",
        "SetShareMem(_lineNo, \"k\", 1)",
        "SetShareMem(0, \"k\", 1)",
    }));
    ASSERT_EQ(f->initRet, 0) << Report();
    SetLoneLine(1, f.get());
    f->run.runOnce = true;
    f->RunFlow();
    SetLoneLine(1, nullptr);
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "1,1,-3,-2,1,-2,");
    EXPECT_EQ(Run(ResultsScript({"SendMsg(1, 3, 1, 0)"})), "-2,");
}

TEST_F(MsgCmdsTest, SendAndReceiveThroughTheRecord) {
    std::string out = Run(std::string("n = 0\nv = 0\ns = 0\nt = 0\nf = 0\nc = 0\ng = 9\ntxt = 0\nm = 0\n") + R"(
SetMsgField(0, "a")
SetMsgField(1, 2.5)
SetMsgField(5, "stale")
r = SendMsg(-1, 3, "t", 25)
Print("" + r + ",")
r = SendMsg(-1, 3, 7, -1)
Print("" + r + ",")
r = RecvMsg(-1, 3, s, t, f, c, g)
Print("" + r + s + t + f + c + g + ",")
r = GetMsgField(1, v)
Print("" + r + v + ",")
r = RecvMsg(-1, 3, s, t, f, c, g)
Print("" + r + s + t + f + c + g + ",")
r = RecvMsg(-1, 3, s, t, f, c, g)
Print("" + r + s + t + f + c + g + ",")
r = GetMsgField(5, v)
Print("" + r + v + ",")
r = GetMsgField(20, v)
Print("" + r + v + ",")
v = GetMsgFieldVal(-1)
Print(v)
Print(",")
)");
    // The program-wide sender of a flow outside the line table is its line number (1).
    EXPECT_EQ(out, "1,2,11ta201,02.5,117a01,017a00,0stale,-1stale,NULL,");
}

TEST_F(MsgCmdsTest, SelectiveTakesCountsAndRemovals) {
    std::string out = Run(std::string("n = 0\nv = 0\ns = 0\nt = 0\nf = 0\nc = 0\ng = 9\ntxt = 0\nm = 0\n") + R"(
for (i = 0; i < 6; i++)
{
  SetMsgField(0, i)
  SetMsgField(1, i % 3)
  SendMsg(-1, 4, i % 2, 2)
}
g = 0
r = RecvMsgForType(-1, 4, 1, s, f, c, g)
Print("" + r + f + g + ",")
r = RecvMsgForField(-1, 4, 1, 2, s, t, f, c, g)
Print("" + r + f + t + ",")
r = RecvMsgFor2Field(-1, 4, -1, 0, 0, 1, 1, s, t, f, c, g)
Print("" + r + f + ",")
r = RecvMsgFor2Field(-1, 4, 0, 99, 1, 1, 0, s, t, f, c, g)
Print("" + r + f + ",")
r = RecvMsgForField(-1, 4, 2, 0, s, t, f, c, g)
Print("" + r + g + ",")
r = GetMsgNumForType(-1, 4, 1, n)
Print("" + r + n + ",")
r = GetMsgNumForField(-1, 4, 1, 1, n)
Print("" + r + n + ",")
r = ReadMsgFor(-1, 4, -2, 0, 0, txt)
Print("" + r + txt + ",")
txt = "keep"
r = ReadMsgFor(-1, 4, -1, 7, 0, txt)
Print("" + r + txt + ",")
r = ReadMsg(-1, 4, -2, 1, s, t)
Print("" + r + t + ",")
r = GetMsgField(0, v)
Print("" + v + ",")
r = WriteMsg(-1, 4, 0, 3, 1, "w")
Print("" + r + ",")
r = CountMsg(-1, 4, 1, m)
Print("" + r + m["w"] + ",")
r = ClearMsgFrom(-1, 4, 1)
Print("" + r + ",")
r = GetMsgNum(-1, 4, n)
Print("" + r + n + ",")
)");
    // Sent: (type, f0, f1) = (0,0,0) (1,1,1) (0,2,2) (1,3,0) (0,4,1) (1,5,2).
    EXPECT_EQ(out, "111,120,14,10,00,22,00,23,5,0keep,11,3,1,21,2,00,");
}

TEST_F(MsgCmdsTest, OrderByFieldDescendingSortsAtEachSend) {
    std::string out = Run(std::string("n = 0\nv = 0\ns = 0\nt = 0\nf = 0\nc = 0\ng = 9\ntxt = 0\nm = 0\n") + R"(
SetMsgOrderBy(-1, 0, 2, 1)
SetMsgField(2, 5)
SendMsg(-1, 0, 0, 3)
SetMsgField(2, 9)
SendMsg(-1, 0, 0, 3)
SetMsgField(2, 7)
SendMsg(-1, 0, 0, 3)
r = ReadMsgFor(-1, 0, -2, 0, 2, txt)
Print(txt)
)");
    EXPECT_EQ(out, "9,7,5");
}

// A seeded random sequence of sends, searches, selective takes and removals on one ordered
// queue gives what a python3 model of the same operations gives.
TEST_F(MsgCmdsTest, SeededSequenceMatchesTheModel) {
    for (int seed : {1, 2, 3, 4, 5, 6}) {
        GlobalMsgQueue(9)->Clear();
        for (int col = -1; col < 3; ++col) GlobalMsgQueue(9)->SetOrderBy(col, -1);
        const std::string cmd = std::string("python3 ") + HB_MSG_MODEL + " " + std::to_string(seed) + " model.hbs model.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in("model.hbs");
        std::stringstream script;
        script << in.rdbuf();
        const std::string expected = ReadUtf8("model.txt");
        EXPECT_EQ(Run(script.str()), expected) << "seed " << seed;
        std::filesystem::remove("_stdout1.txt");
    }
}
