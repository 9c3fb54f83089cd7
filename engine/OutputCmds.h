// Output commands of a line: "Print(", "SetPrintTo(" and the line's display ("DispInfo(",
// "SetDispColor(", "SetDispKeys(").
#pragma once
#include "Oper.h"

class TagTelBasic;

// The flow whose line resources a command compiled in flow works on (TagTelBasic::LineFlow).
TagTelBasic* LineFlowOf(TagTelBasic* flow);

// A command that works on the line flow of the flow it was compiled in.
template <int N>
class TagLineOper : public TagFuncOper<N> {
public:
    TagLineOper(const std::vector<TagVar*>& args, TagTelBasic* flow) : TagFuncOper<N>(args), flow_(LineFlowOf(flow)) {}

protected:
    TagTelBasic* flow_;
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
