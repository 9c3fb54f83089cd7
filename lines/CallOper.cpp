#include "CallOper.h"

#include "TelBasic.h"

TagLineCall& LineCallOf(TagTelBasic* flow) {
    if (flow)
        if (auto* call = dynamic_cast<TagLineCall*>(flow->pHbCall)) return *call;
    thread_local TagLineCall none(flow ? flow->lineNo : 0, 0, nullptr);
    return none;
}

std::string ArgText(const TagVar* v) {
    if (v->type == kVarStr) return std::string(v->StrView());
    return std::string(v->strBuf.c_str());
}

template <int N>
TagCallOper<N>::TagCallOper(const std::vector<TagVar*>& args, TagTelBasic* flow)
    : TagFuncOper<N>(args), flow_(TagTelBasic::LineFlow(flow)) {}

template class TagCallOper<0>;
template class TagCallOper<1>;
template class TagCallOper<2>;
template class TagCallOper<3>;
