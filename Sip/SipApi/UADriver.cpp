/*
 * Takes received SIP messages from a bounded queue, parses and checks them, and hands each to the
 * user that holds its Call-ID, to a newly claimed idle channel, or to the instant messages, the
 * registrar or the proxy. A slot per call channel holds several users, one of them serving, so
 * that a number can take a new call while an old one ends; accounts are made on first use. Receive
 * threads run the dispatcher, and one worker looks at the users' timers and sleeps while all are
 * idle. The Call-ID index is filled by the users themselves and merely proposes owners. FindUser
 * takes idIndexLock_ while it holds tableLock_, so the two must not be taken the other way round.
 */
#include "UADriver.h"

#include <atomic>
#include <cctype>
#include <filesystem>

#include "Account.h"
#include "SipLog.h"
#include "BlackList.h"
#include "Clock.h"
#include "MsgText.h"
#include "RequestChecks.h"
#include "SipLogLine.h"
#include "SipSettings.h"
#include "SocketLayer.h"
#include "VosCrypt.h"

using msgtext::Has;

namespace {

void SocketLineToSipLog(const char* text) { WriteSipLog("TransportTcp", text); }

// One function for the whole process, atomic because it can be set while driver threads are
// reporting changes.
std::atomic<void (*)(int)> g_channelChange{nullptr};

}  // namespace

void TagUADriver::SetChannelChangeFn(void (*fn)(int ch)) { g_channelChange.store(fn); }

void TagUADriver::ChannelChanged(int index, const TagBaseTU& tu) {
    if (index < 0 || index >= static_cast<int>(channels_.size())) return;
    if (channels_[size_t(index)]->serving.load() != &tu) return;   // an ended call's end phase
    AnnounceChannel(index);
}

// The application counts channels from 1, so index 0 is announced as 1. The pointer is loaded
// once; a second load could find it cleared between test and call.
void TagUADriver::AnnounceChannel(int index) {
    if (auto fn = g_channelChange.load()) fn(index + 1);
}

// Moves the channel on to another user while tu finishes its ended call: first an idle user of the
// slot, else a new one as long as fewer than kUsersMax exist. When neither is to be had, tu stays
// the serving user and the channel takes new calls again once tu is idle.
void TagUADriver::ChannelReleased(int index, TagBaseTU& tu) {
    if (index < 0 || index >= static_cast<int>(channels_.size())) return;
    Slot& slot = *channels_[size_t(index)];
    TagBaseTU* next = nullptr;
    {
        std::lock_guard<std::mutex> g(tableLock_);
        // A user that no longer serves the channel has been replaced already, so a second release
        // of it changes nothing.
        if (slot.serving.load() != &tu) return;
        // An idle user is not reachable by the dispatcher or the application unless it serves
        // the number, so the one found here stays idle until it does.
        slot.ForEachUser([&](TagBaseTU* u) {
            if (!next && u != &tu && u->Type() == kTypeIdle) next = u;
        });
        const int made = slot.made.load();
        if (!next && made < Slot::kUsersMax) {
            // The user is stored before the release store raises the count, so a thread that sees
            // the new count through an acquiring load finds a finished user behind it.
            slot.users[made] = std::make_unique<TagBaseTU>(*this, index);
            next = slot.users[made].get();
            slot.made.store(made + 1, std::memory_order_release);
        }
        // Every user of the number is still ending a call: the number waits for one of them.
        if (!next) return;
        // Comes before the store to serving, because GetChannel reads that pointer without
        // tableLock_ and could hand out a user that still lacks the channel's settings.
        next->TakeChannelSettings(tu);
        slot.serving.store(next);
    }
    // Called after tableLock_ is released, so the application's callback does not hold up the
    // dispatcher.
    AnnounceChannel(index);
}

void TagUADriver::SetChannelTakesCalls(int index, bool on) {
    if (index >= 0 && index < static_cast<int>(channels_.size())) channels_[size_t(index)]->takesCalls.store(on);
}

// Several users, or one user twice, may stand under the same key; OwnerOf decides between them.
// The entries are bare pointers, which works because users live until Stop().
void TagUADriver::AddCallId(TagBaseTU& tu, const std::string& id) {
    std::string key = CallIdKey(id);
    std::lock_guard<std::mutex> g(idIndexLock_);
    byCallId_.emplace(std::move(key), &tu);
}

