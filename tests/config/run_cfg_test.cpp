/*
 * Writes small configuration files into a temporary folder, reads them with the configuration
 * reader and compares the record, the process-wide settings and the messages with expected values.
 * Most tests walk through a table of cases, each with the file's text and the result it must give.
 * The reader also changes settings outside the record, such as the log level and the message
 * limit, so these are put back before each test and before each row of the large table. Further
 * tests cover the line lists that assign scripts to lines, from parsing and overlap checks to the
 * wording of messages.
 */
#include "CfgKeys.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "RunCfg.h"
#include "TextConv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class RunCfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this text, so it has to be an array of its own and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/hbcfgtest_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // ReadCfgFile changes these settings as well as the record, so a value left by an earlier
        // test could pass for a default.
        g_dbCfg = TagDbCfg{};
        g_logLevel = 0;
        g_maxMsgListNum = 2048;
    }
    void TearDown() override {
        // A test's sink may refer to that test's local variables, which are gone by now, so it
        // must not stay in place.
        plat::SetNoticeSink(nullptr);
        g_logLevel = 0;
        SetLogKeepFiles(kDefaultLogKeepFiles);
        // With an error code remove_all reports a failure instead of throwing, so cleaning up
        // cannot fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes text as the configuration file and reads it into cfg.
    int Read(const std::string& text, TagRunCfg& cfg, const std::string& name = "HbTelRun.cfg") {
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the reading starts. Binary mode keeps CR LF and GBK bytes as given.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
        // The name read is fixed, while the name written can be chosen, which lets a test store
        // the file under another spelling.
        return ReadCfgFile((dir_ + "/HbTelRun.cfg").c_str(), &cfg);
    }
    std::string dir_;
};

// One field of the record (or of the database settings) as text.
std::string Field(const TagRunCfg& c, const std::string& f) {
    // Takes long long so that fields of different integer types turn into text the same way.
    auto n = [](long long v) { return std::to_string(v); };
    if (f == "isDispSente") return n(c.isDispSente);
    if (f == "virLinesNum") return n(c.virLinesNum);
    if (f == "totalLinesNum") return n(c.totalLinesNum);
    if (f == "title1") return c.title1;
    if (f == "title2") return c.title2;
    if (f == "title3") return c.title3;
    if (f == "formTitle") return c.formTitle + "|" + c.showEventName + "|" + c.quitEventName;
    if (f == "languageType") return n(c.languageType);
    if (f == "isShowForm") return n(c.isShowForm);
    if (f == "colGroupNum") return n(c.colGroupNum);
    if (f == "monitorPort") return n(c.monitorPort);
    if (f == "monitorMaxConn") return n(c.monitorMaxConn);
    if (f == "monitorIp") return c.monitorIp;
    if (f == "monitorAllow") return c.monitorAllow;
    if (f == "httpPendingBodyMb") return n(c.httpPendingBodyMb);
    // Here and for the kept files and the message limit, the text joins the record's field with
    // the process-wide setting. A reader that filled in only one of the two would fail the
    // comparison.
    if (f == "isWriteLog") return n(c.isWriteLog) + "|level " + n(g_logLevel.load());
    if (f == "isImmediateLog") return n(c.isImmediateLog);
    if (f == "isDispTalkTime") return n(c.isDispTalkTime);
    if (f == "loadDelay") return n(c.loadDelay);
    if (f == "dispDelay") return n(c.dispDelay);
    if (f == "logFile") return c.logFile;
    if (f == "logSize") return n(c.logSize);
    if (f == "logKeepFiles") return n(c.logKeepFiles) + "|keep " + n(LogKeepFiles());
    if (f == "maxMsgNum") return n(c.maxMsgNum) + "|limit " + n(g_maxMsgListNum.load());
    if (f == "dbMaxConn") return n(g_dbCfg.dbMaxConn);
    if (f == "dbBitfieldIsDigit") return n(g_dbCfg.dbBitfieldIsDigit);
    // A misspelt field name in a table fails the test instead of comparing an empty text.
    ADD_FAILURE() << "no field " << f;
    return {};
}

