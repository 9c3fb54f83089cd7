// Flow-level system commands: "Exit(", "IsSysQuit(", "Eval(", "RunHbs(", "SetRunHbsEnvt(".
#pragma once
#include "Oper.h"

class TagTelBasic;

HB_FUNC_OPER(TagExit, 1);

class TagIsSysQuit : public TagFuncOper<1> {
public:
    TagIsSysQuit(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* flow_;
};

// Evaluates a text as an expression at run time into the flow's _retVal (kind 'R'). The
// temporaries and constants it makes go with the evaluation.
class TagEval : public TagFuncOper<1> {
public:
    TagEval(const std::vector<TagVar*>& args, TagTelBasic* flow) : TagFuncOper<1>(args), flow_(flow) {}
    int Run() override;

private:
    TagTelBasic* flow_;
};

// Compiles a script and runs it as a child flow of the line's main flow, on the same line.
class TagRunHbs : public TagFuncOper<1> {
public:
    TagRunHbs(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* main_;
};

class TagSetRunHbsEnvt : public TagFuncOper<1> {
public:
    TagSetRunHbsEnvt(const std::vector<TagVar*>& args, TagTelBasic* flow);
    int Run() override;

private:
    TagTelBasic* flow_;
};

// The text of a text argument: a string's bytes, any other value as text.
std::string ArgText(const TagVar& v);