void TagUADriver::DropCallId(TagBaseTU& tu, const std::string& id) {
    const std::string key = CallIdKey(id);
    std::lock_guard<std::mutex> g(idIndexLock_);
    auto [it, end] = byCallId_.equal_range(key);
    for (; it != end; ++it) {
        if (it->second == &tu) {
            byCallId_.erase(it);   // one listing: a user listed twice under it holds it again
            return;
        }
    }
}

bool TagUADriver::ChannelTakesCalls(int index) const {
    return index >= 0 && index < static_cast<int>(channels_.size()) && channels_[size_t(index)]->takesCalls.load();
}

// The channel count is held between 1 and kMaxChannels: 0 or a negative number gives one channel.
TagUADriver::TagUADriver(Options opt) : opt_(std::move(opt)) {
    if (opt_.channels > kMaxChannels) opt_.channels = kMaxChannels;
    if (opt_.channels < 1) opt_.channels = 1;
}

TagUADriver::~TagUADriver() { Stop(); }

// Builds the driver from the inside out: tables and registrar, then the transport that calls into
// them, then the threads that empty the queue. Returns 0, or -2 when the UDP port cannot be
// opened, after undoing what was made.
int TagUADriver::Start() {
    LoadTruckSecAcc();
    // Set before any thread starts, since their loops end as soon as they find it false.
    running_ = true;
    // A log that is already open is used as it is; logOpened_ makes Stop() close just the one
    // opened here.
    if (!g_sipLog.load()) {
        std::error_code ec;
        std::filesystem::create_directories("log", ec);
        OpenSipLog();
        logOpened_ = true;
    }
    SocketLayerHooks hooks;
    hooks.logMsg = &SocketLineToSipLog;
    hooks.sipVariant = true;
    SetSocketLayerHooks(hooks);
    SipLogLine("HbrSipApi Start", kSipAgent);

    channels_.reserve(size_t(opt_.channels));
    FreeAccounts();
    // Atomics can be neither copied nor moved, so the table is made anew at its full size instead
    // of being resized. It has one place per channel, which TickAll relies on when it uses one
    // index for both tables.
    accounts_ = std::vector<std::atomic<TagBaseTU*>>(size_t(opt_.channels));
    for (int i = 0; i < opt_.channels; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->users[0] = std::make_unique<TagBaseTU>(*this, i);
        slot->serving.store(slot->users[0].get());
        slot->made.store(1, std::memory_order_release);
        // The table is complete before the transport opens and keeps its size until Stop(), which
        // is why other threads may walk it without a lock.
        channels_.push_back(std::move(slot));
    }
    // Made before the transport, whose receive thread reaches registrar_ through
    // RefreshRegistration.
    registrar_ = std::make_unique<TagRegistrar>(*this, opt_.regUsersFile);
    // Read once per start: proxy work type diverts received traffic to the application.
    if (SipSettings().workType.load() != 0) proxy_ = std::make_unique<TagProxyProc>(*this);
    if (opt_.openTransport) {
        transport_ = std::make_unique<TagTransportLayer>(*this);
        if (!transport_->IsOpen()) {
            SipLogLine("sip_start_ex()", "OpenUdp(" + std::to_string(opt_.udpPort) + ") error!");
            Stop();
            return -2;
        }
    }
    // Messages that arrived since the socket opened wait in the queue; the threads that read it
    // start below, once im_ is set.
    im_ = std::make_unique<TagImDriver>(*this, opt_.startThreads);
    if (opt_.startThreads) {
        for (int i = 0; i < kProcThreads; ++i) {
            auto t = std::make_unique<plat::Thread>();
            t->Start([this] { ProcRecvMsgThread(); }, plat::kStackWorker);
            threads_.push_back(std::move(t));
        }
        auto w = std::make_unique<plat::Thread>();
        w->Start([this] { ProcWorkingThread(); }, plat::kStackWorker);
        threads_.push_back(std::move(w));
        registrar_->StartThread();
    }
    return 0;
}

