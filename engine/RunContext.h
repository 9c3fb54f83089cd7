// The flow whose commands run on this thread now. The run loop makes a flow current for its run
// (a line's flow, a script function run by its caller, a timer or a callback, a child flow) and
// gives the thread back the flow before it when the run ends. Compiled commands reach the state
// of the line they run for through it, so that they keep no flow of their own.
#pragma once

class TagTelBasic;

namespace runctx {
extern thread_local constinit TagTelBasic* t_flow [[gnu::tls_model("initial-exec")]];
}  // namespace runctx

// Null outside any run.
inline TagTelBasic* CurrentFlow() { return runctx::t_flow; }

// Makes flow current on the thread while the scope lasts.
class CurrentFlowScope {
public:
    explicit CurrentFlowScope(TagTelBasic* flow) : saved_(runctx::t_flow) { runctx::t_flow = flow; }
    ~CurrentFlowScope() { runctx::t_flow = saved_; }
    CurrentFlowScope(const CurrentFlowScope&) = delete;
    CurrentFlowScope& operator=(const CurrentFlowScope&) = delete;

private:
    TagTelBasic* saved_;
};
