#include "Sdp.h"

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

// Position of the first line that starts with prefix.
size_t FindLine(const std::string& text, const char* prefix) {
    size_t pos = 0;
    const size_t n = std::strlen(prefix);
    while (pos < text.size()) {
        if (text.compare(pos, n, prefix) == 0) return pos;
        pos = text.find('\n', pos);
        if (pos == std::string::npos) break;
        ++pos;
    }
    return std::string::npos;
}

// The clock rate of "a=rtpmap:<pt> <name>/<rate>" in sdp; 8000 when the payload has no rtpmap
// (the static types of the media list all run at 8000 Hz).
int RtpmapClock(const std::string& sdp, int pt) {
    const std::string key = "a=rtpmap:" + std::to_string(pt) + " ";
    const size_t at = sdp.find(key);
    if (at == std::string::npos) return 8000;
    const size_t slash = sdp.find('/', at + key.size());
    const size_t eol = sdp.find('\n', at);
    if (slash == std::string::npos || (eol != std::string::npos && slash > eol)) return 8000;
    return ReadInt(sdp, slash + 1);
}

// The payload type of the first telephone-event entry running at clock, or -1.
int TelephoneEventAt(const std::string& sdp, int clock) {
    size_t te = 0;
    while ((te = sdp.find("telephone-event/", te)) != std::string::npos) {
        size_t p = te;
        while (p > 0 && sdp[p - 1] != ':' && sdp[p - 1] != '\n') --p;
        const int pt = ReadInt(sdp, p);
        te += 16;
        if (pt > 0 && ReadInt(sdp, te) == clock) return pt;
    }
    return -1;
}

// The direction attribute of the audio stream: its own line, else the session's.
const char* ReadDirection(const std::string& sdp) {
    static const char* const kNames[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    const size_t firstMedia = FindLine(sdp, "m=");
    const size_t audio = FindLine(sdp, "m=audio");
    const char* session = kNames[0];
    const char* media = nullptr;
    for (size_t pos = 0; pos < sdp.size();) {
        size_t eol = sdp.find('\n', pos);
        if (eol == std::string::npos) eol = sdp.size();
        if (audio != std::string::npos && pos > audio && sdp.compare(pos, 2, "m=") == 0) break;
        std::string line = sdp.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const char* name : kNames) {
            if (line != std::string("a=") + name) continue;
            if (pos < firstMedia) session = name;
            else if (audio != std::string::npos && pos > audio) media = name;
        }
        pos = eol + 1;
    }
    return media ? media : session;
}

// Position of the connection line that holds for the audio stream: the stream's own, else the
// session's (the one before the first media line); npos when there is none.
size_t AudioConnectionLine(const std::string& sdp) {
    const size_t firstMedia = FindLine(sdp, "m=");
    const size_t audio = FindLine(sdp, "m=audio");
    if (audio != std::string::npos) {
        for (size_t pos = sdp.find('\n', audio); pos != std::string::npos && ++pos < sdp.size();
             pos = sdp.find('\n', pos)) {
            if (sdp.compare(pos, 2, "m=") == 0) break;
            if (sdp.compare(pos, 2, "c=") == 0) return pos;
        }
    }
    const size_t c = FindLine(sdp, "c=");
    return c < firstMedia ? c : std::string::npos;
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
std::string OfferText(const std::string& ip, int port, const std::vector<uint32_t>& payloads,
                      int telephoneEvent, const char* direction = "sendrecv") {
    const int session = g_sessionCounter.fetch_add(1);
    std::string text = "v=0\r\no=- " + std::to_string(session) + " " + std::to_string(session) +
                       " IN IP4 " + ip + "\r\ns=-\r\nc=IN IP4 " + ip + "\r\nt=0 0\r\nm=audio " +
                       std::to_string(static_cast<unsigned>(port) & 0xFFFFu) + " RTP/AVP";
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

int ParsePeerMedia(const std::string& sdp, TagPeerMedia& out) {
    out = TagPeerMedia{};
    const size_t c = AudioConnectionLine(sdp);
    if (c != std::string::npos && sdp.compare(c, 9, "c=IN IP4 ") == 0) {
        size_t from = c + 9, end = from;
        while (end < sdp.size() && sdp[end] != '\r' && sdp[end] != '\n' && sdp[end] != ' ' &&
               sdp[end] != '/')
            ++end;
        const std::string addr = sdp.substr(from, std::min<size_t>(end - from, kPeerIpCap - 1));
        in_addr tmp{};
        if (end - from < kPeerIpCap && inet_pton(AF_INET, addr.c_str(), &tmp) == 1)
            std::memcpy(out.ip, addr.c_str(), addr.size() + 1);
    }
    const size_t m = sdp.find("m=audio");
    if (m != std::string::npos) {
        out.port = ReadInt(sdp, m + 8);
        const size_t avp = sdp.find("RTP/AVP", m);
        if (avp != std::string::npos) {
            out.hasAudio = true;
            TagAudioList peer;
            peer.list = ReadNumbers(sdp, avp + 8);
            out.payload = kDefaultPayload;
            for (uint32_t pt : GetSdpMediaList().list) {
                if (peer.Contains(pt)) {
                    out.payload = static_cast<int>(pt);
                    out.common = true;
                    break;
                }
            }
        }
    }
    // The events must run at the clock of the chosen codec.
    out.telephoneEvent = TelephoneEventAt(sdp, RtpmapClock(sdp, out.payload));
    out.direction = ReadDirection(sdp);
    return out.payload;
}

int BuildSdpAnswer(const std::string& ip, int port, const std::string& peerSdp, std::string& out) {
    if (peerSdp.empty()) return kSdpEmpty;
    TagPeerMedia peer;
    ParsePeerMedia(peerSdp, peer);
    if (peer.port == 0) return kSdpNoPort;
    if (!peer.common) return kSdpNoCommonCodec;
    // The media engine sends to IPv4 addresses only: an IPv6 (or named, or missing) address
    // could never be reached, so the offer cannot be accepted.
    if (!peer.ip[0]) return kSdpNoReachableAddress;
    // The answer names telephone-event only when the peer offered it.
    out = OfferText(ip, port, {static_cast<uint32_t>(peer.payload)}, peer.telephoneEvent,
                    AnswerDirection(peer.direction));
    return static_cast<int>(out.size());
}
