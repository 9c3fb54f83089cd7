/*
 * Keeps the registry of rooms and drives the media calls that go with each change. GetRoom,
 * GetMember and RemoveLine take no lock themselves, so their callers must hold lock_, and the
 * pointers they return last only as long as the room or member does. Where a room may vanish in
 * the middle of an operation, Join and Play look it up again by name and compare its serial,
 * because a new room may have taken the same name.
 */
#include "ConfRooms.h"

#include "Clock.h"
#include "LineCall.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The attribute lets the compiler check the arguments against the format. Text past 399 characters
// is cut by the buffer.
void CallLog(TagLineCall& call, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void CallLog(TagLineCall& call, const char* fmt, ...) {
    char buf[400];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    call.Log(buf);
}

// Bounds the leaving of every room: no line is in more rooms than there are.
constexpr int kMaxRoomsLeft = 100000;
constexpr int kPlayPollMs = 100;

}  // namespace

TagNameConfCtrl& NameConfCtrl() {
    // Built on the first call; the language makes that first construction safe when several
    // threads arrive together.
    static TagNameConfCtrl ctrl;
    return ctrl;
}

TagMeetRoom* TagNameConfCtrl::GetRoom(const std::string& name) {
    auto it = rooms_.find(name);
    return it == rooms_.end() ? nullptr : it->second.get();
}

TagMeetCh* TagNameConfCtrl::GetMember(const std::string& name, int line) {
    TagMeetRoom* room = GetRoom(name);
    if (!room) return nullptr;
    auto it = room->members.find(line);
    return it == room->members.end() ? nullptr : &it->second;
}

size_t TagNameConfCtrl::RoomCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return rooms_.size();
}

int TagNameConfCtrl::Join(TagLineCall& call, const std::string& name, int listen) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    TagMeetRoom* room = GetRoom(name);
    bool created = false;
    int kind = 1, session = 0;
    if (!room) {
        const int r = call.CreateConfRoom(kind, session);
        CallLog(call, "CreateConfRoom(isSipConf=%d): ret=%d, sess=%d", kind, r, session);
        if (r < 0) return -2;
        auto fresh = std::make_unique<TagMeetRoom>();
        fresh->name = name;
        fresh->session = session;
        fresh->isSipConf = kind;
        // Serials only count up, so a room reopened under an old name gets a different one.
        fresh->serial = nextSerial_++;
        room = fresh.get();
        rooms_[name] = std::move(fresh);
        created = true;
    } else {
        kind = room->isSipConf;
        session = room->session;
    }
    // Copied before the media call, since the room object may be gone when that call returns.
    const uint64_t serial = room->serial;
    const int line = call.LineNo();
    const int channel = call.mChannel;
    TagMeetCh member{channel, listen, 0, 0};
    if (TagMeetCh* old = GetMember(name, line)) {
        if (old->channel == channel) {
            // The same channel: its recording goes on; only a new listen flag needs the media.
            member.recorder = old->recorder;
            member.recStartMs = old->recStartMs;
            if (old->listen == listen) return static_cast<int>(room->members.size());
            // The line leaves the session here and joins it again below with the new listen flag;
            // its member entry stays in place meanwhile.
            call.ExitConfRoom(session, kind);
        } else if (old->recorder) {
            call.StopSipRecCh(old->recorder);
            old->recorder = 0;
        }
    }
    const int j = call.JoinConfRoom(session, kind, listen);
    CallLog(call, "JoinConfRoom(sess=%d, isSipConf=%d, isListen=%d): %d", session, kind, listen, j);
    // The lock is recursive, so this same thread can remove rooms during JoinConfRoom. The old
    // pointer must not be used before this new lookup.
    room = GetRoom(name);
    if (!room || room->serial != serial) return -3;   // closed while this line waited for its media
    if (j < 0) {
        // Only a room made by this call is undone; one that was already there stays open for its
        // other members.
        if (created) {
            call.CloseConfRoom(session, kind);
            rooms_.erase(name);
        }
        return -3;
    }
    room->members[line] = member;
    return static_cast<int>(room->members.size());
}

// Takes the line out of one room at most and copies the handles that the caller has to stop. The
// room's own recorder and player are handed over only when the last member leaves, because the
// room is then erased. The loop must end right after that, as the iterator is no longer valid.
TagNameConfCtrl::Removed TagNameConfCtrl::RemoveLine(int line) {
    Removed out;
    for (auto it = rooms_.begin(); it != rooms_.end(); ++it) {
        TagMeetRoom& room = *it->second;
        auto m = room.members.find(line);
        if (m == room.members.end()) continue;
        out.found = true;
        out.session = room.session;
        out.isSipConf = room.isSipConf;
        out.chRecorder = m->second.recorder;
        room.members.erase(m);
        if (room.members.empty()) {
            out.closed = true;
            out.recorder = room.recorder;
            out.player = room.player;
            rooms_.erase(it);
        }
        break;
    }
    return out;
}