// Sends all the unregister requests first and then waits for them together, looking every 20 ms:
// with waitMs 2000 that makes at most 100 looks. The receive threads and the transport must still
// be running, or the answers could not arrive.
void TagUADriver::UnregisterAccounts(uint32_t waitMs) {
    int sent = 0;
    for (size_t i = 0; i < accounts_.size(); ++i) {
        TagBaseTU* a = AccountIfMade(i);
        if (!a) continue;
        // Held for the sending alone; keeping it through the wait could block the thread that
        // brings the account's answer.
        std::lock_guard<std::recursive_mutex> g(a->Lock());
        if (a->Account()->Unregister() == 0) ++sent;
    }
    if (sent == 0) return;
    SipLogLine("sip_exit()", "unregistering " + std::to_string(sent) + " account(s)");
    for (uint32_t waited = 0; waited < waitMs; waited += 20) {
        bool pending = false;
        for (size_t i = 0; i < accounts_.size() && !pending; ++i) {
            TagBaseTU* a = AccountIfMade(i);
            pending = a && a->Account()->Unregistering();
        }
        if (!pending) return;
        plat::SleepMs(20);
    }
}

void TagUADriver::StopRunning() {
    {
        // The flag changes under the lock the receive threads wait with. Without it, a thread that
        // had just found the flag true could go to sleep after the notify and miss it.
        std::lock_guard<std::mutex> g(queueLock_);
        running_.store(false);
    }
    queueReady_.notify_all();
    {
        // The same for the worker: taking tickLock_ keeps the change from falling between its test
        // and its sleep, and the raised count ends the wait.
        std::lock_guard<std::mutex> g(tickLock_);
        ++userChanges_;
    }
    tickWake_.notify_all();
}

// Takes the driver down in an order that keeps each part alive while another uses it: accounts
// unregister while threads and transport run, and threads are joined before the objects they call
// are freed. Calling it again, as the destructor does after an explicit Stop(), finds nothing left
// to free.
void TagUADriver::Stop() {
    if (running_.load() && !threads_.empty() && transport_) UnregisterAccounts(2000);
    StopRunning();
    for (auto& t : threads_) t->Join();
    threads_.clear();
    im_.reset();
    proxy_.reset();
    // Goes before the registrar and the channels, because its keep-alive handling and its
    // connection pool call RefreshRegistration and ConnectionsInUse.
    transport_.reset();
    registrar_.reset();
    channels_.clear();
    FreeAccounts();
    {
        std::lock_guard<std::mutex> g(idIndexLock_);
        byCallId_.clear();
    }
    {
        std::lock_guard<std::mutex> g(queueLock_);
        queue_.clear();
    }
    if (logOpened_) {
        CloseSipLog();
        logOpened_ = false;
    }
}

// ---------------------------------------------------------------- transport owner and TU host

void TagUADriver::PushRawMsg(const TagRawMsg& msg) {
    size_t dropped;
    {
        // The lock covers the queue and the drop count; notify and log come after it. When the
        // queue holds kQueueMax messages the new one is dropped and the older ones stay.
        std::lock_guard<std::mutex> g(queueLock_);
        if (queue_.size() < kQueueMax) {
            queue_.push_back(msg);
            dropped = 0;
        } else {
            // The count is not reset when the queue drains, so the log lines come at drops 1,
            // 1001, 2001 and so on.
            dropped = ++dropped_;
        }
    }
    if (dropped == 0) {
        queueReady_.notify_one();
        return;
    }
    // The first drop and then every thousandth: a flood must not flood the log as well.
    if (dropped % 1000 == 1)
        SipLogLine("PushRawMsg()", "receive queue full, " + std::to_string(dropped) +
                                       " message(s) dropped, last from " + msg.addr.ip + ":" +
                                       std::to_string(msg.addr.port));
}

size_t TagUADriver::QueueSize() const {
    std::lock_guard<std::mutex> g(queueLock_);
    return queue_.size();
}

bool TagUADriver::IsBlocked(const std::string& ip) {
    return SipSettings().appFirewall.load() != 0 && BlackList().IsListed(ip);
}

void TagUADriver::KeepAliveSeen(uint32_t tick) {
    if (int32_t* stamp = SipSettings().keepAliveStamp.load())
        *stamp = static_cast<int32_t>(tick);
}

int TagUADriver::Send(TagRawMsg& msg) {
    // A hook replaces the transport altogether, so sending through it works with no socket open.
    if (opt_.sendHook) return opt_.sendHook(msg);
    if (!transport_) return -1;
    return transport_->SendMsg(msg);
}

void TagUADriver::RefreshRegistration(const std::string& ip, int port) {
    if (registrar_) registrar_->Users().Touch(ip, port);
}

