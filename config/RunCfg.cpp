/*
 * Reads the program's settings file into a TagRunCfg and a few process-wide values, and handles
 * the line lists that tie line numbers to flow scripts. ForEachCfgEntry splits the file into key
 * and value and hands them to a callback; ReadCfgFile, ReadLineLists and LineListMessages are each
 * such a callback with a different purpose. Keys that start with a digit are line lists, checked
 * by LineListProblem before ParseLineList expands them, and in ReadCfgFile the remaining keys go
 * to ApplySetting. A line number may be listed once in the whole file, and a second listing stops
 * the load.
 */
#include "RunCfg.h"

#include "FileName.h"
#include "Notice.h"
#include "ProgramLog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>

TagRunCfg g_runCfg;
TagDbCfg g_dbCfg;
// Holds 2048 until a MAX_MSG_NUM line replaces it.
std::atomic<int> g_maxMsgListNum{2048};

namespace {

// Leading decimal integer as atol reads it; text without leading digits gives 0, values
// beyond the int range are held at its ends.
int ToInt(const std::string& s) {
    errno = 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    // Where long is wider than int, a plain cast would drop the high bits and turn "4294967296"
    // into 0; held here, it becomes INT_MAX.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Upper-cases ASCII letters; the second byte of a GBK character is left alone, so Chinese
// names keep their bytes.
std::string Upper(const std::string& s) {
    std::string r = s;
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(r[i]);
        // The second byte of a GBK character can lie in the range of a to z, so it is stepped
        // over, not tested. A lead byte at the very end has no partner and stays as it is.
        if (c >= 0x81 && c <= 0xFE && i + 1 < r.size()) {
            ++i;
        } else if (c >= 'a' && c <= 'z') {
            r[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return r;
}

bool IsYes(const std::string& upper) { return upper == "YES" || upper == "TRUE" || upper == "1"; }

// "YES"/"TRUE"/"1" give 1, anything else its number.
int FlagValue(const std::string& value) { return IsYes(Upper(value)) ? 1 : ToInt(value); }

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Expects key already in upper case. A key without a branch is passed over silently. Some branches
// also write process-wide state (the log level, the number of log files kept, the message limit,
// g_dbCfg), so reading into a temporary cfg still changes the running program.
void ApplySetting(const std::string& key, const std::string& value, TagRunCfg* cfg) {
    const std::string up = Upper(value);
    if (key == "IS_DISP_SENTE") {
        cfg->isDispSente = IsYes(up) ? 1 : up == "NOTE" ? 2 : 0;
    } else if (key == "VIR_LINES_NUM") {
        cfg->virLinesNum = ToInt(value);
    } else if (key == "SOUND_OUT_DEVICE" || key == "SOUND_IN_DEVICE") {
        (key == "SOUND_OUT_DEVICE" ? cfg->soundOut : cfg->soundIn) = value;
    } else if (key == "TOTAL_LINES_NUM") {
        cfg->totalLinesNum = ToInt(value);
    } else if (key == "TITLE1") {
        cfg->title1 = value;
    } else if (key == "TITLE2") {
        cfg->title2 = value;
    } else if (key == "TITLE3") {
        cfg->title3 = value;
    } else if (key == "FORM_TITLE") {
        cfg->formTitle = value;
        // Both names follow the title: "Desk" gives "Desk Show" and "Desk Quit". Blanks in the
        // file's value are already gone, so the only space is the one added here.
        cfg->showEventName = value + " Show";
        cfg->quitEventName = value + " Quit";
    } else if (key == "LANGUAGE_TYPE") {
        cfg->languageType = (up == "ENGLISH" || up == "EN") ? 1 : 0;
    } else if (key == "IS_SHOW_FORM") {
        cfg->isShowForm = IsYes(up) ? 1 : 0;
    } else if (key == "COL_GROUP_NUM") {
        int v = ToInt(value);
        // A value outside 1 to 10 is ignored and the earlier one stays, unlike the delays below,
        // which are moved to the nearest limit.
        if (v >= 1 && v <= 10) cfg->colGroupNum = v;
    } else if (key == "MONITOR_PORT") {
        int v = ToInt(value);
        if (v > 0) cfg->monitorPort = v;
    } else if (key == "MONITOR_MAX_CONN") {
        int v = ToInt(value);
        if (v <= 10) cfg->monitorMaxConn = v;
    } else if (key == "MONITOR_IP") {
        if (!value.empty()) cfg->monitorIp = value;
    } else if (key == "MONITOR_ALLOW") {
        cfg->monitorAllow = value;
    } else if (key == "HTTP_PENDING_BODY_MB") {
        int v = ToInt(value);
        if (v >= 1 && v <= 1024) cfg->httpPendingBodyMb = v;
    } else if (key == "IS_WRITE_LOG") {
        cfg->isWriteLog = FlagValue(value);
        g_logLevel.store(cfg->isWriteLog);
    } else if (key == "IS_IMMEDIATE_LOG") {
        cfg->isImmediateLog = FlagValue(value);
    } else if (key == "IS_DISP_TALKTIME") {
        cfg->isDispTalkTime = FlagValue(value);
    } else if (key == "LOG_FILE") {
        cfg->logFile = value;
    } else if (key == "LOG_SIZE") {
        // Megabytes held between 2 and 80, so the byte count, at most 83886080, fits an int. Text
        // without a number reads as 0 and gives 2 MB.
        int mb = ToInt(value);
        if (mb < 2) mb = 2;
        if (mb > 80) mb = 80;
        cfg->logSize = mb * 1048576;
    } else if (key == "LOG_KEEP_FILES") {
        // A count of rotated files per log (0 keeps only the file being written); anything but
        // digits leaves the count as it was.
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
            // A digit string too long for an int comes back from ToInt as INT_MAX, which the limit
            // then cuts down.
            cfg->logKeepFiles = std::min(ToInt(value), kMaxLogKeepFiles);
            SetLogKeepFiles(cfg->logKeepFiles);
        }
    } else if (key == "MAX_MSG_NUM") {
        cfg->maxMsgNum = ToInt(value);
        g_maxMsgListNum.store(cfg->maxMsgNum);
    } else if (key == "LOAD_DELAY") {
        int v = ToInt(value);
        cfg->loadDelay = v < 5 ? 5 : v;
    } else if (key == "DISP_DELAY") {
        int v = ToInt(value);
        // 50 becomes 100 and 20000 becomes 15000; text without a number counts as 0 and so also
        // gives 100.
        cfg->dispDelay = v < 100 ? 100 : v > 15000 ? 15000 : v;
    } else if (key == "DB_MAX_CONN") {
        g_dbCfg.dbMaxConn = ToInt(value);
    } else if (key == "DB_BITFIELD_IS_DIGIT") {
        g_dbCfg.dbBitfieldIsDigit = (IsYes(up) || ToInt(value) != 0) ? 1 : 0;
    }
}

}  // namespace

// Blanks and tabs go from everywhere, also from inside a value: "TITLE1 = Main Desk" becomes
// "TITLE1=MainDesk". Stopping at a carriage return as well makes files with either line ending
// read alike.
std::string CleanCfgLine(const char* raw) {
    std::string line;
    for (const char* p = raw; *p && *p != '\n' && *p != '\r'; ++p)
        if (*p != ' ' && *p != '\t') line += *p;
    size_t slash = line.find('/');
    if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] == '/')
        line.erase(slash);
    return line;
}

