// What a transaction user needs of the driver that owns it.
#pragma once
#include "MsgBuilders.h"

#include <string>

class TagBaseTU;
class TagRawMsg;
class TagSipMsg;
struct TagNetAddr;

class ISipTuHost {
public:
    virtual ~ISipTuHost() = default;
    // Sends through the driver's transport; the transport's result.
    virtual int Send(TagRawMsg& msg) = 0;
    // Local IP, ports and default out-dial proxy as they stand.
    virtual TagStackInfo StackInfo() const = 0;
    // An answer outside any transaction and dialog, sent to addr.
    virtual int SendDirectAnswer(const TagNetAddr& addr, TagSipMsg& request, int code,
                                 const std::string& reason) = 0;
    // The call type or state of tu, a user of the call channel with this index, changed (its
    // lock may be held). Only the user serving the channel speaks for it.
    virtual void ChannelChanged(int /*index*/, const TagBaseTU& /*tu*/) {}
    // The call type or state of any user (a channel's or an account's) changed (its lock may be
    // held): a driver whose users were all idle starts looking at their timers again.
    virtual void UserChanged() {}
    // The application ended the call of tu, the call channel with this index (tu's lock held):
    // the channel may go on with a fresh user while tu finishes the ended call's end phase.
    virtual void ChannelReleased(int /*index*/, TagBaseTU& /*tu*/) {}
    // tu is about to hold the Call-ID id (AddCallId), or holds another one than id now
    // (DropCallId): the driver finds a received message's user by its Call-ID through these.
    // tu's locks may be held.
    virtual void AddCallId(TagBaseTU& /*tu*/, const std::string& /*id*/) {}
    virtual void DropCallId(TagBaseTU& /*tu*/, const std::string& /*id*/) {}
    // Whether the dispatcher offers the channel with this index new calls.
    virtual void SetChannelTakesCalls(int /*index*/, bool /*on*/) {}
    virtual bool ChannelTakesCalls(int /*index*/) const { return true; }
};