void TagUADriver::ConnectionsInUse(std::set<std::string>& keys) {
    for (auto& slot : channels_) {
        // Asks all users of a slot, not just the serving one, since a user still ending a call
        // needs its connection too. An empty key names no connection, and the set merges users
        // that share one.
        slot->ForEachUser([&](TagBaseTU* tu) {
            std::string key = tu->TcpConnectionKey();
            if (!key.empty()) keys.insert(std::move(key));
        });
    }
    // A phone registered over TCP is called over the connection it registered from.
    if (registrar_)
        for (const std::string& addr : registrar_->Users().SourceAddrs()) keys.insert("0:" + addr);
}

TagStackInfo TagUADriver::StackInfo() const {
    TagStackInfo st;
    st.localIp = opt_.localIp;
    st.udpPort = opt_.udpPort;
    st.tcpPort = opt_.tcpPort;
    // SetDefaultOutdialProxy can change outProxy_ at any time, so it is copied under the lock.
    std::lock_guard<std::mutex> g(infoLock_);
    st.outProxy = outProxy_;
    return st;
}

void TagUADriver::SetDefaultOutdialProxy(const std::string& host, int port, int tcp) {
    std::lock_guard<std::mutex> g(infoLock_);
    outProxy_ = TagNetAddr(tcp ? "TCP" : "UDP", host, static_cast<unsigned>(port));
}

int TagUADriver::SendKeepAlive(const std::string& addrText, const char* data, int len) {
    // Goes straight to the transport's plain datagram, past sendHook and the encoding in SendMsg.
    if (!transport_ || !data || len < 0) return -1;
    const TagNetAddr a(addrText);
    return transport_->SendRaw(a.ip, static_cast<int>(a.port), data, len);
}

int TagUADriver::SendDirectAnswer(const TagNetAddr& addr, TagSipMsg& request, int code,
                                  const std::string& reason) {
    TagRawMsg out;
    MakeAnswer(StackInfo(), kDirectAnswerSeed, request, code, reason, "", out, nullptr);
    // Set after the answer is built, so it goes to the address the caller gives, whatever the Via
    // says.
    out.addr = addr;
    return Send(out);
}

int TagUADriver::SendRefusal(const TagNetAddr& addr, TagSipMsg& request, const TagRefusal& r) {
    TagRawMsg out;
    MakeAnswer(StackInfo(), kDirectAnswerSeed, request, r.code, r.reason, "", out, nullptr,
               r.extraLines);
    out.addr = addr;
    return Send(out);
}

// k counts from 1: 1 is channels_[0], while 0 and size + 1 give null. The user returned may stop
// serving the channel at the next ChannelReleased, but the pointer stays good until Stop().
TagBaseTU* TagUADriver::GetChannel(int k) {
    if (k < 1 || k > static_cast<int>(channels_.size())) return nullptr;
    return channels_[size_t(k - 1)]->serving.load();
}

int TagUADriver::ChannelUsers(int k) const {
    if (k < 1 || k > static_cast<int>(channels_.size())) return 0;
    return channels_[size_t(k - 1)]->made.load();
}

TagBaseTU* TagUADriver::GetAccount(int k) {
    if (k < 1 || k > static_cast<int>(accounts_.size())) return nullptr;
    const size_t i = size_t(k - 1);
    // The usual case needs no lock. Two threads that both find the place empty meet at
    // accountMake_, and the second look below lets just one of them make the account.
    if (TagBaseTU* made = AccountIfMade(i)) return made;
    std::lock_guard<std::mutex> g(accountMake_);
    TagBaseTU* tu = accounts_[i].load(std::memory_order_relaxed);
    if (!tu) {
        // Account indexes follow those of the channels: with 30 channels, numbered 0 to 29,
        // account 1 gets index 30 and account 2 gets 31. SearchRank tells the two kinds apart by
        // this.
        tu = new TagBaseTU(*this, opt_.channels + k - 1, false);
        accounts_[i].store(tu, std::memory_order_release);
    }
    return tu;
}

void TagUADriver::FreeAccounts() {
    // The table owns the accounts through bare pointers, so they are deleted here; no other thread
    // may be using one by then.
    for (auto& a : accounts_) delete a.exchange(nullptr);
    accounts_.clear();
}

// ---------------------------------------------------------------- threads