void ParseLineList(const char* key, std::vector<int>& lines) {
    lines.clear();
    std::string token;
    char op = 0;
    bool startListed = false;  // the range start sits at the end of the list
    int start = 0;

    auto add = [&lines](int n) {
        // Numbers beyond the limit are dropped; the false tells a range to stop counting.
        if (lines.size() >= kMaxLineListNum) return false;
        lines.push_back(n);
        return true;
    };
    auto endItem = [&]() {
        int n = ToInt(token);
        if (op) {
            // The start was listed when its operator was met. It comes off again because the loop
            // decides anew whether it belongs: in "1*6" the 1 is odd, leaving 2 4 6.
            if (startListed) lines.pop_back();
            // Counts in long long because an end of INT_MAX would make an int counter overflow
            // before the loop could stop.
            for (long long r = start; r <= n; ++r) {
                bool take = op == '-' || (op == '+' && (r & 1)) || (op == '*' && !(r & 1));
                if (take && !add(static_cast<int>(r))) break;
            }
        } else {
            add(n);
        }
        token.clear();
        op = 0;
        startListed = false;
    };

    for (const char* p = key; p && *p; ++p) {
        char c = *p;
        if (c == '-' || c == '+' || c == '*') {
            op = c;
            start = ToInt(token);
            startListed = add(start);
            token.clear();
        } else if (c == ',') {
            endItem();
        } else {
            token += c;
        }
    }
    // Ends the last item, which has no comma behind it. After a trailing comma the token is empty
    // and nothing is added.
    if (!token.empty()) endItem();
}

