// Answers: MakeAnswer, MakeChallenge, MakeImAnswer; and the URI readers.
#include <cstdlib>

#include "MsgBuilders.h"
#include "MsgText.h"
#include "SipIds.h"
#include "SipLogLine.h"
#include "SipMsg.h"

using namespace msgtext;

const char* const kSipAgent = "hBrookSip1.4o";
const char* const kRegistrarNonce = "5f3c9a21";
const char* const kAllowAll =
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, UPDATE, INFO, PRACK, NOTIFY, MESSAGE, SUBSCRIBE\r\n";
const char* const kAllowOthers =
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n";

std::string UserPart(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
    size_t end = rest.find('@');
    if (end == std::string::npos) end = rest.find('>');
    return end == std::string::npos ? rest : rest.substr(0, end);
}

TagUriParts SplitUri(const std::string& text) {
    TagUriParts p;
    const size_t lt = text.find('<');
    const size_t from = lt == std::string::npos ? 0 : lt + 1;
    // A URI holds no blank or control character: what follows one is not part of it.
    const size_t end = text.find_first_of(std::string(";> \t\r\n\0", 7), from);
    p.uri = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const size_t at = p.uri.find('@');
    if (at != std::string::npos) {
        p.host = p.uri.substr(at + 1);
    } else {
        const size_t sip = p.uri.find("sip:");
        p.host = sip == std::string::npos ? p.uri : p.uri.substr(sip + 4);
    }
    return p;
}

namespace {

// Gives the request's To a tag made from the seed unless it has one.
void EnsureToTag(TagSipMsg& request, int seed) {
    if (request.fields.GetParam("To", "tag").empty())
        request.fields.SetParam("To", "tag", MakeTag(static_cast<unsigned>(seed)));
}

// The start line and the copied dialog lines of an answer; the Via set of the request.
std::string AnswerHead(const TagSipMsg& req, int code, const std::string& reason, TagViaSet& via) {
    const std::string viaLines = Lines(req, "Via");
    via.Parse(viaLines);
    return "SIP/2.0 " + Num(code) + " " + reason + "\r\n" + viaLines + Lines(req, "Record-Route") +
           Lines(req, "From") + Lines(req, "To") + Lines(req, "CSeq") + Lines(req, "Call-ID");
}

}  // namespace

int MakeAnswer(const TagStackInfo& st, int seed, TagSipMsg& req, int code,
               const std::string& reason, const std::string& sdp, TagRawMsg& out,
               const TagDialogData* tu, const std::string& extraLines) {
    const bool isRegister = req.method == "REGISTER";
    if (code != 100 && !isRegister) EnsureToTag(req, seed);
    TagViaSet via;
    std::string t = AnswerHead(req, code, reason, via);
    const std::string contacts = Lines(req, "Contact");
    if (isRegister && (code == 401 || code == 407)) {
        t += std::string("WWW-Authenticate: Digest algorithm=MD5, realm=\"harbrook\", nonce=\"") +
             kRegistrarNonce + "\"\r\n" + contacts;
    } else if (isRegister && code == 200) {
        const TagMsgField* c = req.fields.Find("Contact");
        if (!c || (!c->HasParam("expires") && !c->HasParam("Expires"))) {
            int expires = std::atoi(req.fields.GetVal("Expires").c_str());
            if (expires >= 1 && expires <= 599) expires = 600;
            t += "Expires: " + Num(expires) + "\r\n";
        }
        t += contacts;
    } else {
        SipLogLine("dir ans contact:", contacts);
        if (contacts.find("+g.oma.sip-im") != std::string::npos) {
            t += contacts;
        } else {
            const bool useTu = tu && !tu->localAddr.empty() && tu->localPort != 0;
            const std::string host = useTu ? tu->localAddr : st.localIp;
            const int port = via.addr.isTcp ? st.tcpPort : (useTu ? tu->localPort : st.udpPort);
            t += "Contact: <sip:" + UserPart(req.fields.GetVal("To")) + "@" + host + ":" +
                 Num(port) + (via.addr.isTcp ? ";transport=tcp" : "") + ">\r\n";
        }
    }
    if (code == 423) t += "Min-Expires: 1800\r\n";
    if (req.method == "OPTIONS")
        t += std::string("Accept: application/sdp\r\nAccept-Language: en\r\n") + kAllowOthers;
    t += extraLines + "Max-Forwards: 70\r\n";
    // RFC 4028 §9: the session interval is taken as the request asks; with the caller as the
    // refresher, a 2xx says the extension is in use (Require: timer). No refresh is ever sent
    // from here, and no session ends when refreshes stop (a departure from RFC 4028 §10).
    const std::string se = Lines(req, "Session-Expires");
    t += se;
    if (code >= 200 && code < 300 && se.find("refresher=uac") != std::string::npos)
        t += "Require: timer\r\n";
    if (!sdp.empty()) t += "Content-Type: application/sdp\r\n";
    t += std::string("User-Server: ") + kSipAgent + "\r\nContent-Length: " + Num(long(sdp.size())) +
         "\r\n\r\n" + sdp;
    return Finish(out, via.addr, t);
}

