/*
 * Checks what the line monitor's grid and the shell's status texts show, in Chinese and in
 * English, and how window positions are stored. Tests install a local TagMonitor as the current
 * one, write to it through free functions such as SetLineStatus and GiveMonitorKeys, then read
 * back its cells, states and colours. Timer passes run against a fake source of blocks and talk
 * times. The installed monitor, g_runCfg and the table that holds keys while no monitor is
 * installed are shared by the whole process, so each test has to put back what it changes.
 */
#include "DisplayTick.h"
#include "EngineText.h"
#include "FormPos.h"
#include "LineMonitor.h"
#include "RunCfg.h"
#include "ShellTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <unistd.h>

using namespace shelltext;

namespace {

// Literals here are UTF-8 while the texts under test are GBK, so a Chinese expectation or input
// goes through this first. The English ones are plain ASCII and need no conversion.
std::string G(const char* utf8) { return GbkText(utf8); }

// Restores the interface settings a test changes.
class ShellSettings : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_runCfg; }
    void TearDown() override {
        // The test body has ended by now and its local TagMonitor is gone, so the installed
        // pointer must be dropped before anything else uses it.
        InstallMonitor(nullptr);
        g_runCfg = saved_;
    }
    TagRunCfg saved_;
};

struct Mark {
    int line, cell, fg, bg;
};
// Keeps the marks in the order they were sent. Emptying got partway through a test lets it check
// that later calls send nothing.
class Marks : public CellListener {
public:
    void MarkCell(int line, int cell, int fg, int bg) override { got.push_back({line, cell, fg, bg}); }
    std::vector<Mark> got;
};

}  // namespace

TEST(ShellTexts, CountsAndLinesLinesInBothLanguages) {
    struct Row {
        // The ninth value is the waiting reload count, and its text appears only when it is not
        // zero: the last row's 3 adds "Waiting Reload Num:3", the zeros above add nothing.
        Counts c;
        const char* en;
        const char* zh;
    } rows[] = {
        {{}, "Connected:0.0: Ex:0.0, In:0, Vir:0, Ip:0.0", "连通数:0.0: 外:0.0, 内:0, 虚:0, Ip:0.0"},
        {{64, 0, 0, 0, 0, 0, 64, 0, 0}, "Connected:64.0: Ex:0.0, In:0, Vir:0, Ip:64.0",
         "连通数:64.0: 外:0.0, 内:0, 虚:0, Ip:64.0"},
        {{5, 1020, 1, 2, 1, 2, 1, 1018, 3}, "Connected:5.1020: Ex:1.2, In:1, Vir:2, Ip:1.1018 Waiting Reload Num:3",
         "连通数:5.1020: 外:1.2, 内:1, 虚:2, Ip:1.1018 Waiting Reload Num:3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CountsText(r.c, true), r.en);
        EXPECT_EQ(CountsText(r.c, false), G(r.zh));
    }
    // The total comes first, then its four parts: 0 + 0 + 2 + 1024 = 1026.
    EXPECT_EQ(LinesText(1026, 0, 0, 2, 1024, true), "Lines:1026: Ex:0, In:0, Vir:2, Ip:1024");
    EXPECT_EQ(LinesText(66, 0, 0, 2, 64, false), G("总线数:66: 外:0, 内:0, 虚:2, Ip:64"));
    EXPECT_EQ(MonitorConnText(3, true), "MonitorServer Running, Conn Num: 3");
    EXPECT_EQ(MonitorConnText(0, false), G("远程监控服务已经启动, 当前连接数: 0"));
    EXPECT_EQ(InitFailedText(-100, true), "Initialize failed. return : -100");
    EXPECT_EQ(InitFailedText(-100, false), G("初始化系统失败: 返回值=-100"));
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026. Month and day
    // are shown unpadded, the time with two digits each.
    t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 3, t.tm_sec = 9;
    EXPECT_EQ(StartTimeText(t), "2026-1-5 07:03:09");
    EXPECT_EQ(ClockText(t), "07:03:09");
}

// What a line's row shows for each status a flow or the timer writes: its state, its colours
// and the status cell in either language (talk time on).
TEST_F(ShellSettings, LineRowShowsStateColoursAndTextForEachStatus) {
    struct Row {
        const char* text;
        // False for a text that names no state, such as a talk time or free text: it is shown, but
        // the line keeps the state it had.
        bool known;
        int state, fg, bg;
        const char* en;
    } rows[] = {
        {"已停止", true, kEnded, 0, 13, "End"},
        {"加载...", true, kLoading, 0, 10, "Loading..."},
        {"初始化失败", true, kLoadFailed, 14, 4, "InitErr"},
        {"未配置", true, kUnset, 0, 11, "未配置"},
        {"运行", true, kRunning, 0, 15, "Running"},
        {"堵塞", true, kRunning, 14, 4, "Blocked"},
        {"Blocked", true, kRunning, 14, 4, "Blocked"},
        {"加载不成功", false, 0, 0, 15, "加载不成功"},
        {"连通 2:05", false, 0, 0, 15, "Conn 2:05"},
    };
    g_runCfg.isDispTalkTime = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        for (int english : {0, 1}) {
            // A new monitor for each language, so that state and colours left by the pass before
            // cannot make this one succeed.
            TagMonitor m(4);
            InstallMonitor(&m);
            g_runCfg.languageType = english;
            const int stateBefore = m.State(1);
            SetLineStatus(1, G(r.text));
            EXPECT_EQ(m.State(1), r.known ? r.state : stateBefore);
            int fg, bg;
            m.GetStatusColors(1, fg, bg);
            EXPECT_EQ(std::tie(fg, bg), std::tie(r.fg, r.bg));
            EXPECT_EQ(m.Text(1, 2), english ? G(r.en) : G(r.text));
            InstallMonitor(nullptr);
        }
    }
    // With talk time off the time is cut away, and both forms give the same "Conn".
    EXPECT_EQ(ShownStatus(G("连通 2:05"), true, false), "Conn");
    EXPECT_EQ(ShownStatus(G("连通"), true, false), "Conn");
    EXPECT_EQ(TalkText(true, 65), G("连通 1:05"));
    // Minutes run on past an hour: 3600 seconds are 60:00, not 1:00:00.
    EXPECT_EQ(TalkText(true, 3600), G("连通 60:00"));
    EXPECT_EQ(TalkText(false, 65), G("连通"));
}

