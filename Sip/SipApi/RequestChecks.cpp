/*
 * Judges a SIP message by its text and fills a TagRefusal with the status code, reason and extra
 * header lines of the answer; a result of 0 means no refusal. MessageDefect tests form,
 * RequestRefusal then asks whether a well-formed request can be served, and UnparsedRequestAnswer
 * picks an answer for a request whose parse failed. Each clears the refusal first and stops at the
 * first problem, so the order of the tests decides which code the peer sees. The helpers above
 * them are small text scanners that share nothing but the index some of them advance.
 */
#include "RequestChecks.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "HeaderLines.h"
#include "MsgBuilders.h"
#include "MsgText.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The unsigned cast keeps bytes from 0x80 up, such as UTF-8 text, from turning negative where char
// is signed and passing for control characters.
bool IsControlOrBlank(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7f;
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Hands the code back so that a caller can fill the refusal and return in one statement.
int Refuse(TagRefusal& out, int code, const std::string& reason, const std::string& extra = "") {
    out.code = code;
    out.reason = reason;
    out.extraLines = extra;
    return code;
}

// Skips a quoted string starting at text[i] == '"'; false when it never closes.
bool SkipQuoted(const std::string& text, size_t& i) {
    // On success i rests on the closing quote, not past it, so the caller's own loop step moves
    // on. A backslash hides the next character: in "a\"b" the scan ends at index 5, not 3.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
            ++i;
        else if (text[i] == '"')
            return true;
    }
    return false;
}

// The values of a list header: split at commas outside quotes and angle brackets.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    bool inBrackets = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' && !inBrackets) {
            // With an open quote the rest of the text becomes the last value, so that the address
            // check still meets the quote and can name the problem.
            if (!SkipQuoted(text, i)) break;
        } else if (c == '<') {
            inBrackets = true;
        } else if (c == '>') {
            inBrackets = false;
        } else if (c == ',' && !inBrackets) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // There is one value more than there are splitting commas: empty text gives one empty value
    // and "a,,b" gives three. What an empty value means is left to the caller.
    out.push_back(text.substr(start));
    return out;
}

// The ";name[=value]" parameters after a value: nothing but blanks before the first ";", and
// no parameter empty or without a name.
bool ParamsSound(const std::string& text) {
    size_t start = 0;
    bool first = true;
    // The loop runs one step past the end, and that step closes the last piece as a ";" would.
    // Thus ";a=1;b" yields an empty first piece, "a=1" and "b" and passes, while ";a=1;" fails on
    // the empty last piece. Empty text passes.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"') {
            // A ";" inside a quoted value must not end the parameter.
            if (!SkipQuoted(text, i)) return false;
            continue;
        }
        if (i < text.size() && text[i] != ';') continue;
        const std::string piece = Trim(text.substr(start, i - start));
        if (first) {
            if (!piece.empty()) return false;
            first = false;
        } else if (piece.empty() || piece[0] == '=') {
            return false;
        }
        start = i + 1;
    }
    return true;
}

bool UriTextSound(const std::string& uri) {
    if (uri.empty()) return false;
    for (const char c : uri)
        if (IsControlOrBlank(c) || c == '"' || c == '<' || c == '>') return false;
    return true;
}

