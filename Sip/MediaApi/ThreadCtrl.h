// The worker pool: a clock thread wakes every worker that has streams each 10 ms, the workers
// spread over the period in slots (one for each pair of workers, at most five of 2 ms) so they
// do not all run at once; a worker ticks the streams registered with it (even workers:
// consumers, odd workers: producers). Streams fill a worker before the next one gets any, so
// a light load wakes few workers. A worker with streams that need slow buffer work (recorders) has a
// second thread that does it about every 500 ms. Threads with nothing to do block and use no
// CPU; a working thread sleeps on its wake counter alone (a futex), so a wake costs the clock
// one system call and the worker one.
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

    TagThreadCtrl* ctrl_;
    std::mutex lock_;  // the stream list; held while ticking
    std::vector<TagRSBase*> streams_;
    std::atomic<int> count_{0};
    std::atomic<int> bufferStreams_{0};
    std::atomic<uint32_t> wakes_{0};  // wakes so far (wrapping); the working thread sleeps on it
    std::mutex bufferLock_;
    std::condition_variable bufferCv_;
    std::vector<TagRSBase*> buffWork_;
    plat::Thread work_;
    plat::Thread buff_;
};

class TagThreadCtrl {
public:
    // startClock false: no clock thread (tests wake the workers themselves).
    explicit TagThreadCtrl(int workerCount, bool startClock = true);
    ~TagThreadCtrl();
    TagThreadCtrl(const TagThreadCtrl&) = delete;
    TagThreadCtrl& operator=(const TagThreadCtrl&) = delete;

    // Registers a stream with the first worker of its kind that holds fewer than kPackStreams,
    // else with the least loaded one (nothing when it is on a worker already): 0, or -1.
    int Add(TagRSBase* s);
    // -1 when the stream has no worker of this pool; else 0.
    int Remove(TagRSBase* s);
    // Wakes every worker once (what the clock does over every 10 ms).
    void OnTimer();

    int WorkerCount() const { return int(workers_.size()); }
    TagThreadEnd* Worker(int i) { return workers_[size_t(i)].get(); }
    bool Running() const { return running_.load(std::memory_order_relaxed); }
    // Clock slots that came later than 2 ms (for the log).
    int LateTicks() const { return lateTicks_.load(); }
    // Streams on all workers (the clock sleeps while there are none).
    void StreamsChanged(int delta);

    static constexpr int64_t kPeriodUs = 10000;
    static constexpr int kSlots = 5;
    // Streams a worker takes before the next worker of its kind gets any (about 80 calls with
    // a prompt each on a producer; half of them act on each tick).
    static constexpr int kPackStreams = 160;

private:
    void ClockThread();
    bool SlotHasStreams(int slot, int slots);

    std::atomic<bool> running_{true};
    std::vector<std::unique_ptr<TagThreadEnd>> workers_;
    plat::Thread clock_;
    std::atomic<int> lateTicks_{0};
    std::mutex clockLock_;
    std::condition_variable clockCv_;
    int streams_ = 0;  // guarded by clockLock_
};

// Workers for an engine of maxChannels channels: one for each eight channels, at most one for
// each two processors (and an even number, at least two).
int WorkerCountFor(int maxChannels);
