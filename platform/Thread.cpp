#include "Thread.h"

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

}  // namespace plat
