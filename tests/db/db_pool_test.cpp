// The connection pool with a driver that records how it is used: no statement on a busy handle,
// requests served in order, bounded waits, handles added and removed with the opens.
#include "DbPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The counters are atomic because statements run on several threads at once. Each fake handle
// keeps a reference to them, so the tests declare Stats before the pool and it is destroyed after
// it.
struct Stats {
    std::atomic<int> built{0};
    std::atomic<int> live{0};
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> overlap{0};   // a statement that found its handle already running one
    std::atomic<int> uses{0};
    std::atomic<int> failOpens{0};   // the next n handles fail to connect
    std::atomic<bool> hold{false};   // statements wait while it is set
};

// Only ExecInto does any work. The other overrides return fixed values, so a correct cell read
// through TagLocalData must have come from its own copy.
class FakeSet : public TagDataSet {
public:
    FakeSet(Stats& s, int sleepMs) : s_(s), sleepMs_(sleepMs) {
        ++s_.built;
        ++s_.live;
        // The load keeps the count from being lowered on every build once it is 0. fetch_sub
        // returns the old value, so a handle fails only if it took one of the remaining failures.
        if (s_.failOpens.load() > 0 && s_.failOpens.fetch_sub(1) > 0) state = -1;
    }
    ~FakeSet() override { --s_.live; }
    int ExecInto(const std::string& sql, TagLocalData* t) override {
        // exchange returns the previous value, so true means another statement was still running
        // on this handle.
        if (busy_.exchange(true)) ++s_.overlap;
        int now = ++s_.running;
        int m = s_.maxRunning.load();
        // Raises the maximum without a lock. When another thread changed it first, the exchange
        // fails and reloads m, and the loop ends as soon as the stored value is no smaller than
        // now.
        while (now > m && !s_.maxRunning.compare_exchange_weak(m, now)) {
        }
        if (sql.compare(0, 4, "use ") == 0) ++s_.uses;
        if (sleepMs_) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs_));
        while (s_.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t->Clear();
        // The row count and the field are set before AllocRows, which takes no sizes of its own.
        t->rows = 2;
        t->fields.Add("name", 30);
        t->AllocRows();
        // The first cell echoes the statement, up to 40 characters, so a caller can tell its own
        // result from another's.
        t->PutCell(0, 0, sql.substr(0, 40));
        t->PutCell(1, 0, "second");
        --s_.running;
        busy_ = false;
        return 2;
    }
    int Exec(const std::string&) override { return 0; }
    int GetRows() override { return 0; }
    int GetCols() override { return 0; }
    int GetColName(int, std::string&) override { return -1; }
    int GetColIndex(const std::string&) override { return -1; }
    int GetVarByName(std::string&, const std::string&, int) override { return -1; }
    int GetVar(std::string&, int, int) override { return -1; }
    void Close() override {}

private:
    Stats& s_;
    int sleepMs_;
    std::atomic<bool> busy_{false};
};

DbDriverMaker Maker(Stats& s, int sleepMs) {
    // Holds s by reference and ignores the type and login, so every connection gets the same kind
    // of fake.
    return [&s, sleepMs](int, const std::string&, const std::string&, const std::string&, const std::string&) {
        return std::unique_ptr<TagDataSet>(new FakeSet(s, sleepMs));
    };
}

}  // namespace

// The pool may hold two handles for one connection. a, b and c share host, user and password, so
// three opens make two handles; the last argument, which differs between them, doesn't split the
// connection.
TEST(DbPool, HandlesFollowTheOpensUpToTheBound) {
    Stats s;
    TagDbConnectionsCtrl pool(Maker(s, 0), 2);
    auto a = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "x");
    auto b = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "other log");
    auto c = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "");
    auto d = std::make_unique<TagLocalData>(pool, 5, "h", "u", "q", "");
    EXPECT_EQ(a->state, 0);
    EXPECT_EQ(c->state, 0);
    EXPECT_EQ(d->state, 1);   // another password: another connection
    TagDbConnection* conn = pool.At(0);
    EXPECT_EQ(conn->HandleCount(), 2);
    // Two opens remain, which still justify two handles. From here each close removes one: 1, then
    // 0.
    c.reset();
    EXPECT_EQ(conn->HandleCount(), 2);
    b.reset();
    EXPECT_EQ(conn->HandleCount(), 1);
    a.reset();
    EXPECT_EQ(conn->HandleCount(), 0);
    EXPECT_EQ(s.live.load(), 1);   // d's handle
    // 7 is no connection index here and gives -10; as a database type, 7 leaves the new object
    // with a negative state.
    EXPECT_EQ(pool.Exec(7, "x", nullptr), -10);
    TagLocalData refused(pool, 7, "h", "u", "p", "");
    EXPECT_LT(refused.state, 0);
}

