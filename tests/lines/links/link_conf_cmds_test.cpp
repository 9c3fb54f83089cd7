// The link, conference and fax commands through compiled flows on lines of a scripted line table.
#include "Clock.h"
#include "ConfRooms.h"
#include "LineCommands.h"
#include "LinesTestDir.h"
#include "LinkedLines.h"
#include "MemHbs.h"
#include "TelBasic.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each Run compiles a script and plays it as a flow on one line, while the lines, their calls and
// their rooms live on until TearDown, so a test can build up links or rooms over several runs.
class LinkConfCmdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BindLineCommands();
    }
    void TearDown() override {
        // Hanging up takes the lines out of their rooms; the room controller is shared through
        // NameConfCtrl(), so a room left here would still be there for a later test.
        for (int i = 0; i < 6; ++i) l_.Call(i).Hangup();
    }
    // Runs a script once as the main flow of the line; what it printed.
    std::string Run(TagLineCall& call, int line, const std::string& script) {
        const std::string out = "_stdout" + std::to_string(line) + ".txt";
        std::filesystem::remove(out);
        LinesTestDir::Write("t.hbs", script);
        // Each script is written under the name t.hbs, so whatever is held in memory for that name
        // must go before the next one is compiled.
        MemHbs().Clear();
        auto f = std::make_unique<TagTelBasic>("t.hbs", line, &call, nullptr);
        EXPECT_EQ(f->initRet, 0) << LinesTestDir::Read("errmsg" + std::to_string(line) + ".txt");
        f->run.runOnce = true;
        f->RunFlow();
        f->Line().stdOut.Close();
        return LinesTestDir::Read(out);
    }
    std::string Run(int line, const std::string& script) { return Run(l_.Call(line), line, script); }
    LinesTestDir dir_;
    ManualClockScope time_;
    plat::ManualClock& clock_ = time_.clock;
    LinkedLines l_{6};
};

// Three maps with elements 0 to 4 set to 5, then the link list, then the maps printed.
const char kListScript[] =
    "l[0] = 5\nl[1] = 5\nl[2] = 5\nl[3] = 5\nl[4] = 5\nf = 0\nv = 0\nv[0] = 5\nv[1] = 5\nv[2] = 5\nv[3] = 5\n"
    "v[4] = 5\nf[0] = 5\nf[1] = 5\nf[2] = 5\nf[3] = 5\nf[4] = 5\n"
    "r = GetLinkList(l, f, v)\nPrint(r)\nPrint(\"|\")\n"
    "i = 0\nwhile (i < 5)\n{\n  Print(l[i])\n  Print(f[i])\n  Print(v[i])\n  Print(\" \")\n  i = i + 1\n}\n";

TEST_F(LinkConfCmdsTest, LinkCommandsOnALineWithoutLinksDoNothing) {
    TagLineCall plain(5, 0, nullptr);
    EXPECT_EQ(Run(plain, 5, "r = LinkTo(3, 0)\nPrint(r)\nr = ListenTo(3, 0)\nPrint(r)\nr = UnlinkTo(3, 0)\nPrint(r)\n"
                             "r = UnlinkAll()\nPrint(r)\n"),
              "0000");
    EXPECT_EQ(Run(plain, 5, kListScript), "0|555 555 555 555 555 ");
}

TEST_F(LinkConfCmdsTest, LinkCommandsDriveTheLinesSession) {
    l_.Answer(0);
    l_.Answer(1);
    l_.Answer(2);
    // Any mode links the same way.
    EXPECT_EQ(Run(0, "r = LinkTo(1, 5)\nPrint(r)\nr = ListenTo(\"2\", 0)\nPrint(r)\nr = LinkTo(0, 0)\nPrint(r)\n"),
              "00-1");
    EXPECT_EQ(Run(0, kListScript), "3|101 001 211 555 555 ");
    // Printed without separators: 0 for the unlink, -2 for the repeat, then 2 as the new count.
    // Element 2 shows 555 again because two entries remain.
    EXPECT_EQ(Run(0, "r = UnlinkTo(2, 9)\nPrint(r)\nr = UnlinkTo(2, 0)\nPrint(r)\n" + std::string(kListScript)),
              "0-22|101 001 555 555 555 ");
    EXPECT_EQ(Run(0, "r = UnlinkAll()\nPrint(r)\nr = UnlinkTo(1, 0)\nPrint(r)\n"), "0-1");
    EXPECT_TRUE(l_.media.sessions.empty());
}

