#include "Thread.h"

#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace plat {

Thread::~Thread() { Join(); }

void* Thread::Entry(void* arg) {
    auto* self = static_cast<Thread*>(arg);
    self->fn_();
    return nullptr;
}

bool Thread::Start(std::function<void()> fn, size_t stackBytes) {
    if (started_) return false;
    fn_ = std::move(fn);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackBytes > 0) {
        // Sanitizer builds need more room than the original sizes allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        stackBytes *= 4;
#endif
        if (stackBytes < static_cast<size_t>(PTHREAD_STACK_MIN)) stackBytes = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, stackBytes);
    }
    int rc = pthread_create(&tid_, &attr, &Thread::Entry, this);
    pthread_attr_destroy(&attr);
    started_ = (rc == 0);
    return started_;
}

void Thread::Join() {
    if (!started_) return;
    if (pthread_equal(tid_, pthread_self())) {
        pthread_detach(tid_);  // a thread ending its own owner cannot join itself
    } else {
        pthread_join(tid_, nullptr);
    }
    started_ = false;
}

unsigned CurrentThreadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

namespace {

// What the calling thread knows about its own stack and its last release.
struct StackState {
    uintptr_t low = 0;           // lowest address of the stack; 0: not read yet
    uintptr_t releasedHigh = 0;  // the top of the range given back last; 0: none
    long faultsAtRelease = -1;   // the thread's minor page faults then
};
thread_local StackState tStack;

long ThreadMinorFaults() {
    rusage u{};
    return getrusage(RUSAGE_THREAD, &u) == 0 ? u.ru_minflt : -1;
}

}  // namespace

void ReleaseStackBelow() {
    StackState& st = tStack;
    if (st.low == 0) {
        // Read once per thread: the stack does not move, and the lookup is costly (the
        // thread's CPU affinity, and for the main thread the process's whole memory map).
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        void* base = nullptr;
        size_t size = 0;
        const int got = pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        if (got != 0) return;
        st.low = reinterpret_cast<uintptr_t>(base);
    }
    // Below this frame, past the red zone and a margin for the calls made from here on.
    char here;
    constexpr uintptr_t kPage = 4096, kMargin = 1024;
    const uintptr_t high = (reinterpret_cast<uintptr_t>(&here) - kMargin) & ~(kPage - 1);
    if (high <= st.low + kPage) return;
    // A page touched below the range given back last comes back through a page fault: with no
    // fault since, and this range inside that one, nothing here is resident (a line that looks
    // at its channel every few seconds would otherwise unmap the same empty range each time,
    // which costs every processor running the process a TLB flush).
    const long faults = ThreadMinorFaults();
    if (faults >= 0 && faults == st.faultsAtRelease && high <= st.releasedHigh) return;
    madvise(reinterpret_cast<void*>(st.low), high - st.low, MADV_DONTNEED);
    st.releasedHigh = high;
    st.faultsAtRelease = faults;
}

}  // namespace plat
