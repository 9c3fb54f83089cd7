#include "ThreadCtrl.h"

#include "Clock.h"
#include "EngineLog.h"
#include "RSBase.h"

#include <algorithm>
#include <ctime>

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
    work_.Join();
    buff_.Join();
}

void TagThreadEnd::Wake() {
    event_.fetch_add(1, std::memory_order_release);
    event_.notify_one();
}

void TagThreadEnd::WorkingThread() {
    MediaLog("EndWorkingThread", "Create...pEnd=%p", (void*)this);
    uint32_t seen = event_.load(std::memory_order_acquire);
    while (ctrl_->Running()) {
        event_.wait(seen, std::memory_order_acquire);
        seen = event_.load(std::memory_order_acquire);
        if (!ctrl_->Running()) break;
        const int64_t t0 = plat::NowUs();
        TickAll();
        if (plat::NowUs() - t0 > 10000) ++errCount;
    }
    MediaLog("EndWorkingThread", "Close. pEnd=%p, errCount=%d", (void*)this, errCount);
}

void TagThreadEnd::BufferThread() {
    MediaLog("EndBuffProcThread", "Create...");
    while (ctrl_->Running()) {
        const int64_t t0 = plat::NowMs();
        ProcessBuffers();
        const int64_t el = plat::NowMs() - t0;
        if (el < 500) {
            for (int64_t i = (500 - el) / 30; i > 0 && ctrl_->Running(); --i) plat::SleepMs(30);
        } else {
            plat::SleepMs(1);
        }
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
    {
        std::lock_guard<std::mutex> g(lock_);
        if (std::find(streams_.begin(), streams_.end(), s) == streams_.end()) {
            s->worker = this;
            streams_.push_back(s);
            count_.store(int(streams_.size()));
        }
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
    running_ = false;
    clock_.Join();
    for (auto& w : workers_) w->Join();
    workers_.clear();
}

void TagThreadCtrl::OnTimer() {
    // A worker without streams would only find its list empty: it sleeps on.
    for (auto& w : workers_)
        if (w->Count() > 0) w->Wake();
}

void TagThreadCtrl::ClockThread() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (running_.load(std::memory_order_relaxed)) {
        next.tv_nsec += kPeriodUs * 1000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t lateUs = (now.tv_sec - next.tv_sec) * 1000000 + (now.tv_nsec - next.tv_nsec) / 1000;
        if (lateUs > 2000) ++lateTicks_;
        if (lateUs > 100000) next = now;  // fell far behind (suspend): start the pace again
        OnTimer();
    }
}

int TagThreadCtrl::Add(TagRSBase* s) {
    if (s->worker.load()) return 0;  // a stream is on one worker at a time
    TagThreadEnd* best = nullptr;
    int bestCount = 0;
    for (size_t i = s->producer ? 1 : 0; i < workers_.size(); i += 2) {
        TagThreadEnd* w = workers_[i].get();
        const int c = w->Count();
        if (c == 0) {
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
