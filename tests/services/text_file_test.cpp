// Text files by handle (modes, CR LF, line limits, the end state) and the shared appender
// (line forms, the idle sweep, lines written together by many threads).
#include "ServicesTestUtil.h"
#include "Clock.h"
#include "TextAppender.h"
#include "TextFile.h"

#include <regex>
#include <thread>
#include <vector>

namespace {
using TextFileTest = ScratchDir;

// Checks three layers of text file access: TextFile objects with their own position and end state,
// TextAppender, which finds its open file by path at each call, and the flow functions that reach
// files by number. Results are compared with the raw bytes on disk, so that line end conversion
// shows. Most tests close a written file before they read it back. The idle test swaps the clock
// for the whole process and has to put it back at its end.
TEST_F(TextFileTest, ModeLettersChooseReadWriteCreateAndTruncate) {
    // An r file refuses the write with -1, w empties the file, and a and a+ write at its end and
    // read nothing back. A plain + acts like r+: it needs an existing file and writes over its
    // start, so "abc" becomes "Xbc". An unknown letter, as in "bq", stops the open and leaves the
    // file alone. Where opens is false, writeResult and readBack are not looked at.
    struct Case {
        const char* mode;
        bool exists;
        bool opens;
        int writeResult;
        const char* readBack;   // after the write, from position 0
        const char* content;    // the file afterwards
    } cases[] = {
        {"r", true, true, -1, "abc\n", "abc\n"},
        {"r", false, false, 0, "", ""},
        {"w", true, true, 0, "", "X"},
        {"w", false, true, 0, "", "X"},
        {"a", true, true, 0, "", "abc\nX"},
        {"a+", true, true, 0, "", "abc\nX"},
        {"a", false, true, 0, "", "X"},
        {"+", true, true, 0, "Xbc\n", "Xbc\n"},
        {"r+", true, true, 0, "Xbc\n", "Xbc\n"},
        {"+", false, false, 0, "", ""},
        {"w+", true, true, 0, "X", "X"},
        {"bq", true, false, 0, "", "abc\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " existing" : " missing"));
        // Removes what the case before left, so that a "missing" case really starts without a
        // file.
        std::remove("f.txt");
        if (c.exists) WriteBytes("f.txt", "abc\n");
        auto f = TextFile::Open("f.txt", c.mode);
        ASSERT_EQ(f != nullptr, c.opens);
        if (f) {
            EXPECT_EQ(f->Write("X", true), c.writeResult);
            f->Seek(0);
            std::string got;
            f->Read(0, got);
            EXPECT_EQ(got, c.readBack);
            f.reset();
        }
        EXPECT_EQ(ReadBytes("f.txt"), c.content);
    }
}

TEST_F(TextFileTest, TextModeReadsCrLfAsLfAndBinaryModeKeepsIt) {
    WriteBytes("crlf.txt", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");   // 20 bytes
    std::string s;
    auto text = TextFile::Open("crlf.txt", "r");
    // The result counts characters after the conversion: five lines of three make 15, though the
    // file has 20 bytes.
    EXPECT_EQ(text->Read(100, s), 15);
    EXPECT_EQ(s, "l1\nl2\nl3\nl4\nl5\n");
    EXPECT_EQ(text->Read(100, s), 0);
    auto bin = TextFile::Open("crlf.txt", "rb");
    // A length of 0 reads all that is left; at the end that is nothing, and the old text in s is
    // cleared.
    EXPECT_EQ(bin->Read(0, s), 20);
    EXPECT_EQ(bin->Read(0, s), 0);
    EXPECT_EQ(s, "");

    // A CR that ends one read still pairs with the LF after it.
    WriteBytes("split.txt", "ab\r\ncd");
    auto f = TextFile::Open("split.txt", "r");
    // The three characters asked for take four bytes of the file, so the next read must start at
    // "cd" with no stray LF before it.
    EXPECT_EQ(f->Read(3, s), 3);
    EXPECT_EQ(s, "ab\n");
    EXPECT_EQ(f->Read(10, s), 2);
    EXPECT_EQ(s, "cd");

    // Writing in text mode puts CR LF for each LF.
    auto w = TextFile::Open("w.txt", "w");
    EXPECT_EQ(w->Write("a\nb\n", true), 0);
    w.reset();
    EXPECT_EQ(ReadBytes("w.txt"), "a\r\nb\r\n");
    auto wb = TextFile::Open("wb.txt", "wb");
    // The explicit length keeps the zero byte and the "c" after it in the string; binary mode must
    // write all five bytes unchanged. Success is 0, not a byte count.
    EXPECT_EQ(wb->Write(std::string("a\nb\0c", 5), true), 0);
    wb.reset();
    EXPECT_EQ(ReadBytes("wb.txt"), std::string("a\nb\0c", 5));
}

TEST_F(TextFileTest, LinesAreCutAtCrOrLfAndLimitedTo8190Bytes) {
    // One line exactly at the limit and one a single byte over it.
    std::string ok(8190, 'x'), tooLong(8191, 'y');
    WriteBytes("lines.txt", "one\r\ntwo\rmore\n" + ok + "\r\n" + "last");
    auto f = TextFile::Open("lines.txt", "r");
    std::string line;
    EXPECT_EQ(f->ReadLine(line), 3);
    EXPECT_EQ(line, "one");
    EXPECT_EQ(f->ReadLine(line), 3);   // a lone CR cuts the line too
    EXPECT_EQ(line, "two");
    EXPECT_EQ(f->ReadLine(line), 8190);
    EXPECT_EQ(f->ReadLine(line), 4);   // the last line has no line end
    EXPECT_EQ(line, "last");
    EXPECT_EQ(f->ReadLine(line), -1);
    EXPECT_EQ(line, "");

    WriteBytes("long.txt", tooLong + "\nafter\n");
    auto g = TextFile::Open("long.txt", "rb");
    // A line over the limit gives the same -1 and empty text as the end of the file, and "after"
    // is never delivered.
    EXPECT_EQ(g->ReadLine(line), -1);
    EXPECT_EQ(line, "");
    EXPECT_EQ(g->ReadLine(line), -1);   // the stream stays at its end
}

TEST_F(TextFileTest, AfterTheEndASeekMovesAgainAndAWriteIsReportedLost) {
    WriteBytes("e.txt", "first\nsecond\n");
    auto f = TextFile::Open("e.txt", "r+");
    std::string s;
    while (f->ReadLine(s) >= 0) {
    }
    EXPECT_TRUE(f->Ended());
    EXPECT_EQ(f->Write("lost", true), -1);   // reported, and the end state is cleared
    EXPECT_FALSE(f->Ended());
    // This write lands where reading stopped, at the end, so the two old lines are kept.
    EXPECT_EQ(f->Write("kept", true), 0);
    f->Seek(0);
    EXPECT_EQ(f->ReadLine(s), 5);
    EXPECT_EQ(s, "first");
    f.reset();
    EXPECT_EQ(ReadBytes("e.txt"), "first\nsecond\nkept");
}

TEST_F(TextFileTest, AppenderWritesTheLineFormsOfEachMode) {
    TextAppender& app = Appender();
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
    // Mode 0 writes the bare text, 1 adds CR LF, 2 also puts the time in front, and 3 adds the
    // caller's number, here 7, in brackets. Values outside that range take the nearest form: -3
    // writes like 1 and 9 like 3.
    struct Case {
        int mode;
        std::string pattern;
    } cases[] = {
        {0, "t"},
        {1, "t\r\n"},
        {-3, "t\r\n"},
        {2, stamp + " : t\r\n"},
        {3, stamp + R"( \[7\]: t\r\n)"},
        {9, stamp + R"( \[7\]: t\r\n)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Adding 10 keeps the minus sign out of the name; mode -3 writes to app7.log.
        std::string path = "app" + std::to_string(c.mode + 10) + ".log";
        EXPECT_EQ(app.Append(path, 7, "t", c.mode), 0);
        EXPECT_EQ(app.Close(path), 0);
        EXPECT_TRUE(std::regex_match(ReadBytes(path), std::regex(c.pattern))) << ReadBytes(path);
    }
    // Closing a path that was never appended to is answered with -1.
    EXPECT_EQ(app.Close("never.log"), -1);
}

TEST_F(TextFileTest, IdleAppendFilesCloseAfter601SecondsAndReopenAtTheirEnd) {
    plat::ManualClock clock;
    // Set before the first append, so that the idle times are counted from the manual clock.
    plat::SetClockSource(&clock);
    TextAppender app;
    EXPECT_EQ(app.Append("a.log", 1, "one", 1), 0);
    // The clock counts microseconds, so this is 600 seconds, one short of the limit: a.log must
    // survive the next appends.
    clock.Advance(600 * 1000000LL);
    EXPECT_EQ(app.Append("nodir/x.log", 1, "x", 1), -1);
    EXPECT_EQ(app.Append("b.log", 1, "b", 1), 0);
    // The failed open of nodir/x.log keeps a record too, so it counts beside a.log and b.log.
    EXPECT_EQ(app.OpenCount(), 3u);
    std::filesystem::create_directory("nodir");
    EXPECT_EQ(app.Append("nodir/x.log", 1, "x", 1), -1);   // still the failed record
    clock.Advance(1 * 1000000LL);
    EXPECT_EQ(app.Append("b.log", 1, "b", 1), 0);           // its sweep closes a.log
    EXPECT_EQ(app.OpenCount(), 2u);
    EXPECT_EQ(app.Append("a.log", 1, "two", 1), 0);
    // Read while a.log is still open, so an append must reach the file without waiting for a
    // close.
    EXPECT_EQ(ReadBytes("a.log"), "one\r\ntwo\r\n");
    clock.Advance(601 * 1000000LL);
    app.CloseIdle();
    EXPECT_EQ(app.OpenCount(), 0u);
    EXPECT_EQ(app.Append("nodir/x.log", 1, "x", 1), 0);    // tried again once dropped
    // The manual clock is a local variable, and later tests would read a dead object if it stayed
    // set.
    plat::SetClockSource(nullptr);
}

TEST_F(TextFileTest, LinesAppendedByManyThreadsStayWholeWhileThePathIsClosed) {
    TextAppender app;
    constexpr int kThreads = 8, kLines = 300;
    std::atomic<bool> done{false};
    // Closes the path again and again while the writers use it, so appends keep having to reopen
    // the file at its end. The result is ignored, since the path may not be open at that moment.
    std::thread closer([&] {
        while (!done) {
            app.Close("shared.log");
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&app, t] {
            // The letter belongs to the thread number, so thread 2 writes 200 times "c". A line
            // mixed from two threads can then be recognised.
            std::string text(200, (char)('a' + t));
            for (int i = 0; i < kLines; ++i) app.Append("shared.log", t, text, 3);
        });
    }
    for (auto& w : writers) w.join();
    // The closer may stop only after the last writer, or the final appends would run undisturbed.
    done = true;
    closer.join();
    app.Close("shared.log");
    std::istringstream in(ReadBytes("shared.log"));
    // One letter and 199 repeats of it make a whole text of 200. The CR is part of the pattern
    // because getline removes only the LF.
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d)\]: ([a-h])\2{199}\r)");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++n;
    }
    // 8 threads with 300 lines each must give 2400, so no line is lost or written twice.
    EXPECT_EQ(n, kThreads * kLines);
}