TEST(ShellTexts, CellTextsByModeAndDefaultWidths) {
    std::string out = "old";
    // Mode 0 means no change: the result is false and the caller's text stays as it was.
    EXPECT_FALSE(KeysText("123", 0, out));
    EXPECT_EQ(out, "old");
    // 24 keys give 20 stars, so the masked text is cut to 20 characters.
    ASSERT_TRUE(KeysText("123456789012345678901234", 2, out));
    EXPECT_EQ(out, std::string(20, '*'));
    ASSERT_TRUE(KeysText("12#", 1, out));
    EXPECT_EQ(out, "12#");
    // Mode 2 shows what follows the "//", its leading space included. A line without a comment
    // still returns true, with an empty text that clears the cell.
    ASSERT_TRUE(RunInfoText("Play(\"a.wav\"); // greet", 2, out));
    EXPECT_EQ(out, " greet");
    ASSERT_TRUE(RunInfoText("Play(\"a.wav\");", 2, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(RunInfoText("x", 0, out));
    EXPECT_EQ(LineCellText(7, "SIP 7"), "7 : SIP 7");
    EXPECT_TRUE(DefaultColumnWidths(1200, 1, 1).empty());
    // Narrowing the fifth column from 20 to 1 gives each of the last three 7 more, 182 instead of
    // 175.
    EXPECT_EQ(DefaultColumnWidths(1200, 2, 1), (std::vector<int>{16, 10, 10, 10, 20, 175, 175, 175}));
    EXPECT_EQ(DefaultColumnWidths(1200, 2, 0), (std::vector<int>{16, 10, 10, 10, 1, 182, 182, 182}));
    // So small a width leaves nothing to share out, and the column stops at 10.
    EXPECT_EQ(DefaultColumnWidths(100, 4, 1)[5], 10);
    EXPECT_EQ(ColorRgb(14), 0xFFFF00u);
    EXPECT_EQ(ColorRgb(16), 0u);
}

TEST_F(ShellSettings, StatusCellsTakeStateAndColours) {
    TagMonitor m(40);
    InstallMonitor(&m);
    Marks marks;
    m.SetListener(&marks);
    g_runCfg.languageType = 0;
    int fg, bg;
    SetLineStatus(30, G("运行"));
    SetLineStatus(30, G("堵塞"));
    // A block changes the text and colours only; the line still counts as running.
    EXPECT_EQ(m.State(30), kRunning);
    m.GetStatusColors(30, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(14, 4));
    EXPECT_EQ(m.Text(30, 2), G("堵塞"));
    // Every cell 0..4 was sent with the new colours.
    int sent = 0;
    // The marks of the first status do not match, being 0 on 15, so only those of the block are
    // counted.
    for (const Mark& k : marks.got) sent += k.line == 30 && k.cell < 5 && k.fg == 14 && k.bg == 4;
    EXPECT_EQ(sent, 5);

    SetLineStatus(31, G("已停止"));
    EXPECT_EQ(m.State(31), kEnded);
    m.GetStatusColors(31, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(0, 13));

    // A talking running line: the talk text keeps state 3 and its cells turn blue on yellow.
    SetLineStatus(2, G("运行"));
    // The talk colours depend on this mark, not on the text alone: in the status table above, a
    // talk text on an unconnected line stays 0 on 15.
    m.SetConnected(2, true);
    SetLineStatus(2, G("连通 0:05"));
    EXPECT_EQ(m.State(2), kRunning);
    m.GetStatusColors(2, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(1, 14));

    g_runCfg.languageType = 1;
    g_runCfg.isDispTalkTime = 1;
    SetLineStatus(2, G("连通 2:05"));
    EXPECT_EQ(m.Text(2, 2), "Conn 2:05");

    // Out of range and bad indexes change nothing.
    EXPECT_EQ(SetLineStatus(-1, G("运行")), -1);
    EXPECT_EQ(SetLineDispInfo(-1, 0, "x"), -1);
    marks.got.clear();
    // The index counts from cell 5, so 2 is cell 7, the last one, and 3 would fall outside the
    // row. A bad index still returns 0; only the bad line above gives -1.
    EXPECT_EQ(SetLineDispInfo(3, 3, "x"), 0);
    EXPECT_EQ(SetLineDispInfo(3, -1, "x"), 0);
    // One past the end: 40 lines are numbered 0 to 39.
    SetLineStatus(40, G("运行"));
    EXPECT_TRUE(marks.got.empty());
    EXPECT_EQ(SetLineDispInfo(3, 2, "user"), 0);
    EXPECT_EQ(m.Text(3, 7), "user");
    SetLineDispColor(3, 4, 99);  // background out of range: kept
    m.GetUserColors(3, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(4, 15));
    // For a line that does not exist the colours are set to the default 0 on 15, not left at the 4
    // and 15 read just before.
    m.GetStatusColors(99, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(0, 15));
    // marks is destroyed before m, so m must let go of it first.
    m.SetListener(nullptr);
}

TEST_F(ShellSettings, DirtyCellsAreTakenOnceAndOnlyWhereAsked) {
    TagMonitor m(8);
    m.SetCell("a", 1, 1);
    m.SetCell("b", 1, 6);
    m.SetCell("c", 5, 2);
    std::vector<TagMonitor::Changed> got;
    m.TakeDirty(0, 3, 0x0F, got);  // lines 0..3, cells 0..3
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "a");
    got.clear();
    m.TakeDirty(0, 7, 0xFF, got);  // the cells left out before are still dirty
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cell, 6);
    EXPECT_EQ(got[1].line, 5);
    got.clear();
    m.TakeDirty(0, 7, 0xFF, got);
    EXPECT_TRUE(got.empty());
}

