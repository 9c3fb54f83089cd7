// Starting programs: the command line split, exit codes, the time-out kill, the stop of a wait,
// names with blanks and GBK bytes, and no descriptor of ours in the child.
#include "ServicesTestUtil.h"
#include "ProcessSpawn.h"
#include "TextConv.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using ProcessTest = ScratchDir;
using Clock = std::chrono::steady_clock;

// Follows child processes from the split of their command line to their collection. SpawnProgram
// gives a pid, WaitChild reports an exit, a time-out or a stop, and a child that is still running
// then goes to KillChild or ReapLater. A helper program plays the child; in its sleep mode it
// writes its pid to a file, which tells the test that it is really running. Times are measured on
// the steady clock, so a change of the system time does not disturb them.
int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The pid a sleeping helper wrote, waiting up to 5 s for it.
pid_t ReadPid(const std::string& file) {
    for (int i = 0; i < 500; ++i) {
        std::string s = ReadBytes(file);
        // The line end shows that the number is complete; without this check a half-written pid
        // could be taken for the whole one.
        if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// ECHILD means the pid is no longer a child of this process. A running child gives 0 and an
// uncollected one gives its pid, but that call also collects it, so asking twice could turn a
// false answer into a true one.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(CommandLine, SplitsLikeWindowsPrograms) {
    using V = std::vector<std::string>;
    // Backslashes count only before a quote: two give one backslash and the quote still opens a
    // quoted part, one gives a plain quote, and those in a\\b stay as they are. A doubled quote
    // inside quotes gives one quote, and an empty pair is an argument of its own.
    struct Case {
        const char* line;
        V args;
    } cases[] = {
        {"prog a b", V{"prog", "a", "b"}},
        {"  prog\t a  ", V{"prog", "a"}},
        {"\"C:\\my dir\\p.exe\" \"two words\"", V{"C:\\my dir\\p.exe", "two words"}},
        {"p a\"b c\"d", V{"p", "ab cd"}},
        {"p \\\\\"x y\"", V{"p", "\\x y"}},
        {"p \\\"x", V{"p", "\"x"}},
        {"p a\\\\b", V{"p", "a\\\\b"}},
        {"p \"\"", V{"p", ""}},
        {"p \"a\"\"b\"", V{"p", "a\"b"}},
        {"p \xc3\xfb \"\xd7\xd6 x\"", V{"p", "\xc3\xfb", "\xd7\xd6 x"}},
        {"", V{}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(ProcessTest, ExitCodesComeBack) {
    for (int code : {0, 3, 255}) {
        pid_t pid = SpawnProgram({HB_EXEC_HELPER, "exit", std::to_string(code)});
        ASSERT_GT(pid, 0);
        // No exit status can be -5, so a result that was never stored shows up.
        int got = -5;
        EXPECT_EQ(WaitChild(pid, 10000, nullptr, got), WaitResult::Exited);
        EXPECT_EQ(got, code);
        EXPECT_TRUE(Reaped(pid));
    }
    // Cleared first, so that ENOENT can only come from this start. A missing program must fail in
    // the parent and not appear as a child with an error code.
    errno = 0;
    EXPECT_EQ(SpawnProgram({"no-such-program-here"}), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ProcessTest, ASleeperIsKilledAtTheTimeOutAndReaped) {
    pid_t pid = SpawnProgram({HB_EXEC_HELPER, "sleep", "30", "pid.txt"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(ReadPid("pid.txt"), pid);
    int code = -5;
    auto t0 = Clock::now();
    EXPECT_EQ(WaitChild(pid, 300, nullptr, code), WaitResult::TimedOut);
    // The limit is 300 ms; 10 ms are allowed for rounding.
    EXPECT_GE(MsSince(t0), 290);
    KillChild(pid);
    EXPECT_TRUE(Reaped(pid));
    // Even a dead child keeps its /proc entry until it is collected, so a missing entry shows that
    // nothing is left.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST_F(ProcessTest, AStopEndsTheWaitAndTheReaperCollectsTheChild) {
    pid_t pid = SpawnProgram({HB_EXEC_HELPER, "sleep", "1", "pid.txt"});
    ASSERT_GT(pid, 0);
    auto t0 = Clock::now();
    int code = 0;
    EXPECT_EQ(WaitChild(pid, 30000, [&] { return MsSince(t0) > 100; }, code), WaitResult::Stopped);
    EXPECT_LT(MsSince(t0), 1000);
    ReapLater(pid);
    // The pending count must reach 0 before Reaped is asked, because its waitpid could otherwise
    // collect the child in the reaper's place.
    EXPECT_TRUE(WaitFor([&] { return ReaperPending() == 0; }));
    EXPECT_TRUE(Reaped(pid));
}

TEST_F(ProcessTest, NamesWithBlanksAndGbkBytesPassUnchanged) {
    const std::string dir = "dir x";
    const std::string prog = plat::GbkToUtf8("\xb3\xcc\xd0\xf2 y");   // "程序 y" on disk in UTF-8
    std::filesystem::create_directory(dir);
    std::filesystem::copy_file(HB_EXEC_HELPER, dir + "/" + prog);
    std::filesystem::permissions(dir + "/" + prog, std::filesystem::perms::owner_all);
    const std::string gbkArg = "\xc3\xfb\xd7\xd6 a.txt";   // "名字 a.txt" in GBK
    std::string line = "\"dir x\\\xb3\xcc\xd0\xf2 y\" args out.txt \"" + gbkArg + "\"";
    pid_t pid = SpawnProgram(SplitCommandLine(line));
    ASSERT_GT(pid, 0);
    int code = -5;
    ASSERT_EQ(WaitChild(pid, 10000, nullptr, code), WaitResult::Exited);
    EXPECT_EQ(code, 0);
    // The program was found under its UTF-8 name with a slash, but its own first argument still
    // has the backslash and the GBK bytes of the command line.
    EXPECT_EQ(ReadBytes("out.txt"), "dir x\\\xb3\xcc\xd0\xf2 y\nargs\nout.txt\n" + gbkArg + "\n");
}

TEST_F(ProcessTest, TheChildHoldsNoDescriptorOfOurs) {
    int plain = ::open("held.txt", O_WRONLY | O_CREAT, 0644);   // inheritable on purpose
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Numbers 0 to 2 exist in the child anyway, so a held file there would prove nothing.
    ASSERT_GE(plain, 3);
    pid_t pid = SpawnProgram({HB_EXEC_HELPER, "sleep", "30", "pid.txt"});
    ASSERT_GT(pid, 0);
    // Once the helper has written its pid it has replaced the forked copy of this process, so the
    // list below shows the program's own descriptors.
    ASSERT_EQ(ReadPid("pid.txt"), pid);
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> seen;
    DIR* d = ::opendir(fdDir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // readlink adds no end mark; the zeroed buffer and the size less one provide it.
        char target[256] = {};
        ::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        seen.push_back(std::string(e->d_name) + "=" + target);
    }
    ::closedir(d);
    // readdir promises no order, and the comparison needs one.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"0=/dev/null", "1=/dev/null", "2=/dev/null"}));
    KillChild(pid);
    ::close(plain);
    ::close(fds[0]);
    ::close(fds[1]);
}
}  // namespace
