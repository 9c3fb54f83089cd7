// The user-agent driver: owns the transport, the channel and account transaction users, the
// receive queue and the threads that drain it (ten processing threads) and tick the users (the
// working thread). Every received message is routed once by ProcRecvRawMsg: to the transaction
// user that owns it (or is claimed for it), which answers it itself, or answered directly.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ArrivalOrder.h"
#include "BaseTU.h"
#include "ImDriver.h"
#include "NetAddr.h"
#include "Registrar.h"
#include "ProxyProc.h"
#include "RequestChecks.h"
#include "Thread.h"
#include "Transport.h"
#include "TransportOwner.h"
#include "TuHost.h"

class TagUADriver : public ISipTransportOwner, public ISipTuHost {
public:
    static constexpr int kMaxChannels = 1024;
    static constexpr int kProcThreads = 10;
    static constexpr size_t kQueueMax = 200000;   // received messages waiting; more are dropped

    struct Options {
        std::string localIp = "127.0.0.1";
        int udpPort = 5060;
        int tcpPort = 5060;
        int channels = kMaxChannels;
        bool openTransport = true;   // false: no socket (tests send through sendHook)
        bool startThreads = true;    // false: the caller drives ProcRecvRawMsg and TickAll
        std::function<int(TagRawMsg&)> sendHook;
        std::string regUsersFile = "RegUsers.txt";   // the registrar's table; empty: none
        // Tests: called on the processing thread with every message parsed off the queue.
        std::function<void(const TagSipMsg&)> afterParse;
    };

    explicit TagUADriver(Options opt);
    ~TagUADriver() override;
    TagUADriver(const TagUADriver&) = delete;
    TagUADriver& operator=(const TagUADriver&) = delete;

    // Opens the log, builds the users, the transport and the threads. 0, or -2 when the UDP port
    // cannot be opened (nothing keeps running then).
    int Start();
    // Stops and joins every thread, then frees what they used.
    void Stop();

    // ISipTransportOwner
    bool IsRunning() const override { return running_.load(); }
    void StopRunning() override;
    std::string LocalIp() const override { return opt_.localIp; }
    int UdpPort() const override { return opt_.udpPort; }
    int TcpPort() const override { return opt_.tcpPort; }
    void PushRawMsg(const TagRawMsg& msg) override;
    bool IsBlocked(const std::string& ip) override;
    void KeepAliveSeen(uint32_t tick) override;
    void RefreshRegistration(const std::string& ip, int port) override;
    void ConnectionsInUse(std::set<std::string>& keys) override;

    // ISipTuHost
    int Send(TagRawMsg& msg) override;
    TagStackInfo StackInfo() const override;
    void ChannelChanged(int index, const TagBaseTU& tu) override;
    void UserChanged() override;
    void ChannelReleased(int index, TagBaseTU& tu) override;
    void SetChannelTakesCalls(int index, bool on) override;
    bool ChannelTakesCalls(int index) const override;
    void AddCallId(TagBaseTU& tu, const std::string& id) override;
    void DropCallId(TagBaseTU& tu, const std::string& id) override;
    // Called with the channel number after a call channel's type or state changed (null: none).
    static void SetChannelChangeFn(void (*fn)(int ch));

    // 0 empty queue, 1 handled, -1 firewall, -3 repeat, -20 not parseable.
    int ProcRecvRawMsg();
    // One look at every user's timers; whether any user is still busy.
    bool TickAll();
    // The user serving channel k now (1-based; null out of range). After the application ends
    // a call, the channel is served by another user while the ended call finishes its end phase.
    TagBaseTU* GetChannel(int k);
    // Users made for channel k so far (the one serving it and those finishing ended calls).
    int ChannelUsers(int k) const;
    TagBaseTU* GetAccount(int k);
    // Instant messages (always there once started) and the proxy queue (proxy work type only).
    TagImDriver* Im() { return im_.get(); }
    TagProxyProc* Proxy() { return proxy_.get(); }
    int ChannelCount() const { return opt_.channels; }
    // Null before Start and after Stop.
    TagRegistrar* Registrar() { return registrar_.get(); }
    // Unregisters every registered account and waits up to waitMs for the answers.
    void UnregisterAccounts(uint32_t waitMs);
    size_t QueueSize() const;

