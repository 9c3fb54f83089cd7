/*
 * Drives the program, raw, SIP and media logs through their global functions and reads the written
 * files back. The logs and their switches are process-wide, so the fixture closes and resets them
 * after each test. The relative file names land in a temporary folder because InDir changes the
 * current folder first. A test asks an open log for its file name, closes the log, and then reads
 * the file.
 */
#include "LogTestUtil.h"
#include "MediaLog.h"
#include "ProgramLog.h"
#include "SipLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LogFrontTest : public ::testing::Test {
protected:
    // Runs also after a failed ASSERT, so a log left open or a changed level can't leak into the
    // next test.
    void TearDown() override {
        CloseProgramLog();
        CloseSipLog();
        CloseMediaLog();
        g_logLevel = 0;
        g_sipLogSwitch = 1;
    }
    TempDir dir_;
};

TEST_F(LogFrontTest, LevelDecidesLinesNamingAndRawLog) {
    // debugLines covers m1 to m4, while a1 and a2 are expected at every level. rawCopies means
    // that the messages land in the raw log too. Level -1 joins the fixed name of level 0 with the
    // debug lines of level 1.
    struct Case {
        int level;
        bool debugLines, fixedName, raw, rawCopies;
    } cases[] = {
        {0, false, true, false, false}, {1, true, false, false, false},
        {2, true, false, true, false},  {3, true, false, true, true},
        {-1, true, true, false, false},
    };
    for (const auto& c : cases) {
        // A new folder per case keeps the RawLog.txt of one level from being found by the next. It
        // is declared before InDir, so the old folder is current again when this one is removed.
        TempDir d;
        InDir in(d.path());
        g_logLevel = c.level;
        OpenProgramLog("msg_log.txt", 2097152, true, c.level);
        const std::string name = _logFp->CurrentFileName();
        LogMsg("m1");
        LogMsg2("m2");
        LogCallMsg("m3");
        LogMsgF("m%d", 4);
        LogMsgAlways("a1");
        LogMsgAlwaysF("a%d", 2);
        RawLog("r1");
        CloseProgramLog();

        SCOPED_TRACE(c.level);
        EXPECT_EQ(name == "msg_log.txt", c.fixedName) << name;
        const std::string log = ReadAll(name);
        for (const char* m : {"[m1]", "[m2]", "[m3]", "[m4]"}) EXPECT_EQ(Has(log, m), c.debugLines) << m;
        EXPECT_TRUE(Has(log, "[a1]") && Has(log, "[a2]"));
        EXPECT_EQ(fs::exists("RawLog.txt"), c.raw);
        // ReadAll gives an empty string for a file that does not exist, so the checks below also
        // hold at the levels without a raw log.
        const std::string raw = ReadAll("RawLog.txt");
        EXPECT_EQ(Has(raw, "[r1]\n"), c.raw);
        EXPECT_EQ(Has(raw, "[m1]") && Has(raw, "[a1]") && Has(raw, "[a2]"), c.rawCopies);
    }
}

TEST_F(LogFrontTest, RawLogLineFormatAndLongFormattedText) {
    InDir in(dir_.path());
    g_logLevel = 3;
    OpenProgramLog("msg_log.txt", 2097152, true, 3);
    const std::string longText(600, 'q');
    LogMsgAlwaysF("%s-%d", longText.c_str(), 7);
    const std::string name = _logFp->CurrentFileName();
    CloseProgramLog();
    const std::string raw = ReadAll("RawLog.txt");
    unsigned y, mo, d, h, mi, s, ms, tid;
    char rest[8];
    // Nine conversions must match: seven date and time fields, the hex number and, through %1[[],
    // the bracket that opens the text.
    ASSERT_EQ(sscanf(raw.c_str(), "%4u-%2u-%2u %2u:%2u:%2u.%3u 0x%x %1[[]", &y, &mo, &d, &h, &mi, &s, &ms,
                     &tid, rest), 9)
        << raw;
    EXPECT_TRUE(Has(raw, "[" + longText + "-7]\n"));                 // the raw log keeps it whole
    EXPECT_TRUE(Has(ReadAll(name), "[" + longText.substr(0, 127) + "]\n"));  // the log cuts it
}

