// File and directory commands: moves, copies, listings, times, disk and memory figures, and
// the error numbers that flows compare.
#include "ServicesTestUtil.h"
#include "FileCmds.h"
#include "FileSearch.h"
#include "WinError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
using FileCmdsTest = ScratchDir;

// Sets access and modification time to the same whole second. The nanoseconds are zero, so a test
// can compare st_mtime or a listing's mtime with t directly. ASSERT_EQ leaves only this helper on
// failure; the calling test records the failure and runs on.
void SetMtime(const std::string& path, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

std::string LocalText(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S", &tm);
    return buf;
}

TEST(Wildcards, MatchLikeTheWindowsFileSearch) {
    // "?" stands for one character and not one byte: the three bytes e4 b8 ad between a and c
    // still match "a?c". That literal is split before its last c because a hex escape would
    // otherwise take the c as another digit.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "a.txt", true},       {"*.txt", "A.TXT", true},   {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},       {"a?c", "ac", false},       {"a?c", "a\xe4\xb8\xad" "c", true},
        {"*a*b", "xxaYYab", true},  {"*a*b", "xxaYYa", false},  {"welcome.WAV", "Welcome.wav", true},
        {"", "a", false},           {"**", "", true},           {"a*", "b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(WinErrors, ErrnoValuesBecomeTheCodesFlowsCompare) {
    // ENOENT alone does not settle the code, the path's folder does: /tmp exists, so the file is
    // missing (2), while /tmp/no-such-dir-x does not, so the path is (3).
    EXPECT_EQ(WinErrorFromErrno(ENOENT, "/tmp/missing-file"), 2);
    EXPECT_EQ(WinErrorFromErrno(ENOENT, "/tmp/no-such-dir-x/f"), 3);
    EXPECT_EQ(WinErrorFromErrno(EACCES, "x"), 5);
    EXPECT_EQ(WinErrorFromErrno(EISDIR, "x"), 5);
    EXPECT_EQ(WinErrorFromErrno(ENOSPC, "x"), 112);
}

TEST_F(FileCmdsTest, FileTimesShowEvenSecondsOfTheLocalTime) {
    WriteBytes("t.txt", "12345");
    // An odd second is shown as the even one before it, so 1700000001 gives the text of
    // 1700000000. SearchFiles still reports the unrounded mtime.
    const time_t even = 1700000000, odd = 1700000001;
    SetMtime("t.txt", even);
    EXPECT_EQ(FileTimeText(even), LocalText(even));
    EXPECT_EQ(FileTimeText(odd), LocalText(even));
    auto found = SearchFiles("T.TXT");
    ASSERT_EQ(found.size(), 1u);
    // The name comes back as it is spelled on disk, not as in the pattern T.TXT.
    EXPECT_EQ(found[0].name, "t.txt");
    EXPECT_EQ(found[0].size, 5);
    EXPECT_EQ(found[0].mtime, even);
}

// The commands share one folder and run in order, so later results rest on earlier ones. As second
// argument of FileMove a string is the target, 0 deletes and 1 empties the file or creates it; 2
// and 0.5 give -4.
TEST_F(FileCmdsTest, MoveDeleteEmptyAndCopy) {
    WriteBytes("src.txt", "source");
    WriteBytes("old.txt", "old");
    WriteBytes("keep.txt", "keep");
    WriteBytes("full.txt", "full");
    std::string out = Run(ResultsScript({
        R"(FileMove("src.txt", "old.txt"))",
        R"(FileMove("gone.txt", 0))",
        R"(FileMove("nodir\gone.txt", 0))",
        R"(FileMove("full.txt", 1))",
        R"(FileMove("new.txt", 1))",
        R"(FileMove("keep.txt", 2))",
        R"(FileMove("keep.txt", 0.5))",
        R"(FileCopy("old.txt", "keep.txt"))",
        R"(FileCopy("missing.txt", "x.txt"))",
        R"(FileCopy("old.txt", "OLD.TXT"))",
        R"(FileMove("keep.txt", "nodir\k.txt"))",
    }));
    EXPECT_EQ(out, "0,2,3,0,0,-4,-4,0,-4,-4,3,");
    EXPECT_FALSE(Exists("src.txt"));
    EXPECT_EQ(ReadBytes("old.txt"), "source");
    EXPECT_EQ(ReadBytes("full.txt"), "");
    EXPECT_TRUE(Exists("new.txt"));
    // old.txt already held the bytes of src.txt when it was copied here, and the last move failed
    // with 3, so keep.txt stays in place.
    EXPECT_EQ(ReadBytes("keep.txt"), "source");
    EXPECT_FALSE(Exists("x.txt"));
}

TEST_F(FileCmdsTest, CopiesAndMovesToAnotherFileSystemKeepBytesAndTime) {
    struct stat here, shm;
    // A rename cannot cross devices, so the move takes another path only if the two st_dev values
    // differ.
    if (::stat(".", &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system";
    WriteBytes("m.bin", std::string(100000, 'q'));
    SetMtime("m.bin", 1600000000);
    // The target lies outside the scratch folder, so the pid keeps parallel runs apart and the
    // test removes the file itself.
    std::string target = "/dev/shm/hbfiles-" + std::to_string(::getpid()) + ".bin";
    std::string out = Run(ResultsScript({"FileMove(\"m.bin\", \"" + target + "\")"}));
    EXPECT_EQ(out, "0,");
    EXPECT_FALSE(Exists("m.bin"));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100000);
    EXPECT_EQ(st.st_mtime, 1600000000);
    std::remove(target.c_str());
}

// The directory dir.wav counts as no match (-2) and leaves size and t alone. The list skips it and
// .hidden.wav, and sorts without regard to case. Three names are written, so names[3] and names[4]
// keep their old values, and the later search without a match leaves times[0] as it was.
TEST_F(FileCmdsTest, LenTimeAndListsOfMatchingFiles) {
    WriteBytes("b.wav", "bb");
    WriteBytes("a.wav", "a");
    WriteBytes("C.WAV", "ccc");
    WriteBytes(".hidden.wav", "h");
    WriteBytes("d.txt", "d");
    std::filesystem::create_directory("dir.wav");
    SetMtime("a.wav", 1700000000);
    std::string out = Run(R"(
size = -7;
t = "unchanged";
r = FileLenTime("dir.wav", size, t);
Print("" + r + ":" + size + t + ";");
r = FileLenTime(5, size, t);
Print("" + r + ";");
r = FileLenTime("*.WAV", size, t);
Print("" + r + ":" + size + ";");
names = 0;
names[0] = "x";
names[3] = "three";
names[4] = "four";
sizes = 0;
times = 0;
n = GetFileList(".\*.wav", names, sizes, times);
Print("" + n + ":" + names[0] + names[1] + names[2] + names[3] + names[4] + ":" + sizes[0] + sizes[1] + sizes[2] + ";");
r = GetFileList("nothing*", names, sizes, times);
Print("" + r + ";");
Print(times[0]);
)");
    EXPECT_EQ(out, "-2:-7unchanged;-1;0:1;3:a.wavb.wavC.WAVthreefour:123;0;" + LocalText(1700000000));
}

// The real figures differ between machines, so the script prints only relations between them. A
// missing folder returns 0 and sets both figures to 0.
TEST_F(FileCmdsTest, DiskAndMemoryFigures) {
    std::string out = Run(R"(
t1 = 0;
f1 = 0;
t2 = 0;
f2 = 0;
r1 = GetDiskSpace("", t1, f1);
r2 = GetDiskSpace(".", t2, f2);
Print("" + r1 + "," + r2 + "," + (t1 == t2) + "," + (t1 > 0) + "," + (f1 <= t1) + ";");
r = GetDiskSpace("no such folder", t1, f1);
Print("" + r + "," + t1 + "," + f1 + ";");
a = 0;
b = 0;
c = 0;
d = 0;
r = GetMemInfo(a, b, c, d);
Print("" + (r == a) + "," + (a > 0) + "," + (b >= a) + "," + (c > 0) + "," + (d >= c));
)");
    EXPECT_EQ(out, "1,1,1,1,1;0,0,0;1,1,1,1,1");
}
}  // namespace
