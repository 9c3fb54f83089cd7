// The flow whose commands run on this thread now. The run loop makes a flow current for its run
// (a line's flow, a script function run by its caller, a timer or a callback, a child flow) and
// gives the thread back the flow before it when the run ends. Compiled commands reach the state
// of the line they run for through it, so that they keep no flow of their own; their variable
// slots resolve against its frame (VarSlot.h).
#pragma once
#include "VarSlot.h"

class TagTelBasic;

namespace runctx {
extern thread_local constinit TagTelBasic* t_flow [[gnu::tls_model("initial-exec")]];
}  // namespace runctx

// Null outside any run.
inline TagTelBasic* CurrentFlow() { return runctx::t_flow; }

// The tables a flow's slots resolve against (null for a null flow).
const VarFrame* FrameOf(const TagTelBasic* flow);

// Makes flow (and its frame) current on the thread while the scope lasts.
class CurrentFlowScope {
public:
    explicit CurrentFlowScope(TagTelBasic* flow) : CurrentFlowScope(flow, FrameOf(flow)) {}
    // frame: flow's own (FrameOf(flow)), at hand already.
    CurrentFlowScope(TagTelBasic* flow, const VarFrame* frame) : saved_(runctx::t_flow), savedFrame_(runctx::t_frame) {
        runctx::t_flow = flow;
        runctx::t_frame = frame;
    }
    ~CurrentFlowScope() {
        runctx::t_flow = saved_;
        runctx::t_frame = savedFrame_;
    }
    CurrentFlowScope(const CurrentFlowScope&) = delete;
    CurrentFlowScope& operator=(const CurrentFlowScope&) = delete;

private:
    TagTelBasic* saved_;
    const VarFrame* savedFrame_;
};
