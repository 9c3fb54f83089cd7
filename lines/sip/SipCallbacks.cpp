#include "SipCallbacks.h"

#include "Clock.h"
#include "ProgramLog.h"
#include "SysCmds.h"
#include "TelBasic.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr size_t kCallbackText = 200;   // the registrar's buffers for realm, secret and prefix
// How long a callback waits for its line's thread to copy the flow's variables (the line hands
// them over between two commands or while it sleeps).
constexpr int kVarCopyWaitMs = 1000;
// A copy this fresh is used as it is: a flood of registrations does not make every callback wait
// for the line. After a line failed to hand over in time, it is asked again only this much later.
constexpr int64_t kVarCopyFreshMs = 100;
constexpr int64_t kVarCopyRetryMs = 2000;

// A callback runs in a copy of its line's flow compiled for the callbacks alone: the function's
// parameters and locals, and the flow variables it touches, are the copy's, so the stack's thread
// never shares a variable with the line's own thread. Before each run the line's thread copies
// its flow's current values into it (maps are shared: they lock themselves). The copy is shared
// by the slots of one line.
struct Slot {
    bool filled = false;
    TagTelBasic* main = nullptr;              // the registering line's main flow
    std::shared_ptr<TagTelBasic> copy;        // its private copy
    TagTelBasic* function = nullptr;          // in the copy; null when the variable held none
};

// When the line last handed its variables to a copy (or failed to), per copy.
struct CopyAge {
    const TagTelBasic* copy = nullptr;
    int64_t nextMs = 0;   // before this time the copy is used without asking the line
};
CopyAge g_age;

// Held while a slot changes and while a callback runs, so a flow's slots (and their copy) are
// never dropped under a running callback.
std::recursive_mutex g_lock;
Slot g_slots[3];

Slot& SlotOf(SipCallbackKind k) { return g_slots[static_cast<int>(k)]; }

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
    std::lock_guard<std::recursive_mutex> g(g_lock);
    const Slot& s = SlotOf(kind);
    if (!s.filled) return -100;
    TagTelBasic* f = s.function;
    if (!f) return -101;
    if (f->prog.ParamCount() < minParams) return -102;
    if (!f->TryClaim()) return -103;   // only callbacks run the copy, one at a time: not expected
    // The function sees the line's variables as the line has set them by now (or within the
    // last kVarCopyFreshMs).
    const int64_t now = plat::NowMs();
    if (g_age.copy != s.copy.get() || now >= g_age.nextMs) {
        const bool ok = s.main->CopyVarsInto(*s.copy, kVarCopyWaitMs);
        g_age = {s.copy.get(), plat::NowMs() + (ok ? kVarCopyFreshMs : kVarCopyRetryMs)};
        if (!ok) LogMsgAlwaysF("registrar callback: line %d did not hand over its variables in time", s.main->lineNo);
    }
    fill(f->run.params);
    f->RunClaimed(s.copy.get());
    read(f->run.params);
    int r = f->RetVal() ? f->RetVal()->ToInt() : 0;
    for (TagVar& p : f->run.params)
        if (p.type == kVarMap) p.ResetToZero();
    f->ReleaseClaim();
    return r;
}

std::shared_ptr<TagTelBasic> CopyOfLine(TagTelBasic* main) {
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        for (const Slot& s : g_slots)
            if (s.filled && s.main == main && s.copy) return s.copy;
    }
    auto copy = std::make_shared<TagTelBasic>(main->fileName, main->lineNo, main->pHbCall, main);
    if (copy->initRet != 0) return nullptr;
    return copy;
}

}  // namespace

bool SetSipCallback(SipCallbackKind kind, TagVar* function, TagTelBasic* flow) {
    TagTelBasic* top = flow && flow->owner ? flow->owner : flow;
    if (!flow || !top || top->isChild) {
        LogMsgAlways("registrar callback not kept: a RunHbs child flow ends before the line");
        return false;
    }
    // The function the variable holds now is the one the callback runs.
    const std::string name = function && function->type == kVarFunc && function->func ? function->func->funcName.str() : "";
    std::shared_ptr<TagTelBasic> copy;
    TagTelBasic* f = nullptr;
    if (!name.empty()) {
        copy = CopyOfLine(top);
        if (!copy) {
            LogMsgAlwaysF("registrar callback not kept: '%s' does not compile again", top->fileName.c_str());
            return false;
        }
        copy->FindFunction(name, &f);
    }
    std::lock_guard<std::recursive_mutex> g(g_lock);
    SlotOf(kind) = Slot{true, top, std::move(copy), f};
    g_age = CopyAge{};
    return true;
}

void ForgetSipCallbacks(TagTelBasic* mainFlow) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    for (Slot& s : g_slots)
        if (s.main == mainFlow) s = Slot{};
    g_age = CopyAge{};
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
    return r < 0 ? r : 0;
}
