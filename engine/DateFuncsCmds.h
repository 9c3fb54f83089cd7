// The script's clock, calendar, random-number and assertion commands.
#pragma once
#include "StrFuncsCmds.h"

HB_FUNC_OPER(TagDatetime, 5);
HB_FUNC_OPER(TagAfterDaysDate, 3);
HB_FUNC_OPER(TagGetTick, 1);
HB_FUNC_OPER(TagTime, 0);
HB_FUNC_OPER(TagGetDateStr, 4);
HB_FUNC_OPER(TagMakeTime, 6);
HB_FUNC_OPER(TagRand, 1);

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

// "Sleep(": waits the given seconds (0: without end), polling every 10 ms; ends early when the
// line is stopped or hangs up after it was talking during the wait.
class TagSleep : public TagFuncOper<1> {
public:
    TagSleep(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* lineFlow_;
};
