// Base of the commands that work on what lines exchange: each reaches the own tables (message
// queues, shared variables, message record) of the line whose flow runs it.
#pragma once
#include "LineExchange.h"
#include "Oper.h"
#include "OutputCmds.h"
#include "TelBasic.h"

template <int N>
class TagExchangeOper : public TagFuncOper<N> {
public:
    using TagFuncOper<N>::TagFuncOper;

protected:
    // The line flow of the flow running the command.
    static TagTelBasic* Flow() { return LineFlowOf(CurrentFlow()); }
    // The line's exchange, made on first use.
    static LineExchange& Own() { return *OwnExchange(Flow()); }
    static TagMsgFields& Rec() { return Own().cur; }
    static int LineNo() {
        TagTelBasic* const flow = Flow();
        return flow ? flow->lineNo : -1;
    }
    int Int(int i) const { return this->a_[i]->ToInt(); }
};

#define HB_EXCHANGE_OPER(Name, N)                   \
    class Name : public TagExchangeOper<N> {        \
    public:                                         \
        using TagExchangeOper<N>::TagExchangeOper;  \
        int Run() override;                         \
    }
