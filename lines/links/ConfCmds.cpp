/*
 * Each command makes one call on the shared room registry and returns its number as the command's
 * result. Member lists, room names and listen flags go back through the argument variables.
 */
#include "ConfCmds.h"

#include "ConfRooms.h"
#include "VoiceSettings.h"

#include <map>

namespace {
std::string RoomName(const TagVar* v) { return v->Text(true); }
}  // namespace

int TagJoinConf::Run() { return NameConfCtrl().Join(Call(), RoomName(A(0)), A(1)->ToInt()); }

int TagExitConf::Run() { return NameConfCtrl().Exit(Call()); }

int TagGetConfNum::Run() {
    std::map<int, int> members;
    const int r = NameConfCtrl().GetMembers(RoomName(A(0)), members);
    for (const auto& [line, listen] : members) PutItemInt(A(1), line, listen);
    return r;
}

int TagIsInConf::Run() {
    std::string name;
    // These defaults are what the script receives when no room has the line, since the lookup then
    // leaves them untouched.
    int listen = 0;
    const int r = NameConfCtrl().FindRoomOfLine(A(0)->ToInt(), name, listen);
    PutText(A(1), name);
    PutInt(A(2), listen);
    return r;
}

int TagRecConf::Run() {
    return NameConfCtrl().Rec(Call(), RoomName(A(0)), ResolveVoicePath(Flow(), ArgText(A(1))));
}

int TagRecConfCh::Run() {
    const std::string file = ArgText(A(2));
    // An empty name must stay empty: RecCh takes it as a request that starts no recording.
    const std::string path = file.empty() ? std::string() : ResolveVoicePath(Flow(), file);
    return NameConfCtrl().RecCh(Call(), RoomName(A(0)), A(1)->ToInt(), path);
}

int TagPlayConf::Run() {
    return NameConfCtrl().Play(Call(), RoomName(A(0)), ResolveVoicePath(Flow(), ArgText(A(1))), A(2)->ToInt());
}
