/*
 * Builds the dialogs that show a flow's variables and call stack, copying engine data into Qt
 * widgets. Flow data is gathered into local variables inside flowview::ReadOnLine, and widgets are
 * filled from it only after that call returns true. The call stack window keeps flow pointers in
 * its tree nodes, and the current node decides which flow the grid, the sorting and the variable
 * query work on. That window borrows the query dialog it is given and opens it for a
 * double-clicked variable.
 */
#include "DebugForms.h"

#include "EngineText.h"
#include "LineGrid.h"
#include "TelBasic.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

// Lets a flow pointer travel through QVariant, which is how the call tree stores it in each node
// and SelectedFlow reads it back.
Q_DECLARE_METATYPE(TagTelBasic*)

namespace {

QLabel* Blue(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setStyleSheet("color: blue");
    return l;
}

}  // namespace

// With no rows the grid keeps what it shows, and callers rely on this when a read failed. Row 0
// supplies the header, so five rows give four grid lines, row r landing on line r - 1. Each data
// row must hold at least four cells.
void FillVarGrid(QTableWidget* grid, const std::vector<flowview::GridRow>& rows) {
    if (!grid || rows.empty()) return;
    grid->setColumnCount(4);
    QStringList header;
    for (const std::string& h : rows[0]) header << Ui(h);
    grid->setHorizontalHeaderLabels(header);
    grid->setRowCount(static_cast<int>(rows.size()) - 1);
    for (size_t r = 1; r < rows.size(); ++r)
        for (int c = 0; c < 4; ++c)
            grid->setItem(static_cast<int>(r) - 1, c, new QTableWidgetItem(Ui(rows[r][static_cast<size_t>(c)])));
}

TVarViewForm::TVarViewForm(QWidget* parent) : QDialog(parent) {
    setObjectName("VarViewForm");
    setWindowTitle(Ui(GbkText("变量查询")));
    setMinimumSize(300, 170);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(Ui(GbkText("变量名称:")), this));
    varName = new QLineEdit(this);
    varName->setObjectName("VarName");
    top->addWidget(varName, 1);
    auto* button = new QPushButton(Ui(GbkText("刷新")), this);
    button->setObjectName("Button1");
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [this] { QueryVar(); });
    top->addWidget(button);
    v->addLayout(top);
    auto* note = new QHBoxLayout;
    note->addWidget(new QLabel(Ui(GbkText("变量注释:")), this));
    varNote = Blue(this);
    varNote->setObjectName("VarNote");
    note->addWidget(varNote, 1);
    v->addLayout(note);
    auto* type = new QHBoxLayout;
    type->addWidget(new QLabel(Ui(GbkText("变量类型:")), this));
    varType = Blue(this);
    varType->setObjectName("VarType");
    type->addWidget(varType, 1);
    v->addLayout(type);
    varValue = new QPlainTextEdit(this);
    varValue->setObjectName("VarValue");
    varValue->setReadOnly(true);
    varValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->addWidget(varValue, 1);
}

// The old note, type and value are cleared before the query, so when the read fails the window
// shows blanks and not the previous variable's data beside the new name. The call returns only
// when the dialog is closed.
void TVarViewForm::Open(const QString& caption, TagTelBasic* f, const QString& name) {
    setWindowTitle(caption);
    flow = f;
    varName->setText(name);
    varNote->clear();
    varType->clear();
    varValue->clear();
    QueryVar();
    exec();
}

void TVarViewForm::QueryVar() {
    if (!flow) return;
    std::string note, value, kind;
    // The name is taken from the widget before the read, so the lambda works on plain strings and
    // touches no widget.
    const std::string name = FromUi(varName->text());
    if (!flowview::ReadOnLine(*flow, [&] { flowview::LookupVarInfo(*flow, name, note, value, kind); })) return;
    varNote->setText(Ui(note));
    varType->setText(Ui(kind));
    varValue->setPlainText(Ui(value));
}

TCallStackForm::TCallStackForm(QWidget* parent, TVarViewForm* query) : QDialog(parent), query_(query) {
    setObjectName("CallStackForm");
    setWindowTitle("Call Stack List");
    auto* h = new QHBoxLayout(this);
    auto* split = new QSplitter(this);
    split->setObjectName("Splitter1");
    callTree = new QTreeWidget(split);
    callTree->setObjectName("CallTree");
    callTree->setHeaderHidden(true);
    callTree->setMinimumWidth(209);
    callTree->setIndentation(19);
    callTree->setToolTip(Ui(GbkText("调用函数堆栈，双击可以显示函数的变量列表")));
    // A single click loads the variables as well, through the same handler as the double click.
    connect(callTree, &QTreeWidget::itemClicked, this, [this] { CallTreeDblClick(); });
    connect(callTree, &QTreeWidget::itemDoubleClicked, this, [this] { CallTreeDblClick(); });
    auto* right = new QWidget(split);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    subFuncLab = Blue(right);
    subFuncLab->setObjectName("SubFuncLab");
    subFuncLab->setText(Ui(GbkText("自定义函数")));
    rv->addWidget(subFuncLab);
    stringGrid2 = new QTableWidget(right);
    stringGrid2->setObjectName("StringGrid2");
    stringGrid2->setToolTip(Ui(GbkText("子函数的参数及变量表, 点击标题栏可以排序, Ctrl-F, F3查找")));
    stringGrid2->setColumnCount(4);
    stringGrid2->verticalHeader()->hide();
    stringGrid2->verticalHeader()->setDefaultSectionSize(18);
    const int widths[] = {27, 47, 82, 56};
    for (int c = 0; c < 4; ++c) stringGrid2->setColumnWidth(c, widths[c]);
    connect(stringGrid2, &QTableWidget::cellDoubleClicked, this, [this] { StringGrid2DblClick(); });
    connect(stringGrid2->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { SortBy(c); });
    rv->addWidget(stringGrid2, 1);
    h->addWidget(split);
}

