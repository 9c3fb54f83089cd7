/*
 * Builds line tables from small configuration texts and checks numbering, limits, notices and
 * logs, then reads SIP settings on their own. The fixture writes the configuration into a test
 * directory and hands the table a factory for a SIP card of chosen size. SIP lines take the first
 * numbers and virtual lines follow, which most expected values rest on. The tables are built but
 * never run, so no script file has to exist.
 */
#include "EngineText.h"
#include "LineCall.h"
#include "LinesTestDir.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "SipCard.h"
#include "TelDrive.h"

#include "SysInfoCmds.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A SIP card that makes its lines without starting the libraries.
TagTelDrive::CardFactory SipLines(int n) {
    return [n] { return std::make_unique<TagSipDrive>(n, TagSipCfg{}, false); };
}

// Owns the directory and the settings that the tables point to. Tables are locals of the test
// bodies, so they are gone before these members are destroyed.
class LineManagerTest : public ::testing::Test {
protected:
    // The log level is global, so a level raised by one test would otherwise carry over into the
    // next.
    void TearDown() override { g_logLevel = 0; }
    std::unique_ptr<TagTelDrive> Make(const std::string& cfgText, int sipLines = TagSipDrive::kLines) {
        dir.Write("HbTelRun.cfg", cfgText);
        // Starts from defaults, so settings of an earlier call do not leak in. A table made
        // earlier in the same test was given this same object.
        cfg = TagRunCfg{};
        return std::make_unique<TagTelDrive>("HbTelRun.cfg", &cfg, SipLines(sipLines));
    }
    LinesTestDir dir;
    TagRunCfg cfg;
};

TEST_F(LineManagerTest, LinesListNamesEveryLineAndSummarisesTheGroups) {
    auto d = Make("VIR_LINES_NUM=2\n", 3);
    ASSERT_EQ(d->status, 0);
    const std::string dash(36, '-'), eq(46, '=');
    // The whole file is compared byte for byte, so the Chinese parts are converted to GBK first.
    // Three SIP lines and two virtual ones give 0-2 and 3-4 in the summary.
    std::string expect = "linesCount: 5\n" + GbkText("线路号  类型  名称\n") + dash + "\n" +
                         "     0  SIP   SIP:0\n     1  SIP   SIP:1\n     2  SIP   SIP:2\n" + dash + "\n" +
                         GbkText("     3  VIR   虚拟线路0#\n     4  VIR   虚拟线路1#\n") + eq + "\n" +
                         GbkText("线路统计：\n") + "0-2 = SIP  (3)\n3-4 = VIR  (2)\n" + eq + "\n";
    EXPECT_EQ(dir.Read("LinesList.txt"), expect);
}

TEST_F(LineManagerTest, FullCardNumbersSipLinesFirstAndFindsEveryCall) {
    auto d = Make("LANGUAGE_TYPE=en\n");
    ASSERT_EQ(d->linesCount, 1026);
    std::string list = dir.Read("LinesList.txt");
    EXPECT_NE(list.find("  1023  SIP   SIP:1023\n"), std::string::npos);
    EXPECT_NE(list.find("  1025  VIR   VirtualLine1#\n"), std::string::npos);
    EXPECT_NE(list.find("0-1023 = SIP  (1024)\n1024-1025 = VIR  (2)\n"), std::string::npos);

    struct Case {
        int line;
        int type;
        int callLineType;   // -1: no call object
    } cases[] = {{0, PHY_LINE_TYPE, 6}, {1023, PHY_LINE_TYPE, 6}, {1024, VIR_LINE_TYPE, 0},
                 {1025, VIR_LINE_TYPE, 0}, {1026, 255, -1}, {-1, 255, -1}, {1 << 30, 255, -1}};
    for (const Case& c : cases) {
        // Preset to 0 so that the 255 expected for a number outside the table must have been
        // written by GetCall.
        uint8_t type = 0;
        TagHbCall* call = d->GetCall(c.line, &type);
        EXPECT_EQ(type, c.type) << c.line;
        EXPECT_EQ(call ? call->LineType() : -1, c.callLineType) << c.line;
        if (call) {
            EXPECT_EQ(static_cast<TagLineCall*>(call)->LineNo(), c.line);
        }
    }
    // The table never grows: a line past its end is null, and stays so.
    EXPECT_EQ(d->Line(5000), nullptr);
    EXPECT_EQ(d->Line(1026), nullptr);
}

