// The debugger's tabs: one per line, each with the main flow's code tree and variables on the
// left and the script functions' tree and the current function's variables on the right. The
// tabs are widgets of the window thread; the line threads reach them only through DebugMarks.
#pragma once
#include <QIcon>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

class DebugMarks;
class TagTelBasic;
class TOperVarsForm;
class TVarViewForm;

// The node icons: plain, current, breakpoint, current with breakpoint.
struct DebugIcons {
    QIcon plain, current, breakpoint, currentBreakpoint;
    DebugIcons();
};

class TagPage {
public:
    TagPage(QTabWidget* pageControl, int line, TagTelBasic* flow, const DebugIcons& icons);
    // Clears every breakpoint of the flow and its functions and lets a held flow run on.
    ~TagPage();
    TagPage(const TagPage&) = delete;
    TagPage& operator=(const TagPage&) = delete;

    int RefreshVars();
    // Flips the breakpoint of the focused tree's selected statement.
    void ToggleBreakpoint();
    void ToggleMain(QTreeWidgetItem* item);
    void ToggleFunc(QTreeWidgetItem* item);
    void MarkMainLine(int index);
    void MarkFuncLine(int index, bool prevWasCall);
    // The text colour of a tree node at a repaint: blue for the flow's current statement, red for a
    // breakpoint, none (the tree's own) otherwise; yellow, fuchsia and white when it is selected.
    QColor NodeColour(const QTreeWidget* tree, int node, bool selected) const;
    // The statement a double click asks about: its flow and index; false when none.
    bool StatementAt(QTreeWidget* tree, TagTelBasic*& flow, int& index) const;

    QWidget* tabSheet = nullptr;
    QTreeWidget* mainTree = nullptr;
    QTreeWidget* funcTree = nullptr;
    QTableWidget* mainGrid = nullptr;
    QTableWidget* funcGrid = nullptr;
    TagTelBasic* flow = nullptr;
    std::string lineText;
    int line = -1;
    int markedMain = -1;
    int markedFunc = -1;

private:
    void SetNodeImage(QTreeWidgetItem* node, bool isCurrent, bool hasBreakpoint);
    bool FuncNodeHasBreakpoint(int node) const;
    TagTelBasic* CurrentFunc() const;
    const DebugIcons& icons_;
    std::vector<QTreeWidgetItem*> mainNodes_;
    std::vector<QTreeWidgetItem*> funcNodes_;
};

class TagCtrlPages {
public:
    TagCtrlPages(QTabWidget* pageControl, DebugMarks& marks);
    ~TagCtrlPages();
    int AddPage(int line, TagTelBasic* flow);
    TagPage* FindActivePage();
    bool HasLine(int line) const;
    int CloseActivePage();
    void CloseAll();
    // Applies the marks the line threads posted (window thread).
    void ApplyMarks(bool closing);
    // Waits while a posted mark is not yet applied (at most 80 × 150 ms), applying marks.
    void WaitNotBusy();

    std::vector<std::unique_ptr<TagPage>> pages;
    QTabWidget* pageControl;
    bool autoRefresh = false;
    TagPage* current = nullptr;
    DebugIcons icons;

private:
    DebugMarks& marks_;
};
