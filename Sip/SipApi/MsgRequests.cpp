// Requests: ACKs, REGISTER, BYE, PRACK, CANCEL, MESSAGE, out-of-dialog requests and INVITE.
#include <ctime>

#include "MsgBuilders.h"
#include "MsgText.h"
#include "SipIds.h"
#include "SipMsg.h"

using namespace msgtext;

namespace {

const std::string kUa = std::string("User-Agent: ") + kSipAgent + "\r\n";

// The host part read as a UDP address.
TagNetAddr HostAddr(const std::string& uriText) { return TagNetAddr(SplitUri(uriText).host); }

// Where a request outside any dialog goes: its first route, else the out-dial proxy, else the
// host of its target.
TagNetAddr RequestDest(const TagStackInfo& st, const std::string& routeText, const std::string& to) {
    // The search is case-sensitive and takes the first match; the 6 characters of "Route:" are cut
    // off so that HostAddr reads from the value on.
    const size_t r = routeText.find("Route:");
    if (r != std::string::npos) return HostAddr(routeText.substr(r + 6));
    if (!st.HasOutProxy()) return HostAddr(to);
    return st.outProxy;
}

// Via of BYE and PRACK: TCP when the peer address names a TCP connection.
std::string DialogVia(const TagStackInfo& st, const TagDialogData& ch) {
    const std::string branch = MakeBranch(static_cast<unsigned>(ch.number), st.localIp);
    // A text address such as "TCP host:5070" sets isTcp but does not fill source, which
    // SetFromParts reads from a connection key, so it gets the UDP Via below. MakeBye repeats this
    // test for its Contact port, so the two have to change together.
    if (ch.peerAddr.isTcp && !ch.peerAddr.source.empty())
        return "Via: SIP/2.0/TCP " + st.localIp + ":" + Num(st.tcpPort) + ";branch=" + branch +
               ";rport\r\n";
    return "Via: SIP/2.0/UDP " + st.localIp + ":" + Num(st.udpPort) + ";branch=" + branch +
           ";rport\r\n";
}

// Closes the header block, so it has to come last: after its blank line nothing can be a header
// any more. With both arguments empty the result is "Content-Length: 0" and the blank line.
std::string Body(const std::string& contentType, const std::string& body) {
    std::string t;
    if (!contentType.empty()) t += "Content-Type: " + contentType + "\r\n";
    return t + "Content-Length: " + Num(long(body.size())) + "\r\n\r\n" + body;
}

}  // namespace

// The ACK of a final answer, to the remote target when known. RFC 3261 §17.1.1.3 builds the ACK
// of a failure so (the INVITE's Via and Route); the ACK of a 2xx, which §13.2.2.4 makes a new
// transaction with a branch of its own and the dialog's route set, is built the same way here,
// as this stack has always sent it.
int MakeAck(const TagStackInfo&, const TagDialogData& ch, const TagSipMsg& invite,
            const TagSipMsg& answer, const std::string& sdp, TagRawMsg& out) {
    std::string t = "ACK " + (ch.remoteTarget.empty() ? invite.requestUri : ch.remoteTarget) +
                    " SIP/2.0\r\nVia: " + invite.fields.GetRaw("Via") + "\r\n";
    // From and To come from the answer rather than the INVITE, because it is the answer's To that
    // carries the peer's tag.
    t += Lines(answer, "From") + Lines(answer, "To") + Lines(answer, "P-Called-Party-ID") +
         Lines(invite, "Route");
    // An answer echoes the CSeq of its request, so "102 INVITE" is acknowledged as "102 ACK".
    // ch.cseq plays no part: an ACK takes no new number.
    t += "CSeq: " + Num(CSeqNumber(answer)) + " ACK\r\n";
    // authLine is joined in as it stands, so it has to be empty or whole header lines with their
    // line ends.
    t += Lines(answer, "Call-ID") + Lines(invite, "Contact") + ch.authLine;
    t += "Max-Forwards: 70\r\n" + kUa;
    t += Body(sdp.empty() ? "" : "application/sdp", sdp);
    return Finish(out, ch.peerAddr, t);
}