// Returns the first fault found as message text, or an empty string when the list can be expanded.
std::string LineListProblem(const std::string& key) {
    size_t start = 0;
    for (;;) {
        const size_t comma = key.find(',', start);
        const std::string item = key.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty() && comma == std::string::npos && start > 0) return std::string();   // "1,"
        if (item.empty()) return "an empty item in the list";
        for (char c : item)
            if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '*')
                return std::string("\"") + item + "\" is no line number or range";
        const size_t op = item.find_first_of("-+*");
        if (op != std::string::npos) {
            const std::string from = item.substr(0, op), to = item.substr(op + 1);
            // Refuses "-5", "5-" and "1-2-3": a range needs one operator with a number on each
            // side.
            if (from.empty() || to.empty() || to.find_first_of("-+*") != std::string::npos)
                return std::string("\"") + item + "\" is no line number or range";
            // Equal ends such as "4-4" pass and mean one line.
            if (ToInt(from) > ToInt(to)) return "the range " + item + " is reversed";
        }
        if (comma == std::string::npos) return std::string();
        start = comma + 1;
    }
}

namespace {

// Calls fn(file line, key, value) for each line with a '='; false when the file cannot be opened.
bool ForEachCfgEntry(const char* fileName, const std::function<bool(int, const std::string&, const std::string&)>& fn) {
    std::unique_ptr<FILE, FileCloser> f(fopen(plat::ResolvePath(fileName ? fileName : "").c_str(), "r"));
    if (!f) return false;
    char buf[kCfgLineMax + 1];
    int fileLine = 0;
    bool lineStart = true;   // a piece of a longer line counts with the line it belongs to
    while (fgets(buf, sizeof buf, f.get())) {
        if (lineStart) ++fileLine;
        lineStart = std::strchr(buf, '\n') != nullptr;
        std::string line = CleanCfgLine(buf);
        // Splits at the first '=', so a value may contain further ones.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // A callback that returns false ends the reading early. The result is still true, as it
        // only tells whether the file was opened.
        if (!fn(fileLine, line.substr(0, eq), line.substr(eq + 1))) break;
    }
    return true;
}

// The same test as the line-list form in CfgKeys.cpp; the two must agree, or the unknown-key check
// would report lines that are loaded here.
bool IsLineListKey(const std::string& key) { return !key.empty() && key[0] >= '0' && key[0] <= '9'; }

std::string EntryText(const CfgLineList& e) {
    return "\"" + e.text + "\" (line " + std::to_string(e.fileLine) + ")";
}

}  // namespace

// Works on its own copy, as it sorts and removes duplicates before joining neighbours: 5, 1, 3, 2,
// 3 gives "1-3, 5".
std::string LineRangesText(std::vector<int> lines) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::string out;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(lines[i]);
        if (j > i) out += "-" + std::to_string(lines[j]);
        i = j + 1;
    }
    return out;
}

