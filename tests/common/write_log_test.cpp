/*
 * Drives the tagged log with one thread and with many, then reads the files back from disk and
 * checks names, sizes and line contents byte by byte. Most tests let the log go out of scope
 * before reading, because closing it writes the waiting lines and the closing line; tests that
 * read while it is open flush at each line or check what is still waiting. The log's clock and the
 * number of rotated files kept are process-wide, so the fixtures put them back after each test.
 * Helper functions rebuild the expected stamps, prefixes and start and closing lines for each
 * variant, which keeps the checks exact.
 */
#include "Clock.h"
#include "LogTestUtil.h"
#include "WriteLog.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

// SetLogFileClock takes a plain function, which can carry no state of its own, so the time it
// returns lives in this variable. A test sets it before it creates the log and moves it to force a
// new stamp.
time_t g_fakeNow = 0;
time_t FakeNow() { return g_fakeNow; }

// Builds the stamp expected in file names, in local time. With a four-digit year it has 15
// characters, 8 for the date, the underscore and 6 for the time, and FilesInOrder cuts names by
// that length.
std::string StampOf(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    char b[32];
    snprintf(b, sizeof b, "%d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    return b;
}

const char* SepOf(LogVariant v) { return v == LogVariant::Sip ? " : " : " ["; }
std::string StartLine(LogVariant v) {
    return v == LogVariant::Sip ? "\r\nSystem Start...\r\n" : "\nSystem Start...\n";
}
std::string ClosedLine(LogVariant v) {
    return v == LogVariant::Sip ? "System Closed.\r\n" : "System Closed.\n";
}

// Checks "yyyy-mm-dd hh:mm:ss.mmm 0x<hex><sep>" at the start of line; gives the thread id and
// where the text begins.
bool ParsePrefix(const std::string& l, const char* sep, unsigned& tid, size_t& textPos) {
    // In the pattern a 'd' stands for one decimal digit and any other character must match itself.
    // It is 26 characters long without the closing zero, so a shorter line is refused before any
    // character is compared.
    static const char pat[] = "dddd-dd-dd dd:dd:dd.ddd 0x";
    const size_t n = sizeof pat - 1;
    if (l.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (pat[i] == 'd' ? !isdigit(static_cast<unsigned char>(l[i])) : l[i] != pat[i]) return false;
    size_t i = n;
    tid = 0;
    // Only lower-case hex digits count, and the first other character ends the number. Each digit
    // shifts the value by one hex place: "1a" gives 1, then 1 * 16 + 10 = 26.
    while (i < l.size() && (isdigit(static_cast<unsigned char>(l[i])) || (l[i] >= 'a' && l[i] <= 'f'))) {
        tid = tid * 16 + (isdigit(static_cast<unsigned char>(l[i])) ? l[i] - '0' : l[i] - 'a' + 10);
        ++i;
    }
    // If i has not moved past the pattern, there was no digit after "0x". The separator must
    // follow the id directly, so a line of another variant fails here.
    if (i == n || l.compare(i, strlen(sep), sep) != 0) return false;
    textPos = i + strlen(sep);
    return true;
}

// The text of the one line written after the start line (without "]\n"; the SIP text keeps
// its CR LF).
std::string OnlyLineText(LogVariant v, const std::string& file) {
    // Expects a file with the start line and one written line, so the caller has to cut off the
    // closing line first. Otherwise that would end up in the returned text.
    std::string all = ReadAll(file);
    std::string start = StartLine(v);
    EXPECT_EQ(all.compare(0, start.size(), start), 0) << all;
    std::string line = all.substr(start.size());
    unsigned tid;
    size_t pos;
    EXPECT_TRUE(ParsePrefix(line, SepOf(v), tid, pos)) << line;
    std::string text = line.substr(pos);
    // Program and Media lines close with a bracket and a line end, which are checked and then
    // dropped. SIP lines have no closing bracket, so their text goes back as it stands.
    if (v != LogVariant::Sip) {
        EXPECT_EQ(text.substr(text.size() - 2), "]\n");
        text.resize(text.size() - 2);
    }
    return text;
}

// Base for the tests that change the clock or the number of kept files. Resetting both here also
// covers a test that stops early at a failed ASSERT, so the next test starts from the defaults.
class WriteLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetLogFileClock(nullptr);
        SetLogKeepFiles(kDefaultLogKeepFiles);
    }
    TempDir dir_;
};

// ---- many threads through one log ----

