// How the line commands reach their line and read and write their arguments: a text argument is
// the variable's string bytes without conversion (a number gives the last string it held), a
// handle its integer field as it is, an integer its value converted; an output is written
// unless the variable is read-only.
#pragma once
#include "LineCall.h"
#include "OutputCmds.h"
#include "TelBasic.h"

#include <string>

std::string ArgRaw(const TagVar* v);
void PutText(TagVar* v, const std::string& text);
void PutInt(TagVar* v, int value);

// The call object a flow's commands act on: its line's, or (a flow without a line, as in the
// test tool) a call object of base behaviour private to the calling thread.
TagLineCall& LineCallOf(TagTelBasic* lineFlow);

// A command of N arguments that acts on the call object of its line.
template <int N>
class TagCallOper : public TagLineOper<N> {
public:
    using TagLineOper<N>::TagLineOper;

protected:
    TagLineCall& Call() { return LineCallOf(this->flow_); }
    TagVar* A(int i) { return this->a_[i]; }
};

#define HB_CALL_OPER(Name, N)                     \
    class Name : public TagCallOper<N> {          \
    public:                                       \
        using TagCallOper<N>::TagCallOper;        \
        int Run() override;                       \
    }