// Builds the ACK from the INVITE alone, with no answer or dialog data at hand, so the destination
// has to be worked out here instead of being read from a dialog.
int MakeRequestAck(const TagStackInfo& st, const TagSipMsg& invite, TagRawMsg& out) {
    std::string t = "ACK " + invite.requestUri + " SIP/2.0\r\nVia: " + invite.fields.GetRaw("Via") +
                    "\r\n";
    const std::string routes = Lines(invite, "Route");
    t += Lines(invite, "From") + Lines(invite, "To") + Lines(invite, "P-Called-Party-ID") + routes;
    t += "CSeq: " + Num(CSeqNumber(invite)) + " ACK\r\n" + Lines(invite, "Call-ID") +
         Lines(invite, "Contact");
    t += "Max-Forwards: 70\r\n" + kUa + "Content-Length: 0\r\n\r\n";
    TagNetAddr dest;
    // The same order of choice as in RequestDest, made on the parsed headers: the Route, then the
    // proxy, then the host of To.
    if (!routes.empty())
        dest = HostAddr(invite.fields.GetRaw("Route"));
    else if (!st.HasOutProxy())
        dest = HostAddr(invite.fields.GetRaw("To"));
    else
        dest = st.outProxy;
    return Finish(out, dest, t);
}

// Writes to acc only when it has no Call-ID yet. Otherwise acc.cseq is sent as it stands and is
// not raised here, so a caller that needs a higher number has to set it beforehand.
int MakeRegister(const TagStackInfo& st, TagAccountData& acc, const std::string& authText,
                 TagRawMsg& out) {
    const std::string branch = MakeBranch(static_cast<unsigned>(acc.number), st.localIp);
    const bool tcp = st.outProxy.isTcp != 0;
    // Used for both the Via and the default Contact, so that the two name the port of the same
    // transport.
    const int viaPort = tcp ? st.tcpPort : st.udpPort;
    std::string t = "REGISTER " + acc.registrarUri + " SIP/2.0\r\n";
    t += std::string("Via: SIP/2.0/") + (tcp ? "TCP " : "UDP ") + st.localIp + ":" + Num(viaPort) +
         ";rport;branch=" + branch + "\r\n";
    t += "From: <" + acc.aor + ">;tag=" + MakeTag(static_cast<unsigned>(acc.number)) + "\r\n";
    t += "To: <" + acc.aor + ">\r\n";
    if (!acc.route.empty()) t += "Route: " + acc.route + "\r\n";
    t += "Max-Forwards: 70\r\n";
    if (acc.contact.empty())
        t += "Contact: <sip:" + acc.authUser + "@" + st.localIp + ":" + Num(viaPort) + ">\r\n";
    else
        t += "Contact: <" + acc.contact + ">\r\n";
    // One Call-ID for the registrations of one configuration; CSeq counts on within it.
    if (acc.callId.empty()) {
        // Emptying acc.callId is thus what starts a new series: the next REGISTER gets a fresh
        // Call-ID and CSeq 1.
        acc.callId = MakeCallId(static_cast<unsigned>(acc.number), st.localIp);
        acc.cseq = 1;
    }
    t += "Call-ID: " + acc.callId + "\r\n";
    t += "CSeq: " + Num(acc.cseq) + " REGISTER\r\n";
    if (!acc.deviceType.empty()) t += "Device-Type: " + acc.deviceType + "\r\n";
    t += "Expires: " + Num(acc.expires) + "\r\nSupported: 100rel\r\n" + kAllowOthers + kUa +
         authText + "Content-Length: 0\r\n\r\n";
    // Drops a leading "sip:" by length: "sip:host:5070" becomes "host:5070", which is read as UDP,
    // host and port 5070. A text of 4 characters or fewer gives an empty host with port 5060.
    const TagNetAddr dest(acc.serverUri.size() > 4 ? acc.serverUri.substr(4) : std::string());
    return Finish(out, dest, t);
}

