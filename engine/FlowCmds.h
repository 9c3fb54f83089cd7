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

class TagReturn : public TagOper {
public:
    TagReturn(TagTelBasic* flow, TagVar* value) : flow_(flow), value_(value) {}
    int Run() override;
    TagTelBasic* Flow() const { return flow_; }
    TagVar* Value() const { return value_; }

private:
    TagTelBasic* flow_;
    TagVar* value_;
};

class TagCall final : public TagOper {
public:
    // Takes the first 40 of args.
    TagCall(TagVar* function, TagTelBasic* caller, std::span<TagVar* const> args = {});
    ~TagCall() override;
    int Run() override;

private:
    TagVar* func_;
    TagTelBasic* caller_;
    // The argument variables beside the command (taken like it).
    TagVar** args_ = nullptr;
    uint32_t argCount_ = 0;
};

static_assert(sizeof(void*) != 8 || sizeof(TagCall) == 56, "a call keeps its arguments in one array");

// "Close(", "OnDisconn(".
class TagClose : public TagOper {
public:
    explicit TagClose(TagTelBasic* mainFlow) : flow_(mainFlow) {}
    int Run() override;

private:
    TagTelBasic* flow_;
};

// "OnSysQuit(".
class TagOnSysQuit : public TagOper {
public:
    explicit TagOnSysQuit(TagTelBasic* flow) : flow_(flow) {}
    int Run() override;

private:
    TagTelBasic* flow_;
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
    TagAssert(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* lineFlow_;
};

// "RunLine(": compiles one statement into the line flow at run time, runs it and takes it out
// again. Statements that open or close blocks, define functions or include files are refused.
class TagRunLine : public TagFuncOper<1> {
public:
    TagRunLine(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* lineFlow_;
};

// "Sleep(": waits the given seconds (0: without end), polling every 10 ms (a talking line looks
// at its call every 100 ms); ends early when the line is stopped or has hung up after talking
// (during the wait or before it).
class TagSleep : public TagFuncOper<1> {
public:
    TagSleep(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* lineFlow_;
};