TEST_F(ShellSettings, KeysCellIsTheMonitorsOnceItExists) {
    // No monitor is installed yet, so these keys go to the separate table, and the monitor
    // installed next does not take them over.
    SetMonitorKeys(4, "12");
    EXPECT_EQ(GetMonitorKeys(4), "12");
    TagMonitor m(8);
    InstallMonitor(&m);
    EXPECT_EQ(GetMonitorKeys(4), "");
    SetMonitorKeys(4, "789#");
    EXPECT_EQ(m.Text(4, 3), "789#");
    EXPECT_EQ(GetMonitorKeysLen(4), 4);
    ShowLineKeys(4, "123456789012345678901234", 2);
    EXPECT_EQ(GetMonitorKeys(4), std::string(20, '*'));
    ShowLineKeys(4, "55", 0);
    EXPECT_EQ(GetMonitorKeys(4), std::string(20, '*'));
    ClearMonitorKeys(4);
    EXPECT_EQ(GetMonitorKeysLen(4), 0);
    InstallMonitor(nullptr);
    // The table's keys come back untouched: the writes and the clear above reached only the
    // monitor's cell.
    EXPECT_EQ(GetMonitorKeys(4), "12");
    // The table outlives the test and TearDown does not empty it.
    ClearMonitorKeys(4);
}