// One From, To or Contact value: a name-addr (display name, "<" URI ">") or a bare addr-spec,
// then parameters. The problem, or null.
const char* AddressDefect(const std::string& value) {
    const std::string v = Trim(value);
    if (v.empty()) return "Empty Address";
    size_t lt = std::string::npos;
    // Finds the first "<" outside quotes, so a display name such as "a<b" does not start the URI
    // early.
    for (size_t i = 0; i < v.size() && lt == std::string::npos; ++i) {
        if (v[i] == '"') {
            if (!SkipQuoted(v, i)) return "Unterminated Quoted String";
        } else if (v[i] == '<') {
            lt = i;
        }
    }
    if (lt != std::string::npos) {
        const std::string display = Trim(v.substr(0, lt));
        if (!display.empty() && display[0] == '"') {
            size_t i = 0;
            // The result can be ignored, since the scan above has already passed this closing
            // quote. It must be the last character of the display name: "Bob" x before the "<" is
            // refused.
            SkipQuoted(display, i);
            if (i + 1 != display.size()) return "Bad Display Name";
        } else {
            for (const char c : display)
                if (!IsSipTokenChar(c) && !IsBlank(c)) return "Bad Display Name";
        }
        const size_t gt = v.find('>', lt);
        if (gt == std::string::npos) return "Unterminated Address";
        if (!UriTextSound(v.substr(lt + 1, gt - lt - 1))) return "Bad Address";
        return ParamsSound(v.substr(gt + 1)) ? nullptr : "Bad Header Parameter";
    }
    if (v.find('"') != std::string::npos) return "Bad Address";
    // In the bare form the first ";" ends the URI: sip:a@b;tag=1 is the URI sip:a@b with the
    // header parameter tag=1. Without a ";" the whole value is the URI.
    const size_t semi = v.find(';');
    const std::string uri = Trim(v.substr(0, semi));
    // A URI with its own parameters, headers or commas must stand in angle brackets.
    if (!UriTextSound(uri) || uri.find_first_of("?,") != std::string::npos) return "Bad Address";
    return semi == std::string::npos || ParamsSound(v.substr(semi)) ? nullptr
                                                                     : "Bad Header Parameter";
}

// One Via value: "SIP / 2.0 / transport" sent-by, then parameters.
bool ViaSound(const std::string& value) {
    const std::string v = Trim(value);
    size_t i = 0;
    // The three lambdas share the index i, and each consumes what it matches.
    auto skip = [&] {
        while (i < v.size() && IsBlank(v[i])) ++i;
    };
    auto word = [&] {
        const size_t from = i;
        while (i < v.size() && IsSipTokenChar(v[i])) ++i;
        return v.substr(from, i - from);
    };
    auto slash = [&] {
        skip();
        if (i >= v.size() || v[i] != '/') return false;
        ++i;
        skip();
        return true;
    };
    // The || chain is the parser itself: its operands run left to right and each moves i, so they
    // cannot be reordered. "SIP" matches in any case, "2.0" only exactly.
    if (Lower(word()) != "sip" || !slash() || word() != "2.0" || !slash() || word().empty())
        return false;
    // At least one blank must part the transport from sent-by. "SIP/2.0/UDP ;branch=x" gets past
    // this but fails below, as its sent-by is empty.
    if (i >= v.size() || !IsBlank(v[i])) return false;
    skip();
    const size_t host = i;
    while (i < v.size() && !IsBlank(v[i]) && v[i] != ';') ++i;
    return i > host && ParamsSound(v.substr(i));
}

// Compared case-sensitively; a method that is not listed is answered with 501.
const char* const kKnownMethods[] = {"INVITE", "ACK",     "CANCEL",    "BYE",    "OPTIONS",
                                     "REGISTER", "INFO",  "PRACK",     "UPDATE", "MESSAGE",
                                     "SUBSCRIBE", "NOTIFY", "REFER",   "PUBLISH"};

// Extensions a peer may require of this user agent.
const char* const kSupported[] = {"timer"};

int RequestLineDefect(const TagSipMsg& msg, TagRefusal& out) {
    if (!IsSipToken(msg.method)) return Refuse(out, 400, "Bad Method");
    const std::string& version = msg.version;
    if (version != "SIP/2.0") {
        // Only another version in sound form earns 505: "SIP/3.0" does, while "SIP/2.01",
        // "HTTP/1.1" or a version with a blank in it is a broken request line and gets 400.
        if (version.find_first_of(" \t") != std::string::npos || version.compare(0, 7, "SIP/2.0") == 0 ||
            version.compare(0, 4, "SIP/") != 0)
            return Refuse(out, 400, "Bad Request-Line");
        return Refuse(out, 505, "Version Not Supported");
    }
    const std::string& uri = msg.requestUri;
    const size_t colon = uri.find(':');
    // The scheme needs a leading letter and something must follow the colon; the loop below
    // therefore starts at the second character.
    bool ok = colon != std::string::npos && colon > 0 && colon + 1 < uri.size() &&
              std::isalpha(static_cast<unsigned char>(uri[0]));
    for (size_t i = 1; ok && i < colon; ++i) {
        const char c = uri[i];
        ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    for (size_t i = 0; ok && i < uri.size(); ++i) ok = !IsControlOrBlank(uri[i]) && uri[i] != '<' && uri[i] != '>';
    // Header fields have no place in the URI a request is sent to.
    const std::string scheme = ok ? Lower(uri.substr(0, colon)) : std::string();
    if (ok && (scheme == "sip" || scheme == "sips")) {
        // A "?" may stand in the user part, so the search starts at the last "@": sip:a?b@host
        // passes, sip:a@host?x=1 does not. Without an "@" it starts at the colon.
        const size_t at = uri.rfind('@');
        ok = uri.find('?', at == std::string::npos ? colon : at) == std::string::npos;
    }
    return ok ? 0 : Refuse(out, 400, "Bad Request-URI");
}

}  // namespace

