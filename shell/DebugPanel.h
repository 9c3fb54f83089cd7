// The debug panel at the window's right edge: the tabs, the step/run/flush/close buttons and the
// auto-refresh box, the commands of the Debug menu, and the three side windows. Hidden until the
// first tab opens and again when the last one closes.
#pragma once
#include "DebugForms.h"
#include "DebugMarks.h"
#include "DebugPages.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class TagTelBasic;

class DebugPanel : public QWidget {
public:
    // flowOf(line): the line's flow when a tab may show it (the lines are built), else null.
    DebugPanel(QWidget* parent, int lines, bool english, std::function<TagTelBasic*(int)> flowOf);
    ~DebugPanel() override;

    // The commands (window thread). Open acts on a line; the others on the current tab.
    bool CanOpen(int line);
    void Open(int line);           // "开启..." / pop-up "Open Debug ..."
    void CloseCurrent();           // F2
    void CloseAll();               // "关闭全部页"; also before a reload and at exit
    void Step();                   // F8
    void Run();                    // F9
    void Flush();                  // F5, and the flow's refresh request at a break
    void CallStack();              // F4
    void ToggleBreakpoint();       // F6
    void SetAutoRefresh(bool on);

    // Set when the window starts closing: nothing is marked or coloured any more.
    void SetClosing() { closing_ = true; }
    DebugMarks& Marks() { return marks_; }
    TagCtrlPages& Pages() { return *pages_; }
    QCheckBox* autoFlushCheck = nullptr;

private:
    void Tick();
    void TreeDoubleClick(QTreeWidget* tree);
    void GridDoubleClick(QTableWidget* grid, int row);
    void TreeMouseUp(QTreeWidget* tree, QTreeWidgetItem* item);
    void Attach(TagPage& page);
    void ShowPanel(bool on);

    DebugMarks marks_;
    std::function<TagTelBasic*(int)> flowOf_;
    QTabWidget* pageControl_ = nullptr;
    std::unique_ptr<TagCtrlPages> pages_;
    TVarViewForm* varView_ = nullptr;
    TCallStackForm* callStack_ = nullptr;
    TOperVarsForm* operVars_ = nullptr;
    QTimer timer_;
    bool closing_ = false;
};