TEST_F(LineManagerTest, LimitsOfLinesInServiceAndVirtualCount) {
    struct Case {
        const char* cfg;
        int linesCount;
        int vir;
    } cases[] = {
        {"TOTAL_LINES_NUM=0\n", 1026, 2},   {"TOTAL_LINES_NUM=-4\n", 1026, 2},
        {"TOTAL_LINES_NUM=5000\n", 1026, 2}, {"TOTAL_LINES_NUM=3\n", 3, 0},
        {"VIR_LINES_NUM=-1\n", 1025, 1},     {"VIR_LINES_NUM=0\n", 1024, 0},
    };
    // A total of zero, below zero or above the table size leaves all 1026 lines in service. A
    // total of 3 ends within the SIP lines, so no virtual line counts. A virtual count of -1 gives
    // one line, while 0 gives none.
    for (const Case& c : cases) {
        auto d = Make(c.cfg);
        EXPECT_EQ(d->linesCount, c.linesCount) << c.cfg;
        int o, in, vir, ip;
        EXPECT_EQ(d->CountLinesByType(&o, &in, &vir, &ip), c.linesCount) << c.cfg;
        EXPECT_EQ(vir, c.vir) << c.cfg;
        // A line beyond the limit is still found.
        uint8_t type;
        EXPECT_NE(d->GetCall(1023, &type), nullptr) << c.cfg;
    }
}

TEST_F(LineManagerTest, UnreadableOrOverlappingConfigurationFailsWithItsOwnNotice) {
    std::vector<std::string> notices;
    plat::SetNoticeSink([&notices](const std::string& text, const std::string&) { notices.push_back(text); });
    cfg = TagRunCfg{};
    // Both failures give status -100, so only the notice text tells a missing file from
    // overlapping lists.
    TagTelDrive missing("NoSuch.cfg", &cfg, SipLines(2));
    EXPECT_EQ(missing.status, -100);
    auto overlap = Make("5=a\n3-7=b\n");
    // The sink holds a reference to the local vector, so it is removed before that vector goes
    // away.
    plat::SetNoticeSink(nullptr);
    EXPECT_EQ(overlap->status, -100);
    EXPECT_EQ(overlap->Line(0), nullptr);
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "\"NoSuch.cfg\" File Open Error (folder " + std::filesystem::current_path().string() +
                               "): No such file or directory.",
                           "Error : HbTelRun.Cfg : lines overlap: \"3-7=b\" (line 2) lists line(s) 5 already "
                           "listed by \"5=a\" (line 1)"}));
}

// Lines past the last line in service are named, entry by entry; the lines in range still load.
TEST_F(LineManagerTest, LinesBeyondTheLastLineAreReportedPerEntry) {
    std::vector<std::string> notices;
    plat::SetNoticeSink([&notices](const std::string& text, const std::string&) { notices.push_back(text); });
    auto d = Make("VIR_LINES_NUM=1\n0-1=a.hbs\n// more\n2-6,9=b.hbs\n3000=c.hbs\n", 2);
    auto limited = Make("TOTAL_LINES_NUM=2\n0-2=a.hbs\n", 4);
    plat::SetNoticeSink(nullptr);
    EXPECT_EQ(d->status, 0);
    EXPECT_EQ(d->linesCount, 3);
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "HbTelRun.cfg line 4: \"2-6,9=b.hbs\" lists line(s) 3-6, 9 beyond the last line 2; "
                           "they are not loaded.",
                           "HbTelRun.cfg line 5: \"3000=c.hbs\" lists line(s) 3000 beyond the last line 2; they "
                           "are not loaded.",
                           "HbTelRun.cfg line 2: \"0-2=a.hbs\" lists line(s) 2 beyond the last line 1; they are "
                           "not loaded."}));
}

