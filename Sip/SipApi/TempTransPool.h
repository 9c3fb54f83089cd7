// A pool of temporary transactions keyed by their Via branch: the free-standing client and server
// transactions of instant messages and other requests sent or received outside any call. A
// worker steps them every 10 ms and deletes finished ones; it sleeps while the pool is empty.
// Each transaction carries its own lock, and the pool hands out shared pointers, so one found by
// Find stays alive while it is used.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "NetAddr.h"
#include "Thread.h"
#include "Transaction.h"

class ISipTransactionUser;

class TagTmpTransPool {
public:
    static constexpr uint32_t kMaxLife = 32000;   // a transaction still open after this ends
    static constexpr int kAnswerBodyMax = 2048;   // body of a final answer to an INVITE

    struct Entry {
        explicit Entry(ISipTransactionUser& user) : tx(user, true) {}
        std::mutex lock;        // every use of tx
        TagTransaction tx;
        TagNetAddr source;      // where a received request came from (its answers go back there)
        uint32_t born = 0;
        int answerCode = 0;     // a client transaction's answer outputs
        char answerBody[kAnswerBodyMax] = {};
    };
    using EntryPtr = std::shared_ptr<Entry>;
    // Where a client transaction's first final answer (or its local 408) goes.
    using FinalPath = std::function<void(const TagSipMsg& answer)>;

    // startWorker false: the caller steps the pool with Tick (tests), or starts it later.
    TagTmpTransPool(ISipTransactionUser& user, bool startWorker);
    void StartWorker();
    ~TagTmpTransPool();
    TagTmpTransPool(const TagTmpTransPool&) = delete;
    TagTmpTransPool& operator=(const TagTmpTransPool&) = delete;

    EntryPtr Find(const std::string& branch);
    // A new server transaction holding the received request; null when the branch is taken.
    EntryPtr AddServer(const std::string& branch, const TagSipMsg& request, const TagNetAddr& source);
    // Starts a client transaction that sends the request: 1, or -1 when the branch is taken.
    int AddClient(const std::string& branch, const TagSipMsg& request, const TagRawMsg& send,
                  FinalPath final);
    // One step of every transaction (after the step hook); finished ones are deleted.
    void Tick();
    // Run at the start of every step, on the stepping thread; set before the first step.
    void SetStepHook(std::function<void()> hook) { stepHook_ = std::move(hook); }
    size_t Size();

private:
    void WorkThread();

    ISipTransactionUser& user_;
    std::function<void()> stepHook_;
    std::mutex lock_;   // the table only
    std::map<std::string, EntryPtr> table_;
    std::condition_variable added_;   // an entry added, or the pool goes
    std::atomic<bool> stop_{false};
    plat::Thread worker_;
};