// Null when the tree has no current node; the callers then do nothing. The pointer is the one
// stored by ShowFrom, so the flow must still exist when a node is used.
TagTelBasic* TCallStackForm::SelectedFlow() const {
    QTreeWidgetItem* item = callTree->currentItem();
    return item ? item->data(0, Qt::UserRole).value<TagTelBasic*>() : nullptr;
}

void TCallStackForm::ShowFrom(TagTelBasic& func) {
    std::vector<TagTelBasic*> stack;
    // A line that does not answer leaves the window as it was.
    if (flowview::ReadOnLine(func, [&] { stack = flowview::CallStack(func); })) {
        callTree->clear();
        for (TagTelBasic* f : stack) {
            auto* item = new QTreeWidgetItem(callTree, QStringList(Ui(flowview::ShowName(*f))));
            item->setData(0, Qt::UserRole, QVariant::fromValue(f));
        }
        // The node must be current before the next call, which finds its flow through
        // SelectedFlow.
        if (callTree->topLevelItemCount() > 0) callTree->setCurrentItem(callTree->topLevelItem(0));
        CallTreeDblClick();
    }
    show();
    raise();
}

// Reads first and clears afterwards, so a failed read keeps the label and the grid of the function
// shown before.
void TCallStackForm::CallTreeDblClick() {
    TagTelBasic* f = SelectedFlow();
    std::vector<flowview::GridRow> rows;
    if (!f || !flowview::ReadOnLine(*f, [&] { rows = flowview::VarGridRows(*f, false, false); })) return;
    subFuncLab->setText(Ui(flowview::ShowName(*f)));
    stringGrid2->clearContents();
    stringGrid2->setRowCount(0);
    FillVarGrid(stringGrid2, rows);
}

void TCallStackForm::StringGrid2DblClick() {
    TagTelBasic* f = SelectedFlow();
    const int row = stringGrid2->currentRow();
    // The name cell may have no item, for instance in a grid that has not been filled, so it is
    // checked before its text is used.
    if (!f || row < 0 || !stringGrid2->item(row, 1)) return;
    query_->Open(Ui(GbkText("函数内变量查询")), f, stringGrid2->item(row, 1)->text());
}

// Each of the two columns keeps its own direction, and both start as descending. The first click
// on Name therefore passes true and shows the down arrow, the second passes false and shows the up
// arrow. Clicks on other columns are ignored.
void TCallStackForm::SortBy(int column) {
    TagTelBasic* f = SelectedFlow();
    if (!f || (column != 0 && column != 1)) return;
    bool& toggle = column == 0 ? noDescending_ : nameDescending_;
    const bool descending = toggle;
    std::vector<flowview::GridRow> rows;
    if (!flowview::ReadOnLine(*f, [&] { rows = flowview::VarGridRows(*f, column == 1, descending); })) return;
    // Filling the grid also rewrites the header labels, so the arrows have to be set after it.
    FillVarGrid(stringGrid2, rows);
    const QString arrow = descending ? QString::fromUtf8("↓") : QString::fromUtf8("↑");
    if (column == 0) {
        stringGrid2->setHorizontalHeaderItem(0, new QTableWidgetItem("No" + arrow));
        stringGrid2->setHorizontalHeaderItem(1, new QTableWidgetItem("Name"));
    } else {
        stringGrid2->setHorizontalHeaderItem(1, new QTableWidgetItem("Name" + arrow));
        stringGrid2->setHorizontalHeaderItem(0, new QTableWidgetItem("No."));
    }
    // Flipped only after a successful read, so a click that got no answer can be repeated with the
    // same direction.
    toggle = !toggle;
}

TOperVarsForm::TOperVarsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("OperVarsForm");
    setWindowTitle(Ui(GbkText("相关变量...")));
    auto* v = new QVBoxLayout(this);
    memo1 = new QPlainTextEdit(this);
    memo1->setObjectName("Memo1");
    memo1->setReadOnly(true);
    v->addWidget(memo1);
}

// Opens at the mouse position and blocks until closed; the text is in the engine's encoding and is
// converted by Ui.
void TOperVarsForm::ShowText(const std::string& gbk) {
    memo1->setPlainText(Ui(gbk));
    move(QCursor::pos());
    exec();
}
