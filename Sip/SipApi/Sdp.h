// SDP texts the stack writes itself, the reader of the peer's media and the media list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SdpStreams.h"

// Ordered unique payload numbers read from a text such as "8,18,3,98".
struct TagAudioList {
    std::string text;
    std::vector<uint32_t> list;

    // Rebuilds from the text (digits runs up to the end, a CR or an LF); same text: no change.
    void Build(const std::string& newText);
    bool Contains(uint32_t pt) const;
};

// The library-wide media list ("8,18,3,98" at load: the codecs the media engine sends).
TagAudioList GetSdpMediaList();
void SetSdpMediaList(const std::string& text);

constexpr int kDefaultPayload = 8;
constexpr int kOwnTelephoneEvent = 101;

// The attribute lines of one payload ("" for payloads the stack has no lines for).
std::string RtpmapLines(int payload);
// An offer for one payload (>= 0) or for the whole media list (< 0).
std::string BuildSdpOffer(const std::string& ip, int port, int payload, int telephoneEvent);

constexpr size_t kPeerIpCap = 16;   // "255.255.255.255" and a NUL

struct TagPeerMedia {
    int payload = 0;          // first media-list payload the peer lists; 8 when none
    char ip[kPeerIpCap] = {}; // dotted IPv4 of the audio's "c=" (its own, else the session's),
                              // empty otherwise
    int port = 0;
    int telephoneEvent = -1;
    bool common = false;      // the peer lists a payload of the media list
    bool hasAudio = false;    // "m=audio ... RTP/AVP" found
    int stream = -1;          // which m-line (from 0) the audio is; -1 none
    // Direction attribute of the audio (its own, else the session's): "sendrecv", "sendonly",
    // "recvonly" or "inactive".
    const char* direction = "sendrecv";
    // The audio's address is 0.0.0.0: the peer holds the call (RFC 3264 §8.4).
    bool hold = false;
    // Whether we may send it audio: neither held, inactive nor sendonly (RFC 3264 §6.1).
    bool TakesAudio() const;
};

// The direction an answer gives to an offer of this direction (sendonly → recvonly, ...).
const char* AnswerDirection(const char* offered);

// Reads the media of an SDP text against the library's media list; the payload.
int ParsePeerMedia(const std::string& sdp, TagPeerMedia& out);

struct TagSdpStream;

// A peer's SDP text read once: the refusal checks, the answer and the queries all read this.
struct TagPeerSdp {
    std::string text;
    int check = 0;              // CheckSdpText of the text (0 when it is readable)
    std::vector<TagSdpStream> streams;
    TagPeerMedia media;         // its audio against the media list it was read with
};
// Reads text against the given media list into out.
void ReadPeerSdp(const std::string& text, const TagAudioList& list, TagPeerSdp& out);
// How many times ReadPeerSdp has run (for the checks that a message is read once).
unsigned long PeerSdpReads();

// Whether an offer read already can be answered: 0, or why not (kSdpEmpty, kSdpNoPort,
// kSdpNoCommonCodec, kSdpNoReachableAddress, kSdpNotText, kSdpUnreadable). The one place of the
// rules an offer must meet; disabledOk as in BuildSdpAnswer.
int SdpOfferCheck(const TagPeerSdp& peer, bool disabledOk);
// The answer to an offer: its length, or kSdpEmpty / kSdpNoPort / kSdpNoCommonCodec /
// kSdpNoReachableAddress / kSdpNotText / kSdpUnreadable (no text). All but the first two mean
// the offer can only be refused (SdpRefusalStatus). Every offered stream is answered, in order:
// the audio stream used with the local port, every other one with port 0. An audio stream the
// peer offers with port 0 is answered with port 0 when disabledOk (a running call whose audio
// the peer stops), else kSdpNoPort.
int BuildSdpAnswer(const std::string& ip, int port, const std::string& peerSdp, std::string& out,
                   bool disabledOk = false);
// The same from an SDP read already.
int BuildSdpAnswer(const std::string& ip, int port, const TagPeerSdp& peer, std::string& out,
                   bool disabledOk = false);
// True when the offer can only be refused.
bool SdpRefused(int answerResult);