// Handles through flows: numbered from 0, a closed number never given again, unknown handles
// answered with empty results.
TEST_F(TextFileTest, FlowHandlesAndLineMaps) {
    WriteBytes("three.txt", "x\r\ny\r\nx\r\n");
    std::string out = Run(R"(
h0 = 0;
h1 = 0;
h2 = 0;
FileOpen("three.txt", "r", h0);
FileOpen("three.txt", "r", h1);
FileClose(h0);
FileOpen("three.txt", "r", h2);
Print("" + h0 + "," + h1 + "," + h2 + ";");
m = 0;
n = FileReadLines(h1, m);
Print("" + n + ":" + m[0] + m[1] + m[2] + ";");
k = 0;
n = FileMapLines(h2, k);
Print("" + n + ":" + k["x"] + k["y"] + ";");
s = "old";
n = FileRead(9, 0, s);
Print("" + n + "[" + s + "]");
n = FileReadLine(9, s);
Print("" + n + "[" + s + "]");
n = FileSeek(9, 5);
Print("" + n + ";");
n = FileOpen("missing.txt", "r", h0);
Print("" + n + "," + h0);
)");
    // h2 gets 2 although 0 was free again. FileMapLines returns 4 for the three lines and keeps
    // the last line number of each text, counted from 1: "x" gives 3 and "y" gives 2. Handle 9 was
    // never given out, so its reads return 0 and clear s. The failed open returns -1 and stores -1
    // in h0 as well.
    EXPECT_EQ(out, "0,1,2;3:xyx;4:32;0[]0[]0;-1,-1");
}

