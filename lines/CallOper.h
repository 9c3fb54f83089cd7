// Base of the line commands: each acts on the line of the flow that runs it, through the line's
// call object.
#pragma once
#include "LineCall.h"
#include "OutputCmds.h"

#include <string>
#include <vector>

class TagTelBasic;

// The call object of the flow's line; a flow without a line (test tool) gets a base line of
// its thread's own, so the commands keep their base behaviour there.
TagLineCall& LineCallOf(TagTelBasic* flow);

// A "text" argument: the variable's string bytes as they are (a number gives the last string
// it held).
std::string ArgText(const TagVar* v);
// Output arguments: written unless the variable is read-only.
void PutText(TagVar* v, const std::string& text);
void PutInt(TagVar* v, int value);
// Writes value under the integer key of a map variable (made a map first; its other elements
// stay); nothing for a read-only variable.
void PutItemInt(TagVar* map, int key, int value);

// The engine's line command with the line's call object.
template <int N>
class TagCallOper : public TagLineOper<N> {
public:
    using TagLineOper<N>::TagLineOper;

protected:
    using TagLineOper<N>::Flow;
    TagLineCall& Call() const { return LineCallOf(Flow()); }
    TagVar* A(int i) const { return this->a_[i].get(); }
};

#define HB_CALL_OPER(Name, N)               \
    class Name : public TagCallOper<N> {    \
    public:                                 \
        using TagCallOper<N>::TagCallOper;  \
        int Run() override;                 \
    }
