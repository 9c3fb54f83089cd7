/*
 * Holds the transactions in a map by branch: AddServer and AddClient put an entry in and wake the
 * worker, and Tick copies the map, steps each entry under its own lock and erases the finished
 * ones. Where both locks are needed, the entry's is taken before the table's, as AddClient does;
 * Tick never holds the two together.
 */
#include "TempTransPool.h"

#include <vector>

#include "Clock.h"
#include "SipLogLine.h"

TagTmpTransPool::TagTmpTransPool(ISipTransactionUser& user, bool startWorker) : user_(user) {
    if (startWorker) StartWorker();
}

void TagTmpTransPool::StartWorker() { worker_.Start([this] { WorkThread(); }, plat::kStackWorker); }

TagTmpTransPool::~TagTmpTransPool() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under lock_: otherwise the worker could test its wait condition just before the
        // change, miss the notification and sleep on, and Join would not return.
        stop_ = true;
    }
    added_.notify_all();
    worker_.Join();
    std::lock_guard<std::mutex> g(lock_);
    table_.clear();
}

void TagTmpTransPool::WorkThread() {
    while (!stop_.load()) {
        {
            std::unique_lock<std::mutex> g(lock_);
            added_.wait(g, [this] { return !table_.empty() || stop_.load(); });
        }
        Tick();
        plat::SleepMs(10);
    }
}

TagTmpTransPool::EntryPtr TagTmpTransPool::Find(const std::string& branch) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = table_.find(branch);
    return it == table_.end() ? nullptr : it->second;
}

size_t TagTmpTransPool::Size() {
    std::lock_guard<std::mutex> g(lock_);
    return table_.size();
}

TagTmpTransPool::EntryPtr TagTmpTransPool::AddServer(const std::string& branch,
                                                     const TagSipMsg& request,
                                                     const TagNetAddr& source) {
    auto e = std::make_shared<Entry>(user_);
    e->source = source;
    e->born = plat::GetTickCount();
    {
        // The request is recorded before the entry enters the table, since a step that found the
        // transaction still kIdle would erase it as finished.
        std::lock_guard<std::mutex> g(e->lock);
        e->tx.RecvRequest(request);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!table_.emplace(branch, e).second) return nullptr;
    }
    added_.notify_one();
    return e;
}

int TagTmpTransPool::AddClient(const std::string& branch, const TagSipMsg& request,
                               const TagRawMsg& send, FinalPath final) {
    auto e = std::make_shared<Entry>(user_);
    e->born = plat::GetTickCount();
    // Held from before the entry is visible, so that the worker never sees it still idle.
    std::lock_guard<std::mutex> g(e->lock);
    {
        std::lock_guard<std::mutex> t(lock_);
        if (!table_.emplace(branch, e).second) return -1;
    }
    added_.notify_one();
    // The local 408 of a time-out reaches the same path as a final answer from the peer.
    e->tx.SetTimeoutPath([final](TagTransaction& t, const TagSipMsg& answer) {
        // Tick calls this with the entry's lock held, so final must not lock the same entry again.
        // RecvTempResponse gives 1 only for the answer that ends the transaction, so a repeat does
        // not reach final.
        if (t.RecvTempResponse(answer) == 1 && final) final(answer);
    });
    e->tx.StartTempRequest(request, send, &e->answerCode, e->answerBody, kAnswerBodyMax);
    return 1;
}

void TagTmpTransPool::Tick() {
    if (stepHook_) stepHook_();
    std::vector<std::pair<std::string, EntryPtr>> all;
    {
        std::lock_guard<std::mutex> g(lock_);
        all.assign(table_.begin(), table_.end());
    }
    // Read after the copy, so no entry in it was born later than now. The unsigned difference also
    // holds across a wrap of the tick count: born 0xFFFFFF00 and now 0x100 give 512 ms.
    const uint32_t now = plat::GetTickCount();
    for (auto& [branch, e] : all) {
        bool finished;
        {
            std::lock_guard<std::mutex> g(e->lock);
            e->tx.Tick();
            const int st = e->tx.State();
            // A request never answered, or a client left without a final answer after a
            // provisional one, is not kept beyond the transaction time-out.
            finished = st == TagTransaction::kIdle ||
                       (now - e->born >= kMaxLife && st != TagTransaction::kDone);
        }
        if (!finished) continue;
        // The pointer is compared so that a newer entry under the same branch stays.
        std::lock_guard<std::mutex> g(lock_);
        auto it = table_.find(branch);
        if (it != table_.end() && it->second == e) table_.erase(it);
    }
}
