#include "Clock.h"
#include "CpuLoad.h"
#include "FileName.h"
#include "FolderCheck.h"
#include "LibLoader.h"
#include "SingleInstance.h"
#include "TermText.h"
#include "TextConv.h"
#include "StackPages.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Clock, ManualClockDrivesTicksAndSleeps) {
    plat::ManualClock mc(5'000'000);
    plat::SetClockSource(&mc);
    EXPECT_EQ(plat::GetTickCount(), 5000u);
    plat::SleepMs(250);  // advances instead of sleeping
    EXPECT_EQ(plat::NowMs(), 5250);
    plat::SetClockSource(nullptr);
    int64_t a = plat::NowUs();
    plat::SleepMs(5);
    EXPECT_GE(plat::NowUs() - a, 5000);
}

TEST(Clock, TickCountWrapsLikeThirtyTwoBits) {
    plat::ManualClock mc((int64_t(1) << 32) * 1000 + 7000);
    plat::SetClockSource(&mc);
    EXPECT_EQ(plat::GetTickCount(), 7u);
    plat::SetClockSource(nullptr);
}

TEST(Thread, RunsWithRequestedStackAndJoinsInDestructor) {
    std::atomic<int> ran{0};
    size_t stack = 0;
    {
        plat::Thread t;
        ASSERT_TRUE(t.Start(
            [&] {
                pthread_attr_t a;
                pthread_getattr_np(pthread_self(), &a);
                pthread_attr_getstacksize(&a, &stack);
                pthread_attr_destroy(&a);
                plat::SleepMs(20);
                ran = 1;
            },
            plat::kStackWorker));
        EXPECT_TRUE(t.Joinable());
    }  // joins here
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(stack, plat::kStackWorker);
}

using stackpages::ResidentBelow;
using stackpages::TouchStack;

// A deep phase's stack pages go back; the thread goes on using its stack, deep again too, and a
// later release from the same frame gives back what the second deep phase touched.
TEST(Thread, ReleaseStackBelowGivesBackTheDeepPagesAndTheStackStaysUsable) {
    size_t before = 0, after = 0, afterIdle = 0, afterAgain = 0;
    int deepAgain = 0;
    plat::Thread t;
    ASSERT_TRUE(t.Start([&] {
        TouchStack(256 * 1024);
        before = ResidentBelow();
        plat::ReleaseStackBelow();
        after = ResidentBelow();
        plat::ReleaseStackBelow();   // nothing touched in between
        afterIdle = ResidentBelow();
        deepAgain = TouchStack(256 * 1024);
        plat::ReleaseStackBelow();
        afterAgain = ResidentBelow();
    }, plat::kStackLine));
    t.Join();
    EXPECT_GE(before, 50u);
    EXPECT_LE(after, 1u);
    EXPECT_LE(afterIdle, 1u);
    EXPECT_EQ(deepAgain, 512);
    EXPECT_LE(afterAgain, 1u);
}

TEST(TextConv, GbkUtf8RoundTripAndOtherPages) {
    const std::string gbk = "\xD3\xC3\xBB\xA7\xCF\xFB\xCF\xA2" "1";  // 用户消息1
    const std::string utf8 = "\xE7\x94\xA8\xE6\x88\xB7\xE6\xB6\x88\xE6\x81\xAF" "1";
    EXPECT_EQ(plat::GbkToUtf8(gbk), utf8);
    EXPECT_EQ(plat::Utf8ToGbk(utf8), gbk);
    std::string out;
    ASSERT_TRUE(plat::ConvertText("A\xE7\x94\xA8", "UTF-8", "UTF-16LE", out));
    EXPECT_EQ(out, std::string("A\0\x28\x75", 4));
    ASSERT_TRUE(plat::ConvertText("Hi \xE7\x94\xA8", "UTF-8", "UTF-7", out));
    EXPECT_EQ(out, "Hi +dSg-");
    ASSERT_TRUE(plat::ConvertText("\xA4\xA4", "BIG5", "UTF-8", out));  // 中
    EXPECT_EQ(out, "\xE4\xB8\xAD");
    // Invalid input: strict form fails, lenient forms keep the bytes.
    EXPECT_FALSE(plat::ConvertText("\xFF\xFF", "UTF-8", "GBK", out));
    EXPECT_EQ(plat::GbkToUtf8("a\xFF" "b"), "a\xFF" "b");
    EXPECT_EQ(plat::Utf8ToGbk("a\xFF" "b"), "a?b");
}

// What the program prints reaches the terminal in the locale's charset, whatever the language.
TEST(TermText, GbkTextsReachTheTerminalInItsCharset) {
    const std::string gbk = "\xD3\xC3\xBB\xA7 port 5060";  // 用户 port 5060
    const std::string utf8 = "\xE7\x94\xA8\xE6\x88\xB7 port 5060";
    struct Row {
        const char* charset;
        std::string in, out;
    };
    for (const Row& r : {Row{"UTF-8", gbk, utf8}, Row{"utf8", gbk, utf8},
                         Row{"ANSI_X3.4-1968", gbk, utf8},     // the C locale: shown as UTF-8
                         Row{"GB18030", gbk, gbk}, Row{"gbk", gbk, gbk},
                         Row{"ISO-8859-1", gbk, "???? port 5060"},
                         Row{"UTF-8", "bad \xFF byte", "bad ? byte"},
                         Row{"UTF-8", "plain", "plain"}})
        EXPECT_EQ(plat::ToTerminal(r.in, r.charset), r.out) << r.charset << " " << r.in;

    // The charset comes from the environment's locale; the bytes written are converted.
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(plat::TerminalCharset(), "UTF-8");
    char path[] = "/tmp/termtextXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w+");
    plat::PrintTerminal(f, "%s: %d\n", gbk.c_str(), 7);
    std::rewind(f);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::remove(path);
    EXPECT_EQ(std::string(buf, n), utf8 + ": 7\n");
}

