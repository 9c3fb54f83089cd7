// Output commands of a line: "Print(", "SetPrintTo(" and the line's display ("DispInfo(",
// "SetDispColor(", "SetDispKeys(").
#pragma once
#include "Oper.h"
#include "RunContext.h"

class TagTelBasic;

// The flow whose line resources a command run in flow works on (TagTelBasic::LineFlow).
TagTelBasic* LineFlowOf(TagTelBasic* flow);

// A command that works on the line of the flow that runs it. The flow it is compiled in is no
// part of it: the same command serves every line that runs it.
template <int N>
class TagLineOper : public TagFuncOper<N> {
public:
    using TagFuncOper<N>::TagFuncOper;

protected:
    // The line flow of the flow running the command.
    static TagTelBasic* Flow() { return LineFlowOf(CurrentFlow()); }
};

#define HB_LINE_OPER(Name, N)                 \
    class Name : public TagLineOper<N> {      \
    public:                                   \
        using TagLineOper<N>::TagLineOper;    \
        int Run() override;                   \
    }

HB_LINE_OPER(TagPrint, 1);
HB_LINE_OPER(TagSetPrintTo, 1);
HB_LINE_OPER(TagDispInfo, 2);
HB_LINE_OPER(TagSetDispColor, 2);
HB_LINE_OPER(TagSetDispKeys, 1);
