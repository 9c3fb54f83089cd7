/*
 * Turns a line's status, name, source text and keys into the texts of its monitor cells. One
 * constant table serves both directions: LookupStatus finds the state and colours for a text, and
 * ShownStatus swaps a Chinese text for its English one. Nothing is stored here, so callers keep
 * the results themselves.
 */
#include "LineCellTexts.h"

#include "EngineText.h"

#include <cstdio>

namespace shelltext {

namespace {

struct StatusRow {
    const char* zh;
    const char* en;
    int state, fg, bg;
};
// The texts that give a line its state and colours; either language's text is accepted.
constexpr StatusRow kStatusRows[] = {
    {"已停止", "End", kEnded, 0, 13},
    {"加载...", "Loading...", kLoading, 0, 10},
    {"初始化失败", "InitErr", kLoadFailed, 14, 4},
    {"未配置", "Unset", kUnset, 0, 11},
    {"运行", "Running", kRunning, 0, 15},
    {"堵塞", "Blocked", kRunning, 14, 4},
};

}  // namespace

StatusLook LookupStatus(const std::string& gbk) {
    // The first match in table order wins. "Blocked" gives state kRunning with 14 on 4, so a
    // blocked line still counts as running and only its colours differ.
    for (const StatusRow& r : kStatusRows) {
        if (gbk == GbkText(r.zh) || gbk == r.en) return {true, r.state, r.fg, r.bg};
    }
    return {};
}

std::string ShownStatus(const std::string& gbk, bool english, bool dispTalkTime) {
    if (!english) return gbk;
    // "未配置" keeps its text: only these five are translated.
    for (const StatusRow& r : kStatusRows) {
        if (r.state == kUnset) continue;
        if (gbk == GbkText(r.zh)) return r.en;
    }
    const std::string& conn = GbkText("连通");
    // A prefix test, because the time varies: "连通 2:05" keeps " 2:05" behind "Conn".
    if (gbk.compare(0, conn.size(), conn) == 0) return dispTalkTime ? "Conn" + gbk.substr(conn.size()) : "Conn";
    return gbk;
}

std::vector<std::string> ShownStatusTexts(bool english, bool dispTalkTime) {
    std::vector<std::string> out;
    for (const StatusRow& r : kStatusRows) out.push_back(english ? r.en : GbkText(r.zh));
    out.push_back(ShownStatus(TalkText(dispTalkTime, 59 * 60 + 59), english, dispTalkTime));
    return out;
}

std::string TalkText(bool dispTalkTime, int seconds) {
    if (!dispTalkTime) return GbkText("连通");
    if (seconds < 0) seconds = 0;
    // Minutes do not roll over into hours: 125 seconds give 2:05 and 3600 give 60:00.
    return GbkText("连通") + Format(" %d:%02d", seconds / 60, seconds % 60);
}

const std::string& RunningText() { return GbkText("运行"); }
const std::string& BlockedText() { return GbkText("堵塞"); }
const std::string& EndedText() { return GbkText("已停止"); }

std::string LineCellText(int line, const std::string& name) { return Format("%d : ", line) + name; }

bool RunInfoText(const std::string& source, int mode, std::string& out) {
    if (mode == 1) {
        out = source;
        return true;
    }
    if (mode != 2) return false;
    size_t p = source.find("//");
    // Without a "//" the text is empty but the result is still true, so the caller blanks the cell
    // instead of leaving the previous command in it.
    out = p == std::string::npos ? std::string() : source.substr(p + 2);
    return true;
}

bool KeysText(const std::string& keys, int mode, std::string& out) {
    if (mode == 1) {
        out = keys;
        return true;
    }
    if (mode != 2) return false;
    out.assign(keys.size() < 20 ? keys.size() : 20, '*');
    return true;
}

}  // namespace shelltext
