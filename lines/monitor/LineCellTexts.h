// The texts and colours of a line's monitor cells: the status table that gives a line its state
// and colours, the status as the grid shows it, and the texts of the line, run info and keys
// cells. Every text is a GBK byte string.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace shelltext {

// A printf-style text of at most 511 bytes.
std::string Format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Monitor states of a line.
enum LineState : uint8_t { kLoadFailed = 0, kUnset = 1, kLoading = 2, kRunning = 3, kEnded = 4 };

// A status text's place in the status table: state and colours (indexes into the 16 colours).
struct StatusLook {
    bool known = false;
    int state = 0, fg = 0, bg = 15;
};
StatusLook LookupStatus(const std::string& gbk);

// The status as the grid shows it: with the English interface the table's Chinese texts and
// the talk text are translated ("连通 2:05" → "Conn 2:05", the time only with dispTalkTime).
std::string ShownStatus(const std::string& gbk, bool english, bool dispTalkTime);

// Every text the status cell can show in the interface's language (the talk text with its
// longest usual time, 59:59): what the Status column is sized to.
std::vector<std::string> ShownStatusTexts(bool english, bool dispTalkTime);

// "连通" or, with the talk time shown, "连通 %d:%02d".
std::string TalkText(bool dispTalkTime, int seconds);
// "运行", "堵塞", "已停止" (GBK), the statuses the display timer sets.
const std::string& RunningText();
const std::string& BlockedText();
const std::string& EndedText();

// Cell 0 of a line: "%d : %s".
std::string LineCellText(int line, const std::string& name);
// Cell 4 for a script line: mode 1 the whole text, 2 what follows its first "//", 0 nothing
// (false: the cell keeps its text).
bool RunInfoText(const std::string& source, int mode, std::string& out);
// Cell 3 for collected keys: mode 1 the keys, 2 one "*" per key (at most 20), 0 nothing.
bool KeysText(const std::string& keys, int mode, std::string& out);

}  // namespace shelltext