struct StressCase {
    const char* name;
    LogVariant variant;
    bool flushEveryLine;
    // Size in bytes after which the log moves on to a new file; 0 means that it stays in one file.
    uint32_t cap;
};

class WriteLogStress : public ::testing::TestWithParam<StressCase> {
protected:
    // Every rotated file stays, so that every line can be counted.
    void SetUp() override { SetLogKeepFiles(kMaxLogKeepFiles); }
    void TearDown() override { SetLogKeepFiles(kDefaultLogKeepFiles); }
    TempDir dir_;
};

std::string StressText(int w, int n) {
    char head[32];
    snprintf(head, sizeof head, "w%02d n%05d ", w, n);
    return head + std::string(40, static_cast<char>('a' + w));
}

// The log files of base "app"/".txt" in the order they were opened: time stamp, then counter.
std::vector<std::string> FilesInOrder(const std::string& dir) {
    // The key is the stamp and the counter as a number, so that "_10" sorts after "_2"; sorting by
    // name would put it before.
    std::vector<std::pair<std::pair<std::string, int>, std::string>> files;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string f = e.path().filename().string();
        EXPECT_EQ(f.rfind("app", 0), 0u) << f;
        EXPECT_EQ(f.substr(f.size() - 4), ".txt") << f;
        std::string stamp = f.substr(3, 15);
        // The 22 characters taken off are "app", the 15 of the stamp and ".txt". A name with "_2"
        // after the stamp has 24, which leaves "_2" and gives counter 2; a name without a counter
        // leaves nothing and counts as 0.
        std::string rest = f.substr(18, f.size() - 22);
        int counter = rest.empty() ? 0 : std::stoi(rest.substr(1));
        files.push_back({{stamp, counter}, e.path().string()});
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.second);
    return out;
}

TEST_P(WriteLogStress, SixteenThreadsLoseTearOrReorderNoLine) {
    const StressCase c = GetParam();
    constexpr int kThreads = 16, kLines = 10000;
    {
        // The inner scope ends the log after the joins and before the files are read. Lines still
        // waiting in the threads' blocks reach the disk at that point, which matters for the cases
        // that do not flush every line.
        TagWriteLog log(c.variant, dir_ / "app.txt", c.cap, c.flushEveryLine, false);
        std::vector<std::thread> threads;
        for (int w = 0; w < kThreads; ++w)
            threads.emplace_back([&log, w] {
                for (int n = 0; n < kLines; ++n) log.Write(StressText(w, n).c_str(), "job");
            });
        for (auto& t : threads) t.join();
    }
    std::vector<std::string> files = FilesInOrder(dir_.path());
    if (c.cap) {
        // A line has at least 77 characters, 26 of prefix and 51 of text, so 160,000 of them make
        // over 12 MB. With a cap of 1,000,000 bytes that must give many files.
        ASSERT_GT(files.size(), 2u);
        // The log changes files only after a line has taken the current one past the cap, so each
        // file but the last is larger than the cap. The last one may have any size and is left
        // out.
        for (size_t i = 0; i + 1 < files.size(); ++i) EXPECT_GT(fs::file_size(files[i]), c.cap);
    } else {
        ASSERT_EQ(files.size(), 1u);
    }

    // The Program variant does not write the tag, so its lines must start directly with the
    // worker's text.
    const std::string tagPart = c.variant == LogVariant::Program ? "" : "job:";
    // Holds the line number due next from each worker, carried on from file to file. A lost,
    // doubled or swapped line makes the number read differ from it.
    std::vector<int> next(kThreads, 0);
    std::map<int, unsigned> tidOf;
    int bad = 0;
    for (const auto& f : files) {
        std::stringstream in(ReadAll(f));
        std::string line;
        while (std::getline(in, line)) {
            if (c.variant == LogVariant::Sip) {
                // getline takes away only the LF, so the CR must still be at the end. This holds
                // for the start and closing lines and the empty one as well, and is checked before
                // they are skipped.
                ASSERT_FALSE(line.empty() || line.back() != '\r') << "line without CR LF: " << line;
                line.pop_back();
            }
            // The start text begins with a line end, which reads back as an empty line.
            if (line.empty() || line == "System Start..." || line == "System Closed.") continue;
            unsigned tid;
            size_t pos;
            int w = -1, n = -1;
            std::string text;
            bool ok = ParsePrefix(line, SepOf(c.variant), tid, pos);
            if (ok) {
                text = line.substr(pos);
                if (c.variant != LogVariant::Sip) ok = !text.empty() && text.back() == ']';
                if (ok && c.variant != LogVariant::Sip) text.pop_back();
                // sscanf alone would accept a line with something wrong after the two numbers, so
                // the whole text is also compared with a rebuilt one. The range check on w comes
                // before StressText and before w is used as an index.
                ok = ok && text.compare(0, tagPart.size(), tagPart) == 0 &&
                     sscanf(text.c_str() + tagPart.size(), "w%d n%d", &w, &n) == 2 && w >= 0 &&
                     w < kThreads && text == tagPart + StressText(w, n);
            }
            // The order of the conditions matters: w may still be -1 when ok is false, and next[w]
            // must not be read then. A worker's thread id must also stay the one seen on its first
            // line.
            if (!ok || n != next[w] || (tidOf.count(w) && tidOf[w] != tid)) {
                // next[w] is not moved on after a bad line, so one lost line makes all later ones
                // of that worker count as bad too. Only the first four are printed to keep the
                // report short.
                if (++bad < 5) ADD_FAILURE() << "bad or out-of-order line in " << f << ": " << line;
                continue;
            }
            tidOf[w] = tid;
            ++next[w];
        }
    }
    EXPECT_EQ(bad, 0);
    for (int w = 0; w < kThreads; ++w) EXPECT_EQ(next[w], kLines) << "thread " << w;
}

