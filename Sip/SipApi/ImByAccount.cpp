#include "ImByAccount.h"

#include "BaseTU.h"
#include "Clock.h"
#include "SipIds.h"
#include "SipLogLine.h"

bool ImAccountOf(TagBaseTU& account, TagAccountData& out) {
    // Client accounts carry no settings in this build of the stack: no slot is configured.
    (void)account;
    (void)out;
    return false;
}

int TagBaseTU::SendImByAccount(const TagAccountData& acc, const std::string& from,
                               const std::string& to, const std::string& contentType,
                               const char* body, int length) {
    uint8_t idle = kTypeIdle;
    if (!type_.compare_exchange_strong(idle, kTypeOut)) return -1;
    std::lock_guard<std::recursive_mutex> g(lock_);
    ansCode_ = 0;
    state_ = kStInvite;
    endFlag_ = 0;
    endTimer_.Disarm();
    const TagStackInfo st = host_.StackInfo();
    const TagNetAddr dest(acc.serverUri.size() > 4 ? acc.serverUri.substr(4) : std::string());
    const std::string caller = from.empty() ? acc.aor : from;
    SipLogLine("MakeIm", to);
    TagRawMsg out;
    MakeMessage(st, dlg_, caller, to, contentType, body, length, dest, out, &acc);
    SipLogLine("MakeIm", caller);
    dlg_.peerAddr = dest;
    dlg_.outgoing = true;
    dialog_ = std::make_unique<TagSipMsg>(out.Data(), out.Length(), plat::GetTickCount());
    SetCallId(dlg_.callId);
    fromText_ = dialog_->fields.GetVal("From");
    toText_ = dialog_->fields.GetVal("To");
    imByAccount_ = true;
    client_.StartRequest(out);
    return 0;
}

int TagBaseTU::WaitImResult(uint32_t limitMs) {
    const uint32_t start = plat::GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> g(lock_);
            if (client_.State() == TagTransaction::kIdle) break;
        }
        if (plat::GetTickCount() - start >= limitMs) break;
        plat::SleepMs(100);
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    imByAccount_ = false;
    type_ = kTypeIdle;
    state_ = kStIdle;
    return ansCode_.load();
}

int TagBaseTU::ResendImWithAuth(const std::string& authLine) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!imByAccount_ || !dialog_) return -1;
    const size_t colon = authLine.find(": ");
    if (colon == std::string::npos) return -1;
    std::string value = authLine.substr(colon + 2);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    TagSipMsg msg(*dialog_);
    const std::string name = authLine.substr(0, colon);
    msg.fields.RemoveField(name);
    msg.fields.AddField(name, value, true);
    msg.fields.SetVal("CSeq", std::to_string(++dlg_.cseq) + " MESSAGE");
    msg.fields.SetParam("Via", "branch", MakeBranch(static_cast<unsigned>(index_), host_.StackInfo().localIp));
    const std::string text = msg.Print();
    TagRawMsg out(dlg_.peerAddr, text.data(), static_cast<int>(text.size()));
    dialog_ = std::make_unique<TagSipMsg>(text.data(), static_cast<int>(text.size()), plat::GetTickCount());
    client_.StartRequest(out);
    return 0;
}
