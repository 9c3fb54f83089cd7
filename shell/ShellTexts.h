// The texts and colours of the main window, kept apart from the widgets: every text is a GBK
// byte string, chosen by the interface language; the window converts it to UTF-16 only when it
// puts it on a widget.
#pragma once
#include "LineCellTexts.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct TagRunCfg;

namespace shelltext {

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
// Without a display a run that loads no flow (every one failed, or no line list loads a line)
// ends the program.
std::string NoFlowLoadedText(int failed, bool english);
// The line said once the first run's loads have ended: "ready: SIP on ADDR:PORT, N lines loaded".
std::string ReadyText(const std::string& sipAddr, int sipPort, int lines);
std::string StartTimeText(const std::tm& t);
std::string ClockText(const std::tm& t);
std::string TrayTip(bool normal, bool english);
std::string WindowCaption(const TagRunCfg& cfg);

// Header of one group of eight grid columns.
std::vector<std::string> GridHeader(bool english, const TagRunCfg& cfg);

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
