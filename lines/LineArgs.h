// How the line commands reach their line and read and write their arguments: a text argument is
// the variable's string bytes without conversion (a number gives the last string it held), a
// handle its integer field as it is, an integer its value converted; an output is written
// unless the variable is read-only.
#pragma once
#include "LineCall.h"
#include "Oper.h"
#include "TelBasic.h"

#include <string>

std::string ArgRaw(const TagVar* v);
void PutText(TagVar* v, const std::string& text);
void PutInt(TagVar* v, int value);

// The call object a flow's commands act on: its line's, or (a flow without a line, as in the
// test tool) a call object of base behaviour private to the calling thread.
TagLineCall& LineCallOf(TagTelBasic* lineFlow);

// A command of N arguments that acts on the line of the flow it was compiled in.
template <int N>
class TagLineOper : public TagFuncOper<N> {
public:
    TagLineOper(const std::vector<TagVar*>& args, TagTelBasic* flow)
        : TagFuncOper<N>(args), flow_(TagTelBasic::LineFlow(flow)) {}

protected:
    TagLineCall& Call() { return LineCallOf(flow_); }
    TagVar* A(int i) { return this->a_[i]; }
    TagTelBasic* flow_;
};

#define HB_LINE_OPER(Name, N)                     \
    class Name : public TagLineOper<N> {          \
    public:                                       \
        using TagLineOper<N>::TagLineOper;        \
        int Run() override;                       \
    }
