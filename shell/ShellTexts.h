// The texts and colours of the main window, kept apart from the widgets: every text is a GBK
// byte string, chosen by the interface language; the window converts it to UTF-16 only when it
// puts it on a widget.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct TagRunCfg;

namespace shelltext {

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

// "连通" or, with the talk time shown, "连通 %d:%02d".
std::string TalkText(bool dispTalkTime, int seconds);
// "运行", "堵塞" (GBK), the statuses the display timer sets.
const std::string& RunningText();
const std::string& BlockedText();

// Line and call counts the window shows and the remote monitors receive.
struct Counts {
    int talking = 0, idle = 0, talkOut = 0, idleOut = 0, talkIn = 0, talkVir = 0, talkIp = 0, idleIp = 0;
    int waiting = 0;  // flows waiting for a reload
};
std::string CountsText(const Counts& c, bool english);
std::string LinesText(int total, int outside, int inside, int vir, int ip, bool english);
std::string MonitorConnText(int count, bool english);
std::string InitFailedText(int status, bool english);
// Without a display a SIP card that did not start ends the program.
std::string SipCardFailedText(int status, bool english);
// Without a display a run in which every flow failed ends the program.
std::string NoFlowLoadedText(int failed, bool english);
std::string StartTimeText(const std::tm& t);
std::string ClockText(const std::tm& t);
std::string TrayTip(bool normal, bool english);
std::string WindowCaption(const TagRunCfg& cfg);

// Header of one group of eight grid columns.
std::vector<std::string> GridHeader(bool english, const TagRunCfg& cfg);
// Cell 0 of a line: "%d : %s".
std::string LineCellText(int line, const std::string& name);
// Cell 4 for a script line: mode 1 the whole text, 2 what follows its first "//", 0 nothing
// (false: the cell keeps its text).
bool RunInfoText(const std::string& source, int mode, std::string& out);
// Cell 3 for collected keys: mode 1 the keys, 2 one "*" per key (at most 20), 0 nothing.
bool KeysText(const std::string& keys, int mode, std::string& out);

// The 16-entry colour table as 0xRRGGBB; black for an index outside 0..15.
uint32_t ColorRgb(int index);

// Column widths 0..7 of the default layout for a window of that width; empty when there is a
// single group (the designed widths stay).
std::vector<int> DefaultColumnWidths(int windowWidth, int groups, int dispSente);
// Designed widths of the eight columns.
const std::vector<int>& DesignColumnWidths();

// Captions of the menu items and buttons by language.
enum class Item {
    File, OpenCfg, ViewLog, Exit, Operation, Reset, Reload, HideStatus, ShowStatus, Debug, OpenPage,
    ClosePage, CloseAll, Step, Run, Flush, CallStack, Breakpoint, Help, About, Open, OpenDebug, Hangup,
};
std::string Caption(Item item, bool english);

}  // namespace shelltext
