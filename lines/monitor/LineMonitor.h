// The line monitor: for every line the eight texts the window's grid shows (line, script file,
// status, keys, run info and three user cells), a dirty flag per text, the line's monitor state
// and the colours of its cells. Line threads and the window thread write it; the window thread
// copies dirty texts into the grid and the remote monitor server reads texts for its clients.
// One lock guards the records and is held only while a text or flag is copied in or out; the
// listener (the remote server) is told of each change after the lock is released.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Told of every changed cell with the colours it now has (the remote monitor server).
class CellListener {
public:
    virtual ~CellListener() = default;
    virtual void MarkCell(int line, int cell, int fg, int bg) = 0;
};

class TagMonitor {
public:
    static constexpr int kCells = 8;
    static constexpr int kKeysCell = 3;

    explicit TagMonitor(int lines);
    TagMonitor(const TagMonitor&) = delete;
    TagMonitor& operator=(const TagMonitor&) = delete;

    int Lines() const { return static_cast<int>(recs_.size()); }
    // Stores the text, marks it dirty and tells the listener; cells 0..4 of a running line get
    // their colours recomputed (blocked: yellow on red, talking: blue on yellow, else black on
    // white). Lines and cells out of range are ignored.
    void SetCell(const std::string& text, int line, int cell);
    // Sets cells 0..4 again with their own texts (colours recomputed and sent).
    void ResetStatusCells(int line);
    void SetState(int line, int state);
    int State(int line) const;
    // Status colours of cells 0..4: stored, marked dirty and sent.
    void SetStatusColors(int line, int fg, int bg);
    // User colours of cells 5..7; an index outside 0..15 leaves that colour as it was.
    void SetUserColors(int line, int fg, int bg);
    // Colour indexes; black on white for a line out of range.
    void GetStatusColors(int line, int& fg, int& bg) const;
    void GetUserColors(int line, int& fg, int& bg) const;
    // Colour indexes of one cell (status colours for 0..4, user colours for 5..7).
    void CellColors(int line, int cell, int& fg, int& bg) const;
    bool IsConnected(int line) const;
    void SetConnected(int line, bool on);
    int Blocked(int line) const;
    void SetBlocked(int line, int value);
    std::string Text(int line, int cell) const;

    struct Changed {
        int line, cell;
        std::string text;
    };
    // Takes the dirty cells of lines first..last whose bit is set in cellMask, clearing their
    // flags; cells outside stay dirty.
    void TakeDirty(int first, int last, uint8_t cellMask, std::vector<Changed>& out);

    void SetListener(CellListener* l) { listener_.store(l); }

private:
    struct Rec {
        std::string text[kCells];
        bool dirty[kCells] = {};
        uint8_t state = 2;
        bool connected = false;
        int blocked = 0;
        int userFg = 0, userBg = 15, statusFg = 0, statusBg = 15;
    };
    bool Valid(int line) const { return line >= 0 && line < Lines(); }
    // Under the lock: stores a cell and gives the colours to send.
    void StoreCell(Rec& r, const std::string& text, int cell, int& fg, int& bg);
    void Tell(int line, int cell, int fg, int bg);

    mutable std::mutex lock_;
    std::vector<Rec> recs_;
    std::atomic<CellListener*> listener_{nullptr};
};

// The program's monitor (not owned); null before the window creates it and after the exit path.
void InstallMonitor(TagMonitor* m);
TagMonitor* Monitor();

// What line threads, flow commands and the display timer call. Each does nothing without a
// monitor; a line out of range is ignored.
// Status cell: the text (translated for the English interface) and, for a text of the status
// table, the state and colours. -1 for a negative line.
int SetLineStatus(int line, const std::string& gbk);
int SetLineStatus(TagMonitor& m, int line, const std::string& gbk);
int SetLineScriptName(int line, const std::string& name);
int SetLineDispColor(int line, int fg, int bg);
// User cell 5 + index for index 0..2; -1 for a negative line.
int SetLineDispInfo(int line, int index, const std::string& text);
// Cell 4 by IS_DISP_SENTE.
void ShowLineCommand(const std::string& source, int line);
// Cell 3 by the flow's key display mode.
void ShowLineKeys(int line, const std::string& keys, int mode);
// Initial cells: line name and, without a flow, "未配置" ("Unset").
void InitLineCells(int line, const std::string& name);

// The keys cell of a line: what a person at the PC typed for a virtual line. Without a monitor
// (tools, tests) the texts live in a table of their own.
std::string GetMonitorKeys(int line);
int GetMonitorKeysLen(int line);
void SetMonitorKeys(int line, const std::string& keys);
void ClearMonitorKeys(int line);
// Gives a line its keys and shows them in the cell by the display mode (1 shown, 2 as "*", at
// most 20, else not shown); GetMonitorKeys reads the keys given until the cell is typed into or
// set again.
void GiveMonitorKeys(int line, const std::string& keys, int mode);