    void SetDefaultOutdialProxy(const std::string& host, int port, int tcp);
    int SendKeepAlive(const std::string& addrText, const char* data, int len);
    int SendDirectAnswer(const TagNetAddr& addr, TagSipMsg& request, int code,
                         const std::string& reason) override;

private:
    // The transaction user a received message belongs to: found by its Call-ID, or an idle
    // channel claimed for a new INVITE; none when nobody owns it.
    struct Route {
        TagBaseTU* tu = nullptr;
        bool claimed = false;   // the channel was claimed for this INVITE
        bool repeat = false;    // a repeat within the window: dropped
    };
    Route FindUser(const TagSipMsg& msg);
    // The busy user whose call has this Call-ID; of several, the one a search of the channels
    // (each one's users in the order they were made) and accounts by number meets first.
    TagBaseTU* OwnerOf(const std::string& callId);
    // Where a search by number meets tu: its number, a channel's users before the account, and
    // the users of one channel in the order they were made.
    int64_t SearchRank(TagBaseTU* tu) const;
    // Direct answers to requests nobody owns.
    int AnswerUnowned(TagSipMsg& msg, const TagRawMsg& raw);
    bool FirewallDrops(const TagSipMsg& msg, const TagRawMsg& raw);
    // A direct answer refusing a request, with the refusal's extra header lines.
    int SendRefusal(const TagNetAddr& addr, TagSipMsg& request, const TagRefusal& r);
    int HandleResponse(TagSipMsg& msg, const TagRawMsg& raw, TagArrivalOrder::Ticket& order);
    int HandleRequest(TagSipMsg& msg, const TagRawMsg& raw, TagArrivalOrder::Ticket& order);
    // Proxy work type: hands the message on to the application once every message that
    // arrived before it went its way, so that none overtakes another (an ACK and its BYE).
    int ToProxy(const TagSipMsg& msg, const TagRawMsg& raw, TagArrivalOrder::Ticket& order);
    void AnnounceChannel(int index);
    void ProcRecvMsgThread();
    void ProcWorkingThread();

    Options opt_;
    std::atomic<bool> running_{false};
    mutable std::mutex infoLock_;
    TagNetAddr outProxy_{"UDP", "", 0};
    // One channel number: the user serving it and the users made for it, kept until Stop (a
    // pointer the application or a processing thread still holds never dangles). A user whose
    // call ended serves out its end phase; an idle one serves the number's next call.
    struct Slot {
        static constexpr int kUsersMax = 8;
        std::unique_ptr<TagBaseTU> users[kUsersMax];
        std::atomic<int> made{0};
        std::atomic<TagBaseTU*> serving{nullptr};
        std::atomic<bool> takesCalls{true};
        template <class F> void ForEachUser(F&& f) const {
            const int n = made.load(std::memory_order_acquire);
            for (int i = 0; i < n; ++i) f(users[i].get());
        }
    };
    std::vector<std::unique_ptr<Slot>> channels_;
    // Account slots are made on first use (most programs use few or none of them); a slot,
    // once made, stays until Stop(). accountMake_ serialises the making.
    std::vector<std::atomic<TagBaseTU*>> accounts_;
    std::mutex accountMake_;
    TagBaseTU* AccountIfMade(size_t i) const { return accounts_[i].load(std::memory_order_acquire); }
    void FreeAccounts();
    std::mutex tableLock_;
    // Users by CallIdKey of the Call-ID each holds (a user may be listed under an earlier one
    // for a moment: the owner is checked). Taken alone, never while another lock is taken under it.
    std::mutex idIndexLock_;
    std::unordered_multimap<std::string, TagBaseTU*> byCallId_;
    mutable std::mutex queueLock_;
    std::condition_variable queueReady_;   // a message queued, or the driver stops
    // The working thread sleeps on tickWake_ while every user is idle (no timer of theirs can
    // run), until a user's type or state changes or the driver stops.
    std::mutex tickLock_;
    std::condition_variable tickWake_;
    uint64_t userChanges_ = 0;
    bool tickIdle_ = false;
    std::deque<TagRawMsg> queue_;
    TagArrivalOrder order_;   // proxy work type: messages reach the application as they arrived
    size_t dropped_ = 0;
    std::unique_ptr<TagTransportLayer> transport_;
    std::unique_ptr<TagRegistrar> registrar_;
    std::unique_ptr<TagImDriver> im_;
    std::unique_ptr<TagProxyProc> proxy_;
    std::vector<std::unique_ptr<plat::Thread>> threads_;
    bool logOpened_ = false;
};