TEST(FolderCheck, GivesTheReasonAFolderCannotBeWritten) {
    char tmpl[] = "/tmp/foldercheckXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(plat::FolderWriteProblem(dir), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);   // no probe left
    EXPECT_EQ(plat::FolderWriteProblem(dir + "/none"), "No such file or directory");
    EXPECT_EQ(plat::FolderWriteProblem(dir + "/file"), "Not a directory");
    EXPECT_NE(plat::FolderWriteProblem("/proc/self"), "");   // not even for root
    if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(plat::FolderWriteProblem(dir), "Permission denied");
        fs::permissions(dir, fs::perms::owner_all);
    }
    fs::remove_all(dir);
}

TEST(FileName, BackslashesAndCaseInsensitiveComponents) {
    fs::path dir = fs::temp_directory_path() / ("hbfn" + std::to_string(getpid()));
    fs::create_directories(dir / "Voice" / "Sub");
    std::ofstream(dir / "Voice" / "Sub" / "welcome.wav") << "x";
    const std::string d = dir.string();
    EXPECT_EQ(plat::ResolvePath(d + "\\VOICE\\sub\\Welcome.WAV"), d + "/Voice/Sub/welcome.wav");
    EXPECT_EQ(plat::ResolvePath(d + "/Voice/Sub/welcome.wav"), d + "/Voice/Sub/welcome.wav");
    // A file still to be created keeps its own last component.
    EXPECT_EQ(plat::ResolvePath(d + "\\voice\\New.txt"), d + "/Voice/New.txt");
    // GBK names reach the file system as UTF-8.
    EXPECT_EQ(plat::ResolvePath(d + "/\xD3\xC3.txt"), d + "/\xE7\x94\xA8.txt");
    fs::remove_all(dir);
}

TEST(FileName, ForwardSlashesLeavesGbkTrailBytes) {
    struct Row { std::string in, out; };
    for (const Row& r : {Row{"prompts\\menu.wav", "prompts/menu.wav"}, Row{"a/b\\c", "a/b/c"}, Row{"", ""},
                         // 0xD5 0x5C is one GBK character: its second byte is no separator.
                         Row{"v\\\xD5\x5C\\x.wav", "v/\xD5\x5C/x.wav"}, Row{"end\\", "end/"}})
        EXPECT_EQ(plat::ForwardSlashes(r.in), r.out) << r.in;
}

TEST(SingleInstance, SecondLockFailsAndEventsReachTheOwner) {
    std::string title = "hbtest-" + std::to_string(getpid());
    plat::InstanceLock a, b;
    ASSERT_TRUE(a.Acquire(title));
    EXPECT_FALSE(b.Acquire(title));
    a.Release();
    EXPECT_TRUE(b.Acquire(title));

    plat::NamedEvent show;
    ASSERT_TRUE(show.Create(title + " Show"));
    plat::NamedEvent dup;
    EXPECT_FALSE(dup.Create(title + " Show"));
    EXPECT_FALSE(show.Wait(0));
    EXPECT_TRUE(plat::NamedEvent::Set(title + " Show"));
    EXPECT_TRUE(plat::NamedEvent::Set(title + " Show"));
    EXPECT_TRUE(show.Wait(100));
    EXPECT_FALSE(show.Wait(0));  // both sets were consumed
    EXPECT_FALSE(plat::NamedEvent::Set(title + " Quit"));  // nobody owns it
}

TEST(CpuLoad, InjectedSourceAndRealRange) {
    plat::SetCpuLoadSource([] { return 42; });
    EXPECT_EQ(plat::GetCpuLoad(), 42);
    plat::SetCpuLoadSource({});
    plat::GetCpuLoad();
    volatile double x = 0;
    for (int i = 0; i < 2000000; ++i) x = x + i;
    int l = plat::GetCpuLoad();
    EXPECT_GE(l, 0);
    EXPECT_LE(l, 100);
}

TEST(LibLoader, BindsFunctionsAndKeepsTheFirstFailure) {
    plat::LibLoader load;
    double (*cosine)(double) = nullptr;
    void* libm = load.Open("libm.so.6");
    load.Bind(libm, "cos", cosine);
    ASSERT_TRUE(load.ok()) << load.error();
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    int (*none)() = &std::rand;
    load.Bind(libm, "hb_no_such_function", none);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(load.ok());
    EXPECT_NE(load.error().find("hb_no_such_function"), std::string::npos) << load.error();

    plat::LibLoader missing;
    void* lib = missing.Open("libhb-no-such-library.so.7");
    EXPECT_EQ(lib, nullptr);
    missing.Bind(lib, "cos", cosine);
    EXPECT_EQ(cosine, nullptr);
    EXPECT_NE(missing.error().find("cannot load libhb-no-such-library.so.7"), std::string::npos)
        << missing.error();
}
