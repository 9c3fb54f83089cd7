// The debugger's side windows: the variable query, the call stack with a function's variables,
// and the variables a statement mentions. Made once with the window and reused.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTreeWidget>
#include <string>

#include "FlowView.h"

class TagTelBasic;

// Fills a variable grid from the rows of a flow: the first row is the header.
void FillVarGrid(QTableWidget* grid, const std::vector<flowview::GridRow>& rows);

class TVarViewForm : public QDialog {
public:
    explicit TVarViewForm(QWidget* parent);
    // Caption, flow and name; queries and shows the window modally.
    void Open(const QString& caption, TagTelBasic* flow, const QString& name);
    void QueryVar();

    QLineEdit* varName = nullptr;
    QLabel* varNote = nullptr;
    QLabel* varType = nullptr;
    QPlainTextEdit* varValue = nullptr;
    TagTelBasic* flow = nullptr;
};

class TCallStackForm : public QDialog {
public:
    TCallStackForm(QWidget* parent, TVarViewForm* query);
    // Fills the tree from a function, selects its node and shows its variables.
    void ShowFrom(TagTelBasic& func);
    void CallTreeDblClick();
    void StringGrid2DblClick();
    // A click on the "No." (0) or "Name" (1) header: sorts, flipping the order each time.
    void SortBy(int column);

    QTreeWidget* callTree = nullptr;
    QLabel* subFuncLab = nullptr;
    QTableWidget* stringGrid2 = nullptr;

private:
    TagTelBasic* SelectedFlow() const;
    TVarViewForm* query_;
    bool noDescending_ = true;
    bool nameDescending_ = true;
};

class TOperVarsForm : public QDialog {
public:
    explicit TOperVarsForm(QWidget* parent);
    void ShowText(const std::string& gbk);
    QPlainTextEdit* memo1 = nullptr;
};