// Serves both sides of a call: ch.outgoing tells whether this end sent the INVITE, and picks the
// fallback target, the From and To and the Contact user. It raises ch.cseq, so calling it twice
// makes two requests, not a retransmission.
int MakeBye(const TagStackInfo& st, TagDialogData& ch, const TagSipMsg& invite, TagRawMsg& out) {
    std::string uri = ch.remoteTarget;
    if (uri.empty())
        uri = ch.outgoing ? invite.requestUri : SplitUri(invite.fields.GetRaw("From")).uri;
    std::string t = "BYE " + uri + " SIP/2.0\r\n" + DialogVia(st, ch);
    // From has to name the side sending the BYE. For a received INVITE this end is the INVITE's
    // To, so the two values change places. Their tags are copied along, so invite has to hold the
    // dialog's tags already.
    if (ch.outgoing)
        t += Lines(invite, "To") + Lines(invite, "From");
    else
        t += "From: " + invite.fields.GetRaw("To") + "\r\nTo: " + invite.fields.GetRaw("From") +
             "\r\n";
    t += ch.routes.lines;
    // Raised before it is written, so ch.cseq holds the last number used: from 2, this BYE goes
    // out as 3.
    t += "CSeq: " + Num(++ch.cseq) + " BYE\r\n" + Lines(invite, "Call-ID");
    const std::string user = UserPart(invite.fields.GetVal(ch.outgoing ? "From" : "To"));
    const bool own = !ch.localAddr.empty();
    const bool tcpVia = ch.peerAddr.isTcp && !ch.peerAddr.source.empty();
    // The dialog's own address goes with its own port; without one, the stack's address goes with
    // the port of the transport DialogVia chose.
    t += "Contact: <sip:" + user + "@" + (own ? ch.localAddr : st.localIp) + ":" +
         Num(own ? ch.localPort : (tcpVia ? st.tcpPort : st.udpPort)) + ">\r\n";
    t += "Max-Forwards: 70\r\n" + kUa + "Content-Length: 0\r\n\r\n";
    return Finish(out, ch.peerAddr, t);
}

int MakePrack(const TagStackInfo& st, TagDialogData& ch, const TagSipMsg& invite,
              const TagSipMsg& answer, TagRawMsg& out) {
    const std::string contact = answer.fields.GetVal("Contact");
    // Cuts the first and last character, taken to be the angle brackets: "<sip:a@b>" has 9
    // characters and leaves the 7 of "sip:a@b". A value of 2 or fewer holds no URI, so the
    // INVITE's target is used.
    const std::string uri =
        contact.size() <= 2 ? invite.requestUri : contact.substr(1, contact.size() - 2);
    std::string t = "PRACK " + uri + " SIP/2.0\r\n" + DialogVia(st, ch);
    t += Lines(answer, "From") + Lines(answer, "To") + ch.routes.lines;
    t += "CSeq: " + Num(++ch.cseq) + " PRACK\r\n";
    // Names the provisional answer being acknowledged by its RSeq, CSeq number and method: ch.rseq
    // 7 and an answer to "1 INVITE" give "RAck: 7 1 INVITE". ch.rseq has to be set from this
    // answer before the call.
    t += "RAck: " + Num(ch.rseq) + " " + answer.fields.GetRaw("CSeq") + "\r\n";
    t += Lines(answer, "Call-ID") + Lines(invite, "Contact") + "Max-Forwards: 70\r\n" + kUa +
         "Content-Length: 0\r\n\r\n";
    return Finish(out, ch.peerAddr, t);
}

