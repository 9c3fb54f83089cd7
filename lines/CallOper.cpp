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