void TagUADriver::ProcRecvMsgThread() {
    SipLogLine("TagUADriver::ProcRecvMsgThread", "Create...");
    int burst = 0;
    while (running_.load()) {
        // 0 means an empty queue, but also a message that went to the instant messages. In that
        // case the wait returns at once if more is queued, as its condition already holds.
        if (ProcRecvRawMsg() == 0) {
            // Sleeps until a message is queued or the driver stops.
            std::unique_lock<std::mutex> g(queueLock_);
            queueReady_.wait(g, [this] { return !queue_.empty() || !running_.load(); });
            // Eleven handled messages in a row, counted by non-zero results, bring a pause of 1
            // ms; a result of 0 starts the count again.
            burst = 0;
        } else if (++burst > 10) {
            plat::SleepMs(1);
            burst = 0;
        }
    }
    SipLogLine("TagUADriver::ProcRecvMsgThread", "Close.");
}

void TagUADriver::ProcWorkingThread() {
    SipLogLine("TagUADriver::ProcWorkingThread", "Create.");
    while (running_.load()) {
        uint64_t seen;
        {
            // Must be read before TickAll(), not after. If the count is 7 here and a user already
            // looked at turns busy, it becomes 8, and the wait below does not sleep on it.
            std::lock_guard<std::mutex> g(tickLock_);
            seen = userChanges_;
        }
        if (TickAll()) {
            plat::SleepMs(siptime::kTickPeriod);
            continue;
        }
        // Every user idle: none has a timer running (RFC 3261 §17 timers belong to transactions
        // of busy users), so nothing is due until a user changes. A change during the look
        // above ends this wait at once.
        std::unique_lock<std::mutex> g(tickLock_);
        tickIdle_ = true;
        tickWake_.wait(g, [&] { return userChanges_ != seen || !running_.load(); });
        tickIdle_ = false;
    }
    SipLogLine("TagUADriver::ProcWorkingThread", "Close.");
}

void TagUADriver::UserChanged() {
    // The worker does not hold tickLock_ during TickAll(), so a user may report a change from
    // inside its own Tick() without a deadlock. The count rises even when nobody waits, as the
    // worker may be just about to.
    std::lock_guard<std::mutex> g(tickLock_);
    ++userChanges_;
    if (tickIdle_) tickWake_.notify_one();
}

bool TagUADriver::TickAll() {
    bool busy = false;
    for (size_t i = 0; i < channels_.size(); ++i) {
        // Tick() stands left of the || on purpose: the other way round, the first busy user would
        // keep the rest from being ticked.
        channels_[i]->ForEachUser([&busy](TagBaseTU* tu) { busy = tu->Tick() || busy; });
        if (TagBaseTU* a = AccountIfMade(i)) busy = a->Tick() || busy;
    }
    return busy;
}

// ---------------------------------------------------------------- dispatcher

int64_t TagUADriver::SearchRank(TagBaseTU* tu) const {
    // Gives the order in which owners of one Call-ID are preferred, lowest first: channel 0,
    // account 0, channel 1, account 1 and so on. With U for kUsersMax, the second user visited in
    // channel index 2 ranks 2 * 2 * U + 1 = 4U + 1, and the account at the same place 5U. A user's
    // place in its slot stays below U, so ranks of different slots do not overlap.
    const int count = static_cast<int>(channels_.size());
    const int index = tu->Index();
    if (index >= count) return (int64_t(index - count) * 2 + 1) * Slot::kUsersMax;
    int order = 0;
    bool found = false;
    channels_[size_t(index)]->ForEachUser([&](TagBaseTU* u) {
        if (u == tu) found = true;
        if (!found) ++order;
    });
    return int64_t(index) * 2 * Slot::kUsersMax + order;
}

TagBaseTU* TagUADriver::OwnerOf(const std::string& callId) {
    // Copied out so that no user is asked anything under idIndexLock_. AddCallId and DropCallId
    // may take that lock with a user's locks held, and asking here could then deadlock.
    std::vector<TagBaseTU*> listed;
    {
        std::lock_guard<std::mutex> g(idIndexLock_);
        auto [it, end] = byCallId_.equal_range(CallIdKey(callId));
        for (; it != end; ++it) listed.push_back(it->second);
    }
    TagBaseTU* best = nullptr;
    int64_t bestRank = 0;
    for (TagBaseTU* tu : listed) {
        // The index can list a user before it holds the Call-ID, and its key may be shorter than
        // the id, so each candidate is checked against the whole text.
        if (tu->Type() == kTypeIdle || !tu->CallIdMatches(callId)) continue;
        const int64_t rank = SearchRank(tu);
        if (!best || rank < bestRank) {
            best = tu;
            bestRank = rank;
        }
    }
    return best;
}

