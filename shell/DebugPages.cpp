/*
 * Builds one tab for each debugged line and keeps its trees, grids and icons in step with the
 * flow. TagCtrlPages owns the pages, takes the posted marks and hands those of the current page's
 * line to it, and the page moves its arrow. Tree nodes are found by position: a main tree node's
 * position is its statement index, while the function tree holds the functions one after another,
 * each starting at its dbg.baseIndex. Icons change when a mark or a breakpoint changes, but text
 * colours are worked out from the flow at each repaint.
 */
#include "DebugPages.h"

#include "DebugForms.h"
#include "DebugMarks.h"
#include "FlowView.h"
#include "LineGrid.h"
#include "Clock.h"
#include "ProgramLog.h"
#include "TelBasic.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// An invalid colour leaves out the circle, so Dot(QColor(), false) gives a fully transparent icon
// that still takes up the same room as the others. The arrow is drawn last and so lies over the
// circle.
QIcon Dot(QColor fill, bool arrow) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (fill.isValid()) {
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawEllipse(3, 3, 10, 10);
    }
    if (arrow) {
        p.setBrush(QColor(0, 0, 255));
        p.setPen(Qt::NoPen);
        const QPointF tri[3] = {{2, 3}, {14, 8}, {2, 13}};
        p.drawPolygon(tri, 3);
    }
    QIcon icon(pm);
    icon.addPixmap(pm, QIcon::Selected);   // a selected node keeps its image untinted
    return icon;
}

// Paints each node's text in the colour its statement has now.
class NodeColours : public QStyledItemDelegate {
public:
    NodeColours(QTreeWidget* tree, const TagPage& page) : QStyledItemDelegate(tree), tree_(tree), page_(page) {}

protected:
    void initStyleOption(QStyleOptionViewItem* opt, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(opt, index);
        // The node's position was stored under UserRole when the page was built; without it the
        // default colours stay.
        const QVariant node = index.data(Qt::UserRole);
        if (!node.isValid()) return;
        const bool selected = opt->state & QStyle::State_Selected;
        const QColor c = page_.NodeColour(tree_, node.toInt(), selected);
        if (c.isValid()) opt->palette.setColor(selected ? QPalette::HighlightedText : QPalette::Text, c);
    }

private:
    QTreeWidget* tree_;
    const TagPage& page_;
};

// Loads text lines into a tree that nests by leading TABs; returns the nodes in line order.
std::vector<QTreeWidgetItem*> LoadTree(QTreeWidget* tree, const std::string& text, const QIcon& icon) {
    tree->clear();
    std::vector<QTreeWidgetItem*> nodes;
    std::vector<QTreeWidgetItem*> parents;   // the last node of each depth
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '\t') ++depth;
        // A line can be at most one level below the line before it. Three TABs straight after a
        // top-level line give depth 3, but parents holds one node, so the depth becomes 1 and the
        // other two TABs stay in the text.
        depth = std::min(depth, parents.size());
        const QStringList cols(Ui(line.substr(depth)));
        QTreeWidgetItem* node = depth == 0 ? new QTreeWidgetItem(tree, cols)
                                           : new QTreeWidgetItem(parents[depth - 1], cols);
        node->setIcon(0, icon);
        // Drops the nodes at this depth and below, so that later lines cannot attach to a branch
        // that has ended. After depths 0, 1, 2, a line of depth 1 keeps only the top node and then
        // adds itself.
        parents.resize(depth);
        parents.push_back(node);
        nodes.push_back(node);
    }
    tree->expandAll();
    return nodes;
}

// A node's place in this list is its line number in the loaded text, since LoadTree adds a node
// even for a blank line. Gives -1 for a node of another tree.
int IndexOf(const std::vector<QTreeWidgetItem*>& nodes, QTreeWidgetItem* item) {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == item) return static_cast<int>(i);
    return -1;
}

QTreeWidget* NewTree(QWidget* parent) {
    auto* t = new QTreeWidget(parent);
    t->setHeaderHidden(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setIconSize(QSize(16, 16));
    return t;
}

QTableWidget* NewGrid(QWidget* parent) {
    auto* g = new QTableWidget(parent);
    g->setColumnCount(4);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(18);
    g->setColumnWidth(0, g->horizontalHeader()->defaultSectionSize() / 2);
    g->setColumnWidth(3, g->horizontalHeader()->defaultSectionSize() / 2);
    return g;
}

}  // namespace

DebugIcons::DebugIcons()
    : plain(Dot(QColor(), false)),
      current(Dot(QColor(), true)),
      breakpoint(Dot(QColor(220, 0, 0), false)),
      currentBreakpoint(Dot(QColor(220, 0, 0), true)) {}

