// Inter-line calls: a script function of one line's flow runs a function of the same name on
// another line's flow. The caller posts the function's name and parameter values to one of the 64
// program-wide request queues and polls its line's reply queue; a serving flow takes a request,
// runs the function on its own thread and posts the result back to the caller's line.
#pragma once
#include "ExchangeOper.h"

// "InterLineCall(" queue, timeout (s), copyBack, result: stands in the script function to call.
class TagInterLineCall : public TagExchangeOper<4> {
public:
    using TagExchangeOper<4>::TagExchangeOper;
    int Run() override;

private:
    // The waiting caller's flow or call was asked to stop.
    static bool Stopping();
};

// "InterLineServer(" queue: serves one waiting request.
class TagInterLineServer : public TagExchangeOper<1> {
public:
    // The served functions are called only by name: the line's flow keeps its uncalled ones.
    TagInterLineServer(const std::vector<VarSlot>& args, TagTelBasic* flow);
    int Run() override;
};
