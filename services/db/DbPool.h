// The program-wide database connection pool: flows that open the same database share at most
// DB_MAX_CONN driver handles, and each statement borrows one for the time it runs. Lock order:
// the pool's lock, then a connection's lock; a statement runs outside both.
#pragma once
#include "DbDataSet.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Builds one driver handle (the same factory "DbOpen(" uses for a direct handle).
using DbDriverMaker = std::function<std::unique_ptr<TagDataSet>(int type, const std::string& name,
                                                                const std::string& user,
                                                                const std::string& password,
                                                                const std::string& log)>;

class TagDbConnection {
public:
    TagDbConnection(DbDriverMaker maker, int maxHandles, int pollMs, int polls);
    ~TagDbConnection();

    // One more open: adds a handle while the opens stay within the bound. -1 for a refused
    // type; else the opens before this one.
    int Connect(int type, const std::string& name, const std::string& user, const std::string& password,
                const std::string& log);
    // Runs a statement on a borrowed handle into target: its result; -100 without handles,
    // -200 when no handle came free in time.
    int Exec(const std::string& sql, TagLocalData* target);
    // One open fewer; removes the surplus handle once it is idle. The opens left, or -1.
    int Disconnect();

    bool Same(int type, const std::string& name, const std::string& user, const std::string& password) const {
        return type == type_ && name == name_ && user == user_ && password == password_;
    }
    // Tests: handles held, statements waiting, handles busy.
    int HandleCount();
    int QueueLength();
    int BusyCount();

private:
    struct Slot {
        std::unique_ptr<TagDataSet> set;
        bool busy = false;
        bool useDone = false;
        bool retiring = false;   // being removed: handed to no statement
    };
    struct Request {
        Slot* slot = nullptr;
    };
    int RunUse(const std::string& sql, TagLocalData* target);
    // Rebuilds a handle whose connection failed, replaying the last "use" statement.
    void Revive(Slot& s, TagLocalData* target);

    DbDriverMaker maker_;
    int maxHandles_;
    int pollMs_;
    int polls_;
    std::mutex lock_;
    std::condition_variable changed_;
    // Slots never move: they are removed only from the end, and only when idle.
    std::deque<std::unique_ptr<Slot>> handles_;
    std::deque<Request*> queue_;
    int opens_ = 0;
    int type_ = -1;
    std::string name_, user_, password_, log_;
    std::string lastUse_;
};

class TagDbConnectionsCtrl {
public:
    // maxHandles < 1 reads DB_MAX_CONN at each open.
    explicit TagDbConnectionsCtrl(DbDriverMaker maker, int maxHandles = 0, int pollMs = 50, int polls = 200);
    ~TagDbConnectionsCtrl();

    // The connection's number, or -1 for a refused type.
    int Open(int type, const std::string& name, const std::string& user, const std::string& password,
             const std::string& log);
    // -10 for a number outside the list.
    int Exec(int number, const std::string& sql, TagLocalData* target);
    int Close(int number);
    TagDbConnection* At(int number);

private:
    DbDriverMaker maker_;
    int maxHandles_, pollMs_, polls_;
    std::mutex lock_;
    // Entries never move and are never removed while the program runs.
    std::deque<std::unique_ptr<TagDbConnection>> conns_;
};

// The program's pool over the drivers of this build.
TagDbConnectionsCtrl& DbPool();