TagPage::TagPage(QTabWidget* pageControl, int lineNo, TagTelBasic* f, const DebugIcons& icons)
    : flow(f), lineText(std::to_string(lineNo)), line(lineNo), icons_(icons) {
    tabSheet = new QWidget(pageControl);
    auto* lay = new QVBoxLayout(tabSheet);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* vSplitter = new QSplitter(Qt::Horizontal, tabSheet);
    vSplitter->setHandleWidth(2);
    auto* left = new QSplitter(Qt::Vertical, vSplitter);
    auto* right = new QSplitter(Qt::Vertical, vSplitter);
    left->setHandleWidth(2);
    right->setHandleWidth(2);
    mainTree = NewTree(left);
    mainTree->setObjectName("MainTree");
    mainGrid = NewGrid(left);
    mainGrid->setObjectName("MainGrid");
    funcTree = NewTree(right);
    funcTree->setObjectName("FuncTree");
    funcGrid = NewGrid(right);
    funcGrid->setObjectName("FuncGrid");
    left->setSizes({200, 100});
    right->setSizes({200, 100});
    lay->addWidget(vSplitter);
    pageControl->addTab(tabSheet, QString::fromStdString(lineText));
    pageControl->setCurrentWidget(tabSheet);

    std::vector<flowview::GridRow> rows;
    // The result is not checked: after a failed read rows is empty, and FillVarGrid then leaves
    // the new grid unfilled.
    flowview::ReadOnLine(*flow, [&] { rows = flowview::VarGridRows(*flow, false, false); });
    FillVarGrid(mainGrid, rows);
    mainNodes_ = LoadTree(mainTree, flowview::CodeTreeText(*flow), icons_.plain);
    // The flow may already have breakpoints when its tab opens, so their icons are set here.
    for (size_t i = 0; i < mainNodes_.size(); ++i)
        if (flow->HasBreakpoint(static_cast<int>(i))) SetNodeImage(mainNodes_[i], false, true);
    flow->MainPart().dbgPage = this;
    funcNodes_ = LoadTree(funcTree, flowview::FuncTreeText(*flow), icons_.plain);
    // Stores each node's position for the colour delegates, which read it back while painting.
    for (auto* nodes : {&mainNodes_, &funcNodes_})
        for (size_t i = 0; i < nodes->size(); ++i) (*nodes)[i]->setData(0, Qt::UserRole, static_cast<int>(i));
    mainTree->setItemDelegate(new NodeColours(mainTree, *this));
    funcTree->setItemDelegate(new NodeColours(funcTree, *this));
}

// The function tree needs a translation: with baseIndex 12, node 15 is statement 3 of that
// function. It is current only if that function is also the one being shown, since other functions
// have a curIndex of their own. The current statement's colour wins over a breakpoint's. An
// invalid colour means the tree's own.
QColor TagPage::NodeColour(const QTreeWidget* tree, int node, bool selected) const {
    if (!flow || node < 0) return {};
    bool current = false, breakpoint = false;
    if (tree == mainTree) {
        current = node == flow->run.curIndex.load();
        breakpoint = flow->HasBreakpoint(node);
    } else {
        TagTelBasic* cur = CurrentFunc();
        if (!cur) return {};
        TagTelBasic* f = flowview::FuncAtTreeIndex(*flow, node);
        if (!f) return {};
        current = f == cur && node - f->dbg.baseIndex == cur->run.curIndex.load();
        breakpoint = f->HasBreakpoint(node - f->dbg.baseIndex);
    }
    if (current) return selected ? QColor(Qt::yellow) : QColor(Qt::blue);
    if (breakpoint) return selected ? QColor(Qt::magenta) : QColor(Qt::red);
    return selected ? QColor(Qt::white) : QColor();
}

TagPage::~TagPage() {
    if (flow) {
        // Breakpoints go before break mode is switched off, and the flow's pointer to this page is
        // cleared before the page is gone. This needs the flow to be still alive.
        flow->ClearBreakpoints();
        for (auto& f : flow->Functions())
            if (f) f->ClearBreakpoints();
        flow->SetBreakMode(false);
        flow->MainPart().dbgPage = nullptr;
    }
    // Takes the trees and grids with it, as its children. The colour delegates belong to the
    // trees, so they go too and their reference to this page does not outlive it.
    delete tabSheet;
}

TagTelBasic* TagPage::CurrentFunc() const { return flow ? flow->MainPart().shownFunc.load() : nullptr; }

void TagPage::SetNodeImage(QTreeWidgetItem* node, bool isCurrent, bool hasBreakpoint) {
    if (!node) return;
    node->setIcon(0, isCurrent ? (hasBreakpoint ? icons_.currentBreakpoint : icons_.current)
                               : (hasBreakpoint ? icons_.breakpoint : icons_.plain));
}

