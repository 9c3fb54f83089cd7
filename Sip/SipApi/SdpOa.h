// Offer/answer state of one channel: which SDP rides on which message. RFC 3264 §4 with the
// placements of RFC 3261 §13.2.1: the offer in the INVITE and the answer in the 2xx, or (an
// INVITE without a body) the offer in the 2xx and the answer in the ACK; an UPDATE carries an
// offer of its own (RFC 3311 §5.2). A failure answer, CANCEL or BYE ends the exchange.
#pragma once
#include <cstdint>
#include <string>

#include "Sdp.h"

class TagSipMsg;

class TagSdpOaProc {
public:
    enum State : uint8_t { kNone = 0, kLocalOffer = 1, kPeerOffer = 3, kDone = 4 };

    void SetLocalSdp(const std::string& text);
    void ResetOa();
    // An INVITE of a new call or the ACK of a 2xx: 1 pending SDP set, 0 no change, -1 reset,
    // kSdpNoCommonCodec or kSdpNoReachableAddress when the peer's offer cannot be answered.
    int OnSendRequest(const std::string& method, const std::string& sdp);
    // An answer with a code other than 100 and below 300 to the request.
    int OnSendAnswer(const TagSipMsg& request, int code);
    // A received answer of a client transaction, a new INVITE, or an in-dialog request.
    int OnReceive(const TagSipMsg& msg);
    // False when the peer's pending offer can only be refused (OfferRefusal).
    bool CanAnswerPeer() const { return state != kPeerOffer || OfferRefusal(peerSdp) == 0; }
    // 0 when the offer can be answered; else the status that refuses it: 400 for a body that is
    // no SDP text, 488 for one that cannot be read, names no codec of the media list or no
    // address the media engine can reach (IPv6, multicast, broadcast).
    int OfferRefusal(const std::string& offer) const;
    // The same for a body that is no SDP text or cannot be read at all; 0 otherwise.
    int TextRefusal(const std::string& offer) const;
    // The peer SDP as read: each text is read once, whoever asks (checks, answer, queries).
    const TagPeerSdp& Peer() const { return Read(peerSdp); }
    // Forgets the text read (Peer reads it again when asked): an idle channel user keeps no
    // parse of its last call's SDP. Whether one is kept:
    void DropPeerRead();
    bool HoldsPeerRead() const { return readDone_; }

    std::string localIp;
    int localPort = 0;
    std::string localSdp;
    std::string peerSdp;
    uint8_t state = kNone;
    uint32_t newFlag = 0;
    std::string pendingSdp;

private:
    // A negotiation completed since the last reset: the peer may now offer its audio disabled.
    bool negotiated_ = false;
    // The last text read and what it gave.
    const TagPeerSdp& Read(const std::string& text) const;
    mutable TagPeerSdp read_;
    mutable bool readDone_ = false;
    // The answer to the peer's SDP becomes the local and pending SDP; state 4, new flag 1.
    int AnswerPeer();
};
