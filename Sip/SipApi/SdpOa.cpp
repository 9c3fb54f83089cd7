#include "SdpOa.h"

#include "Sdp.h"
#include "SdpBody.h"
#include "SdpStreams.h"
#include "MsgText.h"
#include "SipMsg.h"

using msgtext::Has;

void TagSdpOaProc::SetLocalSdp(const std::string& text) {
    TagPeerMedia m;
    ParsePeerMedia(text, m);
    localIp = m.ip;
    localPort = m.port;
    localSdp = text;
}

void TagSdpOaProc::ResetOa() {
    state = kNone;
    newFlag = 0;
    pendingSdp.clear();
    negotiated_ = false;
}

void TagSdpOaProc::DropPeerRead() {
    // Moved out, so its strings and streams give their buffers back (assigning an empty one
    // would keep them).
    TagPeerSdp gone(std::move(read_));
    read_ = TagPeerSdp();
    readDone_ = false;
}

const TagPeerSdp& TagSdpOaProc::Read(const std::string& text) const {
    if (!readDone_ || read_.text != text) {
        ReadPeerSdp(text, GetSdpMediaList(), read_);
        readDone_ = true;
    }
    return read_;
}

int TagSdpOaProc::OfferRefusal(const std::string& offer) const {
    const int n = SdpOfferCheck(Read(offer), true);
    return SdpRefused(n) ? SdpRefusalStatus(n) : 0;
}

int TagSdpOaProc::TextRefusal(const std::string& offer) const {
    const int n = offer.empty() ? 0 : Read(offer).check;
    return n != 0 ? SdpRefusalStatus(n) : 0;
}

int TagSdpOaProc::AnswerPeer() {
    std::string answer;
    const int n = BuildSdpAnswer(localIp, localPort, Peer(), answer, negotiated_);
    // An offer that can only be refused: nothing is offered in return.
    if (SdpRefused(n)) return n;
    if (n > 0) {
        localSdp = answer;
        pendingSdp = answer;
    }
    state = kDone;
    newFlag = 1;
    negotiated_ = true;
    return 1;
}

int TagSdpOaProc::OnSendRequest(const std::string& method, const std::string& sdp) {
    if (sdp.empty()) return 0;
    SetLocalSdp(sdp);
    pendingSdp.clear();
    if (method == "CANCEL" || method == "BYE") {
        ResetOa();
        return -1;
    }
    switch (state) {
    case kNone:
    case kLocalOffer:
        pendingSdp = localSdp;
        state = kLocalOffer;
        return 1;
    case kPeerOffer:
        return AnswerPeer();
    default:
        return 0;
    }
}

// Every 2xx (and reliable-less 1xx) of an INVITE repeats the same SDP: RFC 3261 §13.2.1 has the
// answer in the first reliable non-failure message and the same in those after it.
int TagSdpOaProc::OnSendAnswer(const TagSipMsg& request, int code) {
    pendingSdp.clear();
    const std::string cseq = request.fields.GetRaw("CSeq");
    if (Has(cseq, "REGISTER") || (Has(cseq, "UPDATE") && !request.HasBody())) return -1;
    if (Has(cseq, "CANCEL") || Has(cseq, "BYE")) {
        ResetOa();
        return -1;
    }
    if (state == kDone && code == 200) {
        pendingSdp = localSdp;
        return 1;
    }
    if (state == kNone || state == kLocalOffer) {
        pendingSdp = localSdp;
        state = kLocalOffer;
        return 1;
    }
    if (state == kPeerOffer) return AnswerPeer();
    return 0;
}

int TagSdpOaProc::OnReceive(const TagSipMsg& msg) {
    pendingSdp.clear();
    const std::string cseq = msg.fields.GetRaw("CSeq");
    if (Has(cseq, "REGISTER")) return -1;
    if (msg.isResponse && msg.statusCode == 100) return 0;
    if (Has(cseq, "CANCEL") || Has(cseq, "BYE") || (msg.isResponse && msg.statusCode >= 300)) {
        ResetOa();
        return -1;
    }
    if (!msg.isResponse && msg.method == "INVITE") {
        if (msg.HasBody()) {
            peerSdp = SdpBodyOf(msg);
            state = kPeerOffer;
        } else {
            pendingSdp = localSdp;
            state = kLocalOffer;
        }
        return 1;
    }
    if (state == kNone || (!msg.isResponse && msg.method == "UPDATE")) {
        if (!msg.HasBody()) return 0;
        pendingSdp = localSdp;
        peerSdp = SdpBodyOf(msg);
        state = kPeerOffer;
        return 1;
    }
    if (state == kLocalOffer && msg.HasBody()) {
        peerSdp = SdpBodyOf(msg);
        // The peer answered our offer; the negotiation is complete even when its answer names
        // nothing of our list (the local SDP then stays as offered).
        if (AnswerPeer() != 1) {
            state = kDone;
            newFlag = 1;
            negotiated_ = true;
        }
        return 1;
    }
    return 0;
}