// ProgramBlocks and ProgramRotating let lines wait in the threads' blocks, the first in one file
// and the second across rotations. The other three write each line at once.
INSTANTIATE_TEST_SUITE_P(
    Variants, WriteLogStress,
    ::testing::Values(StressCase{"ProgramBlocks", LogVariant::Program, false, 0},
                      StressCase{"ProgramRotating", LogVariant::Program, false, 1000000},
                      StressCase{"ProgramEveryLine", LogVariant::Program, true, 1000000},
                      StressCase{"SipRotating", LogVariant::Sip, true, 1000000},
                      StressCase{"MediaRotating", LogVariant::Media, true, 1000000}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads made for one task log a few lines and end (their blocks go) while others write every
// line at once: a flush only visits blocks with lines waiting, and none is lost or visited after
// it went.
TEST(WriteLogThreads, ThreadsThatComeAndGoWhileOthersFlushLoseNoLine) {
    TempDir dir;
    const std::string f = dir / "app.txt";
    // The 300 tasks run in 15 batches of 20, so at most 24 threads write at once while blocks keep
    // coming and going. Altogether 4 * 3000 + 300 * 12 = 15,600 lines are due.
    constexpr int kSteady = 4, kSteadyLines = 3000, kTasks = 300, kTaskLines = 12;
    for (const bool everyLine : {true, false}) {
        {
            TagWriteLog log(LogVariant::Media, f, 0, everyLine, true);
            std::vector<std::thread> threads;
            for (int w = 0; w < kSteady; ++w)
                threads.emplace_back([&log, w] {
                    for (int n = 0; n < kSteadyLines; ++n)
                        log.Write(("steady " + std::to_string(w) + " " + std::to_string(n)).c_str());
                });
            for (int batch = 0; batch < kTasks / 20; ++batch) {
                std::vector<std::thread> tasks;
                for (int t = batch * 20; t < batch * 20 + 20; ++t)
                    tasks.emplace_back([&log, t] {
                        for (int n = 0; n < kTaskLines; ++n)
                            log.Write(("task " + std::to_string(t) + " " + std::to_string(n)).c_str());
                        if (t % 3 != 0) log.EndThread();   // the others leave their blocks behind
                    });
                for (auto& t : tasks) t.join();
            }
            for (auto& t : threads) t.join();
        }
        const std::string all = ReadAll(f);
        // Besides the lines: the start line's two line ends and the closing line's one.
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'),
                  3 + kSteady * kSteadyLines + kTasks * kTaskLines)
            << "flush every line: " << everyLine;
        // The brackets make each probe exact, so "[task 0 11]" is not found inside the line of
        // task 10. Tasks 0 and 150 are multiples of 3 and left without EndThread; task 299 called
        // it.
        for (const char* probe : {"[steady 3 2999]", "[task 0 11]", "[task 299 11]", "[task 150 0]"})
            EXPECT_NE(all.find(probe), std::string::npos) << probe << ", flush every line: " << everyLine;
        // The second pass uses the same name and counts line ends, so it must not find the lines
        // of the first.
        fs::remove(f);
    }
}

// A thread keeps the block it found in a log: a later log (which may get the same address) is
// never handed the block of one that is gone.
TEST(WriteLogThreads, ALogMadeAfterAnotherGetsItsOwnBlocks) {
    TempDir dir;
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir / ("log" + std::to_string(i) + ".txt");
        {
            TagWriteLog log(LogVariant::Program, f, 0, false, true);
            log.Write(("line of log " + std::to_string(i)).c_str());
            // The same thread writes to each of the three logs. A result of 1 shows that its line
            // went into a block of this log, and not into one remembered from the log before.
            EXPECT_EQ(log.Flush(), 1);
        }
        EXPECT_NE(ReadAll(f).find("[line of log " + std::to_string(i) + "]"), std::string::npos);
    }
}

