/*
 * Keeps named queues of messages and shares them out among lines by owner and time of last use.
 * One mutex guards the map and its groups, so each operation is atomic across lines. A group
 * exists only while it holds messages: whatever empties it erases it, and its owner and stamp go
 * with it.
 */
#include "AcdList.h"

#include "CommandGlobals.h"
#include "Clock.h"

int64_t TagAcdList::Now() const { return clock_ ? clock_() : plat::NowMs(); }

int TagAcdList::Send(const std::string& name, const TagMsgFields& msg) {
    const int64_t now = Now();
    std::lock_guard<std::mutex> lk(lock_);
    std::unique_ptr<Group>& g = groups_[name];
    if (!g) g = std::make_unique<Group>();
    g->stamp = now;
    // A message the group's limit refuses gives 0, as a full message queue does.
    const int n = g->msgs.Send(msg);
    // A refused first message would otherwise leave behind the empty group just made.
    if (g->msgs.GetNum() == 0) groups_.erase(name);
    return n;
}

int TagAcdList::Num(const std::string& name) {
    std::lock_guard<std::mutex> lk(lock_);
    auto it = groups_.find(name);
    return it == groups_.end() ? 0 : it->second->msgs.GetNum();
}

// With free groups stamped 100 and 250 and the time 300, the first is chosen and stamped 300, so
// the line's next read turns to the other. A group stamped in the current millisecond is passed
// over, as the comparison is strict.
int TagAcdList::Read(int line, TagMsgFields& out) {
    const int64_t now = Now();
    std::lock_guard<std::mutex> lk(lock_);
    Group* chosen = nullptr;
    int64_t best = now;
    for (auto& [name, g] : groups_) {
        if ((g->owner == -1 || g->owner == line) && g->stamp < best) {
            best = g->stamp;
            chosen = g.get();
        }
    }
    if (!chosen) return 0;
    chosen->stamp = now;
    chosen->owner = line;
    return chosen->msgs.Read(-1, TagVar(), out) ? 1 : 0;
}

// Ownership is not checked: a match in another line's group is taken and the group passes to this
// line.
int TagAcdList::Recv(int line, int n, const TagVar& value, TagMsgFields& out) {
    const int64_t now = Now();
    std::lock_guard<std::mutex> lk(lock_);
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        Group& g = *it->second;
        if (!g.msgs.RecvForField(n, value, out)) continue;
        g.stamp = now;
        g.owner = line;
        // Erasing invalidates the iterator, so the loop must be left at once.
        if (g.msgs.GetNum() == 0) groups_.erase(it);
        return 1;
    }
    return 0;
}

// Stops at the first group in name order where something was cleared; later groups keep their
// matches.
int TagAcdList::Clear(int n, const TagVar& value) {
    std::lock_guard<std::mutex> lk(lock_);
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
        if (it->second->msgs.ClearForField(n, value) == 0) continue;
        if (it->second->msgs.GetNum() == 0) groups_.erase(it);
        return 1;
    }
    return 0;
}

int TagAcdList::Write(int selector, const TagVar& value, int writeIndex, const TagVar& newValue) {
    std::lock_guard<std::mutex> lk(lock_);
    for (auto& [name, g] : groups_)
        if (g->msgs.Write(selector, value, writeIndex, newValue) == 1) return 1;
    return 0;
}

namespace {
// Registered during static initialisation; the list itself is made by the maker.
const CommandGlobalMaker kAcdListMaker =
    SetCommandGlobalMaker(CommandGlobal::AcdList, [] { return std::shared_ptr<void>(std::make_shared<TagAcdList>()); });
}  // namespace

TagAcdList& GlobalAcdList() { return CommandGlobalRef<TagAcdList>(CommandGlobal::AcdList); }
