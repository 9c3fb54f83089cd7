// The worker pool: one clock thread wakes every worker each 10 ms; a worker ticks the streams
// registered with it (even workers: consumers, odd workers: producers) and has a second thread
// that does the slow buffer work of its streams about every 500 ms.
#pragma once
#include "Thread.h"

#include <atomic>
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

private:
    void WorkingThread();
    void BufferThread();

    TagThreadCtrl* ctrl_;
    std::mutex lock_;
    std::vector<TagRSBase*> streams_;
    std::atomic<int> count_{0};
    std::atomic<uint32_t> event_{0};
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

    // Registers a stream with the least loaded worker of its kind (nothing when it is on a
    // worker already): 0, or -1.
    int Add(TagRSBase* s);
    // -1 when the stream has no worker of this pool; else 0.
    int Remove(TagRSBase* s);
    // Wakes every worker once (what the clock does every 10 ms).
    void OnTimer();

    int WorkerCount() const { return int(workers_.size()); }
    TagThreadEnd* Worker(int i) { return workers_[size_t(i)].get(); }
    bool Running() const { return running_.load(std::memory_order_relaxed); }
    // Clock periods that came later than 2 ms (for the log).
    int LateTicks() const { return lateTicks_.load(); }

    static constexpr int64_t kPeriodUs = 10000;

private:
    void ClockThread();

    std::atomic<bool> running_{true};
    std::vector<std::unique_ptr<TagThreadEnd>> workers_;
    plat::Thread clock_;
    std::atomic<int> lateTicks_{0};
};
