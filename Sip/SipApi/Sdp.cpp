#include "Sdp.h"

#include "SdpStreams.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_listLock;
TagAudioList& MediaList() {
    static TagAudioList list = [] {
        TagAudioList l;
        l.Build("8,18,3,98");  // what the media engine can send
        return l;
    }();
    return list;
}
std::atomic<int> g_sessionCounter{1};

// Digit runs of text from pos up to its end, a CR or an LF.
std::vector<uint32_t> ReadNumbers(const std::string& text, size_t pos) {
    std::vector<uint32_t> out;
    uint64_t cur = 0;
    bool inRun = false;
    auto flush = [&] {
        if (inRun && std::find(out.begin(), out.end(), uint32_t(cur)) == out.end())
            out.push_back(static_cast<uint32_t>(cur));
        inRun = false;
        cur = 0;
    };
    for (size_t i = pos; i < text.size() && text[i] != '\r' && text[i] != '\n'; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            cur = std::min<uint64_t>(cur * 10 + uint64_t(c - '0'), 0xFFFFFFFFu);
            inRun = true;
        } else {
            flush();
        }
    }
    flush();
    return out;
}

int ReadInt(const std::string& text, size_t pos) {
    long v = 0;
    size_t i = pos;
    for (; i < text.size() && i < pos + 10 && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + (text[i] - '0');
    return static_cast<int>(std::min<long>(v, 0x7FFFFFFF));
}

// The clock rate of "a=rtpmap:<pt> <name>/<rate>" in the stream's lines; 8000 when the payload
// has no rtpmap (the static types of the media list all run at 8000 Hz).
int RtpmapClock(const std::string& sec, int pt) {
    const std::string key = "a=rtpmap:" + std::to_string(pt) + " ";
    const size_t at = sec.find(key);
    if (at == std::string::npos) return 8000;
    const size_t slash = sec.find('/', at + key.size());
    const size_t eol = sec.find('\n', at);
    if (slash == std::string::npos || (eol != std::string::npos && slash > eol)) return 8000;
    return ReadInt(sec, slash + 1);
}

// The payload type of the first telephone-event entry running at clock, or -1.
int TelephoneEventAt(const std::string& sec, int clock) {
    size_t te = 0;
    while ((te = sec.find("telephone-event/", te)) != std::string::npos) {
        size_t p = te;
        while (p > 0 && sec[p - 1] != ':' && sec[p - 1] != '\n') --p;
        const int pt = ReadInt(sec, p);
        te += 16;
        if (pt > 0 && ReadInt(sec, te) == clock) return pt;
    }
    return -1;
}

// The lines of [from, to) that start with prefix, each without its line end.
std::vector<std::string> LinesWith(const std::string& sdp, size_t from, size_t to, const char* prefix) {
    std::vector<std::string> out;
    const size_t n = std::strlen(prefix);
    for (size_t pos = from; pos < to;) {
        size_t eol = sdp.find('\n', pos);
        if (eol == std::string::npos || eol > to) eol = to;
        if (sdp.compare(pos, n, prefix) == 0) {
            std::string line = sdp.substr(pos, eol - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(std::move(line));
        }
        pos = eol + 1;
    }
    return out;
}

// The direction attribute of a stream's lines, or nullptr.
const char* DirectionIn(const std::string& sdp, size_t from, size_t to) {
    static const char* const kNames[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    const char* found = nullptr;
    for (const auto& line : LinesWith(sdp, from, to, "a="))
        for (const char* name : kNames)
            if (line == std::string("a=") + name) found = name;
    return found;
}

// The address of a connection line when it is a dotted IPv4 address (a multicast TTL after a
// slash is left out); empty otherwise.
std::string ConnectionIp(const std::string& line) {
    if (line.compare(0, 9, "c=IN IP4 ") != 0) return {};
    size_t end = 9;
    while (end < line.size() && line[end] != ' ' && line[end] != '/') ++end;
    const std::string addr = line.substr(9, end - 9);
    in_addr tmp{};
    if (addr.size() >= kPeerIpCap || inet_pton(AF_INET, addr.c_str(), &tmp) != 1) return {};
    return addr;
}

}  // namespace

const char* AnswerDirection(const char* offered) {
    const std::string d = offered ? offered : "";
    if (d == "sendonly") return "recvonly";
    if (d == "recvonly") return "sendonly";
    if (d == "inactive") return "inactive";
    return "sendrecv";
}

void TagAudioList::Build(const std::string& newText) {
    if (newText == text) return;
    text = newText;
    list = ReadNumbers(newText, 0);
}

bool TagAudioList::Contains(uint32_t pt) const {
    return std::find(list.begin(), list.end(), pt) != list.end();
}

TagAudioList GetSdpMediaList() {
    std::lock_guard<std::mutex> g(g_listLock);
    return MediaList();
}

void SetSdpMediaList(const std::string& text) {
    std::lock_guard<std::mutex> g(g_listLock);
    MediaList().Build(text);
}

std::string RtpmapLines(int payload) {
    switch (payload) {
    case 0: return "a=rtpmap:0 PCMU/8000\r\n";
    case 3: return "a=rtpmap:3 gsm/8000\r\n";
    case 8: return "a=rtpmap:8 PCMA/8000\r\n";
    case 18: return "a=fmtp:18 annexb=no\r\na=rtpmap:18 G729/8000\r\na=ptime:20\r\n";
    case 98: return "a=rtpmap:98 iLBC/8000\r\n";
    default: return "";
    }
}

namespace {
std::string SessionPart(const std::string& ip) {
    const int session = g_sessionCounter.fetch_add(1);
    return "v=0\r\no=- " + std::to_string(session) + " " + std::to_string(session) + " IN IP4 " + ip +
           "\r\ns=-\r\nc=IN IP4 " + ip + "\r\nt=0 0\r\n";
}

std::string AudioPart(int port, const std::vector<uint32_t>& payloads, int telephoneEvent,
                      const char* direction) {
    std::string text = "m=audio " + std::to_string(static_cast<unsigned>(port) & 0xFFFFu) + " RTP/AVP";
    for (uint32_t pt : payloads) text += " " + std::to_string(pt);
    if (telephoneEvent > 0) text += " " + std::to_string(telephoneEvent);
    text += "\r\n";
    for (uint32_t pt : payloads) text += RtpmapLines(static_cast<int>(pt));
    if (telephoneEvent > 0) {
        const std::string te = std::to_string(telephoneEvent);
        text += "a=fmtp:" + te + " 0-15\r\na=rtpmap:" + te + " telephone-event/8000\r\n";
    }
    return text + "a=" + direction + "\r\n";
}

std::string OfferText(const std::string& ip, int port, const std::vector<uint32_t>& payloads,
                      int telephoneEvent) {
    return SessionPart(ip) + AudioPart(port, payloads, telephoneEvent, "sendrecv");
}
}  // namespace

std::string BuildSdpOffer(const std::string& ip, int port, int payload, int telephoneEvent) {
    if (telephoneEvent <= 0) telephoneEvent = kOwnTelephoneEvent;
    std::vector<uint32_t> payloads;
    if (payload >= 0)
        payloads.push_back(static_cast<uint32_t>(payload));
    else
        payloads = GetSdpMediaList().list;
    return OfferText(ip, port, payloads, telephoneEvent);
}

namespace {

std::atomic<unsigned long> g_peerReads{0};

// The audio of an SDP text whose streams are read already.
int ReadMedia(const std::string& sdp, const std::vector<TagSdpStream>& streams,
              const std::vector<uint32_t>& list, TagPeerMedia& out) {
    out = TagPeerMedia{};
    const size_t sessionEnd = streams.empty() ? sdp.size() : streams.front().begin;
    // The audio stream used: the first one over RTP/AVP that is enabled and names a codec of the
    // media list, else the first audio stream at all.
    int chosen = -1;
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        if (s.media != "audio") continue;
        if (chosen < 0) chosen = int(i);
        if (s.proto != "RTP/AVP" || s.port <= 0) continue;
        const auto offered = ReadNumbers(s.formats, 0);
        bool common = false;
        for (uint32_t pt : list)
            common = common || std::find(offered.begin(), offered.end(), pt) != offered.end();
        if (common) {
            chosen = int(i);
            break;
        }
    }
    size_t from = 0, to = sdp.size();
    if (chosen >= 0) {
        const auto& s = streams[size_t(chosen)];
        out.stream = chosen;
        from = s.begin;
        to = s.end;
        out.port = s.port > 0 ? int(s.port) : 0;
        if (s.proto == "RTP/AVP") {
            out.hasAudio = true;
            TagAudioList peer;
            peer.list = ReadNumbers(s.formats, 0);
            out.payload = kDefaultPayload;
            for (uint32_t pt : list) {
                if (peer.Contains(pt)) {
                    out.payload = static_cast<int>(pt);
                    out.common = true;
                    break;
                }
            }
        }
    }
    // The stream's own connection line, else the session's.
    auto conn = chosen >= 0 ? LinesWith(sdp, from, to, "c=") : std::vector<std::string>{};
    if (conn.empty()) conn = LinesWith(sdp, 0, sessionEnd, "c=");
    if (!conn.empty()) {
        const std::string ip = ConnectionIp(conn.front());
        std::memcpy(out.ip, ip.c_str(), ip.size() + 1);
    }
    // The events must run at the clock of the chosen codec.
    const std::string section = sdp.substr(from, to - from);
    out.telephoneEvent = TelephoneEventAt(section, RtpmapClock(section, out.payload));
    const char* media = chosen >= 0 ? DirectionIn(sdp, from, to) : nullptr;
    const char* session = DirectionIn(sdp, 0, sessionEnd);
    out.direction = media ? media : session ? session : "sendrecv";
    out.hold = std::strcmp(out.ip, "0.0.0.0") == 0;
    return out.payload;
}

// Multicast (224.0.0.0/4) and the reserved block above it with the limited broadcast
// 255.255.255.255: the media engine sends to one host only.
bool IsGroupAddress(const char* ip) {
    in_addr a{};
    if (inet_pton(AF_INET, ip, &a) != 1) return false;
    return (ntohl(a.s_addr) >> 28) >= 0xE;
}

}  // namespace

bool TagPeerMedia::TakesAudio() const {
    return !hold && std::strcmp(direction, "inactive") != 0 && std::strcmp(direction, "sendonly") != 0;
}

int ParsePeerMedia(const std::string& sdp, TagPeerMedia& out) {
    return ReadMedia(sdp, ReadSdpStreams(sdp), GetSdpMediaList().list, out);
}

void ReadPeerSdp(const std::string& text, const TagAudioList& list, TagPeerSdp& out) {
    ++g_peerReads;
    out = TagPeerSdp{};
    out.text = text;
    if (text.empty()) return;
    out.check = CheckSdpText(text);
    out.streams = ReadSdpStreams(text);
    ReadMedia(text, out.streams, list.list, out.media);
}

unsigned long PeerSdpReads() { return g_peerReads.load(); }

bool SdpRefused(int r) {
    return r == kSdpNoCommonCodec || r == kSdpNoReachableAddress || r == kSdpNotText ||
           r == kSdpUnreadable;
}

int BuildSdpAnswer(const std::string& ip, int port, const std::string& peerSdp, std::string& out,
                   bool disabledOk) {
    TagPeerSdp peer;
    ReadPeerSdp(peerSdp, GetSdpMediaList(), peer);
    return BuildSdpAnswer(ip, port, peer, out, disabledOk);
}

int SdpOfferCheck(const TagPeerSdp& peerSdp, bool disabledOk) {
    if (peerSdp.text.empty()) return kSdpEmpty;
    if (peerSdp.check != 0) return peerSdp.check;
    const TagPeerMedia& peer = peerSdp.media;
    // RFC 3264 §8.2: an audio stream offered with port 0 is taken out; only a running call's
    // may be (the answer gives it port 0 as well, §6).
    const bool disabled = peer.stream >= 0 && peer.port == 0 && disabledOk;
    if (peer.port == 0 && !disabled) return kSdpNoPort;
    if (disabled) return 0;
    if (!peer.common) return kSdpNoCommonCodec;
    // The media engine sends to IPv4 addresses only: an IPv6 (or named, or missing) address
    // could never be reached, so the offer cannot be accepted.
    if (!peer.ip[0]) return kSdpNoReachableAddress;
    // Nor does it send to a group: a multicast or broadcast stream is refused (RFC 3264 §5.1
    // lets the answerer refuse what it does not support).
    if (IsGroupAddress(peer.ip)) return kSdpNoReachableAddress;
    return 0;
}

int BuildSdpAnswer(const std::string& ip, int port, const TagPeerSdp& peerSdp, std::string& out,
                   bool disabledOk) {
    if (const int r = SdpOfferCheck(peerSdp, disabledOk)) return r;
    const TagPeerMedia& peer = peerSdp.media;
    const bool disabled = peer.port == 0;
    out = SessionPart(ip);
    const auto& streams = peerSdp.streams;
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& s = streams[i];
        // RFC 3264 §6: every offered stream is answered, in order; the ones not used with port 0.
        if (int(i) == peer.stream && !disabled) {
            // The answer names telephone-event only when the peer offered it, its direction is
            // the mirror of the offer's (RFC 3264 §6.1).
            out += AudioPart(port, {static_cast<uint32_t>(peer.payload)}, peer.telephoneEvent,
                             AnswerDirection(peer.direction));
        } else {
            out += "m=" + s.media + " 0 " + s.proto + " " + s.formats + "\r\n";
        }
    }
    return static_cast<int>(out.size());
}