int MakeCancel(const TagStackInfo&, const TagDialogData& ch, const TagSipMsg& invite,
               TagRawMsg& out) {
    // A CANCEL is matched to its INVITE by the Request-URI, the top Via with its branch, and the
    // CSeq number, so these are copied and no new branch is made.
    std::string t = "CANCEL " + invite.requestUri + " SIP/2.0\r\nVia: " +
                    invite.fields.GetRaw("Via") + "\r\n";
    t += Lines(invite, "From") + Lines(invite, "To") + ch.routes.lines;
    // The INVITE's number and not ch.cseq, which a PRACK may have raised since.
    t += "CSeq: " + Num(CSeqNumber(invite)) + " CANCEL\r\n" + Lines(invite, "Call-ID") +
         Lines(invite, "Contact");
    t += "Max-Forwards: 70\r\n" + kUa + "Content-Length: 0\r\n\r\n";
    return Finish(out, ch.peerAddr, t);
}

int MakeMessage(const TagStackInfo& st, TagDialogData& ch, const std::string& from,
                const std::string& to, const std::string& contentType, const char* body,
                int length, const TagNetAddr& dest, TagRawMsg& out, const TagAccountData* acc) {
    // A null body or a negative length is sent as an empty message; the later append relies on
    // length being 0 when body is null.
    if (!body || length < 0) length = 0;
    if (length > kMessageBodyMax) length = kMessageBodyMax;
    const std::string branch = MakeBranch(static_cast<unsigned>(ch.number), st.localIp);
    std::string t = "MESSAGE " + SplitUri(to).uri + " SIP/2.0\r\n";
    // With an account, the Via describes the stack's socket for the proxy's transport and the
    // account's route is added. Without one, ch has to supply transport, localAddr and localPort.
    if (acc) {
        const bool tcp = st.outProxy.isTcp != 0;
        t += std::string("Via: SIP/2.0/") + (tcp ? "TCP " : "UDP ") + st.localIp + ":" +
             Num(tcp ? st.tcpPort : st.udpPort) + ";rport;branch=" + branch + "\r\n";
        if (!acc->route.empty()) t += "Route: " + acc->route + "\r\n";
    } else {
        t += "Via: SIP/2.0/" + ch.transport + " " + ch.localAddr + ":" + Num(ch.localPort) +
             ";rport;branch=" + branch + "\r\n";
    }
    t += "Max-Forwards: 70\r\nTo: " + NameAddr(to) + "\r\n";
    t += "From: " + NameAddr(from) + ";tag=" + MakeTag(static_cast<unsigned>(ch.number)) + "\r\n";
    // Each message stands alone with a new Call-ID and CSeq 1. Both are stored in ch, replacing
    // what it held.
    ch.callId = MakeCallId(static_cast<unsigned>(ch.number), st.localIp);
    ch.cseq = 1;
    t += "Call-ID: " + ch.callId + "\r\nCSeq: 1 MESSAGE\r\n";
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d %T", &tm);
    t += std::string("Date: ") + date + "\r\nUser-Agent: im\r\nAccept-Contact: *;+g.oma.sip-im\r\n";
    t += "Content-Type: " + contentType + "\r\n";
    // Headers and body stay within the work area: the body is cut to fit.
    const int room = kMessageAreaMax - static_cast<int>(t.size()) - 30;
    // Cut before Content-Length is written, so that the header states the bytes really sent.
    // Headers that use up the area leave an empty body.
    if (length > room) length = room > 0 ? room : 0;
    t += "Content-Length: " + Num(length) + "\r\n\r\n";
    t.append(body ? body : "", static_cast<size_t>(length));
    return Finish(out, dest, t);
}

