/*
 * Turns the text of the settings file into a TagSipCfg, one "key=value" line at a time, and checks
 * the SDP audio list. ReadSipCfg overwrites just the fields whose keys it meets, so the struct's
 * defaults, or earlier values, stand for the rest. Ports pass through SetPort, which refuses
 * numbers out of range, and account lines go on to AddRegLine. CheckSdpAudioList is a separate
 * step that ReadSipCfg does not take, so sdpAudioList holds the value as written in the file until
 * that check is run on it.
 */
#include "SipCfg.h"

#include "FileName.h"
#include "Notice.h"
#include "ProgramLog.h"
#include "SipAccounts.h"
#include "SocketLayer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <strings.h>

namespace {

// Cuts blanks and tabs at both ends. Text made of nothing else has no first position to count
// from, so it returns an empty string before substr is reached.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Closes the file on every return of ReadSipCfg. unique_ptr does not call its deleter for a null
// pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Keys match whatever their case: "SIPIPPORT" sets sipIpPort as well.
bool Is(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

// The libraries take ports as 16-bit numbers: a value outside 0..65535 would land on another
// port, so it is reported and the setting keeps its value.
void SetPort(int& field, const std::string& key, const std::string& value) {
    // The range is checked on the long, before the cast to int: 70000 is reported and a field
    // holding 5060 stays at 5060, while 0 and 65535 are both accepted.
    const long num = std::strtol(value.c_str(), nullptr, 10);
    if (num < 0 || num > 65535) {
        plat::ShowNotice("SipCfg.ini: " + key + "=" + value + " is not a port (0 to 65535); " +
                             std::to_string(field) + " is used",
                         "Harbrook System");
        return;
    }
    field = static_cast<int>(num);
}

}  // namespace

int ReadSipCfg(const char* fileName, TagSipCfg& cfg, TagSipRegCtrl* accounts) {
    std::unique_ptr<FILE, FileCloser> f(fopen(plat::ResolvePath(fileName ? fileName : "").c_str(), "r"));
    if (!f) return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, f.get())) {
        std::string line = buf;
        // The first slash of the line decides: with a second one right after it the rest is a
        // comment, so "isSipTcp=1 // on" leaves "isSipTcp=1 ", while "msrpLocalPath=/var/im" is
        // kept whole.
        size_t slash = line.find('/');
        if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] == '/') line.erase(slash);
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) line.erase(cut);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        int num = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        if (Is(key, "isProxyMode")) cfg.isProxyMode = num;
        else if (Is(key, "isAppFirewall")) cfg.isAppFirewall = num;
        else if (Is(key, "sipIpAddr")) cfg.sipIpAddr = value;
        else if (Is(key, "sipIpPort")) SetPort(cfg.sipIpPort, key, value);
        else if (Is(key, "sipTcpPort")) SetPort(cfg.sipTcpPort, key, value);
        else if (Is(key, "rtpBasePort")) SetPort(cfg.rtpBasePort, key, value);
        else if (Is(key, "outProxyAddr")) {
            // A name becomes its dotted address; one that does not resolve is logged and skipped.
            char ip[64] = {0};
            if (value.empty()) cfg.outProxyAddr.clear();
            else if (ResolveHostIp(value.c_str(), ip) < 0) LogMsgF("outProxyAddr '%s' not resolvable", value.c_str());
            else cfg.outProxyAddr = ip;
        }
        else if (Is(key, "outProxyPort")) SetPort(cfg.outProxyPort, key, value);
        else if (Is(key, "SdpAudioList")) cfg.sdpAudioList = value;
        else if (Is(key, "isSipTcp")) cfg.isSipTcp = num;
        else if (Is(key, "msrpPort")) SetPort(cfg.msrpPort, key, value);
        else if (Is(key, "msrpPoolNum")) cfg.msrpPoolNum = num;
        else if (Is(key, "maxContactsPerUser")) {
            // A value outside 1 to 1000 is dropped without a message and the earlier limit stays.
            if (num >= 1 && num <= 1000) cfg.maxContactsPerUser = num;
        }
        else if (Is(key, "msrpLocalPath")) cfg.msrpLocalPath = value;
        else if (Is(key, "imQueueMax")) { if (num > 0) cfg.imQueueMax = num; }
        else if (Is(key, "imQueueBytes")) { if (num > 0) cfg.imQueueBytes = num; }
        else if (key.size() >= 3 && strncasecmp(key.c_str(), "reg", 3) == 0) {
            // regId .. regExpires are recognised and have no effect; "reg<N>" is an account line.
            static const char* const kKnown[] = {"regId", "regIsMustReged", "regAccount", "regServer",
                                                 "regAuthRealm", "regAuthUserName", "regAuthPassword",
                                                 "regOutBoundProxy", "regUserAgent", "regExpires"};
            bool known = false;
            for (const char* k : kKnown) known = known || Is(key, k);
            if (!known) {
                ++cfg.accountLines;
                // The account number comes from the key: "reg12=..." calls AddRegLine with 12.
                // Without an account list the line is still counted in accountLines.
                if (accounts) AddRegLine(*accounts, static_cast<int>(std::strtol(key.c_str() + 3, nullptr, 10)), value);
            }
        }
    }
    return 0;
}

// The message in CheckSdpAudioList spells out the same six numbers, so a change here has to be
// made there too.
bool MediaEngineCodes(int payloadType) {
    switch (payloadType) {
    case 0: case 3: case 4: case 8: case 18: case 98: return true;
    default: return false;
    }
}

// Rebuilds the list from the entries that pass: "8, PCMA,99,18" becomes "8,18" and gives two
// messages, for PCMA and 99. The blank after the first comma makes an empty entry, which is
// skipped without a message.
std::vector<std::string> CheckSdpAudioList(std::string& list) {
    std::vector<std::string> out;
    std::string kept;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t end = list.find_first_of(", \t", pos);
        const std::string entry = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        // At most three digits, so atoi cannot overflow; a sign or a letter fails the test and the
        // entry is reported.
        const bool number = entry.size() <= 3 && entry.find_first_not_of("0123456789") == std::string::npos;
        if (number && MediaEngineCodes(std::atoi(entry.c_str()))) {
            kept += (kept.empty() ? "" : ",") + entry;
            continue;
        }
        out.push_back("SipCfg.ini: SdpAudioList entry \"" + entry + "\" is no payload type the media engine codes "
                      "(0 PCMU, 3 GSM, 4 G.723, 8 PCMA, 18 G.729, 98 iLBC); it is left out of the offers");
    }
    list = kept;
    return out;
}
