// Flow, display and evaluation commands: "Exit(", "IsSysQuit(", "DispInfo(", "SetDispColor(",
// "SetDispKeys(", "Eval(", "RunHbs(", "SetRunHbsEnvt(".
#pragma once
#include "Oper.h"

class TagTelBasic;

class TagExit : public TagOper {
public:
    explicit TagExit(TagVar* code) : code_(code) {}
    int Run() override;

private:
    TagVar* code_;
};

class TagIsSysQuit : public TagOper {
public:
    TagIsSysQuit(TagVar* out, TagTelBasic* lineFlow) : out_(out), flow_(lineFlow) {}
    int Run() override;

private:
    TagVar* out_;
    TagTelBasic* flow_;
};

class TagDispInfo : public TagOper {
public:
    TagDispInfo(int lineNo, TagVar* index, TagVar* text) : line_(lineNo), index_(index), text_(text) {}
    int Run() override;

private:
    int line_;
    TagVar* index_;
    TagVar* text_;
};

class TagSetDispColor : public TagOper {
public:
    TagSetDispColor(int lineNo, TagVar* fg, TagVar* bg) : line_(lineNo), fg_(fg), bg_(bg) {}
    int Run() override;

private:
    int line_;
    TagVar* fg_;
    TagVar* bg_;
};

class TagSetDispKeys : public TagOper {
public:
    TagSetDispKeys(TagVar* mode, TagTelBasic* lineFlow) : mode_(mode), flow_(lineFlow) {}
    int Run() override;

private:
    TagVar* mode_;
    TagTelBasic* flow_;
};

// Evaluates a text as an expression at run time into the flow's _retVal (kind 'R'). The
// temporaries it makes are reused by the next evaluation.
class TagEval : public TagOper {
public:
    TagEval(TagVar* text, TagTelBasic* flow) : text_(text), flow_(flow) {}
    int Run() override;

private:
    TagVar* text_;
    TagTelBasic* flow_;
};

// Compiles a script and runs it as a child flow of the line's main flow, on the same line.
class TagRunHbs : public TagOper {
public:
    TagRunHbs(TagVar* file, TagTelBasic* mainFlow) : file_(file), main_(mainFlow) {}
    int Run() override;

private:
    TagVar* file_;
    TagTelBasic* main_;
};

class TagSetRunHbsEnvt : public TagOper {
public:
    TagSetRunHbsEnvt(TagVar* flag, TagTelBasic* lineFlow) : flag_(flag), flow_(lineFlow) {}
    int Run() override;

private:
    TagVar* flag_;
    TagTelBasic* flow_;
};

// The text of a text argument: a string's bytes, any other value as text.
std::string ArgText(const TagVar& v);
