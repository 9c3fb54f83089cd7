// What a transaction user needs of the driver that owns it.
#pragma once
#include "MsgBuilders.h"

#include <string>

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
    // The call type or state of the call channel with this index changed (its lock may be held).
    virtual void ChannelChanged(int /*index*/) {}
};
