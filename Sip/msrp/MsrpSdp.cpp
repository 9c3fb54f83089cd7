#include "MsrpSdp.h"

#include "FileName.h"
#include "MsrpCtrl.h"
#include "MsrpIds.h"
#include "MsrpLog.h"
#include "MsrpNames.h"
#include "MsrpSession.h"
#include "TextConv.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <glob.h>
#include <strings.h>
#include <sys/stat.h>

namespace msrp {

bool GetFileInfo(const std::string& path, FileInfo& info) {
    std::string fsPath = plat::ResolvePath(path);
    if (fsPath.find_first_of("*?[") != std::string::npos) {
        glob_t g{};
        if (::glob(fsPath.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) fsPath = g.gl_pathv[0];
        ::globfree(&g);
    }
    struct stat st;
    if (::stat(fsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("_findfirst('%s') return -1\n", path.c_str());
        return false;
    }
    size_t slash = fsPath.rfind('/');
    info.name = plat::Utf8ToGbk(slash == std::string::npos ? fsPath : fsPath.substr(slash + 1));
    std::printf("_findfirst return '%s'\n", info.name.c_str());
    info.size = st.st_size;
    tm lt{};
    ::localtime_r(&st.st_mtime, &lt);
    char d[64];
    std::snprintf(d, sizeof d, "%4d%02d%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    info.date = d;
    return true;
}

std::string GetMimeType(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string ext = fileName.substr(dot + 1);
    static const struct {
        const char* ext;
        const char* type;
    } kTable[] = {{"txt", "text/plain"}, {"jpg", "image/jpeg"}, {"tif", "image/tiff"},
                  {"gif", "image/gif"},  {"bmp", "image/bmp"},  {"png", "image/png"},
                  {"wav", "audio/wav"},  {"snd", "audio/snd"}};
    for (const auto& e : kTable) {
        if (ext.size() >= 3 && ::strncasecmp(ext.c_str(), e.ext, 3) == 0) return e.type;
    }
    return "application/" + ext;
}

std::map<std::string, std::string> ParseSdpAttributes(const std::string& sdp) {
    std::map<std::string, std::string> attrs;
    size_t pos = 0;
    for (;;) {
        size_t cr = sdp.find('\r', pos);
        if (cr == std::string::npos) break;  // a last line without CR is not taken
        std::string_view line(sdp.data() + pos, cr - pos);
        pos = cr + 2;  // the byte after the CR is skipped unread
        if (line.size() < 2 || line.compare(0, 2, "a=") != 0) {
            if (pos >= sdp.size()) break;
            continue;
        }
        line.remove_prefix(2);
        size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view()
                                                                 : line.substr(colon + 1);
        attrs[std::string(name.substr(0, kSdpAttrMax))] = std::string(value.substr(0, kSdpAttrMax));
        if (pos >= sdp.size()) break;
    }
    return attrs;
}

MsrpPathParts ParseMsrpPath(const std::string& path) {
    MsrpPathParts p;
    size_t s = path.find("//");
    if (s == std::string::npos) return p;
    s += 2;
    size_t colon = path.find(':', s);
    if (colon == std::string::npos) return p;
    p.host = path.substr(s, colon - s);
    size_t i = colon + 1;
    long long port = 0;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
        if (port < 100000) port = port * 10 + (path[i] - '0');
        ++i;
    }
    p.port = port <= 65535 ? static_cast<int>(port) : 0;
    size_t slash = path.find('/', colon);
    if (slash != std::string::npos) {
        size_t semi = path.find(';', slash + 1);
        p.sessionId = path.substr(slash + 1, semi == std::string::npos ? std::string::npos
                                                                       : semi - slash - 1);
    }
    return p;
}

FileSelector ParseFileSelector(const std::string& value) {
    FileSelector fs;
    std::string key, val;
    bool inKey = true, quoted = false;
    auto flush = [&] {
        if (key == "name") {
            fs.name = val;
        } else if (key == "type") {
            fs.type = val;
        } else if (key == "size") {
            long long n = 0;
            size_t i = 0;
            while (i < val.size() && val[i] >= '0' && val[i] <= '9') {
                if (n < LLONG_MAX / 10 - 10) n = n * 10 + (val[i] - '0');
                ++i;
            }
            fs.size = n;
        }
        key.clear();
        val.clear();
        inKey = true;
    };
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ' ') {
            flush();
        } else if (!quoted && inKey && c == ':') {
            inKey = false;
        } else if (inKey) {
            key += c;
        } else {
            val += c;
        }
    }
    flush();
    return fs;
}

namespace {

void PrepareLocal(MsrpSession& s, int o) {
    MsrpCtrl& c = s.ctrl;
    s.localPort = c.Port() & 0xFFFF;
    s.localHost = c.LocalIp();
    // The session id is the key a peer's AUTH names: random bits make it unguessable.
    char sid[64];
    std::snprintf(sid, sizeof sid, "%d%x", o, Tick());
    std::string sessionId = std::string(sid) + RandomHex(10);
    s.localPath = "msrp://" + c.LocalIp() + ":" + std::to_string(s.localPort) + "/" + sessionId +
                  ";tcp";
}

std::string SdpHead(const MsrpSession& s, int o) {
    std::string on = std::to_string(o);
    return "v=0\r\no=- " + on + " " + on + " IN IP4 " + s.localHost + "\r\ns=-\r\nc=IN IP4 " +
           s.localHost + "\r\nt=0 0\r\nm=message " +
           std::to_string(static_cast<unsigned>(s.localPort)) + " TCP/MSRP *\r\n";
}

}  // namespace

bool MakeSendSession(MsrpSession& s, const std::string& path, const std::string& announcedName) {
    WriteMsrpLog("MakeSendSession('%s', spec='%s')", path.c_str(), announcedName.c_str());
    FileInfo info;
    if (!GetFileInfo(path, info) || info.size <= 0) return false;
    if (info.size > INT_MAX) {
        WriteMsrpLog("file too large, size=%lld", static_cast<long long>(info.size));
        return false;
    }
    s.kind = kKindSend;
    s.path = path;
    s.fileName = announcedName.empty() ? info.name : announcedName;
    WriteMsrpLog("fileName='%s'", s.fileName.c_str());
    s.size = info.size;
    s.fileDate = info.date;
    s.mimeType = GetMimeType(info.name);
    MsrpCtrl& c = s.ctrl;
    int o = c.NextSessionNumber();
    char tid[64];
    std::snprintf(tid, sizeof tid, "%d%x%x", o, Tick(), c.LocalAddress());
    s.transferId = std::string(tid) + RandomHex(4);
    PrepareLocal(s, o);
    s.localSdp = SdpHead(s, o) + "a=sendonly\r\na=accept-types:message/cpim\r\n"
                 "a=accept-wrapped-types:*\r\na=path:" + s.localPath +
                 "\r\na=file-selector:name:\"" + s.fileName + "\" type:" + s.mimeType +
                 " size:" + std::to_string(s.size.load()) + "\r\na=file-transfer-id:" +
                 s.transferId + "\r\na=file-disposition:render\r\na=file-date:creation:\"" +
                 s.fileDate + "\"\r\n";
    return true;
}

bool MakeRecvSession(MsrpSession& s, const std::string& offer, bool nameById) {
    s.kind = kKindRecv;
    if (!ParsePeerSdp(s, offer)) return false;
    if (s.size > INT_MAX) {
        WriteMsrpLog("offered file too large, size=%lld", static_cast<long long>(s.size.load()));
        return false;
    }
    std::string safe;
    const std::string& wanted = nameById ? s.transferId : s.fileName;
    if (!SafeFileName(wanted, safe)) {
        WriteMsrpLog("file name refused: '%s'", wanted.c_str());
        return false;
    }
    s.path = s.ctrl.SaveDir() + safe;
    // Created now, so that the path handed out is the file's and no other receive takes it; a
    // folder that is missing now is tried again when the receive starts.
    int fd = CreateUniqueFile(s.path);
    if (fd < 0) s.path = MakeUniqueName(s.path);
    s.ReserveFile(fd);
    int o = s.ctrl.NextSessionNumber();
    PrepareLocal(s, o);
    s.localSdp = SdpHead(s, o) + "a=recvonly\r\na=accept-types:message/cpim\r\n"
                 "a=accept-wrapped-types:*\r\na=path:" + s.localPath +
                 "\r\na=file-selector:name:\"" + s.fileName + "\" type:" + s.mimeType +
                 " size:" + std::to_string(s.size.load()) + "\r\na=file-transfer-id:" +
                 s.transferId + "\r\n";
    return true;
}

bool ParsePeerSdp(MsrpSession& s, const std::string& sdp) {
    auto attrs = ParseSdpAttributes(sdp);
    std::string tid = attrs.count("file-transfer-id") ? attrs["file-transfer-id"] : "";
    std::string path = attrs.count("path") ? attrs["path"] : "";
    MsrpPathParts pp = ParseMsrpPath(path);
    FileSelector fs = ParseFileSelector(attrs.count("file-selector") ? attrs["file-selector"] : "");
    // What we repeat to the peer (the path in our To-Path; from an offer also the id, name and
    // type in our answer) must not hold control bytes: a bare LF would add lines of its own.
    bool offer = s.kind != kKindSend;
    if (HasControlByte(path) ||
        (offer && (HasControlByte(tid) || HasControlByte(fs.name) || HasControlByte(fs.type)))) {
        WriteMsrpLog("peer SDP refused: control bytes in a field");
        return false;
    }
    if (!offer) {
        if (tid != s.transferId) WriteMsrpLog("file-transfer-id err.");
    } else {
        s.transferId = tid;
        s.fileName = fs.name;
        s.mimeType = fs.type;
        s.size = fs.size;
    }
    s.SetPeer(sdp, path, pp.host, pp.port);
    return true;
}

std::string AnswerTransferId(const std::string& sdp) {
    static const std::string kKey = "a=file-transfer-id:";
    size_t at = sdp.find(kKey);
    if (at == std::string::npos) return "";
    at += kKey.size();
    size_t cr = sdp.find('\r', at);
    if (cr == std::string::npos) return "";
    return sdp.substr(at, cr - at);
}

}  // namespace msrp
