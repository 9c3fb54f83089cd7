/*
 * Holds the lines' cell texts and colours and carries a changed text two ways: a dirty flag that
 * TakeDirty collects, and a call to the listener once the lock is released. The free functions
 * find the installed monitor, work out texts through shelltext and store them with SetCell. Keys
 * take an extra path: g_given remembers the real keys while the cell shows something else, and
 * g_looseKeys stands in when no monitor is installed.
 */
#include "LineMonitor.h"

#include "EngineText.h"
#include "LineCellTexts.h"
#include "RunCfg.h"

#include <map>

using shelltext::kRunning;

// Zero or a negative count still gives one record. The vector is not resized afterwards, which is
// why Valid and Lines can read its size without the lock.
TagMonitor::TagMonitor(int lines) : recs_(static_cast<size_t>(lines < 1 ? 1 : lines)) {}

void TagMonitor::StoreCell(Rec& r, const std::string& text, int cell, int& fg, int& bg) {
    r.text[cell] = text;
    r.dirty[cell] = true;
    if (cell >= 5) {
        fg = r.userFg, bg = r.userBg;
        return;
    }
    // Only a running line has its colours derived from the flags, blocked before connected; in
    // another state the last colours set stay. A line with blocked 1 and connected true gets 14 on
    // 4, not 1 on 14.
    if (r.state == kRunning) {
        if (r.blocked == 1) r.statusFg = 14, r.statusBg = 4;
        else if (r.connected) r.statusFg = 1, r.statusBg = 14;
        else r.statusFg = 0, r.statusBg = 15;
    }
    fg = r.statusFg, bg = r.statusBg;
}

void TagMonitor::Tell(int line, int cell, int fg, int bg) {
    // Must run without lock_ held: std::mutex is not recursive, so a listener that read a cell
    // from MarkCell would hang.
    if (CellListener* l = listener_.load()) l->MarkCell(line, cell, fg, bg);
}

void TagMonitor::SetCell(const std::string& text, int line, int cell) {
    if (!Valid(line) || cell < 0 || cell >= kCells) return;
    int fg, bg;
    {
        std::lock_guard<std::mutex> g(lock_);
        StoreCell(recs_[line], text, cell, fg, bg);
    }
    Tell(line, cell, fg, bg);
}

void TagMonitor::ResetStatusCells(int line) {
    if (!Valid(line)) return;
    int fg, bg;
    {
        std::lock_guard<std::mutex> g(lock_);
        Rec& r = recs_[line];
        for (int c = 0; c < 5; ++c) StoreCell(r, std::string(r.text[c]), c, fg, bg);
    }
    for (int c = 0; c < 5; ++c) Tell(line, c, fg, bg);
}

void TagMonitor::SetState(int line, int state) {
    if (!Valid(line)) return;
    std::lock_guard<std::mutex> g(lock_);
    recs_[line].state = static_cast<uint8_t>(state);
}

int TagMonitor::State(int line) const {
    if (!Valid(line)) return -1;
    std::lock_guard<std::mutex> g(lock_);
    return recs_[line].state;
}

void TagMonitor::SetStatusColors(int line, int fg, int bg) {
    if (!Valid(line)) return;
    {
        std::lock_guard<std::mutex> g(lock_);
        Rec& r = recs_[line];
        r.statusFg = fg, r.statusBg = bg;
        for (int c = 0; c < 5; ++c) r.dirty[c] = true;
    }
    for (int c = 0; c < 5; ++c) Tell(line, c, fg, bg);
}

// Marks nothing dirty and tells nobody; the new colours go out with the next SetCell on cells
// 5..7.
void TagMonitor::SetUserColors(int line, int fg, int bg) {
    if (!Valid(line)) return;
    std::lock_guard<std::mutex> g(lock_);
    Rec& r = recs_[line];
    if (fg >= 0 && fg <= 15) r.userFg = fg;
    if (bg >= 0 && bg <= 15) r.userBg = bg;
}

