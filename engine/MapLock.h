// The lock of one script map: re-entrant for the thread that holds it. Taking it free costs one
// compare-and-swap and giving it back one plain release store; a thread that finds it taken spins
// briefly, then yields and finally naps until it is free (maps are rarely used by two lines at the
// same moment, and an element operation holds the lock for a short while only).
//
// Most maps are only ever used by the line that made them, so a new lock leans towards the thread
// that made it: while no other thread has taken it, that thread's try_lock_free takes it with
// plain stores and no locked instruction. The first other thread that takes the lock withdraws
// the lean for good: it takes the lock as usual, makes every thread of the process pass a full
// memory barrier (membarrier, private expedited) and waits until the leaning thread is out. Where
// the system refuses membarrier, no lock leans.
#pragma once
#include <atomic>
#include <cstdint>
#include <sched.h>
#include <time.h>

class TagMapLock {
public:
    TagMapLock() : lean_(LeanAvailable() ? Self() : 0) {}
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
        Taken(me);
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
        Taken(me);
        depth_ = 1;
        return true;
    }
    [[gnu::always_inline]] void unlock() {
        if (--depth_ == 0) owner_.store(0, std::memory_order_release);
    }
    // try_lock for a lock nobody holds, this thread included (false when it is held, by anyone),
    // the depth left at the 0 of a free lock. The holder runs nothing that takes the lock again
    // and gives it back through unlock_free. The thread the lock leans to takes it with plain
    // stores; any other with one compare-and-swap.
    [[gnu::always_inline]] bool try_lock_free() {
        const uintptr_t me = Self();
        if (lean_.load(std::memory_order_relaxed) == me) [[likely]] {
            // Dekker's handshake with Withdraw: in before looking at the lean. The barrier that
            // would order the two is the one Withdraw makes this thread pass.
            in_.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (lean_.load(std::memory_order_relaxed) == me && owner_.load(std::memory_order_relaxed) == 0) [[likely]]
                return true;
            in_.store(0, std::memory_order_release);
        }
        uintptr_t free = 0;
        if (!owner_.compare_exchange_strong(free, me, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        Taken(me);
        return true;
    }
    [[gnu::always_inline]] void unlock_free() {
        // Taken through owner_, or else by the lean (in_ alone does not tell: the leaning thread
        // may set it for a moment while another thread holds owner_).
        if (owner_.load(std::memory_order_relaxed) == Self()) [[unlikely]]
            owner_.store(0, std::memory_order_release);
        else
            in_.store(0, std::memory_order_release);
    }
    // True while the lock leans to some thread (tests).
    bool Leans() const { return lean_.load(std::memory_order_relaxed) != 0; }
    // Whether locks may lean: the process registered for private expedited membarrier (once).
    static bool LeanAvailable();

private:
    // A token unique to each running thread: its thread pointer (never null), one load.
    [[gnu::always_inline]] static uintptr_t Self() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    // Taken through owner_: a lean to another thread goes.
    [[gnu::always_inline]] void Taken(uintptr_t me) {
        const uintptr_t lean = lean_.load(std::memory_order_relaxed);
        if (lean != 0 && lean != me) [[unlikely]]
            Withdraw();
    }
    // Ends the lean for good (owner_ held by this thread): the leaning thread either sees it
    // gone before it goes in, or is seen in and waited for.
    [[gnu::noinline]] void Withdraw();
    [[gnu::noinline]] void Wait(uintptr_t me) {
        for (unsigned turn = 0;; ++turn) {
            if (owner_.load(std::memory_order_relaxed) == 0) {
                uintptr_t free = 0;
                if (owner_.compare_exchange_weak(free, me, std::memory_order_acquire, std::memory_order_relaxed))
                    return;
            }
            Pause(turn);
        }
    }
    static void Pause(unsigned turn) {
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

    std::atomic<uintptr_t> owner_{0};
    std::atomic<uintptr_t> lean_;   // the thread that takes the lock with plain stores, or 0
    uint32_t depth_ = 0;            // touched only by the owner
    std::atomic<uint8_t> in_{0};    // the leaning thread holds the lock
};
