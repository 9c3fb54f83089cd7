/*
 * Compares each line's blocked and talking flags with those the monitor remembers, and rewrites
 * the status cell when they differ or a shown talk time moves on.
 */
#include "DisplayTick.h"

using namespace shelltext;

int CheckLines(TagMonitor& mon, LineStatusSource& src, bool dispTalkTime, const bool& stop) {
    int alarms = 0;
    for (int i = 0; i < mon.Lines() && !stop; ++i) {
        const int blocked = src.BlockState(i);
        const int state = mon.State(i);
        if (state == kRunning && blocked != mon.Blocked(i)) {
            SetLineStatus(mon, i, blocked != 0 ? BlockedText() : RunningText());
            // Blocking counts only in the tick that notices it, while a failed or ended line
            // counts in every tick.
            if (blocked != 0) ++alarms;
            mon.SetBlocked(i, blocked);
            mon.ResetStatusCells(i);
        } else if (state == kLoadFailed || state == kEnded) {
            ++alarms;
        }
        // Nonzero includes -1, so a line without a flow skips the talk check.
        if (blocked != 0) continue;
        int seconds = 0;
        const bool talking = src.TalkTime(i, seconds);
        const std::string text = TalkText(dispTalkTime, seconds);
        if (talking != mon.IsConnected(i)) {
            // A line whose flow has ended says so again once its call is over.
            SetLineStatus(mon, i, talking ? text : state == kEnded ? EndedText() : RunningText());
            mon.SetConnected(i, talking);
            mon.ResetStatusCells(i);
        } else if (talking && dispTalkTime) {
            SetLineStatus(mon, i, text);
        }
    }
    return alarms;
}
