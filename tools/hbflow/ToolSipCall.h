// hbflow's line: the program's SIP line (TagSipCall) on a ToolSipIo. With a call, the line is
// talking from the start, its media up as once a call is answered, and stays so when its flow
// starts (a flow's start otherwise puts its line back to the initial state).
#pragma once
#include "SipCall.h"
#include "ToolSipIo.h"

#include <ctime>

class ToolSipCall : public TagSipCall {
public:
    ToolSipCall(int line, ToolSipIo& io)
        : TagSipCall(line, line, "127.0.0.1", io.RtpBaseFor(line), nullptr, &io), io_(io) {
        if (!io.CallOn()) return;
        talkStartTime = static_cast<long long>(std::time(nullptr));
        TagSipCall::SetCallState(1);
        PollState();   // the media channel starts
    }
    void SetCallState(int s) override {
        if (s == -1 && io_.CallOn()) s = 1;
        TagSipCall::SetCallState(s);
    }

private:
    ToolSipIo& io_;
};
