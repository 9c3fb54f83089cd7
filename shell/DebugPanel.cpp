/*
 * Builds the debugger's tabbed panel and turns clicks, menu commands and timer ticks into calls on
 * the page list and the flows. Open adds a tab and wires its trees and grids; the commands then
 * work on pages_->current and do nothing when it is null or has no flow. The window side and the
 * flows meet in marks_, which is installed in the constructor and read by Tick. Tick also closes
 * tabs whose flow has changed and stops its own timer once no tab and no mark is left.
 */
#include "DebugPanel.h"

#include "EngineText.h"
#include "LineGrid.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The texts of one tool button; zh and hint go through GbkText and Ui, while en is shown as it
// stands.
struct ButtonText {
    const char* name;
    const char* zh;
    const char* en;
    const char* hint;
};

// The order must match the actions array in the constructor, since button i runs action i. An
// empty hint leaves the button without a tooltip.
const ButtonText kButtons[] = {
    {"StepRunButton", "单步(F8)", "Step(F8)", "单步执行流程"},
    {"RunButton", "运行(F9)", "Run(F9)", ""},
    {"Button1", "刷新(F5)", "Flush(F5)", "刷新所有的变量列表显示"},
    {"StopButton", "关闭当前页(F2)", "ClosePage(F2)", "停止流程的执行"},
};

}  // namespace

DebugPanel::DebugPanel(QWidget* parent, int lines, bool english, std::function<TagTelBasic*(int)> flowOf)
    : QWidget(parent), marks_(lines), flowOf_(std::move(flowOf)) {
    setObjectName("DebugPan");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    pageControl_ = new QTabWidget(this);
    pageControl_->setObjectName("PageControl1");
    v->addWidget(pageControl_, 1);
    auto* tools = new QWidget(this);
    tools->setObjectName("Panel6");
    auto* h = new QHBoxLayout(tools);
    h->setContentsMargins(2, 2, 2, 2);
    const std::function<void()> actions[] = {[this] { Step(); }, [this] { Run(); }, [this] { Flush(); },
                                             [this] { CloseCurrent(); }};
    for (size_t i = 0; i < 4; ++i) {
        const ButtonText& b = kButtons[i];
        auto* button = new QPushButton(english ? QString(b.en) : Ui(GbkText(b.zh)), tools);
        button->setObjectName(b.name);
        if (*b.hint) button->setToolTip(Ui(GbkText(b.hint)));
        connect(button, &QPushButton::clicked, this, actions[i]);
        h->addWidget(button);
    }
    autoFlushCheck = new QCheckBox(english ? QString("&Auto Flush") : Ui(GbkText("动态刷新&A")), tools);
    autoFlushCheck->setObjectName("MainAutoFlushCheck");
    connect(autoFlushCheck, &QCheckBox::toggled, this, [this](bool on) { SetAutoRefresh(on); });
    h->addWidget(autoFlushCheck);
    h->addStretch(1);
    v->addWidget(tools);
    // Created before currentChanged is connected, because that handler uses pages_ without a null
    // test.
    pages_ = std::make_unique<TagCtrlPages>(pageControl_, marks_);
    connect(pageControl_, &QTabWidget::currentChanged, this, [this] { pages_->FindActivePage(); });
    varView_ = new TVarViewForm(this);
    callStack_ = new TCallStackForm(this, varView_);
    operVars_ = new TOperVarsForm(this);
    InstallDebugMarks(&marks_);
    // Runs while a page is open (or its last marks are still to be taken): a program nobody
    // debugs does not wake for it.
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.setInterval(50);
    hide();
}

// The timer stops and the marks are uninstalled first, so that neither Tick nor a flow reaches
// members that are about to go.
DebugPanel::~DebugPanel() {
    timer_.stop();
    InstallDebugMarks(nullptr);
    // Tabs still open go with the pages; their removal must not reach the page list being freed.
    disconnect(pageControl_, nullptr, this, nullptr);
    pages_.reset();
}

void DebugPanel::ShowPanel(bool on) { setVisible(on); }

// False for a negative line (nothing selected), for a line that already has a tab, and for a line
// without a flow, so a line has one tab at most.
bool DebugPanel::CanOpen(int line) {
    return line >= 0 && !pages_->HasLine(line) && flowOf_ && flowOf_(line) != nullptr;
}

void DebugPanel::Open(int line) {
    if (!CanOpen(line)) return;
    TagTelBasic* flow = flowOf_(line);
    if (!isVisible()) ShowPanel(true);
    pages_->AddPage(line, flow);
    if (!timer_.isActive()) timer_.start();
    // The new page follows the box as it stands now, since closing a page switches the refresh
    // off.
    pages_->autoRefresh = autoFlushCheck->isChecked();
    TagPage& page = *pages_->current;
    Attach(page);
    // The keyboard starts on the main tree's first statement (F6 acts on the focused tree).
    if (page.mainTree->topLevelItemCount() > 0) page.mainTree->setCurrentItem(page.mainTree->topLevelItem(0));
    page.mainTree->setFocus();
    LogMsgAlwaysF("Debug page opened: line %d", line);
}