TEST_F(LineManagerTest, RawLogTracesConstructionAndClose) {
    OpenProgramLog("prog.txt", 1 << 20, true, 2);
    auto d = Make("IS_WRITE_LOG=2\nVIR_LINES_NUM=1\n", 1);
    // Destroying the table writes the closing entries, so it has to happen before the raw log is
    // read.
    d.reset();
    CloseProgramLog();
    // The program's log (whatever file it went to) begins with the version text.
    std::string logged;
    for (const auto& e : std::filesystem::recursive_directory_iterator("."))
        if (e.is_regular_file() && e.path().filename().string().rfind("prog", 0) == 0) logged += dir.Read(e.path());
    EXPECT_NE(logged.find(SysVersionText()), std::string::npos) << logged;
    std::string raw = dir.Read("RawLog.txt");
    // Lines are freed in the order physical, SIP, virtual, and the cards are deleted in the
    // reverse order.
    const char* order[] = {"[MakeCardDrive() ...]", "[MakeCardDrive() OK.]", "[Init Lines ...]", "[Driver OK.]",
                           "[Driver Close...]", "[CloseAllTelLine(): 1]", "[CloseAllTelLine(): 4]",
                           "[pPhyCard->FreeLine() OK.]", "[pSipCard->FreeLine() OK.]",
                           "[pVirCard->FreeLine() OK.]", "[delete pVirCard OK.]", "[delete pSipCard OK.]",
                           "[delete pPhyCard OK.]", "[Driver Closed.]"};
    size_t at = 0;
    for (const char* s : order) {
        // Each search starts at the previous match, so the entries must appear in this order,
        // though other text may stand between them.
        size_t p = raw.find(s, at);
        ASSERT_NE(p, std::string::npos) << s << "\n" << raw;
        at = p;
    }
}

TEST(SipCfg, SettingsAndAccountLines) {
    LinesTestDir dir;
    // Covers spaces around names and values, a name in capitals, a trailing comment and a row
    // without an equals sign, which does not make the read fail.
    dir.Write("SipCfg.ini", " sipIpAddr = 127.0.0.1 \nSIPIPPORT=5070 // port\nrtpBasePort=20000\n"
                            "msrpLocalPath=/tmp/a//b\nreg1=alice,secret\nregAuthPassword=x\nnoEquals\n");
    TagSipCfg c;
    ASSERT_EQ(ReadSipCfg("SipCfg.ini", c), 0);
    EXPECT_EQ(c.sipIpAddr, "127.0.0.1");
    EXPECT_EQ(c.sipIpPort, 5070);
    EXPECT_EQ(c.rtpBasePort, 20000);
    EXPECT_EQ(c.msrpLocalPath, "/tmp/a//b");   // the first '/' is not followed by '/'
    // Not set in the file, so the default stays.
    EXPECT_EQ(c.sipTcpPort, 5060);
    // regAuthPassword also begins with reg, yet the two rows count as one account line.
    EXPECT_EQ(c.accountLines, 1);
    TagSipCfg d;
    EXPECT_EQ(ReadSipCfg("Missing.ini", d), -1);
}

// A port beyond 16 bits would wrap onto another port in the libraries: such a value is refused
// and the setting keeps its value; 0 and 65535 are taken.
TEST(SipCfg, PortsOutsideSixteenBitsAreRefused) {
    LinesTestDir dir;
    // Cut to 16 bits, 70000 would become 4464, -1 would become 65535 and 65536 would become 0.
    dir.Write("SipCfg.ini", "sipIpPort=70000\nsipTcpPort=-1\nrtpBasePort=65536\noutProxyPort=65535\n"
                            "msrpPort=0\nmsrpPort=99999999999\n");
    TagSipCfg c;
    c.msrpPort = 7;
    ASSERT_EQ(ReadSipCfg("SipCfg.ini", c), 0);
    EXPECT_EQ(c.sipIpPort, 5060);
    EXPECT_EQ(c.sipTcpPort, 5060);
    EXPECT_EQ(c.rtpBasePort, 10500);
    EXPECT_EQ(c.outProxyPort, 65535);
    // The first msrpPort row replaces the 7 with 0; the second is out of range and leaves that 0
    // in place.
    EXPECT_EQ(c.msrpPort, 0);
}

}  // namespace
