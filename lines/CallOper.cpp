/*
 * Finds the call object a command acts on and moves values between command arguments and C++
 * types. The outputs pass over null and read-only variables.
 */
#include "CallOper.h"

#include "MapObject.h"
#include "TelBasic.h"

TagLineCall& LineCallOf(TagTelBasic* flow) {
    if (flow)
        if (auto* call = dynamic_cast<TagLineCall*>(flow->pHbCall)) return *call;
    // With line type 0, GetHookState() answers 1 on this stand-by object whatever its call state.
    thread_local TagLineCall none(flow ? flow->lineNo : 0, 0, nullptr);
    return none;
}

std::string ArgText(const TagVar* v) {
    if (!v) return std::string();
    if (v->type == kVarStr) return std::string(v->StrView());
    return std::string(v->strBuf.c_str());
}

void PutText(TagVar* v, const std::string& text) {
    if (v && !v->readOnly) v->SetStrLen(text.data(), text.size());
}

void PutInt(TagVar* v, int value) {
    if (v && !v->readOnly) v->SetInt(value);
}

void PutItemInt(TagVar* map, int key, int value) {
    if (!map || map->readOnly || !map->EnsureMap()) return;
    TagVar k;
    k.SetInt(key);
    map->UpdateItem(k, [value](TagVar& e) { e.SetInt(value); });
}
