// Reads of a line flow's variables for another thread, run by the line's own thread.
#include "Clock.h"
#include "RunContext.h"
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

// The line's thread, holding req.lock: runs the posted read, if any, and frees the slot.
void RunPosted(FlowVarRequest& req) {
    if (!req.read) return;
    (*req.read)();
    req.read = nullptr;
    req.wanted.store(false);
    req.served.notify_all();
}

}  // namespace

bool TagTelBasic::ReadOnLine(const std::function<void()>& read, int waitMs) {
    TagTelBasic* const line = LineFlow(this);
    if (!line->mainPart) return false;
    FlowVarRequest& req = line->mainPart->varRequest;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::unique_lock<std::mutex> l(req.lock);
    // The run's start takes the lock to clear the flag: a line that has not started holds still
    // until this read is done. The line's own thread reads between its own steps.
    auto ended = [&] { return line->run.ended.load(std::memory_order_acquire); };
    if (ended() || LineFlow(CurrentFlow()) == line) {
        read();
        return true;
    }
    // One read at a time: another thread's goes first.
    if (!req.served.wait_until(l, deadline, [&] { return req.read == nullptr || ended(); })) return false;
    if (ended()) {
        read();
        return true;
    }
    req.read = &read;
    req.wanted.store(true);
    line->attention.fetch_or(kAttnVars);
    req.asked.notify_all();
    // A line that waits in a command serves the read once woken.
    if (line->pHbCall) line->pHbCall->Wake();
    if (req.served.wait_until(l, deadline, [&] { return req.read != &read; })) return true;
    // Not answered: the read is taken back before the line can run it.
    req.read = nullptr;
    req.wanted.store(false);
    req.served.notify_all();
    return false;
}

bool TagTelBasic::CopyVarsInto(TagTelBasic& target, int waitMs) {
    return mainPart && ReadOnLine([&] { CopyValues(*this, target); }, waitMs);
}

void TagTelBasic::ServeVarRequest() {
    attention.fetch_and(~uint32_t(kAttnVars));
    if (!mainPart || !mainPart->varRequest.wanted.load()) return;
    FlowVarRequest& req = mainPart->varRequest;
    std::lock_guard<std::mutex> l(req.lock);
    RunPosted(req);
}

void TagTelBasic::AwaitVarRequest(int ms) {
    if (!mainPart) {
        plat::SleepMs(ms);
        return;
    }
    FlowVarRequest& req = mainPart->varRequest;
    std::unique_lock<std::mutex> l(req.lock);
    req.asked.wait_for(l, std::chrono::milliseconds(ms), [&] { return req.read != nullptr; });
    attention.fetch_and(~uint32_t(kAttnVars));
    RunPosted(req);
}

void TagTelBasic::MarkRunStarted() {
    if (!mainPart) {
        run.ended = false;
        return;
    }
    std::lock_guard<std::mutex> l(mainPart->varRequest.lock);
    run.ended = false;
}

void ServeWaitingReads() {
    TagTelBasic* const line = TagTelBasic::LineFlow(CurrentFlow());
    if (line && (line->attention.load(std::memory_order_relaxed) & TagTelBasic::kAttnVars)) line->ServeVarRequest();
}
