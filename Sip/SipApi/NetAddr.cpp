/*
 * Reads transport addresses out of header text and connection keys, keeps route sets and Via
 * addresses built on them, and holds raw messages with their peer address. Route and Via parsing
 * hand the host part to TagNetAddr, so its defaults apply there too. In a raw message len decides
 * whether there is content; copying, moving and releasing all go by it. Nothing here locks, so a
 * value shared between threads needs a guard outside.
 */
#include "NetAddr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Clock.h"
#include "SipLogLine.h"

namespace {
// Reads digits from the given position up to the first other character, so "5070>" gives 5070 and
// a text without digits gives 0.
unsigned ParsePort(const std::string& s, size_t from) {
    unsigned long v = 0;
    for (size_t i = from; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + unsigned(s[i] - '0');
        if (v > 0xFFFFFFFFul) break;
    }
    return static_cast<unsigned>(v);
}
}  // namespace

void TagNetAddr::SetFromText(const std::string& text) {
    isTcp = 0;
    std::string rest = text;
    const size_t blank = text.find(' ');
    // The blank parts transport from address: "TCP host:5070" sets isTcp and leaves "host:5070",
    // while a plain "host" stays UDP with port 5060.
    if (blank != std::string::npos) {
        if (text.find("TCP") != std::string::npos) isTcp = 1;
        rest = text.substr(blank + 1);
    }
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        port = ParsePort(rest, colon + 1);
        // A host of 200 characters or more is not taken: ip keeps its former value although port
        // is already set.
        if (colon < 200) ip = rest.substr(0, colon);
    } else {
        port = 5060;
        ip = rest.substr(0, 199);
    }
}

