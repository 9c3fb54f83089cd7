// Commands the compiler builds itself: block markers, return, script-function calls, the
// hang-up and quit handler entries, and the placeholder of commands not built in yet.
#pragma once
#include "Oper.h"

#include <vector>

class TagTelBasic;

// "{", "else", "default(".
class TagNull : public TagOper {
public:
    int Run() override { return 0; }
};

// "}".
class TagEnd : public TagOper {
public:
    int Run() override { return 0; }
    TagOper* Next() override;
};

class TagReturn : public TagOper {
public:
    TagReturn(TagTelBasic* flow, TagVar* value) : flow_(flow), value_(value) {}
    int Run() override;

private:
    TagTelBasic* flow_;
    TagVar* value_;
};

class TagCall : public TagOper {
public:
    TagCall(TagVar* function, TagTelBasic* caller) : func_(function), caller_(caller) {}
    void AddArg(TagVar* v) { if (args_.size() < 40) args_.push_back(v); }
    int Run() override;

private:
    TagVar* func_;
    TagTelBasic* caller_;
    std::vector<TagVar*> args_;
};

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
    explicit TagPending(std::string keyword) : keyword_(std::move(keyword)) {}
    int Run() override;

private:
    std::string keyword_;
};

// "Print(" and "SetPrintTo(".
class TagPrint : public TagOper {
public:
    TagPrint(TagVar* value, TagTelBasic* lineFlow) : value_(value), flow_(lineFlow) {}
    int Run() override;

private:
    TagVar* value_;
    TagTelBasic* flow_;
};

class TagSetPrintTo : public TagOper {
public:
    TagSetPrintTo(TagVar* file, TagTelBasic* lineFlow) : file_(file), flow_(lineFlow) {}
    int Run() override;

private:
    TagVar* file_;
    TagTelBasic* flow_;
};

// Builds the command of a keyword from its compiled argument values. Keywords without a
// command class in this program build a TagPending.
TagOper* MakeKeywordCommand(int keywordIndex, TagTelBasic* flow, const std::vector<TagVar*>& args);