// ---- size cap and names ----

class WriteLogByVariant : public WriteLogTest, public ::testing::WithParamInterface<LogVariant> {};

std::string Hundred(char c) { return std::string(100, c); }

TEST_P(WriteLogByVariant, CapRotatesToStampedFilesWithCounterWithinOneSecond) {
    const LogVariant v = GetParam();
    g_fakeNow = 1700000000;
    SetLogFileClock(&FakeNow);
    const std::string s0 = StampOf(g_fakeNow), s1 = StampOf(g_fakeNow + 1);
    {
        // The arguments are the variant, the name, the cap in bytes, whether each line is written
        // at once, and whether the name is used as given. With the last one false the stamp goes
        // into the name.
        TagWriteLog log(v, dir_ / "app.txt", 200, true, false);
        EXPECT_EQ(log.CurrentFileName(), dir_ / ("app" + s0 + ".txt"));
        for (char c : {'1', '2', '3', '4', '5'}) log.Write(Hundred(c).c_str());
        g_fakeNow += 1;
        log.Write(Hundred('6').c_str());
        EXPECT_EQ(log.CurrentFileName(), dir_ / ("app" + s1 + ".txt"));
    }
    // Each file holds the lines written until it passed the cap; none was emptied again.
    auto has = [](const std::string& f, char c) { return ReadAll(f).find(Hundred(c)) != std::string::npos; };
    const std::string f0 = dir_ / ("app" + s0 + ".txt"), f1 = dir_ / ("app" + s0 + "_1.txt"),
                      f2 = dir_ / ("app" + s0 + "_2.txt"), f3 = dir_ / ("app" + s1 + ".txt");
    EXPECT_EQ(ReadAll(f0).rfind(StartLine(v), 0), 0u);
    EXPECT_TRUE(has(f0, '1') && has(f0, '2') && !has(f0, '3'));
    EXPECT_TRUE(has(f1, '3') && has(f1, '4') && !has(f1, '5'));
    EXPECT_TRUE(has(f2, '5') && has(f2, '6'));
    // A file opened by rotation gets no start line, so this one holds nothing but the closing
    // line.
    EXPECT_EQ(ReadAll(f3), ClosedLine(v));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 4);
}

TEST_P(WriteLogByVariant, FixedNameAboveCapAtOpenMovesToBak) {
    const LogVariant v = GetParam();
    const std::string f = dir_ / "fix.txt";
    const std::string old(300, 'o');
    WriteAll(f, old);
    // A backup already there must give way to the file being moved, so it gets a text that can be
    // told from the 300 old bytes.
    WriteAll(f + ".bak", "older");
    { TagWriteLog log(v, f, 200, true, true); }
    if (v == LogVariant::Sip) {
        // The SIP log always starts its file empty, so it never finds an old one above the cap.
        EXPECT_EQ(ReadAll(f + ".bak"), "older");
    } else {
        EXPECT_EQ(ReadAll(f + ".bak"), old);
    }
    EXPECT_EQ(ReadAll(f), StartLine(v) + ClosedLine(v));
}