void TagNetAddr::SetFromParts(const std::string& text) {
    isTcp = 1;
    source = text.substr(0, 199);
    std::string parts[3];
    int n = 0;
    size_t start = 0;
    // Reads at most three parts; anything after a third colon is ignored.
    while (n < 3) {
        const size_t colon = source.find(':', start);
        parts[n++] = source.substr(start, std::min<size_t>(
                                              (colon == std::string::npos ? source.size() : colon) - start, 99));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // With three parts the first is skipped: "a:host:5070" gives host and 5070, as does
    // "host:5070" with two. A lone "host" gets port 0, not 5060.
    if (n == 3) {
        ip = parts[1];
        port = ParsePort(parts[2], 0);
    } else {
        ip = parts[0];
        port = n == 2 ? ParsePort(parts[1], 0) : 0;
    }
}

int TagNetAddr::Differs(const TagNetAddr& a, const TagNetAddr& b) {
    // source is left out, so two TCP connections with the same ip and port count as equal.
    return (a.isTcp != b.isTcp || a.port != b.port || a.ip != b.ip) ? 1 : 0;
}

int TagRouteSet::SetFromLines(const std::string& routeLines) {
    // Stored before the checks, so after -1 or -2 the new lines are in place while firstHop is
    // still the earlier one.
    lines = routeLines;
    count = 0;
    const size_t sip = routeLines.find("sip:");
    if (sip == std::string::npos) {
        SipLogLine("TagRouteSet", "err: no sip: in the route lines");
        return -1;
    }
    const size_t from = sip + 4;
    // The URI ends at its first parameter, or at the bracket if it has none: "<sip:host:5070;lr>"
    // yields "host:5070".
    size_t end = routeLines.find(';', from);
    if (end == std::string::npos) end = routeLines.find('>', from);
    if (end == std::string::npos) {
        SipLogLine("TagRouteSet", "err: route URI without end");
        return -2;
    }
    firstHop.SetFromText(routeLines.substr(from, std::min<size_t>(end - from, 511)));
    return 0;
}

int TagRouteSet::Add(const TagNetAddr& a) {
    // The default port is left unsaid: port 5070 over TCP gives
    // "<sip:host:5070;lr;transport=tcp>", port 5060 over UDP just "<sip:host;lr>".
    const std::string portText = a.port != 5060 ? ":" + std::to_string(a.port) : "";
    std::string line = "Route: <sip:" + a.ip + portText + ";lr" + (a.isTcp ? ";transport=tcp" : "") +
                       ">\r\n";
    if (count == 0) firstHop = a;
    lines += line;
    return ++count;
}

void TagRouteSet::Clear() {
    count = 0;
    firstHop.ip.clear();
    lines.clear();
}

// Reads the first Via line only, though text keeps them all. Each error returns before addr or
// text is changed.
int TagViaSet::Parse(const std::string& viaLines) {
    const size_t eol = viaLines.find("\r\n");
    if (eol == std::string::npos) return -1;
    const std::string line = viaLines.substr(0, std::min<size_t>(eol, 527));
    const std::string transport = line.find("/TCP") != std::string::npos ? "TCP" : "UDP";
    const size_t rec = line.find("received=");
    // received and rport tell where the request really came from, which behind a NAT differs from
    // the address the sender wrote, so they win over it. "received=host;rport=5062" gives host and
    // 5062.
    if (rec != std::string::npos) {
        const size_t ipFrom = rec + 9;
        const size_t semi = line.find(';', ipFrom);
        if (semi == std::string::npos) return -2;
        const std::string recIp = line.substr(ipFrom, std::min<size_t>(semi - ipFrom, 199));
        const size_t rport = line.find("rport=", semi);
        if (rport == std::string::npos) return -3;
        const size_t pFrom = rport + 6;
        const size_t pEnd = line.find(';', pFrom);
        const std::string portText =
            line.substr(pFrom, std::min<size_t>((pEnd == std::string::npos ? line.size() : pEnd) - pFrom, 199));
        addr = TagNetAddr(transport, recIp, static_cast<unsigned>(std::atoi(portText.c_str())));
    } else {
        const size_t sip = line.find("SIP/2.0/");
        if (sip == std::string::npos) return -4;
        const size_t from = sip + 8;
        const size_t semi = line.find(';', from);
        // The part after "SIP/2.0/" reads "UDP host:5060", just the form SetFromText takes.
        addr.SetFromText(line.substr(
            from, std::min<size_t>((semi == std::string::npos ? line.size() : semi) - from, 199)));
    }
    text = viaLines;
    return 0;
}

void TagRawMsg::SetBytes(const char* data, int length) {
    // Null data and a length of 0 or less both make the message empty, and Set then returns 0.
    if (data && length > 0) {
        bytes.assign(data, static_cast<size_t>(length));
        len = length;
    } else {
        bytes.clear();
        len = 0;
    }
}

int TagRawMsg::Set(const std::string& addrText, const char* data, int length) {
    addr.SetFromText(addrText);
    SetBytes(data, length);
    tick = plat::GetTickCount();
    return len;
}

int TagRawMsg::Set(const TagNetAddr& a, const char* data, int length) {
    addr = a;
    SetBytes(data, length);
    tick = plat::GetTickCount();
    return len;
}

TagRawMsg::TagRawMsg(const TagRawMsg& o) { *this = o; }

TagRawMsg& TagRawMsg::operator=(const TagRawMsg& o) {
    if (this == &o) return *this;
    // Copying an empty message empties this one but leaves its addr as it was.
    if (o.len != 0) {
        bytes = o.bytes;
        len = o.len;
        addr = o.addr;
        tick = o.tick;
    } else {
        Release();
    }
    return *this;
}

TagRawMsg::TagRawMsg(TagRawMsg&& o) noexcept { *this = std::move(o); }

TagRawMsg& TagRawMsg::operator=(TagRawMsg&& o) noexcept {
    if (this == &o) return *this;
    if (o.len != 0) {
        bytes = std::move(o.bytes);
        len = o.len;
        addr = std::move(o.addr);
        tick = o.tick;
    } else {
        Release();
    }
    // A moved-from string has unspecified content and len would keep its old value, so the source
    // is emptied explicitly.
    o.Release();
    return *this;
}

void TagRawMsg::Release() {
    // clear() would keep the buffer, and so would assigning an empty string (its bytes are copied
    // into the buffer held): an emptied message, such as a transaction's copy dropped when its
    // user turns idle, gives its buffer back.
    std::string().swap(bytes);
    len = 0;
    tick = 0;
}
