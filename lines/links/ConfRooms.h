// Named conference rooms shared by all lines: the first line that joins a room creates its media
// session, later lines join that session, and the last one to leave closes it. A room can be
// recorded as a whole, one member's channel alone, and a voice file played into it. The media
// work is done by the call objects' room operations (only SIP lines have them); this registry
// keeps the rooms, their members and the recorder and player handles.
//
// One lock covers every room and member read or written. Joining, recording and playing hold it
// across their media calls; leaving takes its handles out under the lock and makes the media
// calls after releasing it. The lock is recursive: a line that waits for its media inside a join
// may end its channel, which leaves its rooms.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TagLineCall;

// One member of a room.
struct TagMeetCh {
    int channel = 0;           // the member's media channel when it joined
    int listen = 0;            // only listens
    int recorder = 0;          // recorder of the member's channel, 0 when none
    int64_t recStartMs = 0;    // when that recording began
};

struct TagMeetRoom {
    std::string name;
    int session = 0;
    int recorder = 0;   // the room's recorder, 0 when none
    int player = 0;     // the room's player, 0 when none
    int isSipConf = 1;  // the kind the creating line reported; passed back on every media call
    uint64_t serial = 0;   // tells a room from a later one of the same name
    std::map<int, TagMeetCh> members;   // by global line number
};

class TagNameConfCtrl {
public:
    TagNameConfCtrl() = default;
    TagNameConfCtrl(const TagNameConfCtrl&) = delete;
    TagNameConfCtrl& operator=(const TagNameConfCtrl&) = delete;

    // The room's member count after joining; -2 the room cannot be created, -3 the line cannot
    // join (a room this call created is removed again). A line already in the room keeps its
    // channel recording while its channel is the same; a new channel stops the old recording.
    int Join(TagLineCall& call, const std::string& name, int listen);
    // Leaves the first room (in name order) that has the line: the room's session, 0 when the
    // line was in none. The last member stops the room's recorder and player, closes the session
    // and sets the line's conference-closed flag.
    int Exit(TagLineCall& call);
    // Leaves every room the line is in (a line whose channel ends).
    void ExitAll(TagLineCall& call);
    // The room's member count (0 without such a room) and line -> listen flag for each member.
    int GetMembers(const std::string& name, std::map<int, int>& table);
    // 1 with the name of the first room (in name order) that has the line and its listen flag;
    // 0 and the outputs untouched when no room has it.
    int FindRoomOfLine(int line, std::string& name, int& listen);
    // The room recorder's handle; -1 no such room, -2 recorded already, -3 cannot start.
    int Rec(TagLineCall& call, const std::string& name, const std::string& file);
    // The room player's handle; -1 no such room, -2 plays already, -3 cannot start. With wait,
    // returns when the play ended or the line stops or hangs up, and stops the play.
    int Play(TagLineCall& call, const std::string& name, const std::string& file, int wait);
    // -1 the line is not in the room; the milliseconds a running recording of the member has
    // lasted; else 0 (started, or nothing to start for an empty file) or -3.
    int RecCh(TagLineCall& call, const std::string& name, int line, const std::string& file);
    // Number of rooms (tests).
    size_t RoomCount();

private:
    struct Removed {
        bool found = false, closed = false;
        int session = 0, isSipConf = 1, recorder = 0, player = 0, chRecorder = 0;
    };
    TagMeetRoom* GetRoom(const std::string& name);
    TagMeetCh* GetMember(const std::string& name, int line);
    Removed RemoveLine(int line);

    std::recursive_mutex lock_;
    std::map<std::string, std::unique_ptr<TagMeetRoom>> rooms_;
    uint64_t nextSerial_ = 1;
};

// The rooms of the program (the line manager's registry).
TagNameConfCtrl& NameConfCtrl();