TagUADriver::Route TagUADriver::FindUser(const TagSipMsg& msg) {
    Route r;
    // Lookup and claim are one step under this lock. Otherwise two receive threads with copies of
    // the same INVITE could both find no owner and claim a channel each.
    std::lock_guard<std::mutex> g(tableLock_);
    // A message goes to the user whose call has its Call-ID (the part before "@"); the user then
    // matches transactions by Via branch (RFC 3261 §17.1.3, §17.2.3) and dialogs by both tags
    // (§12.2.2). A Call-ID alone is not a dialog (§12): it only finds the user.
    r.tu = OwnerOf(msg.callId);
    if (r.tu) {
        r.repeat = r.tu->IsStorm(msg) != 0;
        return r;
    }
    // Only an INVITE outside any dialog (no To tag, RFC 3261 §12.1) starts a new call.
    if (msg.isResponse || msg.method != "INVITE" || !msg.fields.GetParam("To", "tag").empty())
        return r;
    // A new call takes the lowest idle channel of those that take calls.
    for (auto& slot : channels_) {
        TagBaseTU* tu = slot->serving.load();
        // Claim() may still refuse an idle user, and the search then goes on with the next
        // channel.
        if (tu->Type() == kTypeIdle && slot->takesCalls.load() && tu->Claim(msg)) {
            r.tu = tu;
            r.claimed = true;
            break;
        }
    }
    return r;
}

// Answers a request for which FindUser gave no user. A BYE for a call that is gone gets 481, and
// so does an INVITE with a To tag, since it belongs to a dialog not known here.
int TagUADriver::AnswerUnowned(TagSipMsg& msg, const TagRawMsg& raw) {
    const std::string& method = msg.method;
    if (method == "ACK") return 1;   // a stray ACK is never answered
    if (method == "SUBSCRIBE" || method == "NOTIFY" || method == "OPTIONS" || method == "REFER")
        SendDirectAnswer(raw.addr, msg, 200, "OK");
    else if (method == "INVITE" && msg.fields.GetParam("To", "tag").empty())
        SendDirectAnswer(raw.addr, msg, 503, "Service Unavailable");   // no channel free for it
    else
        SendDirectAnswer(raw.addr, msg, 481, "Call Leg Does not Exist");
    return 1;
}

bool TagUADriver::FirewallDrops(const TagSipMsg& msg, const TagRawMsg& raw) {
    if (SipSettings().appFirewall.load() == 0) return false;
    const std::string& ip = raw.addr.ip;
    // The configured proxy and the VOS peers are never listed.
    if (ip == StackInfo().outProxy.ip || GetVosAccPwd(ip, nullptr, nullptr) != 0) return false;
    const std::string text(raw.Data() ? raw.Data() : "", size_t(raw.Length()));
    if (Has(TextWithoutConnectionLines(text), "0.0.0.0")) {
        BlackList().Add(ip);
        return true;
    }
    if (BlackList().CheckUserAgent(ip, msg.fields.GetRaw("User-Agent")) < 0) return true;
    if (BlackList().CheckFrom(ip, msg.fields.GetRaw("From")) < 0) return true;
    return false;
}