// Keys given to a line show in its cell by the display mode, while the line reads the keys
// themselves until someone types into the cell.
TEST_F(ShellSettings, GivenKeysShowByTheDisplayModeAndReadAsGiven) {
    TagMonitor m(8);
    InstallMonitor(&m);
    struct Case {
        int mode;
        const char* cellBefore;
        const char* shown;
    } cases[] = {{1, "", "1234"}, {2, "", "****"}, {0, "9", "9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Writing the cell also drops the keys given in the case before, so each case starts
        // clean.
        SetMonitorKeys(5, c.cellBefore);
        // In mode 0 the cell keeps its "9" while the line still reads "1234".
        GiveMonitorKeys(5, "1234", c.mode);
        EXPECT_EQ(m.Text(5, 3), c.shown);
        EXPECT_EQ(GetMonitorKeys(5), "1234");
    }
    m.SetCell("7", 5, 3);   // typed at the PC
    EXPECT_EQ(GetMonitorKeys(5), "7");
    GiveMonitorKeys(5, "55", 2);
    SetMonitorKeys(5, "");   // the line took its keys
    EXPECT_EQ(GetMonitorKeys(5), "");
    InstallMonitor(nullptr);
    GiveMonitorKeys(5, "66", 2);   // no monitor: the keys' own table
    EXPECT_EQ(GetMonitorKeys(5), "66");
    ClearMonitorKeys(5);
}

namespace {
class FakeLines : public LineStatusSource {
public:
    std::map<int, int> blocked, talk;  // line → blocked flag / talk seconds
    // Looked up with count first, because operator[] would add an entry for every line asked
    // about.
    int BlockState(int line) override { return blocked.count(line) ? blocked[line] : 0; }
    bool TalkTime(int line, int& s) override {
        if (!talk.count(line)) return false;
        s = talk[line];
        return true;
    }
    // The method hides the type of the same name inside the class, hence the qualified return
    // type.
    shelltext::Counts Counts() override { return {}; }
};
}  // namespace

TEST_F(ShellSettings, TimerPassChecksEveryLineForBlocksAndTalkTime) {
    g_runCfg.languageType = 0;
    TagMonitor m(64);
    InstallMonitor(&m);
    for (int i = 0; i < 64; ++i) SetLineStatus(i, G("运行"));
    SetLineStatus(63, G("已停止"));
    FakeLines src;
    src.blocked[31] = 1;  // not a multiple of 30: still found
    src.talk[5] = 65;
    const bool stop = false;
    EXPECT_EQ(CheckLines(m, src, true, stop), 2);  // the new block and the ended line
    EXPECT_EQ(m.Text(31, 2), G("堵塞"));
    int fg, bg;
    m.GetStatusColors(31, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(14, 4));
    EXPECT_EQ(m.Text(5, 2), G("连通 1:05"));
    // Nothing here calls SetConnected: the pass itself marks the line as talking and gives it the
    // talk colours.
    m.GetStatusColors(5, fg, bg);
    EXPECT_EQ(std::tie(fg, bg), std::make_tuple(1, 14));
    // Next tick: the block is counted only when it starts; the talk time runs on.
    src.talk[5] = 66;
    EXPECT_EQ(CheckLines(m, src, true, stop), 1);
    EXPECT_EQ(m.Text(5, 2), G("连通 1:06"));
    // The block and the call end: back to running, black on white.
    src.blocked.erase(31);
    src.talk.erase(5);
    CheckLines(m, src, true, stop);
    for (int line : {5, 31}) {
        EXPECT_EQ(m.Text(line, 2), G("运行"));
        m.GetStatusColors(line, fg, bg);
        EXPECT_EQ(std::tie(fg, bg), std::make_tuple(0, 15));
    }
}

// A line whose flow ended during or after its call shows the talk while it lasts and then its
// end again ("End" in English), not the running status; a running line goes back to running.
TEST_F(ShellSettings, TimerPassShowsAnEndedLineEndedAfterItsCall) {
    for (const int lang : {0, 1}) {
        SCOPED_TRACE(lang);
        g_runCfg.languageType = lang;
        TagMonitor m(4);
        InstallMonitor(&m);
        SetLineStatus(0, G("运行"));
        SetLineStatus(1, G("运行"));
        FakeLines src;
        src.talk[0] = src.talk[1] = 3;
        const bool stop = false;
        // Puts the talk text over both lines, so the next pass has something to take back.
        CheckLines(m, src, false, stop);
        SetLineStatus(1, G("已停止"));   // its flow returned after hanging up
        src.talk.clear();
        CheckLines(m, src, false, stop);
        EXPECT_EQ(m.Text(0, 2), lang ? "Running" : G("运行"));
        EXPECT_EQ(m.Text(1, 2), lang ? "End" : G("已停止"));
        int fg, bg;
        m.GetStatusColors(1, fg, bg);
        EXPECT_EQ(std::tie(fg, bg), std::make_tuple(0, 13));
        EXPECT_EQ(CheckLines(m, src, false, stop), 1);   // the ended line still counts for the tray
        EXPECT_EQ(m.Text(1, 2), lang ? "End" : G("已停止"));
        InstallMonitor(nullptr);
    }
}

TEST(FormPosStore, ReadsCleanedLinesAndWritesKeysInOrder) {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/hbformpos_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string file = dir + "/FormPos.dat";
    {
        // The inner block closes the file, so its text is written out before Load reads it.
        std::ofstream f(file);
        f << "WinX = 10\n// comment\nWinY=20 // note\nwinx = 99\nWinX = 11\nGridWid3\t=\t70\n";
    }
    TagMapCfg pos(file);
    pos.Load();
    // The later of two equal keys wins, 11 over 10. Keys are case-sensitive, so winx keeps its own
    // value, and a missing key reads as -1.
    EXPECT_EQ(pos.GetInt("WinX"), 11);
    EXPECT_EQ(pos.GetInt("WinY"), 20);
    EXPECT_EQ(pos.GetInt("winx"), 99);
    EXPECT_EQ(pos.GetInt("GridWid3"), 70);
    EXPECT_EQ(pos.GetInt("WinWidth"), -1);

    // This one is never loaded, so saving replaces the file and the old winx line disappears.
    TagMapCfg out(file);
    for (int c = 0; c < 8; ++c) out.SetInt("GridWid" + std::to_string(c), 60 + c);
    out.SetInt("WinX", 1), out.SetInt("WinY", 2), out.SetInt("WinWidth", 1031), out.SetInt("WinHeight", 573);
    // Returns the number of keys written, 8 + 4. They come out sorted by name, not in the order
    // they were set, so WinHeight precedes WinX.
    EXPECT_EQ(out.Save(), 12);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(),
              "GridWid0 = 60\nGridWid1 = 61\nGridWid2 = 62\nGridWid3 = 63\nGridWid4 = 64\nGridWid5 = 65\n"
              "GridWid6 = 66\nGridWid7 = 67\nWinHeight = 573\nWinWidth = 1031\nWinX = 1\nWinY = 2\n");
    // Save does not create missing directories; it reports the failure as -1.
    EXPECT_EQ(TagMapCfg(dir + "/no/such/dir/FormPos.dat").Save(), -1);
    std::filesystem::remove_all(dir);
}
