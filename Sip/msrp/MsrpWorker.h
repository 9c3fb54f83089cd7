// A worker thread: receives on its connections and binds new ones to sessions by their AUTH.
#pragma once
#include "Thread.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace msrp {

class MsrpCtrl;
class MsrpConn;

class MsrpWorker {
public:
    explicit MsrpWorker(MsrpCtrl& ctrl);
    ~MsrpWorker();
    MsrpWorker(const MsrpWorker&) = delete;
    MsrpWorker& operator=(const MsrpWorker&) = delete;

    bool Start();
    void Stop();  // clears the running flag and joins the thread

    void Add(std::shared_ptr<MsrpConn> conn);
    void Remove(const MsrpConn* conn);
    int ConnectionCount();  // read under the control's lock by the hand-off
    bool Ended() const { return ended_; }

private:
    void Run();
    bool Pass();
    // Without connections: sleeps until one is handed off or the worker stops.
    void WaitWhileIdle();
    void Bind(const std::shared_ptr<MsrpConn>& conn, bool& endPass);

    MsrpCtrl& ctrl_;
    std::mutex lock_;  // conns_; taken before incomingLock_
    std::list<std::shared_ptr<MsrpConn>> conns_;
    std::mutex incomingLock_;  // incoming_: handed off, not yet taken in by a pass
    std::list<std::shared_ptr<MsrpConn>> incoming_;
    std::condition_variable added_;  // a connection handed off, or the worker stops
    std::atomic<int> count_{0};
    std::atomic<bool> running_{true};
    std::atomic<bool> ended_{false};
    plat::Thread thread_;
};

}  // namespace msrp