int MakeRequest(const TagStackInfo& st, int seed, const std::string& method,
                const std::string& viaTransport, const std::string& from, const std::string& to,
                const std::string& extraLines, const std::string& routeLines,
                const std::string& contentType, const std::string& body, std::string& callId,
                TagRawMsg& out) {
    const std::string branch = MakeBranch(static_cast<unsigned>(seed), st.localIp);
    // The target is written unchanged, so it has to be a bare URI here; NameAddr adds the brackets
    // for the To line only.
    std::string t = method + " " + to + " SIP/2.0\r\n";
    // viaTransport carries the transport and the sending address together, as in "TCP host:5060",
    // since only parameters follow it.
    if (!viaTransport.empty())
        t += "Via: SIP/2.0/" + viaTransport + ";rport;branch=" + branch + "\r\n";
    else
        t += "Via: SIP/2.0/UDP " + st.localIp + ":" + Num(st.udpPort) + ";rport;branch=" + branch +
             "\r\n";
    t += routeLines + "Max-Forwards: 70\r\n" + extraLines;
    t += "To: " + NameAddr(to) + "\r\n";
    t += "From: " + NameAddr(from) + ";tag=" + MakeTag(static_cast<unsigned>(seed)) + "\r\n";
    // In and out: an empty text or one starting with a blank asks for a new Call-ID, which the
    // caller gets back. Any other is reused, while CSeq stays 1.
    if (callId.empty() || callId[0] == ' ') callId = MakeCallId(static_cast<unsigned>(seed), st.localIp);
    t += "Call-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\n";
    t += std::string(kAllowAll) + "Supported: path, 100rel, precondition\r\n" + kUa;
    // Type and body go together or not at all, so a body without a type is dropped and a type
    // without a body is not announced.
    const bool withBody = !contentType.empty() && !body.empty();
    t += Body(withBody ? contentType : "", withBody ? body : "");
    return Finish(out, RequestDest(st, routeLines, to), t);
}

int MakeInvite(const TagStackInfo& st, TagDialogData& ch, const std::string& from,
               const std::string& to, const std::string& sdp, const TagNetAddr& dest,
               bool sameCall, const std::string& authText, TagRawMsg& out) {
    const std::string branch = MakeBranch(static_cast<unsigned>(ch.number), st.localIp);
    // Address and port are both needed; with one missing, Via and Contact fall back to the
    // stack's.
    const bool own = !ch.localAddr.empty() && ch.localPort != 0;
    std::string t = "INVITE " + to + " SIP/2.0\r\n";
    if (own)
        t += "Via: SIP/2.0/" + ch.transport + " " + ch.localAddr + ":" + Num(ch.localPort) +
             ";rport;branch=" + branch + "\r\n";
    else
        t += "Via: SIP/2.0/UDP " + st.localIp + ":" + Num(st.udpPort) + ";rport;branch=" + branch +
             "\r\n";
    t += ch.routes.lines + "Max-Forwards: 70\r\n";
    const std::string host = own ? ch.localAddr : st.localIp;
    const std::string user = UserPart(from);
    // The Contact follows the transport of dest, not that of the Via: for TCP it names the stack's
    // TCP port even when the dialog has a port of its own.
    if (dest.isTcp)
        t += "Contact: <sip:" + user + "@" + host + ":" + Num(st.tcpPort) + ";transport=tcp>\r\n";
    else
        t += "Contact: <sip:" + user + "@" + host + ":" + Num(own ? ch.localPort : st.udpPort) +
             ">\r\n";
    t += "To: " + NameAddr(to) + "\r\n";
    t += "From: " + NameAddr(from) + ";tag=" + MakeTag(static_cast<unsigned>(ch.number)) + "\r\n";
    // sameCall sends a further INVITE under the Call-ID in ch, such as one repeated with authText,
    // and needs a higher CSeq to count as new.
    if (sameCall) {
        ++ch.cseq;
    } else {
        ch.callId = MakeCallId(static_cast<unsigned>(ch.number), st.localIp);
        // Starts the count that MakePrack and MakeBye carry on: INVITE 1, PRACK 2, BYE 3, while
        // the ACK of this INVITE still says 1. rseq goes back to 0, since the provisional answers
        // of an earlier call no longer matter.
        ch.cseq = 1;
        ch.rseq = 0;
    }
    t += "Call-ID: " + ch.callId + "\r\nCSeq: " + Num(ch.cseq) + " INVITE\r\n" + authText;
    t += std::string(kAllowAll) + "Supported: path, 100rel, precondition\r\n" + kUa + ch.dialExtra;
    t += Body(sdp.empty() ? "" : "application/sdp", sdp);
    return Finish(out, dest, t);
}