// A handle kept after its close names no file, even once another file is open; the numbering
// has no fixed table behind it and goes on after "FileCloseAll(".
TEST_F(TextFileTest, ClosedHandlesStayDeadAndNumbersGoOn) {
    WriteBytes("two.txt", "second");
    std::string out = Run(R"(
a = 0;
b = 0;
FileOpen("one.txt", "w", a);
FileClose(a);
FileOpen("two.txt", "r", b);
Print("" + a + b + ";");
s = "old";
n = FileRead(a, 0, s);
Print("" + n + "[" + s + "];");
FileWrite(a, "lost");
i = 0;
h = 0;
while (i < 600)
{
  FileOpen("many.txt", "a", h);
  i = i + 1;
}
Print("" + h + ";");
FileCloseAll();
FileOpen("two.txt", "r", h);
n = FileRead(h, 0, s);
Print("" + h + ":" + s);
)");
    // a and b are 0 and 1, so the 600 opens take 2 to 601, and the open after FileCloseAll gets
    // 602. The read through the closed a returns 0 and clears s instead of reaching two.txt.
    EXPECT_EQ(out, "01;0[];601;602:second");
    // The write through the closed handle must not reach the file that it once named.
    EXPECT_EQ(ReadBytes("one.txt"), "");
}
}  // namespace