TEST_F(RunCfgTest, KeysDefaultsRangesAndLineSyntax) {
    // Values out of range are treated in two ways. Some are held at a limit: LOG_SIZE counts in
    // units of 1,048,576 bytes and stays within 2 to 80, so 500 gives 83886080, and DISP_DELAY
    // stays within 100 to 15000. Others fall back to the default: COL_GROUP_NUM=11 gives 1 and
    // HTTP_PENDING_BODY_MB=2000 gives 16. LOG_KEEP_FILES does both, with 1000 for a number too
    // large and 5 for one that is negative or malformed.
    struct Case {
        // The whole content of the file. Blanks inside a value are dropped, so "Hello World" reads
        // as "HelloWorld". A double slash starts a comment in "ab//c", but not in "a/b//c", where
        // a single slash came before it. A line is read in pieces of 511 characters: after the 7
        // of "TITLE1=" 504 remain for the value, and "X=" with 509 letters fills a piece exactly,
        // so the key behind it is read as a new line.
        std::string text;
        const char* field;
        std::string expected;
    } cases[] = {
        // defaults when the file does not name the key
        {"", "isDispSente", "1"},
        {"", "virLinesNum", "2"},
        {"", "totalLinesNum", "0"},
        {"", "title1", plat::Utf8ToGbk("用户消息1")},
        {"", "title2", plat::Utf8ToGbk("用户消息2")},
        {"", "title3", plat::Utf8ToGbk("用户消息3")},
        {"", "formTitle", "||"},
        {"", "languageType", "0"},
        {"", "isShowForm", "1"},
        {"", "colGroupNum", "1"},
        {"", "monitorPort", "2004"},
        {"", "monitorMaxConn", "0"},
        {"", "isWriteLog", "0|level 0"},
        {"", "isImmediateLog", "1"},
        {"", "isDispTalkTime", "0"},
        {"", "loadDelay", "125"},
        {"", "dispDelay", "500"},
        {"", "logFile", "msg_log.txt"},
        {"", "logSize", "2100000"},
        {"", "logKeepFiles", "5|keep 5"},
        {"", "maxMsgNum", "2048|limit 2048"},
        {"", "dbMaxConn", "0"},
        {"", "dbBitfieldIsDigit", "0"},
        // values
        {"IS_DISP_SENTE=2", "isDispSente", "0"},
        {"IS_DISP_SENTE=note", "isDispSente", "2"},
        {"IS_DISP_SENTE=yes", "isDispSente", "1"},
        {"IS_DISP_SENTE=abc", "isDispSente", "0"},
        {"VIR_LINES_NUM=30", "virLinesNum", "30"},
        {"VIR_LINES_NUM=-4", "virLinesNum", "-4"},
        {"VIR_LINES_NUM=12abc", "virLinesNum", "12"},
        {"VIR_LINES_NUM=abc", "virLinesNum", "0"},
        {"VIR_LINES_NUM=99999999999", "virLinesNum", "2147483647"},
        {"TOTAL_LINES_NUM=100", "totalLinesNum", "100"},
        {"TITLE1=Hello World", "title1", "HelloWorld"},
        {"TITLE2=" + plat::Utf8ToGbk("坐席"), "title2", plat::Utf8ToGbk("坐席")},
        {"TITLE3=x", "title3", "x"},
        {"FORM_TITLE = My IVR", "formTitle", "MyIVR|MyIVR Show|MyIVR Quit"},
        {"LANGUAGE_TYPE=en", "languageType", "1"},
        {"LANGUAGE_TYPE=English", "languageType", "1"},
        {"LANGUAGE_TYPE=chinese", "languageType", "0"},
        {"IS_SHOW_FORM=no", "isShowForm", "0"},
        {"IS_SHOW_FORM=2", "isShowForm", "0"},
        {"IS_SHOW_FORM=TRUE", "isShowForm", "1"},
        {"COL_GROUP_NUM=11", "colGroupNum", "1"},
        {"COL_GROUP_NUM=0", "colGroupNum", "1"},
        {"COL_GROUP_NUM=10", "colGroupNum", "10"},
        {"MONITOR_PORT=0", "monitorPort", "2004"},
        {"MONITOR_PORT=6000", "monitorPort", "6000"},
        {"MONITOR_MAX_CONN=20", "monitorMaxConn", "0"},
        {"MONITOR_MAX_CONN=11", "monitorMaxConn", "0"},
        {"MONITOR_MAX_CONN=10", "monitorMaxConn", "10"},
        {"MONITOR_MAX_CONN=-1", "monitorMaxConn", "-1"},
        {"MONITOR_MAX_CONN=-3", "monitorMaxConn", "-3"},
        {"", "monitorIp", "127.0.0.1"},
        {"MONITOR_IP=10.0.5.2", "monitorIp", "10.0.5.2"},
        {"MONITOR_IP=", "monitorIp", "127.0.0.1"},
        {"", "monitorAllow", ""},
        {"MONITOR_ALLOW = 10.0.5.7, 10.0.6.0/24", "monitorAllow", "10.0.5.7,10.0.6.0/24"},
        {"", "httpPendingBodyMb", "16"},
        {"HTTP_PENDING_BODY_MB=64", "httpPendingBodyMb", "64"},
        {"HTTP_PENDING_BODY_MB=0", "httpPendingBodyMb", "16"},
        {"HTTP_PENDING_BODY_MB=2000", "httpPendingBodyMb", "16"},
        {"IS_WRITE_LOG=yes", "isWriteLog", "1|level 1"},
        {"IS_WRITE_LOG=2", "isWriteLog", "2|level 2"},
        {"IS_WRITE_LOG=-1", "isWriteLog", "-1|level -1"},
        {"IS_WRITE_LOG=no", "isWriteLog", "0|level 0"},
        {"IS_IMMEDIATE_LOG=0", "isImmediateLog", "0"},
        {"IS_IMMEDIATE_LOG=true", "isImmediateLog", "1"},
        {"IS_DISP_TALKTIME=YES", "isDispTalkTime", "1"},
        {"IS_DISP_TALKTIME=3", "isDispTalkTime", "3"},
        {"LOG_FILE=c:/logs//x.txt", "logFile", "c:/logs//x.txt"},
        {"LOG_SIZE=1", "logSize", "2097152"},
        {"LOG_SIZE=500", "logSize", "83886080"},
        {"LOG_SIZE=10", "logSize", "10485760"},
        {"LOG_KEEP_FILES=2", "logKeepFiles", "2|keep 2"},
        {"LOG_KEEP_FILES=0", "logKeepFiles", "0|keep 0"},
        {"LOG_KEEP_FILES=99999999999", "logKeepFiles", "1000|keep 1000"},
        {"LOG_KEEP_FILES=-1", "logKeepFiles", "5|keep 5"},
        {"LOG_KEEP_FILES=3x", "logKeepFiles", "5|keep 5"},
        {"LOG_KEEP_FILES=", "logKeepFiles", "5|keep 5"},
        {"MAX_MSG_NUM=100", "maxMsgNum", "100|limit 100"},
        {"LOAD_DELAY=0", "loadDelay", "5"},
        {"LOAD_DELAY=300", "loadDelay", "300"},
        {"DISP_DELAY=50", "dispDelay", "100"},
        {"DISP_DELAY=20000", "dispDelay", "15000"},
        {"DISP_DELAY=1000", "dispDelay", "1000"},
        {"DB_MAX_CONN=8", "dbMaxConn", "8"},
        {"DB_BITFIELD_IS_DIGIT=Yes", "dbBitfieldIsDigit", "1"},
        {"DB_BITFIELD_IS_DIGIT=2", "dbBitfieldIsDigit", "1"},
        {"DB_BITFIELD_IS_DIGIT=no", "dbBitfieldIsDigit", "0"},
        // line syntax
        {"is_write_log=1", "isWriteLog", "1|level 1"},
        {"IS_WRITE_LOG", "isWriteLog", "0|level 0"},
        {"IS_WRITE_LOG 1", "isWriteLog", "0|level 0"},
        {"\tIS_WRITE_LOG\t= 1 \r\n", "isWriteLog", "1|level 1"},
        {"IS_WRITE_LOG=1 // log every line", "isWriteLog", "1|level 1"},
        {"// IS_WRITE_LOG=1", "isWriteLog", "0|level 0"},
        {"TITLE1=a/b//c", "title1", "a/b//c"},
        {"TITLE1=ab//c", "title1", "ab"},
        {"TITLE1=a=b", "title1", "a=b"},
        {"LOAD_DELAY=10\nLOAD_DELAY=20\n", "loadDelay", "20"},
        {"NO_SUCH_KEY=1\nLOAD_DELAY=7", "loadDelay", "7"},
        // a line of more than 511 characters is read in pieces, each a line of its own
        {"TITLE1=" + std::string(600, 'x'), "title1", std::string(504, 'x')},
        {"X=" + std::string(509, 'y') + "LOAD_DELAY=9\n", "loadDelay", "9"},
    };
    for (const auto& c : cases) {
        // SetUp runs once for the whole table, so each row needs its own reset. Otherwise the
        // level or limit set by one row would show up in the next.
        g_dbCfg = TagDbCfg{};
        g_logLevel = 0;
        g_maxMsgListNum = 2048;
        SetLogKeepFiles(kDefaultLogKeepFiles);
        TagRunCfg cfg;
        ASSERT_EQ(Read(c.text, cfg), 0) << c.text;
        EXPECT_EQ(Field(cfg, c.field), c.expected) << "line: " << c.text;
    }
}

