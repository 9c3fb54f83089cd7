/*
 * Script commands over the one global list of call groups. Arguments give the group name, field
 * number or value, and the line's own message record carries the item in or out.
 */
#include "AcdCmds.h"

#include "AcdList.h"

namespace {

// The group name: a string's bytes, any other value as text.
std::string GroupName(const TagVar* v) { return v->type == kVarStr ? std::string(v->StrView()) : v->Text(); }

}  // namespace

int TagAcdListSend::Run() {
    Rec().SetCount(Int(1));
    return GlobalAcdList().Send(GroupName(a_[0].get()), Rec());
}

int TagAcdListNum::Run() { return GlobalAcdList().Num(GroupName(a_[0].get())); }

int TagAcdListRead::Run() {
    // A separate item is filled first, so the line's record stays as it was when nothing is found.
    TagMsgFields item;
    if (!GlobalAcdList().Read(LineNo(), item) || item.count == 0) return 0;
    Rec() = item;
    return Rec().count;
}

int TagAcdListRecv::Run() {
    TagMsgFields item;
    if (!GlobalAcdList().Recv(LineNo(), Int(0), *a_[1].get(), item)) return 0;
    Rec() = item;
    return Rec().count;
}

int TagAcdListClear::Run() { return GlobalAcdList().Clear(Int(0), *a_[1].get()); }

int TagAcdListWrite::Run() { return GlobalAcdList().Write(Int(0), *a_[1].get(), Int(2), *a_[3].get()); }
