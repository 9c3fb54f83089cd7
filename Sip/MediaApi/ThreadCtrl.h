// The worker pool: every worker that has streams wakes each 10 ms at its own place in the
// period (one slot for each pair of workers, at most five of 2 ms, so they do not all run at
// once) and ticks the streams registered with it (even workers: consumers, odd workers:
// producers). Streams fill a worker before the next one gets any, so a light load wakes few
// workers. A worker with streams that need slow buffer work (recorders) has a second thread
// that does it about every 500 ms. Threads with nothing to do block and use no CPU; a working
// thread sleeps on its event word alone (a futex) with its next slot as the timeout, so its
// period costs it one system call and no other thread any.
#pragma once
#include "Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class TagRSBase;
class TagThreadCtrl;

class TagThreadEnd {
public:
    TagThreadEnd(TagThreadCtrl* ctrl, int index);
    ~TagThreadEnd();

    void StartThreads();
    void Join();
    // 1 when listed before / removed, else 0.
    int Add(TagRSBase* s);
    int Remove(TagRSBase* s);
    int Count();
    // One tick now, besides the paced ones (tests, and what stops the thread).
    void Wake();
    void TickAll();
    int ProcessBuffers();

    const int index;
    int errCount = 0;
    // Periods a held-up worker makes up for at once (half a second).
    static constexpr int kMaxCatchUpTicks = 50;

private:
    void WorkingThread();
    void BufferThread();
    void Signal();

    TagThreadCtrl* ctrl_;
    std::mutex lock_;  // the stream list; held while ticking
    std::vector<TagRSBase*> streams_;
    std::atomic<int> count_{0};
    std::atomic<int> bufferStreams_{0};
    // Changes on every Wake and on a first stream (wrapping); the working thread sleeps on it.
    std::atomic<uint32_t> events_{0};
    std::atomic<uint32_t> wakes_{0};  // Wake calls so far (wrapping)
    std::mutex bufferLock_;
    std::condition_variable bufferCv_;
    std::vector<TagRSBase*> buffWork_;
    plat::Thread work_;
    plat::Thread buff_;
};

class TagThreadCtrl {
public:
    // startClock false: the workers tick only when woken (tests wake them themselves).
    explicit TagThreadCtrl(int workerCount, bool startClock = true);
    ~TagThreadCtrl();
    TagThreadCtrl(const TagThreadCtrl&) = delete;
    TagThreadCtrl& operator=(const TagThreadCtrl&) = delete;

    // Registers a stream with the first worker of its kind that holds fewer than kPackStreams,
    // else with the least loaded one (nothing when it is on a worker already): 0, or -1.
    int Add(TagRSBase* s);
    // -1 when the stream has no worker of this pool; else 0.
    int Remove(TagRSBase* s);
    // Wakes every worker with streams once (what their pace does over every 10 ms).
    void OnTimer();

    int WorkerCount() const { return int(workers_.size()); }
    TagThreadEnd* Worker(int i) { return workers_[size_t(i)].get(); }
    bool Running() const { return running_.load(std::memory_order_relaxed); }
    // Paced wakes that came later than 2 ms (for the log).
    int LateTicks() const { return lateTicks_.load(); }
    void NoteLateTick() { ++lateTicks_; }
    // Whether the workers keep the 10 ms pace themselves.
    bool Paced() const { return paced_; }
    // The first wake of worker i's slot after nowNs (monotonic nanoseconds).
    int64_t NextSlotNs(int worker, int64_t nowNs) const;

    static constexpr int64_t kPeriodUs = 10000;
    static constexpr int64_t kPeriodNs = kPeriodUs * 1000;
    static constexpr int kSlots = 5;
    // Streams a worker takes before the next worker of its kind gets any (about 80 calls with
    // a prompt each on a producer; half of them act on each tick).
    static constexpr int kPackStreams = 160;

private:
    std::atomic<bool> running_{true};
    std::vector<std::unique_ptr<TagThreadEnd>> workers_;
    std::atomic<int> lateTicks_{0};
    bool paced_ = true;
    int64_t originNs_ = 0;  // where every worker's period starts
    int slots_ = 1;
};

// Workers for an engine of maxChannels channels: one for each eight channels, at most one for
// each two processors the process may run on (and an even number, at least two).
int WorkerCountFor(int maxChannels);