TEST(ParseLineList, ItemsRangesAndOddCases) {
    // A plus between two numbers gives the odd ones in the range and a star the even ones, so
    // "2+3" gives just 3. An empty item between commas reads as 0, while a comma at the end adds
    // nothing. A reversed range gives no line.
    struct Case {
        const char* key;
        std::vector<int> expected;
    } cases[] = {
        {"7", {7}},
        {"1+9", {1, 3, 5, 7, 9}},
        {"0*6", {0, 2, 4, 6}},
        {"2+3", {3}},
        {"3,1-2", {3, 1, 2}},
        {"1,,3", {1, 0, 3}},
        {"1,", {1}},
        {"5-3", {}},
        {"1-5-9", {1, 5, 6, 7, 8, 9}},
        {"5-", {5}},
        {"12abc", {12}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The list starts with a value in it, so a parser that appended without clearing would
        // fail in each case.
        std::vector<int> lines{42};
        ParseLineList(c.key, lines);
        EXPECT_EQ(lines, c.expected) << c.key;
    }
    std::vector<int> lines;
    ParseLineList("0-1023", lines);
    ASSERT_EQ(lines.size(), 1024u);
    EXPECT_EQ(lines.front(), 0);
    EXPECT_EQ(lines.back(), 1023);
    // A mistyped range must not fill the memory. The list stops at kMaxLineListNum entries, and as
    // it starts from 0, the last one is that number less one.
    ParseLineList("0-2000000000", lines);  // held at the list's room
    ASSERT_EQ(lines.size(), kMaxLineListNum);
    EXPECT_EQ(lines.back(), int(kMaxLineListNum) - 1);
}

// A faulty list loads nothing; one that reads well is left to ParseLineList.
TEST(LineListProblem, FaultyListsAreNamed) {
    struct Case {
        const char* key;
        const char* problem;   // empty: well formed
    } cases[] = {
        {"0-7", ""},      {"1+9,12,0*6", ""}, {"3", ""},          {"1,", ""},
        {"7-0", "the range 7-0 is reversed"},  {"0-7x", "\"0-7x\" is no line number or range"},
        {"1,,3", "an empty item in the list"}, {",4", "an empty item in the list"},
        {"5-", "\"5-\" is no line number or range"}, {"1-5-9", "\"1-5-9\" is no line number or range"},
        {"2 a", "\"2 a\" is no line number or range"},
    };
    for (const auto& c : cases) EXPECT_EQ(LineListProblem(c.key), c.problem) << c.key;
}

TEST_F(RunCfgTest, UnknownKeysAreNamedWithLineAndNearestKey) {
    const std::string run = dir_ + "/HbTelRun.cfg", sip = dir_ + "/SipCfg.ini";
    std::ofstream(run, std::ios::binary) << ("LOG_SIZE=3\nlangauge_type=EN\n// FOO=1\n0-3=a.hbs\nlines=a.hbs\nIs_Show_Form=1\n");
    EXPECT_EQ(UnknownKeyMessages(run.c_str(), RunCfgKeys()),
              (std::vector<std::string>{
                  "HbTelRun.cfg line 2: unknown key \"langauge_type\" (did you mean \"LANGUAGE_TYPE\"?), line ignored",
                  "HbTelRun.cfg line 5: unknown key \"lines\", line ignored"}));
    // The key reg1 with its number is accepted, but regX is not, so the part after "reg" is looked
    // at as well.
    std::ofstream(sip, std::ios::binary) << ("sipIpAddr=1.2.3.4\nreg1 = 1, a, b, h, 5060\nregX=1\nSdpAudioLst=8\n");
    EXPECT_EQ(UnknownKeyMessages(sip.c_str(), SipCfgKeys()),
              (std::vector<std::string>{
                  "SipCfg.ini line 3: unknown key \"regX\" (did you mean \"regId\"?), line ignored",
                  "SipCfg.ini line 4: unknown key \"SdpAudioLst\" (did you mean \"SdpAudioList\"?), line ignored"}));
    EXPECT_TRUE(UnknownKeyMessages((dir_ + "/missing.cfg").c_str(), RunCfgKeys()).empty());
}

TEST_F(RunCfgTest, LineListsRecordScriptsAndHighestLine) {
    TagRunCfg cfg;
    // Changing case byte by byte would turn the second byte into 'A' and make it another
    // character. The script name must come out in upper case with this pair untouched.
    const std::string gbkName = "\x81\x61main.hbs";  // a GBK character whose second byte is 'a'
    // The entry "5-3" lists no line, so its script is not recorded.
    ASSERT_EQ(Read("0-1023=main\n2000 - 2001 = Sub.hbs\n3000=" + gbkName + "\n5-3=none\n", cfg), 0);
    EXPECT_EQ(cfg.scripts, (std::vector<std::string>{"MAIN", "SUB.HBS", "\x81\x61MAIN.HBS"}));
    EXPECT_EQ(cfg.maxLineNo, 3000);

    // Every reading starts the lists afresh and keeps the other fields.
    ASSERT_EQ(Read("LOAD_DELAY=300\n", cfg), 0);
    // This file does not name LOAD_DELAY, so the 300 from the reading before must still be in the
    // record.
    ASSERT_EQ(Read("7=a\n", cfg), 0);
    EXPECT_EQ(cfg.scripts, std::vector<std::string>{"A"});
    EXPECT_EQ(cfg.maxLineNo, 7);
    EXPECT_EQ(cfg.loadDelay, 300);
}

TEST_F(RunCfgTest, LineNamedTwiceStopsTheReadingWithANoticeNamingEntriesAndLines) {
    std::vector<std::string> notices;
    plat::SetNoticeSink([&notices](const std::string& text, const std::string& caption) {
        notices.push_back(caption + ": " + text);
    });
    // The sink joins caption and text with a colon, so this begins with the caption. The problem
    // text handed back has no caption, which is why it is added in the comparison below.
    const std::string head = "Harbrook System: Error : HbTelRun.Cfg : lines overlap: ";
    // The third row overlaps two earlier entries: 8-12 meets 0-9 in 8-9, and 25 and 27-40 meet
    // 20-29 in 25 and 27-29. The notice groups the lines by the entry that listed them first. The
    // scripts expected are those of the entries before the faulty one, which is not recorded
    // itself.
    struct Case {
        std::string text;
        std::vector<std::string> scripts;
        std::string notice;
    } cases[] = {
        {"LOAD_DELAY=300\n5=a\n// note\n3 - 7 = b // lines\nLOAD_DELAY=9\n", {"A"},
         "\"3-7=b\" (line 4) lists line(s) 5 already listed by \"5=a\" (line 2)"},
        {"LOAD_DELAY=300\n1,2,1=a\nLOAD_DELAY=9\n", {}, "\"1,2,1=a\" (line 2) lists line(s) 1 twice"},
        {"LOAD_DELAY=300\n0-9=a\n20-29=b\n8-12,25,27-40=c\n", {"A", "B"},
         "\"8-12,25,27-40=c\" (line 4) lists line(s) 8-9 already listed by \"0-9=a\" (line 2); "
         "line(s) 25, 27-29 already listed by \"20-29=b\" (line 3)"},
    };
    for (const auto& c : cases) {
        notices.clear();
        TagRunCfg cfg;
        std::string problem;
        // Written here and not through Read, because that helper does not pass on the text of the
        // problem.
        std::ofstream(dir_ + "/HbTelRun.cfg", std::ios::binary) << c.text;
        EXPECT_EQ(ReadCfgFile((dir_ + "/HbTelRun.cfg").c_str(), &cfg, &problem), -3) << c.text;
        EXPECT_EQ(notices, std::vector<std::string>{head + c.notice});
        EXPECT_EQ("Harbrook System: " + problem, head + c.notice);
        EXPECT_EQ(cfg.scripts, c.scripts);
        EXPECT_EQ(cfg.loadDelay, 300);  // read before the overlap; nothing after it
    }
}

TEST_F(RunCfgTest, LineListEntriesWithTheirFileLinesAndRangesText) {
    std::ofstream(dir_ + "/HbTelRun.cfg", std::ios::binary)
        << "LOAD_DELAY=300\n0-3=a.hbs\n\n" + std::string(600, ' ') + "2000,1025,1024=b.hbs\n5-3=none\n7=c\n";
    const std::vector<CfgLineList> lists = ReadLineLists((dir_ + "/HbTelRun.cfg").c_str());
    ASSERT_EQ(lists.size(), 3u);   // an entry that lists no line is left out
    EXPECT_EQ(lists[0].fileLine, 2);
    EXPECT_EQ(lists[0].text, "0-3=a.hbs");
    EXPECT_EQ(lists[1].fileLine, 4);   // a line longer than one read piece counts once
    // The numbers stay in the order written; sorting is left to LineRangesText.
    EXPECT_EQ(lists[1].lines, (std::vector<int>{2000, 1025, 1024}));
    EXPECT_EQ(lists[2].fileLine, 6);
    EXPECT_TRUE(ReadLineLists((dir_ + "/none.cfg").c_str()).empty());

    // The numbers are sorted, repeats count once, and neighbours join into a range: 1024 and 1025
    // become "1024-1025", while 2000 stands alone.
    EXPECT_EQ(LineRangesText({2000, 1025, 1024, 1025}), "1024-1025, 2000");
    EXPECT_EQ(LineRangesText({9, 1, 2, 3, 5, 7, 8}), "1-3, 5, 7-9");
    EXPECT_EQ(LineRangesText({}), "");
}

TEST_F(RunCfgTest, MissingRecordOrFile) {
    EXPECT_EQ(ReadCfgFile("HbTelRun.cfg", nullptr), -1);

    const auto old = fs::current_path();
    // The failed reading is noted in RawLog.txt in the working folder, so the test moves into its
    // own folder to find the file there and leave none behind elsewhere.
    fs::current_path(dir_);
    g_logLevel = 2;
    TagRunCfg cfg;
    // A value other than the default shows that a missing file leaves the record as it was.
    cfg.loadDelay = 77;
    std::string problem;
    EXPECT_EQ(ReadCfgFile("HbTelRun.cfg", &cfg, &problem), -2);
    EXPECT_EQ(problem, "No such file or directory");
    EXPECT_EQ(cfg.loadDelay, 77);
    std::ifstream raw("RawLog.txt");
    std::stringstream ss;
    ss << raw.rdbuf();
    // Goes back before TearDown deletes the folder. The checks above are EXPECT and not ASSERT, so
    // a failure there does not skip this step.
    fs::current_path(old);
    EXPECT_NE(ss.str().find("[ReadCfgFile Err]\n"), std::string::npos);
}

TEST_F(RunCfgTest, FileNameCaseFromWindowsIsFound) {
    TagRunCfg cfg;
    // The file is stored in capitals and asked for as HbTelRun.cfg. On a file system that tells
    // case apart, it is found only if the reader also looks for other spellings.
    EXPECT_EQ(Read("LOAD_DELAY=300\n", cfg, "HBTELRUN.CFG"), 0);
    EXPECT_EQ(cfg.loadDelay, 300);
}

}  // namespace