int MessageDefect(const TagSipMsg& msg, TagRefusal& out) {
    out = TagRefusal();
    if (!msg.isResponse) {
        if (const int code = RequestLineDefect(msg, out)) return code;
        // These headers may occur once at most; with two rows it would be unclear which value
        // counts.
        for (const char* name : {"To", "From", "Call-ID", "CSeq", "Max-Forwards", "Content-Type",
                                 "Content-Length"}) {
            const TagMsgField* f = msg.fields.Find(name);
            if (f && f->rows.size() > 1) return Refuse(out, 400, std::string("Multiple ") + name + " Values");
        }
    }
    uint32_t n = 0;
    const std::string cseq = msg.fields.GetRaw("CSeq");
    if (!msgtext::ReadSeqNumber(cseq, n)) return Refuse(out, 400, "Bad CSeq");
    // The inner search skips leading blanks, the outer one the digits: for "12 INVITE" numEnd is 2
    // and the trimmed rest is INVITE.
    const size_t numEnd = cseq.find_first_not_of("0123456789", cseq.find_first_not_of(" \t"));
    const std::string cseqMethod = numEnd == std::string::npos ? std::string() : Trim(cseq.substr(numEnd));
    if (!msg.isResponse && !IsSipToken(cseqMethod)) return Refuse(out, 400, "Bad CSeq");
    if (const TagMsgField* f = msg.fields.Find("Content-Length")) {
        const std::string text = f->rows.empty() ? std::string() : f->rows.front().val;
        // Only a length greater than the bytes received is refused: with 80 bytes of body, 100
        // fails and 60 passes. Without a body, 0 is the largest length accepted.
        const long long have = msg.HasBody() ? msg.Length() - msg.bodyOffset : 0;
        if (!msgtext::ReadSeqNumber(text, n) || static_cast<long long>(n) > have)
            return Refuse(out, 400, "Bad Content-Length");
    }
    // A response is held to its CSeq number and Content-Length alone; the tests below are for
    // requests.
    if (msg.isResponse) return 0;
    if (cseqMethod != msg.method) return Refuse(out, 400, "CSeq Method Mismatch");
    // The lookup is used directly, so a request must reach this point with a Via field.
    for (const auto& row : msg.fields.Find("Via")->rows)
        if (!ViaSound(row.raw)) return Refuse(out, 400, "Bad Via");
    for (const char* name : {"From", "To", "Contact"}) {
        const TagMsgField* f = msg.fields.Find(name);
        if (!f) continue;
        for (const auto& row : f->rows) {
            // "*" is a legal Contact but no address, so it skips the address check.
            if (std::string(name) == "Contact" && Trim(row.raw) == "*") continue;
            // Only Contact may list several addresses. From and To are checked whole, so
            // <sip:a>,<sip:b> in From is refused: the text after the first ">" does not begin with
            // a ";".
            const std::vector<std::string> values =
                std::string(name) == "Contact" ? SplitList(row.raw) : std::vector<std::string>{row.raw};
            for (const std::string& v : values)
                if (const char* problem = AddressDefect(v))
                    return Refuse(out, 400, std::string(problem) + " in " + name);
        }
    }
    if (const TagMsgField* f = msg.fields.Find("Max-Forwards")) {
        const std::string text = Trim(f->rows.front().raw);
        // The tests before std::stoi keep it from throwing: there is at least one character,
        // digits only, and at most nine of them, which fits an int.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(text) > 255)
            return Refuse(out, 400, "Bad Max-Forwards");
    }
    return 0;
}