// Called once for each new page. The tree or grid is the sender and is also captured by pointer,
// so a connection ends together with the widget it refers to.
void DebugPanel::Attach(TagPage& page) {
    for (QTreeWidget* tree : {page.mainTree, page.funcTree}) {
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this, tree] { TreeDoubleClick(tree); });
        connect(tree, &QTreeWidget::itemClicked, this,
                [this, tree](QTreeWidgetItem* item) { TreeMouseUp(tree, item); });
    }
    for (QTableWidget* grid : {page.mainGrid, page.funcGrid})
        connect(grid, &QTableWidget::cellDoubleClicked, this, [this, grid](int row) { GridDoubleClick(grid, row); });
}

// Automatic refresh goes off before the page is closed, and when it was on, a refresh still under
// way is waited for, so that it does not work on a page being removed. The box is cleared too and
// stays off for the remaining tabs.
void DebugPanel::CloseCurrent() {
    const bool was = pages_->autoRefresh;
    pages_->autoRefresh = false;
    autoFlushCheck->setChecked(false);
    if (was) pages_->WaitNotBusy();
    pages_->CloseActivePage();
    if (!pages_->pages.empty()) return;
    pages_->autoRefresh = false;
    ShowPanel(false);
}

void DebugPanel::CloseAll() {
    pages_->CloseAll();
    ShowPanel(false);
}

void DebugPanel::SetAutoRefresh(bool on) { pages_->autoRefresh = on; }

void DebugPanel::Step() {
    if (TagPage* p = pages_->current; p && p->flow) p->flow->Step();
}

// Acts only on a flow that is in break mode; leaving that mode lets it run on.
void DebugPanel::Run() {
    if (TagPage* p = pages_->current; p && p->flow && p->flow->IsBreakMode()) p->flow->SetBreakMode(false);
}

void DebugPanel::Flush() {
    if (TagPage* p = pages_->current; p && p->flow) p->RefreshVars();
}

void DebugPanel::ToggleBreakpoint() {
    if (TagPage* p = pages_->current; p && p->flow) p->ToggleBreakpoint();
}

void DebugPanel::CallStack() {
    TagPage* p = pages_->current;
    // shownFunc is loaded once into f, so the test and the use see the same pointer even if it
    // changes meanwhile.
    TagTelBasic* f = p && p->flow ? p->flow->MainPart().shownFunc.load() : nullptr;
    if (f) callStack_->ShowFrom(*f);
}

void DebugPanel::Tick() {
    // A tab whose line got a new flow (or none) is closed: its flow is gone.
    for (size_t i = 0; i < pages_->pages.size();) {
        TagPage& p = *pages_->pages[i];
        if (flowOf_ && flowOf_(p.line) != p.flow) {
            // CloseActivePage takes no page, so the stale tab must be made the current one first.
            pageControl_->setCurrentWidget(p.tabSheet);
            pages_->CloseActivePage();
            if (pages_->pages.empty()) ShowPanel(false);
            continue;
        }
        ++i;
    }
    pages_->ApplyMarks(closing_);
    // The request is taken even while closing; only the refresh itself is left out.
    if (marks_.TakeRefresh() && !closing_) Flush();
    // Busy marks keep the timer alive after the last tab has closed, so that a later tick can
    // still take them.
    if (pages_->pages.empty() && !marks_.Busy()) timer_.stop();
}

// Shows the variables of the clicked statement, only while the flow is held in break mode. The
// text is built inside ReadOnLine and shown only when that reports success.
void DebugPanel::TreeDoubleClick(QTreeWidget* tree) {
    TagPage* p = pages_->current;
    if (!p || !p->flow || !p->flow->IsBreakMode()) return;
    TagTelBasic* f = nullptr;
    int index = -1;
    if (!p->StatementAt(tree, f, index)) return;
    std::string text;
    if (flowview::ReadOnLine(*f, [&] { text = flowview::OperVarsText(*f, index); })) operVars_->ShowText(text);
}

// Opens the variable named in column 1 of the row. The main grid looks in the page's flow, the
// other grid in the function shown at present; without such a function nothing opens.
void DebugPanel::GridDoubleClick(QTableWidget* grid, int row) {
    TagPage* p = pages_->current;
    if (!p || !p->flow || p->flow->initRet != 0 || row < 0 || !grid->item(row, 1)) return;
    if (grid == p->mainGrid) {
        varView_->Open("Mian Var Display", p->flow, grid->item(row, 1)->text());
    } else if (TagTelBasic* f = p->flow->MainPart().shownFunc.load()) {
        varView_->Open("Function Var Display", f, grid->item(row, 1)->text());
    }
}

void DebugPanel::TreeMouseUp(QTreeWidget* tree, QTreeWidgetItem* item) {
    TagPage* p = pages_->current;
    if (!p || !item) return;
    // A click on the node's icon toggles its breakpoint.
    const QRect r = tree->visualItemRect(item);
    // itemClicked carries no position, so the cursor is mapped into the viewport. With the item's
    // left edge at 20 and icons 16 wide, x from 23 to 40 counts as the icon.
    const int x = tree->viewport()->mapFromGlobal(QCursor::pos()).x();
    const int x0 = r.left();
    if (x > x0 + 2 && x <= x0 + tree->iconSize().width() + 4) {
        if (tree == p->mainTree) p->ToggleMain(item);
        else p->ToggleFunc(item);
    }
}
