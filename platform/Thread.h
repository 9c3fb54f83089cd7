// Joinable threads with a chosen stack size. The destructor joins, so an object that owns a
// Thread member never dies while its thread still runs.
#pragma once
#include <cstddef>
#include <functional>
#include <pthread.h>

namespace plat {

constexpr size_t kStackLine = 512 * 1024;    // loading, run and reload threads of lines
constexpr size_t kStackWorker = 240 * 1024;  // SIP processing/working threads, media workers

class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts fn on a new thread; stackBytes 0 keeps the system default. false when it failed.
    bool Start(std::function<void()> fn, size_t stackBytes = 0);
    void Join();
    bool Joinable() const { return started_; }

private:
    static void* Entry(void* arg);
    pthread_t tid_{};
    bool started_ = false;
    std::function<void()> fn_;
};

// Kernel thread id of the caller (what logs print).
unsigned CurrentThreadId();

// Gives the memory of the calling thread's stack below the current frame back to the system
// (a page touched once stays with the thread otherwise). For a thread that ran a deep phase and
// goes on much shallower: what it touches again comes back as fresh zeroed pages.
void ReleaseStackBelow();

}  // namespace plat
