/*
 * Shares a few driver handles among many callers, grouped into numbered connections. A statement
 * queues a request, receives a free handle, runs on it with the lock released and then passes the
 * handle on to the oldest waiting request. The busy flag gives one thread sole use of a handle
 * during that unlocked stretch, and retiring keeps new work away from a handle about to be
 * removed. The controller maps numbers to connections, and opening the same login again shares the
 * existing one.
 */
#include "DbPool.h"

#include "CommandGlobals.h"
#include "DbDrivers.h"

#include "RunCfg.h"

#include <algorithm>
#include <chrono>

namespace {

bool PoolTakes(int type) { return type == kDbDbf || type == kDbSyb || type == kDbOdbc || type == kDbMySql; }

}  // namespace

TagDbConnection::TagDbConnection(DbDriverMaker maker, int maxHandles, int pollMs, int polls)
    : maker_(std::move(maker)), maxHandles_(maxHandles), pollMs_(pollMs), polls_(polls) {}

TagDbConnection::~TagDbConnection() = default;

int TagDbConnection::Connect(int type, const std::string& name, const std::string& user,
                             const std::string& password, const std::string& log) {
    type_ = type;
    if (!PoolTakes(type)) return -1;
    std::lock_guard<std::mutex> g(lock_);
    ++opens_;
    // Each open is counted, but only the first maxHandles_ add a handle: with a limit of 3, the
    // fourth open just raises opens_ to 4 and returns 3. A handle that fails to connect is kept,
    // and Exec tries to replace it when it is used.
    if (opens_ <= maxHandles_) {
        name_ = name;
        user_ = user;
        password_ = password;
        log_ = log;
        auto slot = std::make_unique<Slot>();
        slot->set = maker_(type, name, user, password, log);
        handles_.push_back(std::move(slot));
    }
    return opens_ - 1;
}

int TagDbConnection::Exec(const std::string& sql, TagLocalData* target) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (handles_.empty()) return -100;
    }
    if (sql.compare(0, 4, "use ") == 0 || sql.compare(0, 4, "USE ") == 0) return RunUse(sql, target);

    Request req;
    std::unique_lock<std::mutex> lk(lock_);
    // The queue holds a pointer to this stack object, so the request has to leave the queue before
    // the function returns.
    queue_.push_back(&req);
    // Free handles go to the oldest requests first, whoever finds them.
    auto dispatch = [this] {
        while (!queue_.empty()) {
            Slot* free = nullptr;
            for (auto& s : handles_)
                if (!s->busy && !s->retiring) {
                    free = s.get();
                    break;
                }
            if (!free) return;
            // Marked busy under the lock on behalf of the request, which may belong to another
            // thread that has yet to wake up.
            free->busy = true;
            queue_.front()->slot = free;
            queue_.pop_front();
        }
    };
    // Waits at most polls_ times pollMs_, less when notifications use up polls early. The timeout
    // also lets a thread notice a slot that another waiter's dispatch gave it without a
    // notification.
    for (int i = 0; i < polls_ && !req.slot; ++i) {
        dispatch();
        if (req.slot) break;
        changed_.wait_for(lk, std::chrono::milliseconds(pollMs_));
    }
    // Tested again because the slot may have arrived during the last wait.
    if (!req.slot) {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &req), queue_.end());
        return -200;
    }
    // The pointer stays valid without the lock: handles_ owns the slots through unique_ptr, and
    // Disconnect does not erase a busy one.
    Slot* s = req.slot;
    std::string use = lastUse_;
    lk.unlock();
    if (!s->set || s->set->state < 0) Revive(*s, target);
    int r = s->set ? s->set->ExecInto(sql, target) : -100;
    lk.lock();
    s->busy = false;
    dispatch();
    changed_.notify_all();
    return r;
}

// Call it with the slot marked busy and lock_ not held, since it takes the lock itself to copy the
// login. Connecting happens outside the lock so that other handles keep working. If the maker
// returns nothing, the old set stays in place.
void TagDbConnection::Revive(Slot& s, TagLocalData* target) {
    std::string name, user, password, log, use;
    int type;
    {
        std::lock_guard<std::mutex> g(lock_);
        name = name_;
        user = user_;
        password = password_;
        log = log_;
        use = lastUse_;
        type = type_;
    }
    auto set = maker_(type, name, user, password, log);
    if (!set) return;
    if (set->state >= 0 && !use.empty()) set->ExecInto(use, target);
    s.set = std::move(set);
}