bool TagPage::FuncNodeHasBreakpoint(int node) const {
    return flow && flowview::HasFuncBreakpoint(*flow, node);
}

// One read collects both sets of rows. They stay empty if it fails, and the function rows also
// when no function is current; FillVarGrid then keeps the earlier contents, so the function grid
// goes on showing the last function's variables.
int TagPage::RefreshVars() {
    if (!flow || flow->initRet != 0) return 0;
    // Both grids as the line stands at one point of its run; a line that does not answer leaves
    // them as they were.
    std::vector<flowview::GridRow> mainRows, funcRows;
    flowview::ReadOnLine(*flow, [&] {
        mainRows = flowview::VarGridRows(*flow, false, false);
        if (TagTelBasic* f = CurrentFunc()) funcRows = flowview::VarGridRows(*f, false, false);
    });
    FillVarGrid(mainGrid, mainRows);
    FillVarGrid(funcGrid, funcRows);
    return 0;
}

// The node's position serves directly as the statement index. A node that is not in the main tree,
// or a page with no flow, is ignored.
void TagPage::ToggleMain(QTreeWidgetItem* item) {
    const int i = IndexOf(mainNodes_, item);
    if (i < 0 || !flow) return;
    const bool on = !flow->HasBreakpoint(i);
    flow->SetBreakpoint(i, on);
    const bool isCurrent = i == flow->run.curIndex.load();
    SetNodeImage(item, isCurrent, on);
    if (isCurrent) markedMain = i;   // the next mark moves the current image off it
    LogMsgAlwaysF("Breakpoint %s: line %d, statement %d '%s'", on ? "set" : "cleared", line, i,
                  flow->prog.ops[i]->SourceLine().c_str());
    mainTree->clearSelection();
    item->setSelected(true);
}

void TagPage::ToggleFunc(QTreeWidgetItem* item) {
    const int node = IndexOf(funcNodes_, item);
    TagTelBasic* f = flow && node >= 0 ? flowview::FuncAtTreeIndex(*flow, node) : nullptr;
    if (!f) return;
    const bool on = !flowview::HasFuncBreakpoint(*flow, node);
    flowview::SetFuncBreakpoint(*flow, node, on);
    TagTelBasic* cur = CurrentFunc();
    // Both the function and the position must match, because a node belongs to exactly one
    // function's range.
    const bool isCurrent = cur == f && node == f->dbg.baseIndex + f->run.curIndex.load();
    SetNodeImage(item, isCurrent, on);
    if (isCurrent) markedFunc = node;
    funcTree->clearSelection();
    item->setSelected(true);
}

// Keyboard focus picks the tree; when it is anywhere else, nothing happens.
void TagPage::ToggleBreakpoint() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == mainTree && mainTree->currentItem()) ToggleMain(mainTree->currentItem());
    else if (focus == funcTree && funcTree->currentItem()) ToggleFunc(funcTree->currentItem());
}

// The old node gets its plain or breakpoint icon back before the new index is checked, so an index
// out of range, such as -1, just removes the arrow.
void TagPage::MarkMainLine(int index) {
    if (!flow) return;
    if (markedMain >= 0 && markedMain < static_cast<int>(mainNodes_.size())) {
        SetNodeImage(mainNodes_[static_cast<size_t>(markedMain)], false, flow->HasBreakpoint(markedMain));
        mainNodes_[static_cast<size_t>(markedMain)]->setSelected(false);
    }
    if (index < 0 || index >= static_cast<int>(mainNodes_.size())) return;
    QTreeWidgetItem* node = mainNodes_[static_cast<size_t>(index)];
    SetNodeImage(node, true, flow->HasBreakpoint(index));
    mainTree->setCurrentItem(node);
    mainTree->scrollToItem(node);
    markedMain = index;
}

void TagPage::MarkFuncLine(int index, bool prevWasCall) {
    TagTelBasic* f = CurrentFunc();
    if (!flow || !f) return;
    if (markedFunc >= 0 && markedFunc < static_cast<int>(funcNodes_.size())) {
        SetNodeImage(funcNodes_[static_cast<size_t>(markedFunc)], false, FuncNodeHasBreakpoint(markedFunc));
        funcNodes_[static_cast<size_t>(markedFunc)]->setSelected(false);
    }
    // Statement indexes count from 0 within a function: baseIndex 12 and index 3 give node 15.
    const int node = f->dbg.baseIndex + index;
    if (index < 0 || node >= static_cast<int>(funcNodes_.size())) return;
    // After a call the arrow may still stand on the calling statement, which markedFunc need not
    // name, so the node before is redrawn without it. In the example above that is node 14.
    if (node > 0 && prevWasCall)
        SetNodeImage(funcNodes_[static_cast<size_t>(node - 1)], false, FuncNodeHasBreakpoint(node - 1));
    SetNodeImage(funcNodes_[static_cast<size_t>(node)], true, f->HasBreakpoint(index));
    funcTree->setCurrentItem(funcNodes_[static_cast<size_t>(node)]);
    funcTree->scrollToItem(funcNodes_[static_cast<size_t>(node)]);
    markedFunc = node;
}