int RequestRefusal(const TagSipMsg& msg, TagRefusal& out) {
    out = TagRefusal();
    const std::string& method = msg.method;
    // SIP sends no response to an ACK, so no refusal could be delivered for one.
    if (method == "ACK" || method == "CANCEL") return 0;
    bool known = false;
    for (const char* m : kKnownMethods) known = known || method == m;
    if (!known) return Refuse(out, 501, "Not Implemented", kAllowOthers);
    const std::string scheme = Lower(msg.requestUri.substr(0, msg.requestUri.find(':')));
    if (scheme != "sip" && scheme != "sips" && scheme != "tel")
        return Refuse(out, 416, "Unsupported URI Scheme");
    if (const TagMsgField* f = msg.fields.Find("Require")) {
        std::string unsupported;
        for (const auto& row : f->rows) {
            for (const std::string& item : SplitList(row.raw)) {
                const std::string tag = Trim(item);
                // An empty list item, as in "timer,,", asks for nothing and passes.
                bool ok = tag.empty();
                for (const char* s : kSupported) ok = ok || Lower(tag) == s;
                // Collects every unsupported tag as the peer wrote it: "timer, 100rel, foo" yields
                // "Unsupported: 100rel, foo".
                if (!ok) unsupported += (unsupported.empty() ? "" : ", ") + tag;
            }
        }
        if (!unsupported.empty())
            return Refuse(out, 420, "Bad Extension", "Unsupported: " + unsupported + "\r\n");
    }
    // Body type and Accept matter only for INVITE, where session descriptions are exchanged; one
    // without a body passes the first test.
    if (method != "INVITE") return 0;
    if (msg.HasBody()) {
        const std::string type = Lower(Trim(msg.fields.GetVal("Content-Type")));
        // A multipart body is not taken apart: it is enough that "application/sdp" occurs
        // somewhere in its text, in any case.
        const bool sdp = type == "application/sdp" ||
                         (type.compare(0, 10, "multipart/") == 0 &&
                          Lower(msg.Body()).find("application/sdp") != std::string::npos);
        if (!sdp) return Refuse(out, 415, "Unsupported Media Type", "Accept: application/sdp\r\n");
    }
    // Without an Accept header there is no limit. With one, some item must cover SDP, directly or
    // by wildcard, so an empty Accept gets 406.
    if (const TagMsgField* f = msg.fields.Find("Accept")) {
        bool sdp = false;
        for (const auto& row : f->rows) {
            for (const std::string& item : SplitList(row.raw)) {
                // Parameters are cut off before comparing, so "application/sdp;level=1" still
                // matches.
                const std::string type = Lower(Trim(item.substr(0, item.find(';'))));
                sdp = sdp || type == "application/sdp" || type == "application/*" || type == "*/*";
            }
        }
        if (!sdp) return Refuse(out, 406, "Not Acceptable", "Accept: application/sdp\r\n");
    }
    return 0;
}

int UnparsedRequestAnswer(const TagSipMsg& msg, TagRefusal& out) {
    out = TagRefusal();
    if (msg.isResponse || msg.method.empty() || msg.method == "ACK" || !IsSipToken(msg.method))
        return 0;
    const TagMsgField* via = msg.fields.Find("Via");
    // Only the topmost Via is checked, as a response travels back along it.
    if (!via || !ViaSound(via->rows.front().raw)) return 0;   // nowhere to answer
    // Tested before the length, so a request that both lacks a header and has an overlong start
    // line gets this 400, not 414.
    if (msg.callId.empty() || !msg.fields.Find("From") || !msg.fields.Find("To") || !msg.fields.Find("CSeq"))
        return Refuse(out, 400, "Missing Required Header");
    if (msg.startLine.size() >= siplim::kStartLine) return Refuse(out, 414, "Request-URI Too Long");
    // What remains has its required headers and a start line under the limit, so the request line
    // is named as the cause.
    return Refuse(out, 400, "Bad Request-Line");
}
