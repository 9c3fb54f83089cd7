// What a transaction user needs of the driver that owns it.
#pragma once
#include "MsgBuilders.h"

class TagRawMsg;

class ISipTuHost {
public:
    virtual ~ISipTuHost() = default;
    // Sends through the driver's transport; the transport's result.
    virtual int Send(TagRawMsg& msg) = 0;
    // Local IP, ports and default out-dial proxy as they stand.
    virtual TagStackInfo StackInfo() const = 0;
};