int MakeChallenge(const TagStackInfo&, TagSipMsg& req, const std::string& realm, TagRawMsg& out,
                  const std::string& nonce, bool stale) {
    if (req.method != "REGISTER") EnsureToTag(req, kDirectAnswerSeed);
    TagViaSet via;
    std::string t = AnswerHead(req, 401, "Unauthorized", via);
    t += "WWW-Authenticate: Digest algorithm=MD5, realm=" + Quoted(realm) +
         ", nonce=" + Quoted(nonce) + (stale ? ", stale=true" : "") + "\r\n";
    t += Lines(req, "Contact") + "Max-Forwards: 70\r\nUser-Agent: " + kSipAgent +
         "\r\nContent-Length: 0\r\n\r\n";
    TagNetAddr dest;
    const std::string received = req.fields.GetParam("Via", "received");
    const TagNetAddr sentBy(req.fields.GetVal("Via"));
    if (!received.empty()) {
        // A bare "rport" carries no port: the sent-by port stands in for it.
        const std::string rport = req.fields.GetParam("Via", "rport");
        dest = TagNetAddr("UDP", received,
                          rport.empty() ? sentBy.port : unsigned(std::atoi(rport.c_str())));
    } else {
        dest = sentBy;
    }
    return Finish(out, dest, t);
}

int MakeImAnswer(const TagStackInfo& st, int seed, TagSipMsg& req, int code,
                 const std::string& reason, const std::string& extraLines,
                 const std::string& contentType, const std::string& body, TagRawMsg& out) {
    EnsureToTag(req, seed);   // a To tag the request already has is kept
    TagViaSet via;
    std::string t = AnswerHead(req, code, reason, via);
    if (req.method != "MESSAGE") {
        if (!extraLines.empty())
            t += extraLines;
        else if (via.addr.isTcp)
            t += "Contact: <sip:" + UserPart(req.fields.GetVal("To")) + "@" + st.localIp + ":" +
                 Num(st.tcpPort) + ";transport=tcp>;+g.oma.sip-im\r\n";
        else
            t += "Contact: <sip:" + UserPart(req.fields.GetVal("To")) + "@" + st.localIp + ":" +
                 Num(st.udpPort) + ">;+g.oma.sip-im\r\n";
    }
    t += std::string("Max-Forwards: 70\r\nUser-Server: ") + kSipAgent + "\r\n";
    const bool withBody = !contentType.empty() && !body.empty();
    if (withBody) t += "Content-Type: " + contentType + "\r\n";
    t += "Content-Length: " + Num(withBody ? long(body.size()) : 0) + "\r\n\r\n";
    if (withBody) t += body;
    return Finish(out, via.addr, t);
}
