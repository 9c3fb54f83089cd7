#include "InterLineCmds.h"

#include "Clock.h"
#include "FlowCmds.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int kPollMs = 75;
// Status of an answer (field 0): the function ran, its parameter count differs, no such function.
constexpr int kRan = 0, kParamCount = -2, kNoFunction = -3;

// Numbers the calls of every line (0 is never used), so that an answer finds its own call even
// after its caller's flow was loaded again.
uint32_t NextCallId() {
    static std::atomic<uint32_t> last{0};
    uint32_t id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    if (id == 0) id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

}  // namespace

bool TagInterLineCall::Stopping() {
    TagTelBasic* const flow = Flow();
    if (!flow || flow->run.stopFlag.load()) return true;
    TagHbCall* call = flow->pHbCall;
    return call && call->IsStopped();
}

int TagInterLineCall::Run() {
    // The script function the command stands in: the flow that runs it.
    TagTelBasic* const func = CurrentFlow();
    if (!func || !func->owner) return -1;   // not inside a script function
    const int queue = Int(0);
    TagMsgList* requests = InterLineQueue(queue);
    if (!requests) return -2;
    // Request: the function's name, copyBack and its parameters (as many as the record holds).
    TagMsgFields& rec = Rec();
    rec.SetCount(func->prog.ParamCount() + 1);
    const int n = rec.count - 1;
    rec.sender = LineNo();
    const uint32_t id = NextCallId();
    rec.callId = id;
    rec.type.SetStrLen(func->funcName.data(), func->funcName.size());
    rec.fields[0].Assign(*a_[2].get());
    for (int i = 0; i < n; ++i) rec.fields[i + 1].Assign(func->run.params[i]);
    // A late answer to an earlier call is never taken for this one: the queue is emptied now,
    // and an answer that comes in later carries its own call's number.
    TagMsgList& replies = Own().queues[LineExchange::kReplyQueue];
    replies.Clear();
    const int sent = requests->Send(rec);
    const int timeout = Int(1);
    if (timeout == 0) return 0;
    // A negative time-out wraps to a limit of about 49 days.
    const uint32_t limit = static_cast<uint32_t>(timeout) * 1000u;
    const int64_t start = plat::NowMs();
    for (;;) {
        if (Stopping()) return sent;
        bool answered = false;
        while (!answered && replies.Recv(rec)) answered = rec.callId == id;
        if (answered) break;
        if (static_cast<uint32_t>(plat::NowMs() - start) > limit) {
            requests->ClearFrom(LineNo());
            return -4;
        }
        plat::SleepMs(kPollMs);
    }
    if (rec.fields[0].ToInt() < 0) return -3;
    a_[3]->Assign(rec.type);
    if (Int(2) != 0) {
        const int back = std::min(n, rec.count - 1);
        for (int i = 0; i < back; ++i) func->run.params[i].Assign(rec.fields[i + 1]);
    }
    return sent;
}

TagInterLineServer::TagInterLineServer(const std::vector<VarSlot>& args, TagTelBasic* flow)
    : TagExchangeOper<1>(args) {
    if (TagTelBasic* lineFlow = LineFlowOf(flow)) lineFlow->SetPruneFunctions(0);
}

int TagInterLineServer::Run() {
    TagMsgList* requests = InterLineQueue(Int(0));
    if (!requests) return -1;
    TagMsgFields& rec = Rec();
    if (!requests->Recv(rec)) return 0;
    const int caller = rec.sender;
    const bool copyBack = rec.fields[0].ToInt() != 0;
    const int n = rec.count - 1;
    TagTelBasic* fn = nullptr;
    int status = kRan;
    TagTelBasic* const lineFlow = Flow();
    if (!lineFlow || lineFlow->FindFunction(std::string(rec.type.StrView()), &fn) < 0 || !fn) status = kNoFunction;
    else if (fn->prog.ParamCount() != n) status = kParamCount;
    if (status == kRan) {
        // A call command of this flow over fresh argument values, discarded afterwards.
        TagVar funcVar;
        funcVar.type = kVarFunc;
        funcVar.func = fn;
        funcVar.name = fn->funcName;
        std::vector<TagVar> args(static_cast<size_t>(n));
        // The call's frame: slot 1 the function, the arguments after it (slot 0 names none).
        std::vector<TagVar*> frameVars{nullptr, &funcVar};
        std::vector<VarSlot> argSlots(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            args[i].Assign(rec.fields[i + 1]);
            argSlots[i] = VarSlot::At(static_cast<uint32_t>(frameVars.size()));
            frameVars.push_back(&args[i]);
        }
        VarFrame frame;
        frame.Set(frameVars.data());
        // The flow running this command calls the served function.
        TagCall call(VarSlot::At(1), argSlots);
        call.Init(SourceLine(), Line(), Index(), 'g');
        {
            const FrameScope callFrame(&frame);
            rec.type.SetInt(call.Run());
        }
        if (copyBack) {
            for (int i = 0; i < n; ++i) rec.fields[i + 1].Assign(args[i]);
        } else {
            rec.SetCount(1);
        }
        // Map values hold references: released with the arguments.
        for (int i = 0; i < n; ++i)
            if (args[i].type == kVarMap) args[i].ResetToZero();
    }
    rec.fields[0].SetInt(status);
    if (caller < 0 || caller >= LineTableCount()) return -2;
    int err = 0;
    std::shared_ptr<LineExchange> to = LineExchangeOf(caller, &err);
    if (!to) return err;
    if (status < 0) rec.SetCount(1);
    to->queues[LineExchange::kReplyQueue].Send(rec);
    return 1;
}