TEST_P(WriteLogByVariant, LogCannotOpenWritesNothingAndSurvivesFullBlocks) {
    TagWriteLog log(GetParam(), dir_ / "missing/app.txt", 1000, false, false);
    // A block takes 40 lines, so 100 writes run into a full block more than once with no file to
    // empty it into. Write reports 0 each time, and Flush reports the failure with -1.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(log.Write("line", "tag"), 0);
    EXPECT_EQ(log.Flush(), -1);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// The family's files in the folder (name and size), oldest first.
std::vector<std::pair<std::string, uintmax_t>> FamilyOnDisk(const std::string& base, const std::string& ext) {
    std::vector<std::pair<std::string, uintmax_t>> r;
    for (const auto& f : LogFamily(base, ext).Files()) r.emplace_back(f, fs::file_size(f));
    return r;
}

TEST_P(WriteLogByVariant, RotationKeepsOnlyTheNewestFilesOfItsFamily) {
    const LogVariant v = GetParam();
    g_fakeNow = 1700000000;
    SetLogFileClock(&FakeNow);
    // The file being written does not count towards the 2, so up to three files of the family may
    // exist at a time.
    SetLogKeepFiles(2);
    // Files of earlier runs, and files that only look alike and must stay.
    for (const char* old : {"app20000101_000000.txt", "app20000101_000000_1.txt"}) WriteAll(dir_ / old, "old");
    // Each name breaks one rule of the family: a further extension, no stamp, another extension,
    // another base, a stamp that is too short, and a counter that is no number. Pruning by a
    // looser match would delete one of them.
    const std::vector<std::string> strangers = {"app.txt.bak", "appendix.txt", "app20000101_000000.log",
                                                "other20000101_000000.txt", "app2000.txt",
                                                "app20000101_000000_x.txt"};
    for (const auto& f : strangers) WriteAll(dir_ / f, "keep me");

    // Three lines pass 300 bytes, so 40 lines fill at least 13 files. A file exceeds the cap by
    // less than one line, which is why 200 bytes of slack are enough in the size check.
    constexpr uint32_t kCap = 300;
    std::vector<std::string> names;  // every file the log wrote, in order
    {
        TagWriteLog log(v, dir_ / "app.txt", kCap, true, false);
        for (int i = 0; i < 40; ++i) {
            if (names.empty() || names.back() != log.CurrentFileName()) names.push_back(log.CurrentFileName());
            if (i % 7 == 6) g_fakeNow += 1;  // stamps change now and then, counters in between
            log.Write((std::to_string(i) + ":" + Hundred('x')).c_str());
            // Never more than the current file and two rotated ones, and none far above the cap.
            const auto family = FamilyOnDisk(dir_ / "app", ".txt");
            ASSERT_LE(family.size(), 3u) << i;
            for (const auto& [f, size] : family) EXPECT_LE(size, kCap + 200) << f;
        }
        if (names.back() != log.CurrentFileName()) names.push_back(log.CurrentFileName());
    }
    ASSERT_GT(names.size(), 8u);
    // Must equal the last three names in the order in which the log opened them. That also proves
    // that the two files from the year 2000 were counted as family and removed first.
    std::vector<std::string> kept;
    for (const auto& [f, size] : FamilyOnDisk(dir_ / "app", ".txt")) kept.push_back(f);
    EXPECT_EQ(kept, std::vector<std::string>(names.end() - 3, names.end()));
    // The newest lines survive.
    EXPECT_NE((ReadAll(kept[1]) + ReadAll(kept[2])).find("39:" + Hundred('x')), std::string::npos);
    for (const auto& f : strangers) EXPECT_EQ(ReadAll(dir_ / f), "keep me") << f;
}

INSTANTIATE_TEST_SUITE_P(All, WriteLogByVariant,
                         ::testing::Values(LogVariant::Program, LogVariant::Sip, LogVariant::Media),
                         [](const auto& info) {
                             return info.param == LogVariant::Program ? "Program"
                                    : info.param == LogVariant::Sip   ? "Sip"
                                                                      : "Media";
                         });

TEST_F(WriteLogTest, FixedNameBelowCapIsAppendedTo) {
    const std::string f = dir_ / "fix.txt";
    WriteAll(f, "abc");
    { TagWriteLog log(LogVariant::Program, f, 200, true, true); }
    // The line end at the front of the start text closes the unfinished "abc", so the start line
    // still begins on a line of its own.
    EXPECT_EQ(ReadAll(f), "abc\nSystem Start...\nSystem Closed.\n");
    EXPECT_FALSE(fs::exists(f + ".bak"));
}

// A fixed name cannot rotate to a new file, so the log goes on writing at position 0 over its
// oldest text. The fourth line is shorter than the file, so the size stays the same and the start
// line is gone from the top.
TEST_F(WriteLogTest, FixedNameAtCapGoesBackToStartWithoutShortening) {
    const std::string f = dir_ / "fix.txt";
    TagWriteLog log(LogVariant::Program, f, 300, true, true);
    for (char c : {'1', '2', '3'}) log.Write(Hundred(c).c_str());  // the third passes 300
    const auto size = fs::file_size(f);
    ASSERT_GT(size, 300u);
    log.Write(Hundred('4').c_str());
    const std::string all = ReadAll(f);
    EXPECT_EQ(all.size(), size);  // not shortened
    unsigned tid;
    size_t pos;
    ASSERT_TRUE(ParsePrefix(all, " [", tid, pos));
    // The 102 characters are the hundred digits and the closing bracket with its line end.
    EXPECT_EQ(all.substr(pos, 102), Hundred('4') + "]\n");  // the newest line overwrote the top
    EXPECT_NE(all.find(Hundred('3') + "]\n"), std::string::npos);  // older text stays below
}

size_t Count(const std::string& all, const std::string& what) {
    size_t n = 0;
    for (size_t p = all.find(what); p != std::string::npos; p = all.find(what, p + 1)) ++n;
    return n;
}

TEST_F(WriteLogTest, ALineRepeatedInALoopIsCountedNotWritten) {
    // Time stands still until the test moves it, so all 5000 rounds fall into one window however
    // long they take. The clock source is process-wide and points to this local object, so it is
    // taken back before the test returns.
    plat::ManualClock clock;
    plat::SetClockSource(&clock);
    const std::string f = dir_ / "sip.txt";
    {
        TagWriteLog log(LogVariant::Sip, f, 0, true, true);
        for (int i = 0; i < 5000; ++i) {
            log.Write("Error #24 occurred while accept() socket!!", "TransportTcp");
            log.Write("accept(): INVALID_SOCKET.", "TransportTcp");
            // The number makes each of these lines different. They also stand between the repeated
            // ones, so the filter has to recognise a repeat that does not directly follow its
            // first copy.
            log.Write(("ADD('0:127.0.0.2:" + std::to_string(i) + "')").c_str(), "TagTcpPool");
        }
        std::string all = ReadAll(f);
        EXPECT_EQ(Count(all, "Error #24"), LogRepeatFilter::kBurst);
        EXPECT_EQ(Count(all, "INVALID_SOCKET"), LogRepeatFilter::kBurst);
        EXPECT_EQ(Count(all, "ADD('"), 5000u);   // lines that differ are all written
        // After the window the next copy is written with the count of those left out.
        clock.Advance(int64_t(LogRepeatFilter::kWindowMs) * 1000);
        // Of the 5000 copies kBurst were written, and 5000 - 10 = 4990 is the number this copy has
        // to report.
        log.Write("accept(): INVALID_SOCKET.", "TransportTcp");
        all = ReadAll(f);
        EXPECT_NE(all.find("INVALID_SOCKET. (4990 more like this not written)"), std::string::npos);
        // The first of these carries the 4990 left out before and opens a new burst. Ten of the 20
        // are written, and the other ten are still only counted when the log closes.
        for (int i = 0; i < 20; ++i) log.Write("Error #24 occurred while accept() socket!!", "TransportTcp");
    }
    plat::SetClockSource(nullptr);
    // What was still counted at the close is reported then.
    const std::string all = ReadAll(f);
    EXPECT_NE(all.find("socket!! (4990 more like this not written)"), std::string::npos);
    EXPECT_NE(all.find("10 more like this not written: TransportTcp Error #24"), std::string::npos);
    // The 5000 differing lines take about 70 bytes each, or some 350,000 in all. Writing the
    // 10,000 repeats as well would go far beyond the limit.
    EXPECT_LT(all.size(), 400000u);
}

TEST_F(WriteLogTest, FortyFirstLineFlushesAllThreadsAndLandsInSlotZero) {
    const std::string f = dir_ / "app.txt";
    TagWriteLog log(LogVariant::Program, f, 0, false, true);
    // This thread ends without EndThread, so its three lines stay in its block. They can reach the
    // file only if another thread's flush visits that block too.
    std::thread([&log] {
        for (int i = 0; i < 3; ++i) log.Write(("other " + std::to_string(i)).c_str());
    }).join();
    for (int i = 1; i <= 40; ++i) log.Write(("mine " + std::to_string(i)).c_str());
    EXPECT_EQ(ReadAll(f), StartLine(LogVariant::Program));  // nothing written yet
    log.Write("mine 41");
    std::string all = ReadAll(f);
    EXPECT_NE(all.find("[other 2]"), std::string::npos);
    EXPECT_NE(all.find("[mine 40]"), std::string::npos);
    EXPECT_EQ(all.find("[mine 41]"), std::string::npos);
    // The start line has two line ends, and 3 + 40 lines were waiting. The 41st found its block
    // full, had everything written first and then took a place in the emptied block.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2 + 43);
    EXPECT_EQ(log.Flush(), 1);  // only the 41st waited
    EXPECT_NE(ReadAll(f).find("[mine 41]"), std::string::npos);
    EXPECT_EQ(log.Flush(), 0);
}

// A thread made for one task (a line's compile) ends: its waiting lines are written, and its
// part of the log goes with it instead of staying behind for each such thread.
TEST_F(WriteLogTest, AnEndingThreadsLinesAreWrittenAndItsBlockGoes) {
    const std::string f = dir_ / "app.txt";
    TagWriteLog log(LogVariant::Program, f, 0, false, true);
    log.Write("main first");
    // Taken after the main thread's first line, so that its own block is already in the figure.
    // Twenty blocks left behind would add about 140 KB, well above the 20,000 bytes allowed below.
    const size_t before = mallinfo2().uordblks;
    for (int t = 0; t < 20; ++t) {
        std::thread([&log, t] {
            log.Write(("task " + std::to_string(t)).c_str());
            log.EndThread();
            log.EndThread();   // nothing left: no effect
        }).join();
    }
    EXPECT_LT(mallinfo2().uordblks - before, 20u * 1000);   // a block is 7 KB
    // Flush has not been called here, so what the file holds was written by EndThread.
    const std::string all = ReadAll(f);
    EXPECT_NE(all.find("[task 0]"), std::string::npos);
    EXPECT_NE(all.find("[task 19]"), std::string::npos);
    // The main thread's waiting line was written with them, and its block stays in use.
    EXPECT_NE(all.find("[main first]"), std::string::npos);
    log.Write("main second");
    EXPECT_EQ(log.Flush(), 1);
    EXPECT_NE(ReadAll(f).find("[main second]"), std::string::npos);
}

TEST_F(WriteLogTest, FamilyOrdersByStampThenCounterAndPruneSparesCurrent) {
    // The current file has the oldest stamp (the clock went back); "_10" is newer than "_2".
    const std::vector<std::string> files = {"a20231231_235959.txt", "a20240101_000000.txt",
                                            "a20240101_000000_2.txt", "a20240101_000000_10.txt",
                                            "a20240102_000000.txt"};
    // The current file is spared and not counted in keep: with 2, the two newest remain beside
    // file 0. A negative number acts like 0, and one above the number of files removes nothing.
    struct Case {
        int keep;
        std::vector<int> left;  // indexes into files, oldest first
    } cases[] = {{3, {0, 2, 3, 4}}, {2, {0, 3, 4}}, {0, {0}}, {-4, {0}}, {9, {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        TempDir d;
        for (const auto& f : files) WriteAll(d / f, "x");
        LogFamily family(d / "a", ".txt");
        family.Prune(d / files[0], c.keep);
        std::vector<std::string> expected;
        for (int i : c.left) expected.push_back(d / files[i]);
        EXPECT_EQ(family.Files(), expected) << "keep " << c.keep;
    }
}

TEST_F(WriteLogTest, RetireNeverOverwritesAnEarlierFileOfTheSameSecond) {
    g_fakeNow = 1700000000;
    SetLogFileClock(&FakeNow);
    const std::string s = StampOf(g_fakeNow);
    WriteAll(dir_ / ("Raw" + s + ".txt"), "earlier run");
    WriteAll(dir_ / "Raw.txt", "full");
    // The family is named by its base path and extension, while Retire gets the full path of the
    // file to move. The stamped name is taken already, so the moved file gets the counter "_1".
    LogFamily family(dir_ / "Raw", ".txt");
    ASSERT_TRUE(family.Retire(dir_ / "Raw.txt", 5));
    EXPECT_FALSE(fs::exists(dir_ / "Raw.txt"));
    EXPECT_EQ(ReadAll(dir_ / ("Raw" + s + ".txt")), "earlier run");
    EXPECT_EQ(ReadAll(dir_ / ("Raw" + s + "_1.txt")), "full");
    EXPECT_FALSE(family.Retire(dir_ / "Raw.txt", 5));  // nothing left to move
}

TEST_F(WriteLogTest, NameSplitPutsTheStampBeforeTheLastExtensionOnly) {
    g_fakeNow = 1700000000;
    SetLogFileClock(&FakeNow);
    const std::string s = StampOf(g_fakeNow);
    // The log does not create missing folders, so those used in the names below must exist first.
    fs::create_directories(dir_ / "logs.d");
    fs::create_directories(dir_ / "dir");
    // The dot in "logs.d" belongs to the folder and is not taken for an extension, and in "a.b.c"
    // only the last dot counts. A backslash in a name comes out as a slash.
    struct Case {
        const char* name;
        bool fixed;
        std::string expected;
    } cases[] = {
        {"app", false, "app" + s},
        {"logs.d/app", false, "logs.d/app" + s},
        {"logs.d\\app", false, "logs.d/app" + s},
        {"dir/msg_log.txt", false, "dir/msg_log" + s + ".txt"},
        {"a.b.c", false, "a.b" + s + ".c"},
        {"x.txt", true, "x.txt"},
    };
    for (const auto& c : cases) {
        TagWriteLog log(LogVariant::Program, dir_ / c.name, 0, true, c.fixed);
        EXPECT_EQ(log.CurrentFileName(), dir_ / c.expected) << c.name;
        EXPECT_TRUE(fs::exists(dir_ / c.expected)) << c.name;
    }
    // An empty name opens no file: the name stays empty, without a stamp, and Flush fails as it
    // does for a file that cannot be opened.
    TagWriteLog none(LogVariant::Program, "", 0, true, false);
    EXPECT_EQ(none.CurrentFileName(), "");
    EXPECT_EQ(none.Flush(), -1);
}

// ---- what a line holds ----

TEST_F(WriteLogTest, LineTextsAreCutToTheVariantsLimits) {
    const std::string tag60(60, 'a');
    // Program cuts the text to 127 characters and ignores the tag. SIP cuts the tag to 49 and the
    // text to 1300, and after some tags puts a CR LF before the text. Media allows 227 in all:
    // without a tag 227 of text, and with a long one 29 + 1 for the colon + 197. A null tag and an
    // empty one both leave out the colon.
    struct Case {
        LogVariant v;
        const char* tag;
        std::string text;
        std::string expected;
    } cases[] = {
        {LogVariant::Program, nullptr, std::string(200, 'x'), std::string(127, 'x')},
        {LogVariant::Program, "ignored", std::string(127, 'x'), std::string(127, 'x')},
        {LogVariant::Sip, "sip_account_set", "abc", "sip_account_set:abc\r\n"},
        {LogVariant::Sip, "HbrSipApi Start", "hBrookSip1.4o", "HbrSipApi Start:hBrookSip1.4o\r\n"},
        {LogVariant::Sip, "<127.0.0.1:5060 len=3", "abc", "<127.0.0.1:5060 len=3:\r\nabc\r\n"},
        {LogVariant::Sip, "TCP send", "abc", "TCP send:\r\nabc\r\n"},
        {LogVariant::Sip, "-->", "abc", "-->:\r\nabc\r\n"},
        {LogVariant::Sip, "xCy", "abc", "xCy:\r\nabc\r\n"},
        {LogVariant::Sip, "abPq", "abc", "abPq:\r\nabc\r\n"},
        {LogVariant::Sip, "", "abc", "abc\r\n"},
        {LogVariant::Sip, nullptr, "abc", "abc\r\n"},
        {LogVariant::Sip, tag60.c_str(), "abc", std::string(49, 'a') + ":abc\r\n"},
        {LogVariant::Sip, "t", std::string(1500, 'y'), "t:" + std::string(1300, 'y') + "\r\n"},
        {LogVariant::Media, "TagMedialDriver Start", "HbrMediaApi Ver1.06p",
         "TagMedialDriver Start:HbrMediaApi Ver1.06p"},
        {LogVariant::Media, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", std::string(300, 'z'),
         std::string(29, 'b') + ":" + std::string(197, 'z')},
        {LogVariant::Media, nullptr, std::string(300, 'z'), std::string(227, 'z')},
        {LogVariant::Media, "", "abc", "abc"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string f = dir_ / ("cut" + std::to_string(i++) + ".txt");
        { TagWriteLog log(c.v, f, 0, true, true); log.Write(c.text.c_str(), c.tag); }
        std::string all = ReadAll(f);
        const std::string closed = ClosedLine(c.v);
        ASSERT_GE(all.size(), closed.size());
        // OnlyLineText wants just the start line and one more, so the closing line is cut off and
        // the file written again. The size check before it keeps the subtraction from wrapping.
        all.resize(all.size() - closed.size());
        WriteAll(f, all);
        EXPECT_EQ(OnlyLineText(c.v, f), c.expected) << "case " << i - 1;
    }
}

}  // namespace
