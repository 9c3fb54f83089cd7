#include "ThreadCtrl.h"

#include "Clock.h"
#include "EngineLog.h"
#include "RSBase.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while *word still holds `expected` (returns at once when it does not), at most until
// deadlineNs on the monotonic clock (none: below 0); may return early.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadlineNs) {
    timespec until{};
    if (deadlineNs >= 0) until = {time_t(deadlineNs / 1000000000), long(deadlineNs % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            deadlineNs >= 0 ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The clock and the workers carry the calls' audio every 10 ms: where the system allows it they
// run before ordinary threads (real-time round robin at the lowest priority), so a busy host does
// not hold the media up; without that right they run as any thread (logged once).
void RaiseMediaPriority() {
    // The pace is kept by absolute wake times; without slack the kernel wakes the thread at
    // them, not up to 50 us later (the default slack of an ordinary thread).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param p{};
    p.sched_priority = 1;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    static std::atomic<bool> logged{false};
    if (rc != 0 && !logged.exchange(true))
        MediaLog("TagThreadCtrl", "media threads at normal priority (real-time priority refused: %d)", rc);
}

int UsableCpus() {
    // The processors this process may run on (a program pinned to two cores has two), not
    // those the host has: workers beyond them only wait for one another's ticks.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int WorkerCountFor(int maxChannels) {
    // Each worker with streams wakes every period whatever few it has: workers beyond half the
    // processors cost wakes more than they add parallel work (the other half serve the calls'
    // signalling and scripts).
    const int cpus = UsableCpus();
    const int n = std::max(2, std::min(maxChannels / 8, cpus / 2));
    return n + (n & 1);
}

TagThreadEnd::TagThreadEnd(TagThreadCtrl* ctrl, int idx) : index(idx), ctrl_(ctrl) {
    buffWork_.reserve(1200);
}

TagThreadEnd::~TagThreadEnd() { Join(); }

void TagThreadEnd::StartThreads() {
    work_.Start([this] { WorkingThread(); }, plat::kStackWorker);
    buff_.Start([this] { BufferThread(); }, plat::kStackWorker);
}

void TagThreadEnd::Join() {
    Wake();
    {
        std::lock_guard<std::mutex> g(bufferLock_);
        bufferCv_.notify_all();
    }
    work_.Join();
    buff_.Join();
}

void TagThreadEnd::Signal() {
    events_.fetch_add(1, std::memory_order_release);
    FutexWakeOne(&events_);
}

void TagThreadEnd::Wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    Signal();
}

void TagThreadEnd::WorkingThread() {
    MediaLog("EndWorkingThread", "Create...pEnd=%p", (void*)this);
    RaiseMediaPriority();
    uint32_t seenWakes = 0;
    int64_t nextNs = -1;  // the next wake of this worker's slot while it keeps the pace
    for (;;) {
        // An event after this load changes the word: the wait below then returns at once.
        const uint32_t events = events_.load(std::memory_order_acquire);
        if (!ctrl_->Running()) break;
        const uint32_t wakes = wakes_.load(std::memory_order_acquire);
        uint32_t ticks = wakes - seenWakes;
        seenWakes = wakes;
        if (ctrl_->Paced() && count_.load(std::memory_order_relaxed) > 0) {
            const int64_t now = MonotonicNs();
            if (nextNs < 0) {
                nextNs = ctrl_->NextSlotNs(index, now);
            } else if (now >= nextNs) {
                const int64_t lateNs = now - nextNs;
                if (lateNs > 2000000) ctrl_->NoteLateTick();
                if (lateNs > 1000000000) {
                    // Fell far behind (suspend): one tick, and the pace starts again.
                    ticks += 1;
                    nextNs = ctrl_->NextSlotNs(index, now);
                } else {
                    const int64_t due = lateNs / TagThreadCtrl::kPeriodNs + 1;
                    ticks += uint32_t(due);
                    nextNs += due * TagThreadCtrl::kPeriodNs;
                }
            }
        } else {
            nextNs = -1;  // no stream: sleep until one comes (or a wake)
        }
        if (ticks == 0) {
            FutexWait(&events_, events, nextNs);
            continue;
        }
        // A worker held up past its next wake catches up on the periods it missed.
        const int64_t t0 = plat::NowUs();
        for (uint32_t i = 0; i < std::min<uint32_t>(ticks, kMaxCatchUpTicks); ++i) TickAll();
        if (plat::NowUs() - t0 > 10000) ++errCount;
    }
    MediaLog("EndWorkingThread", "Close. pEnd=%p, errCount=%d", (void*)this, errCount);
}

void TagThreadEnd::BufferThread() {
    MediaLog("EndBuffProcThread", "Create...");
    std::unique_lock<std::mutex> lk(bufferLock_);
    while (ctrl_->Running()) {
        if (bufferStreams_.load() == 0) {
            // Nothing of this worker needs buffer work: sleep until a stream that does comes.
            bufferCv_.wait(lk, [&] { return bufferStreams_.load() > 0 || !ctrl_->Running(); });
            continue;
        }
        lk.unlock();
        const int64_t t0 = plat::NowMs();
        ProcessBuffers();
        const int64_t el = plat::NowMs() - t0;
        lk.lock();
        bufferCv_.wait_for(lk, std::chrono::milliseconds(el < 500 ? 500 - el : 1),
                           [&] { return !ctrl_->Running(); });
    }
    MediaLog("EndBuffProcThread", "Close.");
}

int TagThreadEnd::Count() { return count_.load(std::memory_order_relaxed); }

void TagThreadEnd::TickAll() {
    if (count_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> g(lock_);
    for (TagRSBase* s : streams_) s->Tick();
}

int TagThreadEnd::ProcessBuffers() {
    if (count_.load(std::memory_order_relaxed) == 0) return 0;
    buffWork_.clear();
    {
        std::lock_guard<std::mutex> g(lock_);
        for (TagRSBase* s : streams_) {
            if (buffWork_.size() >= 1200) break;
            if (s->needsBufferWork.load() && s->running.load()) {
                s->busy = true;
                buffWork_.push_back(s);
            }
        }
    }
    for (TagRSBase* s : buffWork_) {
        s->ProcessBuffers();
        s->busy = false;
    }
    return int(buffWork_.size());
}

int TagThreadEnd::Add(TagRSBase* s) {
    MediaLog("TagThreadEnd::Add", "threadEnd=%p, Add RS=%p", (void*)this, (void*)s);
    bool added = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (std::find(streams_.begin(), streams_.end(), s) == streams_.end()) {
            s->worker = this;
            streams_.push_back(s);
            count_.store(int(streams_.size()));
            added = true;
        }
    }
    if (!added) return 1;
    Signal();  // a worker that had no stream starts its pace
    if (s->needsBufferWork.load()) {
        std::lock_guard<std::mutex> g(bufferLock_);
        bufferStreams_.fetch_add(1);
        bufferCv_.notify_all();
    }
    MediaLog("TagThreadEnd::Add-OK", "threadEnd=%p, Add RS=%p", (void*)this, (void*)s);
    return 0;
}

int TagThreadEnd::Remove(TagRSBase* s) {
    bool listed = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = std::find(streams_.begin(), streams_.end(), s);
        if (it != streams_.end()) {
            s->worker = nullptr;
            streams_.erase(it);
            count_.store(int(streams_.size()));
            listed = true;
        }
    }
    if (!listed) return 0;
    if (s->needsBufferWork.load()) bufferStreams_.fetch_sub(1);
    if (s->producer)
        MediaLog("TagThreadEnd::Remove", "threadEnd=%p, Remove RS=%p", (void*)this, (void*)s);
    else
        MediaLog("TagThreadEnd::Remove", "threadEnd=%p, Remove sendRS=%p, noneCount=%d",
                 (void*)this, (void*)s, s->noneCount.load());
    return 1;
}