void TagMonitor::GetStatusColors(int line, int& fg, int& bg) const { CellColors(line, 0, fg, bg); }
void TagMonitor::GetUserColors(int line, int& fg, int& bg) const { CellColors(line, 5, fg, bg); }

void TagMonitor::CellColors(int line, int cell, int& fg, int& bg) const {
    fg = 0, bg = 15;
    if (!Valid(line)) return;
    std::lock_guard<std::mutex> g(lock_);
    const Rec& r = recs_[line];
    if (cell >= 5) fg = r.userFg, bg = r.userBg;
    else fg = r.statusFg, bg = r.statusBg;
}

bool TagMonitor::IsConnected(int line) const {
    if (!Valid(line)) return false;
    std::lock_guard<std::mutex> g(lock_);
    return recs_[line].connected;
}

// Changes the flag alone. The colours of a running line follow at the next store into cells 0..4,
// so ResetStatusCells or a status text has to come after it.
void TagMonitor::SetConnected(int line, bool on) {
    if (!Valid(line)) return;
    std::lock_guard<std::mutex> g(lock_);
    recs_[line].connected = on;
}

int TagMonitor::Blocked(int line) const {
    if (!Valid(line)) return 0;
    std::lock_guard<std::mutex> g(lock_);
    return recs_[line].blocked;
}

void TagMonitor::SetBlocked(int line, int value) {
    if (!Valid(line)) return;
    std::lock_guard<std::mutex> g(lock_);
    recs_[line].blocked = value;
}

std::string TagMonitor::Text(int line, int cell) const {
    if (!Valid(line) || cell < 0 || cell >= kCells) return {};
    std::lock_guard<std::mutex> g(lock_);
    return recs_[line].text[cell];
}

void TagMonitor::TakeDirty(int first, int last, uint8_t cellMask, std::vector<Changed>& out) {
    if (first < 0) first = 0;
    if (last >= Lines()) last = Lines() - 1;
    std::lock_guard<std::mutex> g(lock_);
    for (int i = first; i <= last; ++i) {
        Rec& r = recs_[i];
        for (int c = 0; c < kCells; ++c) {
            // cellMask has one bit per cell: 0x05 takes cells 0 and 2. Flag and text are handled
            // under one lock, so a SetCell that comes later sets the flag again and is picked up
            // next time.
            if (!r.dirty[c] || !(cellMask & (1u << c))) continue;
            r.dirty[c] = false;
            out.push_back({i, c, r.text[c]});
        }
    }
}

namespace {
std::atomic<TagMonitor*> g_monitor{nullptr};

bool English() { return g_runCfg.languageType == 1; }

// Keys cells while no monitor exists.
std::mutex g_looseKeysLock;
std::map<int, std::string> g_looseKeys;

// Keys given to a line whose cell shows them masked or not at all: the real keys and the cell's
// text when they were given. Once the cell reads otherwise (a person typed), the cell counts.
struct GivenKeys {
    std::string keys, shown;
};
// Taken before the monitor's own lock when both are needed, as GiveMonitorKeys does; code that
// holds lock_ must not ask for this one.
std::mutex g_givenLock;
std::map<int, GivenKeys> g_given;
}  // namespace

void InstallMonitor(TagMonitor* m) { g_monitor.store(m); }
TagMonitor* Monitor() { return g_monitor.load(); }

int SetLineStatus(int line, const std::string& gbk) {
    if (line < 0) return -1;
    TagMonitor* m = Monitor();
    return m ? SetLineStatus(*m, line, gbk) : 0;
}

int SetLineStatus(TagMonitor& mon, int line, const std::string& gbk) {
    if (line < 0) return -1;
    TagMonitor* m = &mon;
    // The text goes before the colours: on a running line SetCell recomputes them, and coming last
    // it would replace the 14 on 4 of "堵塞" whenever blocked is not 1.
    m->SetCell(shelltext::ShownStatus(gbk, English(), g_runCfg.isDispTalkTime != 0), line, 2);
    shelltext::StatusLook look = shelltext::LookupStatus(gbk);
    if (look.known) {
        m->SetState(line, look.state);
        m->SetStatusColors(line, look.fg, look.bg);
    }
    return 0;
}

