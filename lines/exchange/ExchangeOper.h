// Base of the commands that work on what lines exchange: keeps the line flow it was compiled
// for and reaches that line's own tables (message queues, shared variables, message record).
#pragma once
#include "LineExchange.h"
#include "Oper.h"
#include "TelBasic.h"

template <int N>
class TagExchangeOper : public TagFuncOper<N> {
public:
    TagExchangeOper(const std::vector<TagVar*>& args, TagTelBasic* flow)
        : TagFuncOper<N>(args), flow_(TagTelBasic::LineFlow(flow)) {}

protected:
    // Made on first use by this command's own line thread, which alone runs it.
    LineExchange& Own() {
        if (!own_) own_ = OwnExchange(flow_);
        return *own_;
    }
    TagMsgFields& Rec() { return Own().cur; }
    int LineNo() const { return flow_ ? flow_->lineNo : -1; }
    int Int(int i) const { return this->a_[i]->ToInt(); }

    TagTelBasic* flow_;

private:
    LineExchange* own_ = nullptr;
};

#define HB_EXCHANGE_OPER(Name, N)                   \
    class Name : public TagExchangeOper<N> {        \
    public:                                         \
        using TagExchangeOper<N>::TagExchangeOper;  \
        int Run() override;                         \
    }