// Returns the usable line lists in file order without comparing them, so a number listed by two
// entries appears in both.
std::vector<CfgLineList> ReadLineLists(const char* fileName) {
    std::vector<CfgLineList> lists;
    ForEachCfgEntry(fileName, [&lists](int fileLine, const std::string& key, const std::string& value) {
        if (!IsLineListKey(key) || !LineListProblem(key).empty()) return true;
        CfgLineList e;
        e.fileLine = fileLine;
        e.text = key + "=" + value;
        ParseLineList(key.c_str(), e.lines);
        if (!e.lines.empty()) lists.push_back(std::move(e));
        return true;
    });
    return lists;
}

// Returns 0, or -1 without a cfg, -2 when the file cannot be opened and -3 when lines overlap.
// Only maxLineNo and scripts are reset; other fields keep what they held unless the file sets
// them. After -3 the settings above the clashing line have already been applied.
int ReadCfgFile(const char* fileName, TagRunCfg* cfg, std::string* problem) {
    if (problem) problem->clear();
    if (!cfg) return -1;
    cfg->maxLineNo = 0;
    cfg->scripts.clear();

    std::map<int, size_t> listedBy;   // line number -> the entry that listed it first
    std::vector<CfgLineList> entries;
    std::string overlap;
    const bool opened = ForEachCfgEntry(fileName, [&](int fileLine, const std::string& key, const std::string& value) {
        if (!IsLineListKey(key)) {
            ApplySetting(Upper(key), value, cfg);
            return true;
        }
        if (!LineListProblem(key).empty()) return true;   // reported at start (LineListMessages)
        CfgLineList e;
        e.fileLine = fileLine;
        e.text = key + "=" + value;
        ParseLineList(key.c_str(), e.lines);
        if (e.lines.empty()) return true;
        const size_t self = entries.size();
        std::map<size_t, std::vector<int>> clashes;   // earlier entry (or this one) -> its lines
        for (int n : e.lines) {
            if (n > cfg->maxLineNo) cfg->maxLineNo = n;
            // emplace leaves an existing entry alone, so at->second names whoever listed the
            // number first. In a list such as "1,1" that is this very entry.
            auto [at, fresh] = listedBy.emplace(n, self);
            if (!fresh) clashes[at->second].push_back(n);
        }
        // Must come before the message is built, which reads entries[self].
        entries.push_back(std::move(e));
        if (!clashes.empty()) {
            overlap = "Error : HbTelRun.Cfg : lines overlap: " + EntryText(entries[self]) + " lists ";
            bool first = true;
            for (const auto& [by, lines] : clashes) {
                overlap += (first ? "" : "; ") + std::string("line(s) ") + LineRangesText(lines);
                overlap += by == self ? " twice" : " already listed by " + EntryText(entries[by]);
                first = false;
            }
            return false;
        }
        // One script per accepted list, so scripts has the same order and index as entries.
        cfg->scripts.push_back(Upper(value));
        return true;
    });
    if (!opened) {
        // Saved before RawLog, whose own calls could overwrite errno.
        const int err = errno;
        RawLog("ReadCfgFile Err");
        if (problem) *problem = std::strerror(err);
        return -2;
    }
    if (!overlap.empty()) {
        plat::ShowNotice(overlap, "Harbrook System");
        if (problem) *problem = overlap;
        return -3;
    }
    return 0;
}

// Changes no settings. Each line gets at most one message: a faulty list is reported before a
// missing script name is looked at.
std::vector<std::string> LineListMessages(const char* fileName) {
    std::vector<std::string> out;
    ForEachCfgEntry(fileName, [&out](int fileLine, const std::string& key, const std::string& value) {
        if (!IsLineListKey(key)) return true;
        const std::string where = "HbTelRun.cfg line " + std::to_string(fileLine) + ": line list \"" + key + "=" + value + "\": ";
        if (std::string why = LineListProblem(key); !why.empty()) out.push_back(where + why + ", no line loaded");
        else if (value.empty()) out.push_back(where + "no flow script named, no line loaded");
        return true;
    });
    return out;
}
