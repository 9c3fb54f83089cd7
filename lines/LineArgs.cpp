/*
 * Reads and writes command arguments and finds the line's call object, falling back to one per
 * thread.
 */
#include "LineArgs.h"

std::string ArgRaw(const TagVar* v) {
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

TagLineCall& LineCallOf(TagTelBasic* lineFlow) {
    if (lineFlow)
        if (auto* c = dynamic_cast<TagLineCall*>(lineFlow->pHbCall)) return *c;
    // Line type 6 means GetHookState() answers 1 here only in call state 1, unlike for type 0.
    thread_local TagLineCall base(lineFlow ? lineFlow->lineNo : 0, 6, nullptr);
    return base;
}