int TagNameConfCtrl::Exit(TagLineCall& call) {
    Removed r;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        r = RemoveLine(call.LineNo());
    }
    if (!r.found) return 0;
    // The member's own recorder is stopped before its line leaves, and the room's recorder and
    // player before the session is closed.
    if (r.chRecorder) call.StopSipRecCh(r.chRecorder);
    call.ExitConfRoom(r.session, r.isSipConf);
    if (r.closed) {
        if (r.recorder) call.StopRecConfRoom(r.session, r.isSipConf, r.recorder);
        if (r.player) call.StopPlayConfRoom(r.session, r.isSipConf, r.player);
        call.CloseConfRoom(r.session, r.isSipConf);
        call.confClosed = 1;
    }
    CallLog(call, "ExitNameConf (session=%d, isSipConf=%d, isClosed=%d, rec=%d, play=%d)", r.session, r.isSipConf,
            r.closed ? 1 : 0, r.recorder, r.player);
    return r.session;
}

void TagNameConfCtrl::ExitAll(TagLineCall& call) {
    // Each Exit removes the line from one room, so the loop runs until Exit returns 0.
    for (int i = 0; i < kMaxRoomsLeft && Exit(call) != 0; ++i) {
    }
}

int TagNameConfCtrl::GetMembers(const std::string& name, std::map<int, int>& table) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    TagMeetRoom* room = GetRoom(name);
    if (!room) return 0;
    // Entries are added or overwritten; whatever else the table already holds is kept.
    for (const auto& [line, m] : room->members) table[line] = m.listen;
    return static_cast<int>(room->members.size());
}

int TagNameConfCtrl::FindRoomOfLine(int line, std::string& name, int& listen) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (const auto& [roomName, room] : rooms_) {
        auto m = room->members.find(line);
        if (m == room->members.end()) continue;
        name = roomName;
        listen = m->second.listen;
        return 1;
    }
    return 0;
}

int TagNameConfCtrl::Rec(TagLineCall& call, const std::string& name, const std::string& file) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    TagMeetRoom* room = GetRoom(name);
    if (!room) return -1;
    if (room->recorder) return -2;
    int rec = 0;
    const int r = call.RecConfRoom(room->session, room->isSipConf, file, rec);
    // A handle of 0 counts as a failure too, because 0 in room->recorder means that nothing is
    // recording.
    if (r < 0 || rec == 0) return -3;
    room->recorder = rec;
    return rec;
}

// Starts the play under the lock and stores its handle, which makes a second Play on the room
// return -2. The waiting is done with the lock released between polls, so other lines can join and
// leave meanwhile.
int TagNameConfCtrl::Play(TagLineCall& call, const std::string& name, const std::string& file, int wait) {
    int session, kind, player = 0;
    uint64_t serial;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        TagMeetRoom* room = GetRoom(name);
        if (!room) return -1;
        if (room->player) return -2;
        const int r = call.PlayConfRoom(room->session, room->isSipConf, file, player);
        if (r < 0 || player == 0) return -3;
        room->player = player;
        session = room->session;
        kind = room->isSipConf;
        serial = room->serial;
    }
    // Without waiting, the handle stays in the room, and the last member to leave stops the
    // player.
    if (!wait) return player;
    // The play is this call's while the room still holds it: a room closed meanwhile has
    // stopped it, and its handle may already serve another player.
    auto stillOurs = [&]() {
        TagMeetRoom* room = GetRoom(name);
        return room && room->serial == serial && room->player == player ? room : nullptr;
    };
    while (!call.IsStopped() && call.PollState() == 1) {
        int end;
        {
            // The check and the query share one hold of the lock, so the handle cannot pass to
            // another player between them.
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (!stillOurs()) return player;
            end = call.IsPlayConfRoomEnd(session, kind, player);
        }
        if (end != 0) break;
        plat::SleepMs(kPlayPollMs);
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    // Ownership is checked once more because the room may have closed after the last poll released
    // the lock.
    if (TagMeetRoom* room = stillOurs()) {
        call.StopPlayConfRoom(session, kind, player);
        room->player = 0;
    }
    return player;
}

int TagNameConfCtrl::RecCh(TagLineCall& call, const std::string& name, int line, const std::string& file) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    TagMeetCh* m = GetMember(name, line);
    if (!m) return -1;
    // A running recording is only reported, whatever file was given: begun at 5000 and asked at
    // 8000, it returns 3000.
    if (m->recorder) return static_cast<int>(plat::NowMs() - m->recStartMs);
    if (file.empty()) return 0;
    int rec = 0;
    const int r = call.SipRecCh(m->channel, file, rec);
    if (r < 0 || rec == 0) return -3;
    m->recorder = rec;
    m->recStartMs = plat::NowMs();
    return 0;
}
