#include "Thread.h"

#include <cstdint>
#include <sys/mman.h>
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

void ReleaseStackBelow() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    if (got != 0) return;
    // Below this frame, past the red zone and a margin for the calls made from here on.
    char here;
    constexpr uintptr_t kPage = 4096, kMargin = 1024;
    const uintptr_t low = reinterpret_cast<uintptr_t>(base);
    const uintptr_t high = (reinterpret_cast<uintptr_t>(&here) - kMargin) & ~(kPage - 1);
    if (high > low + kPage) madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace plat
