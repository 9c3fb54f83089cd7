// Base of the service commands that work on their line: the argument variables and the flow
// that owns the line's resources (a script function's main flow, a child flow's parent).
#pragma once
#include "Oper.h"

#include <string>

class TagTelBasic;
struct LineFiles;

template <int N>
class TagServiceOper : public TagFuncOper<N> {
public:
    TagServiceOper(const std::vector<TagVar*>& args, TagTelBasic* flow);

protected:
    TagTelBasic* flow_;
};

#define HB_SERVICE_OPER(Name, N)                  \
    class Name : public TagServiceOper<N> {       \
    public:                                       \
        using TagServiceOper<N>::TagServiceOper;  \
        int Run() override;                       \
    }

// True when the flow is told to stop (the line stops, the program quits): waits end then.
bool FlowStopRequested(TagTelBasic* lineFlow);

// The files and plug-ins of the line whose resources the flow owns (made on first use); null for
// a flow outside any line.
LineFiles* FilesOf(TagTelBasic* lineFlow);

// Result of a wait that ended because the flow was told to stop.
constexpr int kServiceStopped = -10;
