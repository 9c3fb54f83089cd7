/*
 * Connects the registrar's callbacks to script functions. SetSipCallback fills one slot per
 * callback kind and ForgetSipCallbacks empties those of a main flow. The three entry points go
 * through RunSlot, which passes C strings into the function's parameters and copies the answers
 * back. One lock covers slot changes and whole runs, so callbacks run one at a time.
 */
#include "SipCallbacks.h"

#include "ProgramLog.h"
#include "SysCmds.h"
#include "TelBasic.h"

#include <cstring>
#include <mutex>

namespace {

constexpr size_t kCallbackText = 200;   // the registrar's buffers for realm, secret and prefix

struct Slot {
    TagVar* function = nullptr;
    TagTelBasic* flow = nullptr;   // compiled in
    TagTelBasic* main = nullptr;   // its line's main flow
};

// Held while a slot changes and while a callback runs, so a flow's slots are never cleared
// under a running callback.
std::recursive_mutex g_lock;
Slot g_slots[3];

Slot& SlotOf(SipCallbackKind k) { return g_slots[static_cast<int>(k)]; }

// The buffer must hold 200 bytes: longer text is cut to leave room for the terminator, so 250
// bytes become 199 plus a zero. A null buffer is skipped.
void CopyOut(const TagVar& v, char* out) {
    if (!out) return;
    const std::string t = ArgText(v);
    size_t n = std::min(t.size(), kCallbackText - 1);
    std::memcpy(out, t.data(), n);
    out[n] = 0;
}

// Runs the slot's function with params set by fill and read back by read; the function's
// _retVal, or the negative codes.
template <class Fill, class Read>
int RunSlot(SipCallbackKind kind, int minParams, Fill fill, Read read) {
    // The lock is recursive so that a callback function which sets a callback itself re-enters it
    // on this thread instead of deadlocking.
    std::lock_guard<std::recursive_mutex> g(g_lock);
    const Slot& s = SlotOf(kind);
    if (!s.function) return -100;
    if (s.function->type != kVarFunc || !s.function->func) return -101;
    TagTelBasic* f = s.function->func;
    if (f->prog.paramCount < minParams) return -102;
    // The claim guards the function's one set of parameters: while its line is running it, the
    // callback gets -103 at once rather than waiting.
    if (!f->TryClaim()) {
        LogMsgAlwaysF("registrar callback: function '%s()' is running on its line, refused", f->funcName.c_str());
        return -103;
    }
    fill(f->run.params);
    f->RunClaimed(s.flow);
    // Results are read and maps dropped before the claim is released, because the next run reuses
    // the same parameters.
    read(f->run.params);
    int r = f->RetVal() ? f->RetVal()->ToInt() : 0;
    for (TagVar& p : f->run.params)
        if (p.type == kVarMap) p.ResetToZero();
    f->ReleaseClaim();
    return r;
}

}  // namespace

bool SetSipCallback(SipCallbackKind kind, TagVar* function, TagTelBasic* flow) {
    // A flow with an owner is judged by that owner, which also becomes the key ForgetSipCallbacks
    // compares.
    TagTelBasic* top = flow && flow->owner ? flow->owner : flow;
    if (!flow || !top || top->isChild) {
        LogMsgAlways("registrar callback not kept: a RunHbs child flow ends before the line");
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(g_lock);
    SlotOf(kind) = Slot{function, flow, top};
    return true;
}

void ForgetSipCallbacks(TagTelBasic* mainFlow) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    for (Slot& s : g_slots)
        if (s.main == mainFlow) s = Slot{};
}

int SipAccPwdCallback(const char* user, char* realm, char* secret) {
    return RunSlot(
        SipCallbackKind::AccPwd, 3, [&](auto& p) { p[0].SetStr(user ? user : ""); },
        [&](auto& p) {
            CopyOut(p[1], realm);
            CopyOut(p[2], secret);
        });
}

int SipAccPwdIpCallback(const char* user, char* realm, char* secret, char* ipPrefix) {
    return RunSlot(
        SipCallbackKind::AccPwdIp, 4, [&](auto& p) { p[0].SetStr(user ? user : ""); },
        [&](auto& p) {
            CopyOut(p[1], realm);
            CopyOut(p[2], secret);
            CopyOut(p[3], ipPrefix);
        });
}

int SipRegNotifyCallback(const char* userAndDevice, const char* ip, int port, int expires) {
    int r = RunSlot(
        SipCallbackKind::RegNotify, 4,
        [&](auto& p) {
            p[0].SetStr(userAndDevice ? userAndDevice : "");
            p[1].SetStr(ip ? ip : "");
            p[2].SetInt(port);
            p[3].SetInt(expires);
        },
        [](auto&) {});
    // A positive function result becomes 0; negative ones, including -100 to -103, pass through.
    return r < 0 ? r : 0;
}
