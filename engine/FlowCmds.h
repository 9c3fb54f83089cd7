// Commands of the flow itself: the ones the compiler builds (return,
// script-function calls, the hang-up and quit handler entries, the placeholder of commands not
// built in yet) and the flow and debugging commands "Assert(", "RunLine(", "Sleep(".
#pragma once
#include "BlockMarkers.h"
#include "Oper.h"

#include <cstdint>
#include <span>
#include <vector>

class TagTelBasic;
struct LightReturn;

// "return(": its value becomes the running flow's _retVal.
class TagReturn : public TagOper {
public:
    explicit TagReturn(VarSlot value) : value_(value) {}
    int Run() override;
    VarSlot Value() const { return value_; }

private:
    VarSlot value_;
};

// A script function's call: the flow running the command is the caller. The variable holding
// the function and the arguments are slots of the caller's frame.
class TagCall final : public TagOper {
public:
    // Takes the first 40 of args.
    explicit TagCall(VarSlot function, std::span<const VarSlot> args = {});
    ~TagCall() override;
    // The light route when it may run (RunLight), else the function's run loop (RunThroughLoop).
    int Run() override;
    // The call's result, when it ran; owed: the caller's _retVal was left unwritten, the result
    // (an integer) owed to it.
    struct Light {
        int r = 0;
        bool ran = false;
        bool owed = false;
    };
    // Runs the call by the light route (TagTelBasic::CanRunLight) for caller, whose frame is
    // frame; nothing done (ran false) when the call must take the other route. For a plain run
    // (kPlain; plainMain its main flow, else null) the call writes its target too, and may leave
    // an integer result owed to the caller's _retVal (kMayOweRv). Made in CallRoute.cpp for the
    // call command (false, false) and the plain run loops (true, either).
    // (kHangUpLooked: the line's hang-up handler is known not to be due.)
    template <bool kPlain, bool kMayOweRv, bool kHangUpLooked = false>
    Light RunLight(TagTelBasic* caller, VarFrame frame, const TagTelBasic* plainMain);
    // Runs the called function through its run loop, the running flow the caller.
    int RunThroughLoop();

private:
    // The light route's paths besides its integer one, out of line (each is the last step of
    // RunLight, which then keeps few values across calls). f is the function, lr its light return.
    // RunLight for a function whose line flow has a hang-up handler: the look at the call, then
    // the rest of RunLight.
    template <bool kPlain, bool kMayOweRv>
    [[gnu::cold, gnu::noinline]] Light RunLightAfterHangUpLook(TagTelBasic* caller, VarFrame frame,
                                                               const TagTelBasic* plainMain);
    // Claims f (built first) and runs it as RunLightFrom does from the first parameter.
    template <bool kPlain, bool kMayOweRv>
    [[gnu::cold, gnu::noinline]] Light ClaimLight(TagTelBasic* caller, VarFrame frame, TagTelBasic* f,
                                                  const LightReturn* lr);
    // f claimed, the parameters before bound each bound to an integer: binds the others, shows f
    // and runs its return, then finishes (FinishLight).
    template <bool kPlain, bool kMayOweRv>
    [[gnu::cold, gnu::noinline]] Light RunLightFrom(TagTelBasic* caller, VarFrame frame, TagTelBasic* f,
                                                    const LightReturn* lr, uint32_t bound);
    // f entered (TagTelBasic::EnterLight) with integer parameters, its return's integer step run
    // to value, or null when the step took the other path: the return's end, then FinishLight.
    template <bool kPlain, bool kMayOweRv>
    [[gnu::cold, gnu::noinline]] Light EndLightStep(TagTelBasic* caller, VarFrame frame, TagTelBasic* f,
                                                    const LightReturn* lr, const TagVar* value);
    // f's run over: the arguments written back or the parameter maps given back (mapParam), the
    // caller shown, the result in the caller's _retVal (or owed) and target, f released.
    template <bool kPlain, bool kMayOweRv>
    [[gnu::cold, gnu::noinline]] Light FinishLight(TagTelBasic* caller, VarFrame frame, TagTelBasic* f,
                                                   const LightReturn* lr, bool mapParam);
    // Writes value to the call's target, through frame (the caller's).
    void StoreTarget(VarFrame frame, const TagVar& value) const;
    VarSlot func_;
    uint32_t argCount_ = 0;
    // The argument slots beside the command (taken like it).
    VarSlot* args_ = nullptr;
};

static_assert(sizeof(void*) != 8 || sizeof(TagCall) == 40, "a call keeps its arguments in one array");

// "Close(", "OnDisconn(": the hang-up handler's entry in the running flow.
class TagClose : public TagOper {
public:
    int Run() override;
};

// "OnSysQuit(": the quit handler's entry in the running flow.
class TagOnSysQuit : public TagOper {
public:
    int Run() override;
};

// A keyword whose command is not built into this program yet: one log line, result -1.
class TagPending : public TagOper {
public:
    explicit TagPending(const std::string& keyword) { keyword_ = keyword; }
    int Run() override;

private:
    SourceText keyword_;   // shared, like source lines
};

// "Assert(": a false condition stops a debugged line with a box and break mode, and is logged
// otherwise.
class TagAssert : public TagFuncOper<1> {
public:
    using TagFuncOper<1>::TagFuncOper;
    int Run() override;
};

// "RunLine(": compiles one statement into the line flow at run time, runs it and takes it out
// again. Statements that open or close blocks, define functions or include files are refused.
class TagRunLine : public TagFuncOper<1> {
public:
    TagRunLine(const std::vector<VarSlot>& args, TagTelBasic* flow);
    int Run() override;
};

// "Sleep(": waits the given seconds (0: without end) until woken (a talking line looks at its
// call every 100 ms and once more at the end); ends early when the line is stopped or its call
// hangs up during the wait after talking. A line that hung up before the wait waits its time.
class TagSleep : public TagFuncOper<1> {
public:
    using TagFuncOper<1>::TagFuncOper;
    int Run() override;
};
