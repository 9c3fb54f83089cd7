// The message builders: every SIP message the stack sends (but proxy forwards) is written here
// as text from fixed templates and addressed in a raw message.
#pragma once
#include <cstdint>
#include <string>

#include "NetAddr.h"

class TagSipMsg;

extern const char* const kSipAgent;       // User-Agent / User-Server text
extern const char* const kRegistrarNonce; // the registrar's fixed challenge nonce
extern const char* const kAllowAll;       // Allow list of requests built for calls
extern const char* const kAllowOthers;    // Allow list of REGISTER and of answers to OPTIONS
// Tag seed of answers sent outside any channel (direct answers, challenges).
constexpr int kDirectAnswerSeed = 2000;

// Facts of the driver the builders need.
struct TagStackInfo {
    std::string localIp;
    int udpPort = 5060;
    int tcpPort = 5060;
    TagNetAddr outProxy{"UDP", "", 0};   // default out-dial proxy; empty host: none

    bool HasOutProxy() const { return !outProxy.ip.empty() && outProxy.port != 0; }
};

// A channel's dialog values that the builders read and advance.
struct TagDialogData {
    int number = 0;              // own number: seed of tags, branches and Call-IDs
    std::string localAddr;       // local address for Via/Contact; empty: the library's
    int localPort = 0;
    std::string transport = "UDP";
    std::string remoteTarget;    // URI of the peer's Contact
    uint32_t cseq = 0;           // our last request's sequence number
    uint32_t rseq = 0;           // the peer's last reliable provisional answer
    std::string callId;
    TagRouteSet routes;
    std::string authLine;        // "Authorization: ...\r\n" of a challenged request
    std::string dialExtra;       // extra header lines of outgoing INVITEs
    TagNetAddr peerAddr;         // where the dialog's messages go
    bool outgoing = false;
};

// A client account's registration values.
struct TagAccountData {
    int number = 0;
    std::string registrarUri;    // request URI of REGISTER
    std::string aor;             // address of record
    std::string authUser;
    std::string route;           // "Route: %s" value, empty: none
    std::string contact;         // configured contact URI, empty: built
    std::string callId;
    int cseq = 1;
    std::string deviceType;
    int expires = 3600;
    std::string serverUri;       // "sip:host:port"
};

// The user part of a URI text; the URI of a name-addr and its host part.
std::string UserPart(const std::string& text);
struct TagUriParts {
    std::string uri;
    std::string host;
};
TagUriParts SplitUri(const std::string& text);

// request gains a To tag (seed) unless the code is 100, it has one or it is a REGISTER.
// extraLines: whole header lines the answer carries besides its own.
int MakeAnswer(const TagStackInfo& st, int seed, TagSipMsg& request, int code,
               const std::string& reason, const std::string& sdp, TagRawMsg& out,
               const TagDialogData* tu, const std::string& extraLines = "");
// A 401 with a Digest challenge of realm and nonce (stale: the nonce offered before expired).
int MakeChallenge(const TagStackInfo& st, TagSipMsg& request, const std::string& realm,
                  TagRawMsg& out, const std::string& nonce = kRegistrarNonce, bool stale = false);
int MakeAck(const TagStackInfo& st, const TagDialogData& ch, const TagSipMsg& invite,
            const TagSipMsg& answer, const std::string& sdp, TagRawMsg& out);
int MakeRequestAck(const TagStackInfo& st, const TagSipMsg& invite, TagRawMsg& out);
int MakeRegister(const TagStackInfo& st, TagAccountData& acc, const std::string& authText,
                 TagRawMsg& out);
int MakeBye(const TagStackInfo& st, TagDialogData& ch, const TagSipMsg& invite, TagRawMsg& out);
int MakePrack(const TagStackInfo& st, TagDialogData& ch, const TagSipMsg& invite,
              const TagSipMsg& answer, TagRawMsg& out);
int MakeCancel(const TagStackInfo& st, const TagDialogData& ch, const TagSipMsg& invite,
               TagRawMsg& out);
constexpr int kMessageBodyMax = 9216;
constexpr int kMessageAreaMax = 10240;
int MakeMessage(const TagStackInfo& st, TagDialogData& ch, const std::string& from,
                const std::string& to, const std::string& contentType, const char* body,
                int length, const TagNetAddr& dest, TagRawMsg& out, const TagAccountData* acc);
// callId: used when non-empty and not starting with a blank, else replaced by a new one.
int MakeRequest(const TagStackInfo& st, int seed, const std::string& method,
                const std::string& viaTransport, const std::string& from, const std::string& to,
                const std::string& extraLines, const std::string& routeLines,
                const std::string& contentType, const std::string& body, std::string& callId,
                TagRawMsg& out);
int MakeImAnswer(const TagStackInfo& st, int seed, TagSipMsg& request, int code,
                 const std::string& reason, const std::string& extraLines,
                 const std::string& contentType, const std::string& body, TagRawMsg& out);
int MakeInvite(const TagStackInfo& st, TagDialogData& ch, const std::string& from,
               const std::string& to, const std::string& sdp, const TagNetAddr& dest,
               bool sameCall, const std::string& authText, TagRawMsg& out);