TagThreadCtrl::TagThreadCtrl(int workerCount, bool startClock) : paced_(startClock) {
    workerCount = std::max(workerCount, 2);
    // One slot for each pair of workers (a consumer's and a producer's), at most kSlots.
    slots_ = std::clamp(workerCount / 2, 1, kSlots);
    originNs_ = MonotonicNs();
    workers_.reserve(size_t(workerCount));
    for (int i = 0; i < workerCount; ++i) {
        workers_.push_back(std::make_unique<TagThreadEnd>(this, i));
        workers_.back()->StartThreads();
    }
}

TagThreadCtrl::~TagThreadCtrl() {
    running_ = false;
    for (auto& w : workers_) w->Join();
    workers_.clear();
}

int64_t TagThreadCtrl::NextSlotNs(int worker, int64_t nowNs) const {
    // Worker i wakes in slot i % slots, each slot a fixed share of the period later than the last.
    const int64_t base = originNs_ + int64_t(worker % slots_) * (kPeriodNs / slots_);
    if (nowNs < base) return base;
    return base + ((nowNs - base) / kPeriodNs + 1) * kPeriodNs;
}

void TagThreadCtrl::OnTimer() {
    // A worker without streams would only find its list empty: it sleeps on.
    for (auto& w : workers_)
        if (w->Count() > 0) w->Wake();
}

int TagThreadCtrl::Add(TagRSBase* s) {
    if (s->worker.load()) return 0;  // a stream is on one worker at a time
    // Streams fill the first worker of their kind up to kPackStreams before the next one gets
    // any: a worker costs its wake every period however few streams it ticks, so a light load
    // wakes one worker pair only. Once every worker of the kind holds that many, the least
    // loaded one takes the stream.
    TagThreadEnd* best = nullptr;
    int bestCount = 0;
    for (size_t i = s->producer ? 1 : 0; i < workers_.size(); i += 2) {
        TagThreadEnd* w = workers_[i].get();
        const int c = w->Count();
        if (c < kPackStreams) {
            best = w;
            break;
        }
        if (c >= 10000) continue;
        if (!best || c < bestCount) {
            best = w;
            bestCount = c;
        }
    }
    if (!best) {
        MediaLog("TagThreadCtrl.AddError", "Add(TagRSBase=%p), return -1", (void*)s);
        return -1;
    }
    best->Add(s);
    return 0;
}

int TagThreadCtrl::Remove(TagRSBase* s) {
    TagThreadEnd* w = s->worker.load();
    if (!w) return -1;
    bool ours = false;
    for (auto& x : workers_)
        if (x.get() == w) ours = true;
    if (!ours) return -1;
    w->Remove(s);
    return 0;
}