TEST(DbPool, CopyIsReadWithoutTheDatabase) {
    Stats s;
    TagDbConnectionsCtrl pool(Maker(s, 0), 1);
    TagLocalData d(pool, 4, "dsn", "", "", "");
    EXPECT_EQ(d.Exec("select name"), 2);
    std::string out;
    EXPECT_EQ(d.GetVar(out, 0, 1), 30);   // the column's width
    EXPECT_EQ(out, "select name");
    EXPECT_EQ(d.GetVarByName(out, "NAME", 2), 30);
    EXPECT_EQ(out, "second");
    // Rows run from 1 to 2 here, so 0 and 3 give -2, and a failed read empties out. The only
    // column is 0, so column 1 gives -1.
    EXPECT_EQ(d.GetVar(out, 0, 0), -2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.GetVar(out, 0, 3), -2);
    EXPECT_EQ(d.GetVar(out, 1, 1), -1);
    EXPECT_EQ(d.GetColName(0, out), 0);
    EXPECT_EQ(out, "name");
}

// With two opens there are two handles, and the first use statement runs on both. The next one
// runs on neither, as each has had its own. The third open adds a handle, and only that one raises
// the count to 3. The result follows the number of handles: 2, 2, 3.
TEST(DbPool, UseStatementReachesEachHandleOnce) {
    Stats s;
    TagDbConnectionsCtrl pool(Maker(s, 0), 3);
    auto a = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "");
    auto b = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "");
    EXPECT_EQ(a->Exec("use one"), 2);
    EXPECT_EQ(s.uses.load(), 2);
    EXPECT_EQ(b->Exec("use two"), 2);
    EXPECT_EQ(s.uses.load(), 2);
    auto c = std::make_unique<TagLocalData>(pool, 5, "h", "u", "p", "");
    EXPECT_EQ(b->Exec("use three"), 3);
    EXPECT_EQ(s.uses.load(), 3);
    EXPECT_EQ(a->Exec("Use x"), 2);   // an ordinary statement
    EXPECT_EQ(s.uses.load(), 3);
}

TEST(DbPool, WaitIsBoundedAndLeavesNothingQueuedOrBusy) {
    Stats s;
    // One handle held by a statement, polls of 5 ms, 10 polls: about 50 ms of waiting.
    TagDbConnectionsCtrl pool(Maker(s, 0), 1, 5, 10);
    TagLocalData a(pool, 4, "dsn", "", "", "");
    TagLocalData b(pool, 4, "dsn", "", "", "");
    // Set before the thread starts, so its statement is sure to stay on the only handle.
    s.hold = true;
    std::thread slow([&] { a.Exec("slow"); });
    while (s.running.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait ends with -200, and the request must have left the queue by itself, since the
    // handle is still held when the length is read.
    EXPECT_EQ(b.Exec("waits"), -200);
    TagDbConnection* conn = pool.At(0);
    EXPECT_EQ(conn->QueueLength(), 0);
    // Has to come before the join, because the thread can't finish while hold is set.
    s.hold = false;
    slow.join();
    EXPECT_EQ(conn->BusyCount(), 0);
    EXPECT_EQ(b.Exec("now"), 2);
}

TEST(DbPool, FailedHandleIsRebuiltAtItsNextUse) {
    Stats s;
    // Set before the first open, so the first handle built is the one that fails.
    s.failOpens = 1;
    TagDbConnectionsCtrl pool(Maker(s, 0), 1);
    TagLocalData a(pool, 5, "h", "u", "p", "");
    // Returns 1 although nothing ran. The next statement builds a second handle, which first runs
    // the remembered use statement and then the select.
    EXPECT_EQ(a.Exec("use db"), 1);
    EXPECT_EQ(s.uses.load(), 0);   // the failed handle ran nothing
    EXPECT_EQ(a.Exec("select"), 2);
    EXPECT_EQ(s.built.load(), 2);
    EXPECT_EQ(s.uses.load(), 1);   // the rebuilt handle replayed the use statement
}

TEST(DbPool, ManyFlowsShareFewHandles) {
    Stats s;
    // Up to 2000 polls of 5 ms allow about 10 seconds of waiting, far more than the 1.5 seconds
    // the threads keep going, so no request should time out.
    TagDbConnectionsCtrl pool(Maker(s, 1), 4, 5, 2000);
    constexpr int kThreads = 64;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::atomic<int> ok{0}, failed{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Opened and closed inside the thread, so handles come and go while other threads
            // still run statements.
            TagLocalData d(pool, 4, "dsn", "", "", "");
            std::string want = "q" + std::to_string(i), out;
            for (int n = 0; n < 500 && std::chrono::steady_clock::now() < until; ++n) {
                if (n % 50 == 0) d.Exec("use db");
                if (d.Exec(want) == 2) ++ok;
                else ++failed;
                d.GetVar(out, 0, 1);
                // A different text would mean that this flow was handed the result of another one.
                if (out != want) ++wrong;
            }
        });
    }
    // All threads must have ended before the totals are read, and by then each has closed its
    // open, so no handle may be left.
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.overlap.load(), 0);
    EXPECT_LE(s.maxRunning.load(), 4);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(ok.load(), 64);
    TagDbConnection* conn = pool.At(0);
    EXPECT_EQ(conn->HandleCount(), 0);
    EXPECT_EQ(conn->QueueLength(), 0);
    EXPECT_EQ(s.live.load(), 0);
}
