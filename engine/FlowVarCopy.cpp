// Copies of a line flow's variables for another thread, written by the line's own thread.
#include "TelBasic.h"

#include <chrono>

namespace {

// Values of the flow's variables into the same-named ones of target: maps are shared (they lock
// themselves), functions and read-only values stay target's own.
void CopyValues(const TagTelBasic& from, TagTelBasic& target) {
    const VarTable& src = from.run.vars;
    VarTable& dst = target.run.vars;
    for (size_t i = 0; i < dst.size(); ++i) {
        TagVar* d = dst[i];
        if (!d || d->readOnly || d->type == kVarFunc) continue;
        const TagVar* s = i < src.size() && src[i]->name == d->name ? src[i] : nullptr;
        if (!s) {
            const int at = src.Find(d->name.str());
            if (at < 0) continue;
            s = src[static_cast<size_t>(at)];
        }
        if (s->type == kVarFunc) continue;
        d->Assign(*s);
    }
}

}  // namespace

bool TagTelBasic::CopyVarsInto(TagTelBasic& target, int waitMs) {
    if (!mainPart) return false;
    FlowVarRequest& req = mainPart->varRequest;
    std::unique_lock<std::mutex> l(req.lock);
    if (run.ended.load(std::memory_order_acquire)) {
        CopyValues(*this, target);
        return true;
    }
    req.target = &target;
    req.wanted.store(true);
    attention.fetch_or(kAttnVars);
    // A line that sleeps in a command serves the request once woken.
    if (pHbCall) pHbCall->Wake();
    const bool done = req.served.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return req.target == nullptr; });
    req.target = nullptr;
    req.wanted.store(false);
    return done;
}

void TagTelBasic::ServeVarRequest() {
    attention.fetch_and(~uint32_t(kAttnVars));
    if (!mainPart || !mainPart->varRequest.wanted.load()) return;
    FlowVarRequest& req = mainPart->varRequest;
    std::lock_guard<std::mutex> l(req.lock);
    if (!req.target) return;
    CopyValues(*this, *req.target);
    req.target = nullptr;
    req.wanted.store(false);
    req.served.notify_all();
}
