/*
 * Holds the tables of known setting names and reports file lines whose key is in neither the table
 * nor a form the reader accepts. UnknownKeyMessages cleans each line with the same CleanCfgLine
 * the settings reader uses, so both see the same key text. A key that fails both tests goes to
 * NearestKey, which measures its edit distance to every table entry and offers the closest one if
 * it is close enough. Nothing here changes a setting; the result is text only.
 */
#include "CfgKeys.h"

#include "FileName.h"
#include "RunCfg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool IsLineListForm(std::string_view key) { return !key.empty() && key[0] >= '0' && key[0] <= '9'; }

// "reg<N>": an account line.
bool IsAccountForm(std::string_view key) {
    if (key.size() < 4) return false;
    for (size_t i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != "reg"[i]) return false;
    return std::all_of(key.begin() + 3, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cast matters for bytes above 0x7F, since tolower is undefined for negative values other than
// EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameKey(std::string_view a, std::string_view b) {
    // Lengths are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Levenshtein distance kept in a single row: after round i, row[j] is the cost of turning the
// first i characters of a into the first j of b. Two swapped neighbours cost 2, so "LANGAUGE_TYPE"
// is 2 away from "LANGUAGE_TYPE".
size_t Distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diag carries the previous round's row[j - 1], which the inner loop has already
        // overwritten when it is needed.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

const CfgKeyTable& RunCfgKeys() {
    static const CfgKeyTable t{"HbTelRun.cfg",
                               {"IS_DISP_SENTE", "VIR_LINES_NUM", "TOTAL_LINES_NUM", "SOUND_OUT_DEVICE",
                                "SOUND_IN_DEVICE", "TITLE1", "TITLE2", "TITLE3", "FORM_TITLE", "LANGUAGE_TYPE",
                                "IS_SHOW_FORM", "COL_GROUP_NUM", "MONITOR_PORT", "MONITOR_MAX_CONN",
                                "IS_WRITE_LOG", "IS_IMMEDIATE_LOG", "IS_DISP_TALKTIME", "LOG_FILE", "LOG_SIZE",
                                "LOG_KEEP_FILES", "MAX_MSG_NUM", "LOAD_DELAY", "DISP_DELAY", "DB_MAX_CONN",
                                "DB_BITFIELD_IS_DIGIT", "MONITOR_IP", "MONITOR_ALLOW", "HTTP_PENDING_BODY_MB"},
                               IsLineListForm};
    return t;
}

const CfgKeyTable& SipCfgKeys() {
    static const CfgKeyTable t{"SipCfg.ini",
                               {"isProxyMode", "isAppFirewall", "sipIpAddr", "sipIpPort", "sipTcpPort",
                                "rtpBasePort", "outProxyAddr", "outProxyPort", "SdpAudioList", "isSipTcp",
                                "msrpPort", "msrpPoolNum", "msrpLocalPath", "regId", "regIsMustReged",
                                "regAccount", "regServer", "regAuthRealm", "regAuthUserName", "regAuthPassword",
                                "regOutBoundProxy", "regUserAgent", "regExpires", "imQueueMax", "imQueueBytes",
                                "maxContactsPerUser"},
                               IsAccountForm};
    return t;
}

std::string NearestKey(std::string_view key, const CfgKeyTable& table) {
    std::string_view best;
    size_t bestDist = SIZE_MAX;
    for (std::string_view k : table.keys) {
        const size_t d = Distance(key, k);
        // Strictly less, so of equally near keys the one listed first in the table wins.
        if (d < bestDist) {
            bestDist = d;
            best = k;
        }
    }
    // Within a third of the key's length (at least 2): a slip of the fingers, not another word.
    const size_t limit = std::max<size_t>(2, best.size() / 3);
    // "TITLE1" allows 2 edits, "LANGUAGE_TYPE" 13 / 3 = 4. An empty table leaves bestDist at
    // SIZE_MAX and so gives no suggestion.
    return bestDist <= limit ? std::string(best) : std::string();
}

std::vector<std::string> UnknownKeyMessages(const char* path, const CfgKeyTable& table) {
    std::vector<std::string> out;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(plat::ResolvePath(path ? path : "").c_str(), "r"));
    if (!f) return out;
    char buf[kCfgLineMax + 1];
    int fileLine = 0;
    bool lineStart = true;
    while (std::fgets(buf, sizeof buf, f.get())) {
        if (lineStart) ++fileLine;
        const bool piece = !lineStart;
        // Without a newline in the buffer the next fgets continues the same line, which must
        // neither be counted again nor have its text taken for a key.
        lineStart = std::strchr(buf, '\n') != nullptr;
        if (piece) continue;   // the rest of a long line
        const std::string line = CleanCfgLine(buf);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // A view into line, valid only within this round of the loop.
        const std::string_view key = std::string_view(line).substr(0, eq);
        if (key.empty() || (table.byForm && table.byForm(key))) continue;
        if (std::any_of(table.keys.begin(), table.keys.end(), [&](std::string_view k) { return SameKey(k, key); }))
            continue;
        std::string msg = std::string(table.fileName) + " line " + std::to_string(fileLine) + ": unknown key \"" +
                          std::string(key) + "\"";
        const std::string near = NearestKey(key, table);
        if (!near.empty()) msg += " (did you mean \"" + near + "\"?)";
        out.push_back(msg + ", line ignored");
    }
    return out;
}
