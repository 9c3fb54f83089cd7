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
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while *word still holds `expected` (returns at once when it does not); may return early.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// The clock and the workers carry the calls' audio every 10 ms: where the system allows it they
// run before ordinary threads (real-time round robin at the lowest priority), so a busy host does
// not hold the media up; without that right they run as any thread (logged once).
void RaiseMediaPriority() {
    sched_param p{};
    p.sched_priority = 1;
    const int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    static std::atomic<bool> logged{false};
    if (rc != 0 && !logged.exchange(true))
        MediaLog("TagThreadCtrl", "media threads at normal priority (real-time priority refused: %d)", rc);
}

}  // namespace

int WorkerCountFor(int maxChannels) {
    // Each worker with streams wakes every period whatever few it has: workers beyond half the
    // processors cost wakes more than they add parallel work (the other half serve the calls'
    // signalling and scripts).
    const int cpus = int(std::max(1u, std::thread::hardware_concurrency()));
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

void TagThreadEnd::Wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    FutexWakeOne(&wakes_);
}

void TagThreadEnd::WorkingThread() {
    MediaLog("EndWorkingThread", "Create...pEnd=%p", (void*)this);
    RaiseMediaPriority();
    uint32_t seen = 0;
    for (;;) {
        uint32_t now = wakes_.load(std::memory_order_acquire);
        // A wake between the load and the wait changes the word: the wait then returns at once.
        while (now == seen && ctrl_->Running()) {
            FutexWait(&wakes_, seen);
            now = wakes_.load(std::memory_order_acquire);
        }
        if (!ctrl_->Running()) break;
        const uint32_t wakes = now - seen;
        seen = now;
        // A worker held up past its next wake catches up on the periods it missed.
        const int64_t t0 = plat::NowUs();
        for (uint32_t i = 0; i < std::min<uint32_t>(wakes, kMaxCatchUpTicks); ++i) TickAll();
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
    ctrl_->StreamsChanged(1);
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
    ctrl_->StreamsChanged(-1);
    if (s->needsBufferWork.load()) bufferStreams_.fetch_sub(1);
    if (s->producer)
        MediaLog("TagThreadEnd::Remove", "threadEnd=%p, Remove RS=%p", (void*)this, (void*)s);
    else
        MediaLog("TagThreadEnd::Remove", "threadEnd=%p, Remove sendRS=%p, noneCount=%d",
                 (void*)this, (void*)s, s->noneCount.load());
    return 1;
}

TagThreadCtrl::TagThreadCtrl(int workerCount, bool startClock) {
    workerCount = std::max(workerCount, 2);
    workers_.reserve(size_t(workerCount));
    for (int i = 0; i < workerCount; ++i) {
        workers_.push_back(std::make_unique<TagThreadEnd>(this, i));
        workers_.back()->StartThreads();
    }
    if (startClock) clock_.Start([this] { ClockThread(); }, plat::kStackWorker);
}

TagThreadCtrl::~TagThreadCtrl() {
    {
        std::lock_guard<std::mutex> g(clockLock_);
        running_ = false;
        clockCv_.notify_all();
    }
    clock_.Join();
    for (auto& w : workers_) w->Join();
    workers_.clear();
}

void TagThreadCtrl::StreamsChanged(int delta) {
    std::lock_guard<std::mutex> g(clockLock_);
    streams_ += delta;
    if (streams_ > 0) clockCv_.notify_all();
}

void TagThreadCtrl::OnTimer() {
    // A worker without streams would only find its list empty: it sleeps on.
    for (auto& w : workers_)
        if (w->Count() > 0) w->Wake();
}

bool TagThreadCtrl::SlotHasStreams(int slot, int slots) {
    for (size_t i = size_t(slot); i < workers_.size(); i += size_t(slots))
        if (workers_[i]->Count() > 0) return true;
    return false;
}

void TagThreadCtrl::ClockThread() {
    RaiseMediaPriority();
    // One slot for each pair of workers (a consumer's and a producer's), at most kSlots: each
    // slot wakes someone, and the clock itself wakes no more often than that. A slot whose
    // workers have no stream passes without a wake; the others keep their place in the period.
    const int slots = std::clamp(int(workers_.size()) / 2, 1, kSlots);
    const int64_t slotNs = kPeriodUs * 1000 / slots;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    auto advance = [&] {
        next.tv_nsec += slotNs;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
    };
    int slot = 0;
    while (running_.load(std::memory_order_relaxed)) {
        {
            // No stream anywhere: nothing to tick until one is added.
            std::unique_lock<std::mutex> lk(clockLock_);
            if (streams_ == 0) {
                clockCv_.wait(lk, [&] { return streams_ > 0 || !running_.load(); });
                clock_gettime(CLOCK_MONOTONIC, &next);
            }
        }
        if (!running_.load()) break;
        advance();
        for (int skipped = 1; skipped < slots && !SlotHasStreams(slot, slots); ++skipped) {
            advance();
            slot = (slot + 1) % slots;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t lateUs = (now.tv_sec - next.tv_sec) * 1000000 + (now.tv_nsec - next.tv_nsec) / 1000;
        if (lateUs > 2000) ++lateTicks_;
        if (lateUs > 1000000) next = now;  // fell far behind (suspend): start the pace again
        // This slot's workers: each worker is woken once a period, in its own slot.
        for (size_t i = size_t(slot); i < workers_.size(); i += size_t(slots))
            if (workers_[i]->Count() > 0) workers_[i]->Wake();
        slot = (slot + 1) % slots;
    }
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