// Handles one message from the queue. The result is 0 for an empty queue or a message given to the
// instant messages, -20 for a malformed or refused one, -1 for one the firewall drops, -3 for a
// repeat, and otherwise what the handler returns, which is 1 except where the proxy gives its own
// result.
int TagUADriver::ProcRecvRawMsg() {
    TagRawMsg raw;
    TagArrivalOrder::Ticket order;
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (queue_.empty()) return 0;
        raw = std::move(queue_.front());
        queue_.pop_front();
        // Issued under the same lock as the pop, so the tickets follow the queue's order even with
        // several receive threads.
        if (proxy_) order = order_.Issue();
    }
    SipLogLine("ProcRecvRawMsg()", "step 0, len=" + std::to_string(raw.Length()));
    TagSipMsg msg(raw.Data(), raw.Length(), raw.tick);
    if (opt_.afterParse) opt_.afterParse(msg);
    TagRefusal refusal;
    if (!msg.valid) {
        // Answered when it can be (a request with a Via to answer along), else dropped.
        if (UnparsedRequestAnswer(msg, refusal)) {
            SipLogLine("ProcRecvRawMsg()", refusal.reason + ", refused");
            SendRefusal(raw.addr, msg, refusal);
        }
        return -20;
    }
    if (FirewallDrops(msg, raw)) return -1;
    // Defects stop requests and responses alike, but RequestRefusal is left out with a proxy,
    // where requests are passed on instead of being served here. Responses and ACKs are dropped
    // without an answer, as SIP allows none to them.
    if (MessageDefect(msg, refusal) || (!msg.isResponse && !proxy_ && RequestRefusal(msg, refusal))) {
        SipLogLine("ProcRecvRawMsg()", refusal.reason + ", refused");
        if (!msg.isResponse && msg.method != "ACK") SendRefusal(raw.addr, msg, refusal);
        return -20;
    }
    SipLogLine("ProcRecvRawMsg()", msg.callId);
    if (msg.isResponse && !proxy_ && im_ && TagImDriver::Wants(msg)) {
        // A MESSAGE sent by account runs on a channel: its answers go there first.
        const Route r = FindUser(msg);
        // A repeat for a known user is dropped. With no user, or one that does not accept the
        // answer, it goes to the instant messages.
        if (!r.tu || (!r.repeat && !r.tu->ReceiveResponse(msg, raw))) im_->OnResponse(msg);
        return 0;
    }
    return msg.isResponse ? HandleResponse(msg, raw, order) : HandleRequest(msg, raw, order);
}

int TagUADriver::ToProxy(const TagSipMsg& msg, const TagRawMsg& raw,
                         TagArrivalOrder::Ticket& order) {
    // Receive threads finish parsing in any order; waiting for the ticket's turn hands messages to
    // the proxy in the order they were queued. Done() then lets the next one go.
    order.WaitTurn();
    const int r = proxy_->Take(msg, raw.addr);
    order.Done();
    return r;
}

// Offers a response to the call user first, then to the instant messages, then to the proxy if
// there is one. A response nobody takes is logged and still counts as handled, with result 1.
int TagUADriver::HandleResponse(TagSipMsg& msg, const TagRawMsg& raw,
                                TagArrivalOrder::Ticket& order) {
    const Route r = FindUser(msg);
    if (r.repeat) {
        SipLogLine("ProcRecvRawMsg()", "isStrom");
        return -3;
    }
    if (!r.tu || !r.tu->ReceiveResponse(msg, raw)) {
        // Requests sent outside any call (sip_im_make_req) are matched by their branch.
        if (im_ && im_->OnResponse(msg)) return 1;
        if (proxy_) return ToProxy(msg, raw, order);
        SipLogLine("recvedAns not found transaction", msg.callId);
    }
    return 1;
}

int TagUADriver::HandleRequest(TagSipMsg& msg, const TagRawMsg& raw,
                               TagArrivalOrder::Ticket& order) {
    const TagNetAddr via(msg.fields.GetVal("Via"));
    // Compares the top Via with where the request really came from. A Via naming port 5060 on a
    // request that arrived from port 40112 gets rport=40112 and the source IP as received. It is
    // done before any handler runs, so the answers made from msg carry both.
    if (via.isTcp != raw.addr.isTcp || via.port != raw.addr.port || via.ip != raw.addr.ip) {
        msg.fields.SetParam("Via", "received", raw.addr.ip);
        msg.fields.SetParam("Via", "rport", static_cast<int>(raw.addr.port));
    }
    // Comes before the proxy test, so registrations are handled here in proxy mode too.
    if (msg.method == "REGISTER") {
        order.Done();   // the registrar's callbacks may take long; nothing waits on them
        if (registrar_) registrar_->OnRegister(msg, raw.addr);
        return 1;
    }
    // With a proxy all other requests end here, so no channel is claimed for a call.
    if (proxy_) return ToProxy(msg, raw, order);
    if (im_ && TagImDriver::Wants(msg)) {
        im_->OnRequest(msg, raw.addr);
        return 0;
    }
    const Route r = FindUser(msg);
    if (r.repeat) return -3;
    if (!r.tu) return AnswerUnowned(msg, raw);
    // Runs after tableLock_ is released. The claimed flag tells the user that this very request
    // took the channel, as opposed to one that reached a call it already had.
    r.tu->ReceiveRequest(msg, raw, r.claimed);
    return 1;
}