int TagDbConnection::RunUse(const std::string& sql, TagLocalData* target) {
    std::unique_lock<std::mutex> lk(lock_);
    // Stored before any handle runs it, so a handle revived in the meantime picks it up.
    lastUse_ = sql;
    for (;;) {
        Slot* s = nullptr;
        for (auto& h : handles_)
            if (!h->useDone && !h->retiring) {
                s = h.get();
                break;
            }
        if (!s) break;
        // A "use" statement never runs beside another statement on the same handle; the list
        // may change during the wait, so the search starts again.
        if (s->busy) {
            changed_.wait_for(lk, std::chrono::milliseconds(pollMs_));
            continue;
        }
        s->busy = true;
        lk.unlock();
        if (s->set && s->set->state >= 0) s->set->ExecInto(sql, target);
        lk.lock();
        s->busy = false;
        s->useDone = true;
        changed_.notify_all();
    }
    int n = 0;
    for (auto& h : handles_) n += h->retiring ? 0 : 1;
    return n;
}

int TagDbConnection::Disconnect() {
    std::unique_lock<std::mutex> lk(lock_);
    if (opens_ < 1) return -1;
    --opens_;
    int held = 0;
    Slot* last = nullptr;
    for (auto& h : handles_)
        if (!h->retiring) {
            ++held;
            last = h.get();
        }
    // Removes a handle only when fewer opens remain than handles. With a limit of 3 and 5 opens,
    // closing down to 4 and 3 keeps the three handles, and the step to 2 retires one.
    if (last && opens_ < maxHandles_ && opens_ < held) {
        // Waits for the running statement; meanwhile no new statement gets the handle.
        last->retiring = true;
        changed_.wait(lk, [last] { return !last->busy; });
        // Searched for again, because handles_ may have changed during the wait.
        for (auto it = handles_.begin(); it != handles_.end(); ++it)
            if (it->get() == last) {
                handles_.erase(it);
                break;
            }
        changed_.notify_all();
    }
    return opens_;
}

int TagDbConnection::HandleCount() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(handles_.size());
}

int TagDbConnection::QueueLength() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(queue_.size());
}

int TagDbConnection::BusyCount() {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (auto& s : handles_) n += s->busy ? 1 : 0;
    return n;
}

TagDbConnectionsCtrl::TagDbConnectionsCtrl(DbDriverMaker maker, int maxHandles, int pollMs, int polls)
    : maker_(std::move(maker)), maxHandles_(maxHandles), pollMs_(pollMs), polls_(polls) {}

TagDbConnectionsCtrl::~TagDbConnectionsCtrl() = default;

int TagDbConnectionsCtrl::Open(int type, const std::string& name, const std::string& user,
                               const std::string& password, const std::string& log) {
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < conns_.size(); ++i) {
        if (conns_[i]->Same(type, name, user, password)) {
            conns_[i]->Connect(type, name, user, password, log);
            return static_cast<int>(i);
        }
    }
    int max = maxHandles_ > 0 ? maxHandles_ : g_dbCfg.dbMaxConn;
    auto c = std::make_unique<TagDbConnection>(maker_, max, pollMs_, polls_);
    int r = c->Connect(type, name, user, password, log);
    // A type the pool does not take is dropped here and uses up no number.
    if (r < 0) return r;
    conns_.push_back(std::move(c));
    return static_cast<int>(conns_.size()) - 1;
}

// The pointer is used after the lock is released. Close leaves the entry in conns_, so numbers and
// addresses stay valid, and statements on different connections do not wait for each other.
TagDbConnection* TagDbConnectionsCtrl::At(int number) {
    std::lock_guard<std::mutex> g(lock_);
    if (number < 0 || number >= static_cast<int>(conns_.size())) return nullptr;
    return conns_[number].get();
}

int TagDbConnectionsCtrl::Exec(int number, const std::string& sql, TagLocalData* target) {
    TagDbConnection* c = At(number);
    return c ? c->Exec(sql, target) : -10;
}

int TagDbConnectionsCtrl::Close(int number) {
    TagDbConnection* c = At(number);
    return c ? c->Disconnect() : -10;
}

namespace {
const CommandGlobalMaker kDbPoolMaker = SetCommandGlobalMaker(
    CommandGlobal::DbPool, [] { return std::shared_ptr<void>(std::make_shared<TagDbConnectionsCtrl>(MakeDbDriver)); });
}  // namespace

TagDbConnectionsCtrl& DbPool() { return CommandGlobalRef<TagDbConnectionsCtrl>(CommandGlobal::DbPool); }
