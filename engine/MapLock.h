// The lock of one script map: re-entrant for the thread that holds it. Taking it free costs one
// compare-and-swap and giving it back one plain release store; a thread that finds it taken spins
// briefly, then yields and finally naps until it is free (maps are rarely used by two lines at the
// same moment, and an element operation holds the lock for a short while only).
#pragma once
#include <atomic>
#include <cstdint>
#include <sched.h>
#include <time.h>

class TagMapLock {
public:
    TagMapLock() = default;
    TagMapLock(const TagMapLock&) = delete;
    TagMapLock& operator=(const TagMapLock&) = delete;

    [[gnu::always_inline]] void lock() {
        const uintptr_t me = Self();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        uintptr_t free = 0;
        if (!owner_.compare_exchange_strong(free, me, std::memory_order_acquire, std::memory_order_relaxed))
            Wait(me);
        depth_ = 1;
    }
    [[gnu::always_inline]] bool try_lock() {
        const uintptr_t me = Self();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        uintptr_t free = 0;
        if (!owner_.compare_exchange_strong(free, me, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        depth_ = 1;
        return true;
    }
    [[gnu::always_inline]] void unlock() {
        if (--depth_ == 0) owner_.store(0, std::memory_order_release);
    }
    // try_lock for a lock nobody holds, this thread included (false when it is held, by anyone):
    // one compare-and-swap, the depth left at the 0 of a free lock. The holder runs nothing that
    // takes the lock again and gives it back through unlock_free.
    [[gnu::always_inline]] bool try_lock_free() {
        uintptr_t free = 0;
        return owner_.compare_exchange_strong(free, Self(), std::memory_order_acquire, std::memory_order_relaxed);
    }
    [[gnu::always_inline]] void unlock_free() { owner_.store(0, std::memory_order_release); }

private:
    // A token unique to each running thread: its thread pointer (never null), one load.
    [[gnu::always_inline]] static uintptr_t Self() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    [[gnu::noinline]] void Wait(uintptr_t me) {
        for (unsigned turn = 0;; ++turn) {
            if (owner_.load(std::memory_order_relaxed) == 0) {
                uintptr_t free = 0;
                if (owner_.compare_exchange_weak(free, me, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
            }
            if (turn < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (turn < 256) {
                sched_yield();
            } else {
                timespec nap{0, 50 * 1000};
                nanosleep(&nap, nullptr);
            }
        }
    }

    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;   // touched only by the owner
};