// Use f and index only when the result is true, since f may have been set even when it is false.
// For the function tree, index is counted from the start of f and not from the top of the tree.
bool TagPage::StatementAt(QTreeWidget* tree, TagTelBasic*& f, int& index) const {
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    if (!item || !flow) return false;
    if (tree == mainTree) {
        f = flow;
        index = IndexOf(mainNodes_, item);
        return index >= 0;
    }
    const int node = IndexOf(funcNodes_, item);
    f = node >= 0 ? flowview::FuncAtTreeIndex(*flow, node) : nullptr;
    if (!f) return false;
    index = node - f->dbg.baseIndex;
    return true;
}

TagCtrlPages::TagCtrlPages(QTabWidget* pc, DebugMarks& marks) : pageControl(pc), marks_(marks) {}

TagCtrlPages::~TagCtrlPages() {
    // Posting is switched off for each line before its page is destroyed.
    for (auto& p : pages) marks_.SetDebugged(p->line, false);
    pages.clear();
}

// Automatic refresh is off after a new page and has to be switched on again by the caller. The new
// tab is made the visible one by the page itself, so current is set to match. Marks are let
// through only once the page exists to receive them.
int TagCtrlPages::AddPage(int line, TagTelBasic* flow) {
    autoRefresh = false;
    pages.push_back(std::make_unique<TagPage>(pageControl, line, flow, icons));
    current = pages.back().get();
    marks_.SetDebugged(line, true);
    return 0;
}

// Does more than look up: it also resets current, which decides where ApplyMarks sends marks. Null
// when the visible tab is not one of these pages.
TagPage* TagCtrlPages::FindActivePage() {
    QWidget* active = pageControl->currentWidget();
    current = nullptr;
    for (auto& p : pages)
        if (active && p->tabSheet == active) current = p.get();
    return current;
}

bool TagCtrlPages::HasLine(int line) const {
    for (const auto& p : pages)
        if (p->line == line) return true;
    return false;
}

// Gives -1 when there is no page or the visible tab is not one of them, and CloseAll relies on
// that to choose another page.
int TagCtrlPages::CloseActivePage() {
    current = nullptr;
    if (pages.empty()) return -1;
    TagPage* page = FindActivePage();
    if (!page) return -1;
    marks_.SetDebugged(page->line, false);
    for (auto it = pages.begin(); it != pages.end(); ++it) {
        if (it->get() == page) {
            pages.erase(it);
            break;
        }
    }
    // Removing the tab makes the tab control show another one, so current is looked up afresh and
    // does not point to the destroyed page.
    FindActivePage();
    return 0;
}

void TagCtrlPages::WaitNotBusy() {
    for (int i = 0; i < 80 && marks_.Busy(); ++i) {
        // The marks are applied here because this loop occupies the window thread. Events are
        // processed on each pass, so other window code can run during the wait.
        ApplyMarks(false);
        QApplication::processEvents();
        if (marks_.Busy()) plat::SleepMs(150);
    }
}

void TagCtrlPages::CloseAll() {
    const bool was = autoRefresh;
    // Switched off before waiting, so the marks still queued are taken and counted as done without
    // being drawn on pages about to close.
    autoRefresh = false;
    if (was) WaitNotBusy();
    while (!pages.empty()) {
        if (!pageControl->currentWidget()) pageControl->setCurrentIndex(0);
        if (CloseActivePage() < 0) {
            // No active tab object: close the first.
            marks_.SetDebugged(pages.front()->line, false);
            pages.erase(pages.begin());
        }
        QApplication::processEvents();
    }
    current = nullptr;
}

void TagCtrlPages::ApplyMarks(bool closing) {
    const std::vector<DebugMark> marks = marks_.Take();
    if (!closing && autoRefresh) {
        for (const DebugMark& m : marks) {
            // Only the page in front follows its flow; marks for other lines are dropped, not kept
            // for later.
            if (!current || current->line != m.line) continue;
            if (m.inFunction) current->MarkFuncLine(m.index, m.prevWasCall);
            else current->MarkMainLine(m.index);
        }
    }
    // Dropped marks are counted too. Without that, Busy would stay true and WaitNotBusy would use
    // up its 80 passes.
    marks_.Applied(marks.size());
}