TEST_F(LogFrontTest, RawLogRotatesAtTheCapAndKeepsTheNewestFiles) {
    InDir in(dir_.path());
    g_logLevel = 2;
    SetLogKeepFiles(2);
    // The 1000 is the cap that the raw files are measured against below.
    OpenProgramLog("msg_log.txt", 1000, true, 2);
    const std::string filler(60, 'r');
    // Each line starts with its number, so the order can be checked later. A hundred lines of more
    // than 60 characters exceed 6000 bytes, twice what three files of 1000 can hold, so old files
    // must be dropped.
    for (int i = 0; i < 100; ++i) RawLog((std::to_string(i) + filler).c_str());
    CloseProgramLog();

    // Files() must list the rotated files oldest first and without the current one, which is added
    // last: the loop carries the expected number from file to file.
    std::vector<std::string> files = LogFamily("RawLog", ".txt").Files();
    ASSERT_EQ(files.size(), 2u);
    files.push_back("RawLog.txt");
    // Every kept file is within the cap, holds whole lines only, and together they hold the
    // newest lines without a gap up to the last one.
    int next = -1;
    for (const auto& f : files) {
        const std::string text = ReadAll(f);
        EXPECT_LE(text.size(), 1000u) << f;
        std::istringstream lines(text);
        for (std::string l; std::getline(lines, l);) {
            const size_t open = l.find(" [");
            ASSERT_NE(open, std::string::npos) << l;
            ASSERT_EQ(l.substr(l.size() - filler.size() - 1), filler + "]") << l;
            // stoi stops at the first letter, so "97rrr" gives 97.
            const int n = std::stoi(l.substr(open + 2));
            // The first kept line may have any number, since the earlier ones went with the
            // dropped files.
            if (next >= 0) {
                EXPECT_EQ(n, next) << f;
            }
            next = n + 1;
        }
    }
    // The last line written has number 99.
    EXPECT_EQ(next, 100);
    SetLogKeepFiles(kDefaultLogKeepFiles);
    OpenProgramLog("", 0, true, 0);  // the raw log's default cap again
}

TEST_F(LogFrontTest, SipLogLeavesOutKeepAliveOptions) {
    const std::string f = dir_ / "sip.txt";
    g_sipLog = new TagWriteLog(LogVariant::Sip, f, 0, true, true);
    // The last OPTIONS answer is kept although its CSeq names OPTIONS like the one before it; what
    // differs is the Allow header.
    struct Case {
        const char* text;
        bool kept;
    } cases[] = {
        {"OPTIONS sip:1.2.3.4 SIP/2.0\r\nCSeq: 7 OPTIONS\r\n", false},
        {"SIP/2.0 200 OK\r\nCSeq: 1 OPTIONS\r\n", false},
        {"SIP/2.0 200 OK\r\nCSeq: 2 OPTIONS\r\nAllow: INVITE, OPTIONS, BYE\r\n", true},
        {"INVITE sip:100@1.2.3.4 SIP/2.0\r\nCSeq: 1 INVITE\r\n", true},
    };
    for (const auto& c : cases) WriteSipLog("<1.2.3.4:5060", c.text);
    // The log is still open here, so it is the write itself that must obey the switch.
    g_sipLogSwitch = 0;
    WriteSipLog("tag", "switched off");
    CloseSipLog();
    const std::string log = ReadAll(f);
    for (const auto& c : cases) EXPECT_EQ(Has(log, c.text), c.kept) << c.text;
    EXPECT_FALSE(Has(log, "switched off"));
}

TEST_F(LogFrontTest, LibraryLogsLiveInTheLogFolderOnly) {
    InDir in(dir_.path());
    // Without the folder the logs exist but write nothing.
    OpenSipLog();
    ASSERT_NE(g_sipLog.load(), nullptr);
    // The log object exists, but the missing folder left it without a file to flush.
    EXPECT_EQ(g_sipLog.load()->Flush(), -1);
    CloseSipLog();
    WriteMediaLog("no log", "x");  // no log: nothing happens

    fs::create_directory("log");
    g_sipLogSwitch = 0;
    OpenSipLog();
    EXPECT_EQ(g_sipLog.load(), nullptr);  // switch off: no log at all
    g_sipLogSwitch = 1;
    OpenSipLog();
    WriteSipLog("HbrSipApi Start", "hBrookSip1.4o");
    const std::string sipName = g_sipLog.load()->CurrentFileName();
    CloseSipLog();
    OpenMediaLog();
    WriteMediaLog("HbrMediaApi Ver1.06p", "TagMedialDriver Start");
    const std::string mediaName = g_mediaLog.load()->CurrentFileName();
    CloseMediaLog();

    // rfind with position 0 matches at the start only, so this tests the beginning of the name.
    EXPECT_EQ(sipName.rfind("log/HbrSipLog", 0), 0u);
    EXPECT_EQ(mediaName.rfind("log/HbrMediaLog", 0), 0u);
    // The two logs order their arguments differently: the SIP log writes the first one first and
    // ends with CR LF, the media log writes the first one last and ends with LF.
    EXPECT_TRUE(Has(ReadAll(sipName), " : HbrSipApi Start:hBrookSip1.4o\r\n"));
    EXPECT_TRUE(Has(ReadAll(mediaName), " [TagMedialDriver Start:HbrMediaApi Ver1.06p]\n"));
}

}  // namespace
