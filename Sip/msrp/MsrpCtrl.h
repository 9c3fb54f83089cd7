// The library's one control object: settings, counters, the listener, the workers and the list
// of sessions with their handles.
#pragma once
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace msrp {

class MsrpWorker;
class MsrpConn;
class MsrpSession;

class MsrpCtrl {
public:
    // The port the SDP names while there is no listener (port 0 and no session has waited for
    // its peer yet): the discard port that connecting (active) endpoints announce.
    static constexpr int kActivePort = 9;
    // Accepted connections that have not bound a session by AUTH: at most this many are kept
    // (more are closed at accept), each for at most this long.
    static constexpr int kDefaultMaxUnbound = 1024;
    static constexpr int kDefaultUnboundTimeoutMs = 20000;

    MsrpCtrl(int passive, const std::string& localIp, int port, const std::string& saveDir,
             int workers);
    ~MsrpCtrl();
    MsrpCtrl(const MsrpCtrl&) = delete;
    MsrpCtrl& operator=(const MsrpCtrl&) = delete;

    void Start();  // listener and workers
    void Stop();   // ends every session, then the listener and the workers; idempotent

    // Gives a connection to the idle or least busy worker.
    void HandOff(const std::shared_ptr<MsrpConn>& conn);

    // Values of 0 or less keep the defaults. Applies to connections accepted and checked later.
    void SetUnboundLimits(int maxUnbound, int timeoutMs);
    int UnboundTimeoutMs() const { return unboundTimeoutMs_; }
    int UnboundCount() const { return unbound_; }
    // A counted connection was bound or dropped (called once per connection by its worker).
    void UnboundEnded() { --unbound_; }

    // The session list. Handles are positive ids, never reused while the control lives.
    int AddSession(const std::shared_ptr<MsrpSession>& s);
    std::shared_ptr<MsrpSession> FindByHandle(int handle);
    std::shared_ptr<MsrpSession> FindByPath(const std::string& localPath);
    std::shared_ptr<MsrpSession> FindSendByTransferId(const std::string& tid);
    std::shared_ptr<MsrpSession> TakeSession(int handle);

    int NextSessionNumber();  // o of the SDP
    int NextMessageNumber();  // n of a Message-ID

    // The listening port, or kActivePort without a listener.
    int Port() const { return port_; }
    // A listener was asked for (a port other than 0).
    bool HasListener() const { return wantListener_; }
    // For a session that waits for its peer: without a configured port, the first one opens a
    // listener on a free port of the local address. false when none listens.
    bool EnsureListener();
    int Passive() const { return passive_; }
    bool Running() const { return running_; }
    uint32_t LocalAddress() const { return localAddress_; }
    const std::string& LocalIp() const { return localIp_; }
    const std::string& SaveDir() const { return saveDir_; }
    int WorkerCount() const { return workerCount_; }
    bool Listening() const { return listening_; }

private:
    // Opens the listener on port_ (0: a free port): true when it listens.
    bool StartListener();
    void Listen(int fd);

    std::mutex lock_;  // sessions_, nextHandle_, the choice of a worker
    std::atomic<int> port_;
    std::atomic<int> messageCounter_{1};
    std::atomic<int> sessionCounter_{1};
    uint32_t localAddress_;
    std::vector<std::unique_ptr<MsrpWorker>> workers_;
    int workerCount_;
    std::map<int, std::shared_ptr<MsrpSession>> sessions_;
    int nextHandle_ = 1;
    int passive_;
    bool wantListener_;
    std::mutex listenLock_;  // opening the listener
    std::atomic<bool> running_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<int> unbound_{0};
    std::atomic<int> maxUnbound_{kDefaultMaxUnbound};
    std::atomic<int> unboundTimeoutMs_{kDefaultUnboundTimeoutMs};
    std::string localIp_;
    std::string saveDir_;
    plat::Thread listener_;
};

}  // namespace msrp
