/*
 * Sends a MESSAGE on a channel under an account's credentials and waits for the result. The
 * account is copied out under its own lock, the send claims the channel and starts the client
 * transaction, and the wait polls that transaction. Call the wait only after a send that returned
 * 0, since it frees the channel unconditionally.
 */
#include "ImByAccount.h"

#include "Account.h"
#include "BaseTU.h"
#include "Clock.h"
#include "SipIds.h"
#include "SipLogLine.h"

bool ImAccountOf(TagBaseTU& account, TagAccountData& out, TagDigestCredentials& cred) {
    std::lock_guard<std::recursive_mutex> g(account.Lock());
    const TagAccount* acc = account.Account();
    if (!acc || !acc->Configured()) return false;
    out = acc->Data();
    cred = acc->Credentials();
    return true;
}

int TagBaseTU::SendImByAccount(const TagAccountData& acc, const TagDigestCredentials& cred,
                               const std::string& from, const std::string& to,
                               const std::string& contentType, const char* body, int length) {
    uint8_t idle = kTypeIdle;
    // Only one caller can win the idle channel; a busy one keeps its state.
    if (!type_.compare_exchange_strong(idle, kTypeOut)) return -1;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The account's credentials answer a challenge to the MESSAGE.
    hasCredentials_ = true;
    credentials_ = cred;
    digest_.Clear();
    ansCode_ = 0;
    state_ = kStInvite;
    endFlag_ = 0;
    endTimer_.Disarm();
    const TagStackInfo st = host_.StackInfo();
    // Drops the first four characters: "sip:host:5060" gives "host:5060".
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
        // Sleeps without the lock, so other threads can use the channel meanwhile. A limit of 250
        // ends the wait at about 300 ms.
        plat::SleepMs(100);
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    imByAccount_ = false;
    hasCredentials_ = false;
    credentials_ = TagDigestCredentials();
    digest_.Clear();
    type_ = kTypeIdle;
    state_ = kStIdle;
    // Read under the lock: a new send may already have claimed type_, but must get the lock before
    // it zeroes ansCode_.
    return ansCode_.load();
}
