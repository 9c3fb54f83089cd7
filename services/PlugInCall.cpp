/*
 * Runs a plug-in function so that a fault signal or a C++ exception in it becomes an error result
 * instead of ending the process. The signal handler jumps back through a per-thread pointer that
 * is set only while a plug-in call is running.
 */
#include "PlugInCall.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>

namespace {
constexpr int kFaultResult = -100;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

thread_local sigjmp_buf* t_jump = nullptr;
thread_local volatile sig_atomic_t t_signal = 0;
// The handlers found at installation, indexed by signal number, for faults outside plug-in calls.
struct sigaction g_previous[NSIG];

void OnFault(int sig, siginfo_t*, void*) {
    if (t_jump) {
        t_signal = sig;
        siglongjmp(*t_jump, 1);
    }
    // Not inside a plug-in: the fault happens again under the handler that was there before.
    ::sigaction(sig, &g_previous[sig], nullptr);
}

void InstallFaultHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        for (int sig : kFaultSignals) ::sigaction(sig, &sa, &g_previous[sig]);
    });
}

// Kept apart so that nothing with a destructor lives between the jump point and the call.
__attribute__((noinline)) int CallJumpable(TagDllFunc fn, int argc, TagDllArg* argv, int& signal) {
    sigjmp_buf jump;
    // The 1 saves the signal mask. The signal is blocked while its handler runs, and the jump
    // restores the mask so that a later fault can be caught too.
    if (sigsetjmp(jump, 1) != 0) {
        t_jump = nullptr;
        signal = t_signal;
        return kFaultResult;
    }
    t_jump = &jump;
    int r = fn(argc, argv);
    t_jump = nullptr;
    return r;
}
}  // namespace

int CallPlugIn(TagDllFunc fn, int argc, TagDllArg* argv, bool& failed, std::string& what) {
    InstallFaultHandler();
    failed = false;
    what.clear();
    int signal = 0;
    try {
        int r = CallJumpable(fn, argc, argv, signal);
        // The signal, not the result, marks a fault, so a plug-in may itself return -100 without
        // being reported as failed.
        if (signal == 0) return r;
        failed = true;
        what = signal == SIGSEGV ? "invalid memory access (SIGSEGV)"
               : signal == SIGBUS ? "bus error (SIGBUS)"
               : signal == SIGFPE ? "arithmetic fault (SIGFPE)"
                                  : "illegal instruction (SIGILL)";
    } catch (const std::exception& e) {
        // The exception skipped the reset in CallJumpable, and t_jump would otherwise point into a
        // stack frame that is gone.
        t_jump = nullptr;
        failed = true;
        what = e.what();
    } catch (...) {
        t_jump = nullptr;
        failed = true;
    }
    return kFaultResult;
}