int SetLineScriptName(int line, const std::string& name) {
    if (line < 0) return -1;
    if (TagMonitor* m = Monitor()) m->SetCell(name, line, 1);
    return 0;
}

int SetLineDispColor(int line, int fg, int bg) {
    if (TagMonitor* m = Monitor()) m->SetUserColors(line, fg, bg);
    return 0;
}

int SetLineDispInfo(int line, int index, const std::string& text) {
    if (line < 0) return -1;
    TagMonitor* m = Monitor();
    if (m && index >= 0 && index <= 2) m->SetCell(text, line, 5 + index);
    return 0;
}

void ShowLineCommand(const std::string& source, int line) {
    TagMonitor* m = Monitor();
    std::string text;
    if (m && shelltext::RunInfoText(source, g_runCfg.isDispSente, text)) m->SetCell(text, line, 4);
}

void ShowLineKeys(int line, const std::string& keys, int mode) {
    TagMonitor* m = Monitor();
    std::string text;
    if (m && shelltext::KeysText(keys, mode, text)) m->SetCell(text, line, TagMonitor::kKeysCell);
}

void InitLineCells(int line, const std::string& name) {
    TagMonitor* m = Monitor();
    if (!m) return;
    m->SetCell(shelltext::LineCellText(line, name), line, 0);
    m->SetCell("", line, 1);
    SetLineStatus(line, English() ? std::string("Unset") : GbkText("未配置"));
}

std::string GetMonitorKeys(int line) {
    if (TagMonitor* m = Monitor()) {
        std::string cell = m->Text(line, TagMonitor::kKeysCell);
        std::lock_guard<std::mutex> g(g_givenLock);
        auto it = g_given.find(line);
        if (it == g_given.end()) return cell;
        // Keys "1234" shown as "****" come back as "1234" while the cell still reads "****". Once
        // another text is found here the entry is dropped, so typing the same stars later does not
        // bring the old keys back.
        if (it->second.shown == cell) return it->second.keys;
        g_given.erase(it);
        return cell;
    }
    std::lock_guard<std::mutex> g(g_looseKeysLock);
    auto it = g_looseKeys.find(line);
    return it == g_looseKeys.end() ? std::string() : it->second;
}

int GetMonitorKeysLen(int line) { return static_cast<int>(GetMonitorKeys(line).size()); }

void SetMonitorKeys(int line, const std::string& keys) {
    if (TagMonitor* m = Monitor()) {
        {
            std::lock_guard<std::mutex> g(g_givenLock);
            // Erased before the cell is set: if the new text equalled the remembered one, such as
            // "" after keys given in a mode that shows nothing, GetMonitorKeys would go on
            // returning the old keys.
            g_given.erase(line);
        }
        m->SetCell(keys, line, TagMonitor::kKeysCell);
        return;
    }
    std::lock_guard<std::mutex> g(g_looseKeysLock);
    g_looseKeys[line] = keys;
}

void ClearMonitorKeys(int line) { SetMonitorKeys(line, ""); }

void GiveMonitorKeys(int line, const std::string& keys, int mode) {
    TagMonitor* m = Monitor();
    if (!m || mode == 1) {
        SetMonitorKeys(line, keys);
        return;
    }
    std::string shown;
    if (shelltext::KeysText(keys, mode, shown)) m->SetCell(shown, line, TagMonitor::kKeysCell);
    std::lock_guard<std::mutex> g(g_givenLock);
    // The cell is read back instead of using shown, because in a mode that shows nothing it keeps
    // its earlier text, and that is what GetMonitorKeys will compare with.
    g_given[line] = {keys, m->Text(line, TagMonitor::kKeysCell)};
}