TEST_F(LinkConfCmdsTest, ConferenceCommands) {
    for (int i : {2, 3, 4, 5}) l_.Answer(i);
    // The string "7" and the integer 7 name two rooms.
    EXPECT_EQ(Run(3, "r = JoinConf(\"7\", 1)\nPrint(r)\n"), "1");
    EXPECT_EQ(Run(5, "r = JoinConf(\"7\", 0)\nPrint(r)\n"), "2");
    EXPECT_EQ(Run(4, "r = JoinConf(7, 0)\nPrint(r)\n"), "1");
    // m[3] is 1 and m[5] is 0, the listen flags the two lines joined with; m[9] keeps its 9
    // because members are added to the map. A 0 in place of the map still gives the count 2, and
    // room "8" gives 0.
    EXPECT_EQ(Run(2, "m[9] = 9\nr = GetConfNum(\"7\", m)\nPrint(r)\nPrint(\"|\")\nPrint(m[3])\nPrint(m[5])\n"
                     "Print(m[9])\nPrint(\"|\")\nr = GetConfNum(\"7\", 0)\nPrint(r)\nr = GetConfNum(\"8\", m)\nPrint(r)\n"),
              "2|109|20");
    const std::string isIn = "n = \"x\"\nf = 9\nr = IsInConf(L, n, f)\nPrint(r)\nPrint(\"|\")\nPrint(n)\nPrint(\"|\")\nPrint(f)\n";
    auto isInConf = [&](int line) {
        std::string s = isIn;
        s.replace(s.find('L'), 1, std::to_string(line));
        return Run(2, s);
    };
    EXPECT_EQ(isInConf(5), "1|\"7\"|0");
    EXPECT_EQ(isInConf(3), "1|\"7\"|1");
    EXPECT_EQ(isInConf(4), "1|7|0");
    // In no room: the command overwrites the x and the 9 with an empty name and 0, whereas
    // FindRoomOfLine leaves its arguments alone.
    EXPECT_EQ(isInConf(2), "0||0");

    EXPECT_EQ(Run(2, "r = RecConfCh(\"7\", 5, \"m\")\nPrint(r)\nr = RecConfCh(\"7\", 2, \"m\")\nPrint(r)\n"
                     "r = RecConfCh(\"7\", 3, \"\")\nPrint(r)\n"),
              "0-10");
    clock_.Advance(2500 * 1000);
    EXPECT_EQ(Run(2, "r = RecConfCh(\"7\", 5, \"m\")\nPrint(r)\n"), "2500");
    EXPECT_EQ(Run(2, "r = RecConf(\"7\", \"room\")\nPrint(r > 0)\nr = RecConf(\"7\", \"room\")\nPrint(r)\n"
                     "r = RecConf(\"x\", \"room\")\nPrint(r)\n"),
              "1-2-1");
    EXPECT_EQ(Run(2, "r = PlayConf(\"7\", \"hello\", 0)\nPrint(r > 0)\nr = PlayConf(\"7\", \"hello\", 0)\nPrint(r)\n"),
              "1-2");
    EXPECT_NE(l_.Sip(2).lastPlayed.find("hello.WAV"), std::string::npos) << l_.Sip(2).lastPlayed;

    EXPECT_EQ(Run(2, "r = ExitConf()\nPrint(r)\n"), "0");
    EXPECT_EQ(Run(3, "r = ExitConf()\nPrint(r != 0)\n"), "1");
    EXPECT_EQ(Run(5, "r = ExitConf()\nPrint(r != 0)\n"), "1");
    EXPECT_EQ(l_.Call(5).confClosed, 1);
    EXPECT_EQ(Run(4, "r = ExitConf()\nPrint(r != 0)\n"), "1");
    EXPECT_EQ(NameConfCtrl().RoomCount(), 0u);
    EXPECT_TRUE(l_.media.recorders.empty());
    EXPECT_TRUE(l_.media.players.empty());
}

TEST_F(LinkConfCmdsTest, FaxCommandsReportNoFaxDevice) {
    l_.Answer(0);
    TagLineCall plain(5, 0, nullptr);
    const std::string script =
        "a = 5\nb = 5\nr = SetFaxLocalId(\"123\")\nPrint(r)\nr = GetFaxResource(a, b)\nPrint(r)\nPrint(a)\nPrint(b)\n"
        "r = SendFax(\"f.tif\")\nPrint(r)\nr = RecvFax(\"g.tif\")\nPrint(r)\n";
    // Reads as 0, 0, 0, 0, -1, -1: GetFaxResource replaces both 5s with 0, and only sending and
    // receiving fail.
    EXPECT_EQ(Run(0, script), "0000-1-1");
    EXPECT_EQ(Run(plain, 5, script), "0000-1-1");
}

}  // namespace
