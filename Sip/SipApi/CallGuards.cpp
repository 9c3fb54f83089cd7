// The rules that keep every incoming INVITE on its way to a final answer and every channel
// releasable: requests outside the call's dialog are refused instead of opening a transaction,
// a call the application never answers is refused after the take limit, and a call that ends
// before the application answered it frees its channel by itself.
#include "BaseTU.h"

#include "SipLogLine.h"

namespace {

constexpr const char* kNoCallLeg = "Call Leg Does not Exist";

}  // namespace

std::string TagBaseTU::OwnTag() const {
    if (!dialog_) return std::string();
    if (dlg_.outgoing) return dialog_->fields.GetParam("From", "tag");
    const TagSipMsg* invite = peer_.IsInvite() && !peer_.IsClient() ? peer_.Request() : nullptr;
    const std::string tag = dialog_->fields.GetParam("To", "tag");
    return tag.empty() && invite ? invite->fields.GetParam("To", "tag") : tag;
}

std::string TagBaseTU::PeerTag() const {
    if (!dialog_) return std::string();
    return dialog_->fields.GetParam(dlg_.outgoing ? "To" : "From", "tag");
}

bool TagBaseTU::InDialog(const TagSipMsg& req) const {
    // RFC 3261 §12.2.2: a request with a To tag belongs to the dialog whose Call-ID, remote tag
    // (its From tag) and local tag (its To tag) it carries. Before this side has given a tag the
    // peer cannot know it, so any To tag is taken then.
    if (!isChannel_ || !dialog_ || !CallIdEqual(dlg_.callId, req.callId)) return false;
    const std::string toTag = req.fields.GetParam("To", "tag");
    if (toTag.empty() || req.fields.GetParam("From", "tag") != PeerTag()) return false;
    const std::string own = OwnTag();
    return own.empty() || toTag == own;
}

bool TagBaseTU::AdmitRequest(TagSipMsg& req, const TagNetAddr& source) {
    const std::string& method = req.method;
    const std::string toTag = req.fields.GetParam("To", "tag");
    auto refuse = [&](int code, const char* reason) {
        SipLogLine("AdmitRequest", method + " " + req.callId + ": " + std::to_string(code));
        AnswerDirect(req, code, reason, source);
        return false;
    };
    if (method == "INVITE") {
        if (toTag.empty()) {
            // The call's own INVITE again on its branch is a repeat; on another branch it is
            // the same request arriving by a second path.
            const bool repeat = dialog_ && !dlg_.outgoing && dialog_->method == "INVITE" &&
                                dialog_->fields.GetParam("Via", "branch", true) ==
                                    req.fields.GetParam("Via", "branch", true);
            return repeat || refuse(482, "Loop Detected");
        }
        if (!isChannel_) return refuse(481, kNoCallLeg);
        // The call's first INVITE still waits for its answer: it keeps its transaction.
        if (PeerInviteOpen()) return refuse(491, "Request Pending");
        if (!confirmed_) return refuse(481, kNoCallLeg);
        return true;
    }
    if (method == "CANCEL") return refuse(481, kNoCallLeg);   // it matched no transaction
    if (method != "BYE" || !isChannel_) return true;
    if (toTag.empty()) return refuse(481, kNoCallLeg);
    if (PeerInviteOpen()) {
        if (toTag != OwnTag()) return refuse(481, kNoCallLeg);
        // A BYE in the early dialog ends the call like a CANCEL: 200 for it, 487 for the INVITE.
        AnswerPlainRequest(req);
        AnswerInvite(487, "Request Terminated");
        state_ = kStCancelled;
        ReleaseUntaken("ended by BYE before answer");
        return false;
    }
    // Only an answered call is hung up by BYE, and only once.
    if (!confirmed_ || state_ == kStPeerBye) return refuse(481, kNoCallLeg);
    return true;
}

void TagBaseTU::TickTakeLimit() {
    if (!isChannel_ || type_ != kTypeIn || state_ != kStInvite || appAnswered_ ||
        !takeTimer_.Expired() || !PeerInviteOpen())
        return;
    takeTimer_.Disarm();
    AnswerInvite(480, "Temporarily Unavailable");
    state_ = kStRejected;
    ReleaseUntaken("not taken in time");
}

void TagBaseTU::ReleaseUntaken(const char* why) {
    takeTimer_.Disarm();
    if (appAnswered_) return;   // the application ends what it answered
    SipLogLine("ReleaseUntaken", dlg_.callId + ": " + why + ", channel " +
                                     std::to_string(index_ + 1) + " freed");
    EndCall();
}
