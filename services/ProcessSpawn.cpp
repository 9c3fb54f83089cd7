/*
 * Starts, waits for and collects child processes. SplitCommandLine makes the arguments, and
 * SpawnProgram finds the file and starts it with clean descriptors and signals. The pid then
 * belongs to the caller until the child is reaped: WaitChild does so only when it returns Exited,
 * and after TimedOut or Stopped the caller must pass the pid to KillChild or ReapLater. A child
 * nobody waits for goes to the Reaper, whose single thread polls its list and ends when the list
 * is empty.
 */
#include "ProcessSpawn.h"

#include "Clock.h"
#include "FileName.h"
#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::vector<std::string> SplitCommandLine(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            char c = s[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            // A run of backslashes is counted whole, as its meaning depends on what follows. Three
            // before a quote give one backslash and a literal quote; two give one backslash and
            // leave the quote for the next round to open or close a group; in C:\dir they stay as
            // they are.
            if (c == '\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == '\\') { ++n; ++i; }
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) { arg.push_back('"'); ++i; }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote.
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') { arg.push_back('"'); i += 2; continue; }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        // Reached for a quoted empty string too, so "" yields an empty argument.
        out.push_back(std::move(arg));
    }
    return out;
}

namespace {
bool IsFile(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program to start and whether PATH is searched for it.
std::string ProgramFile(const std::string& name, bool& searchPath) {
    std::string path = plat::ResolvePath(name);
    // A missing "tool.exe" becomes "tool" if that file exists or if the name has no folder and may
    // still be found on PATH.
    if (!IsFile(path) && path.size() > 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0) {
        std::string bare = plat::ResolvePath(std::string_view(name).substr(0, name.size() - 4));
        if (IsFile(bare) || bare.find('/') == std::string::npos) path = bare;
    }
    searchPath = path.find('/') == std::string::npos;
    if (searchPath && IsFile(path)) {
        searchPath = false;
        path = "./" + path;
    }
    return path;
}
}  // namespace

pid_t SpawnProgram(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
        errno = ENOENT;
        return -1;
    }
    bool searchPath = false;
    std::string program = ProgramFile(args[0], searchPath);
    std::vector<char*> argv;
    // The program sees its name as the caller wrote it, not the resolved path.
    argv.push_back(const_cast<char*>(args[0].c_str()));
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // File actions run in the order added: descriptor 1 must be open before it is duplicated to 2.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Without this the child would inherit open sockets and files and could keep a port in use
    // after we close it.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals stay ignored across exec, so they are reset here. SIGKILL and SIGSTOP are
    // left out because their handling cannot be set.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err = searchPath ? posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        // posix_spawn returns its error instead of setting errno, which callers read.
        errno = err;
        return -1;
    }
    return pid;
}

namespace {
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A pid descriptor that becomes readable when the child ends; -1 when the kernel has none.
int OpenPidFd(pid_t pid) { return (int)::syscall(SYS_pidfd_open, pid, 0); }

bool ReapNow(pid_t pid, int& exitCode) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        exitCode = ExitCodeOf(status);
        return true;
    }
    // Gone already (collected elsewhere): nothing more to wait for.
    if (r < 0 && errno == ECHILD) {
        exitCode = -1;
        return true;
    }
    return false;
}
}  // namespace

WaitResult WaitChild(pid_t pid, int64_t ms, const std::function<bool()>& stop, int& exitCode) {
    const int64_t end = plat::NowMs() + ms;
    int fd = OpenPidFd(pid);
    WaitResult result = WaitResult::TimedOut;
    for (;;) {
        // Asked before the stop and the deadline, so a child that has ended counts as Exited even
        // when time is up, and a wait of 0 ms still checks once.
        if (ReapNow(pid, exitCode)) {
            result = WaitResult::Exited;
            break;
        }
        if (stop && stop()) {
            result = WaitResult::Stopped;
            break;
        }
        int64_t left = end - plat::NowMs();
        if (left <= 0) break;
        // Short slices let a stop be noticed soon: 120 ms left means polls of at most 50, 50 and
        // 20 ms.
        int slice = (int)std::min<int64_t>(left, 50);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, slice);
        } else {
            plat::SleepMs(std::min(slice, 10));
        }
    }
    if (fd >= 0) ::close(fd);
    return result;
}

// Only for a child not yet reaped, since a reaped pid may already belong to another process.
void KillChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

namespace {
// One thread that collects the children nobody waits for; it runs while some are left.
class Reaper {
public:
    ~Reaper() {
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        // Joined without the lock, which Loop needs in order to see quit_ and return.
        thread_.Join();
    }
    void Add(pid_t pid) {
        std::lock_guard<std::mutex> g(lock_);
        pids_.push_back(pid);
        // Loop clears running_ under this same lock when it finds the list empty, so a new pid is
        // either seen by the running thread or starts another.
        if (!running_) {
            thread_.Join();
            running_ = true;
            thread_.Start([this] { Loop(); });
        }
    }
    size_t Pending() {
        std::lock_guard<std::mutex> g(lock_);
        return pids_.size();
    }

private:
    void Loop() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock_);
                for (size_t i = 0; i < pids_.size();) {
                    int code;
                    if (ReapNow(pids_[i], code)) pids_.erase(pids_.begin() + i);
                    else ++i;
                }
                if (pids_.empty() || quit_) {
                    running_ = false;
                    return;
                }
            }
            // Slept outside the lock, so Add and Pending are not held up.
            plat::SleepMs(100);
        }
    }
    std::mutex lock_;
    std::vector<pid_t> pids_;
    bool running_ = false;
    bool quit_ = false;
    plat::Thread thread_;
};

Reaper& TheReaper() {
    static Reaper reaper;
    return reaper;
}
}  // namespace

void ReapLater(pid_t pid) {
    int code;
    if (ReapNow(pid, code)) return;
    TheReaper().Add(pid);
}

size_t ReaperPending() { return TheReaper().Pending(); }
