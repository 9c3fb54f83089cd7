// Starting other programs for "Exec(": a command line split into arguments the way programs
// written for Windows split theirs, started without a shell and without any descriptor of ours,
// waited for with a time-out, killed and reaped.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Blanks and tabs separate arguments; double quotes group; 2n backslashes before a quote give n
// backslashes and the quote groups, 2n+1 give n backslashes and a literal quote; other
// backslashes are kept. Bytes pass unchanged (GBK included).
std::vector<std::string> SplitCommandLine(std::string_view line);

// Starts argv[0] (through the file-name helper; a name without a folder is looked up in the
// current folder, then on PATH, and a missing ".exe" ending is forgiven) with the other
// arguments unchanged, the program's environment and folder, standard input and output on
// /dev/null, no other descriptor, default signal handling and an empty signal mask. The
// process id, or -1 (errno set).
pid_t SpawnProgram(const std::vector<std::string>& argv);

enum class WaitResult { Exited, TimedOut, Stopped };
// Waits up to ms for the child (stop is asked every 50 ms and ends the wait). Exited: the child
// is reaped and exitCode holds its exit status (128 + the signal for a killed child).
WaitResult WaitChild(pid_t pid, int64_t ms, const std::function<bool()>& stop, int& exitCode);

// Kills the child with SIGKILL and reaps it.
void KillChild(pid_t pid);

// Hands a child that nobody waits for to the process-wide reaper, which collects it once it
// ends, so that no zombie is left behind.
void ReapLater(pid_t pid);
// Children the reaper still watches (tests).
size_t ReaperPending();
