// The window's line grid: a table model over the line monitor. The window thread copies dirty
// cells of the visible part into its own texts at each display tick; colours are read from the
// monitor when a cell is drawn. The Keys column is editable: what an operator types there is the
// keys cell that a virtual line reads.
#pragma once
#include "LineMonitor.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

// GBK texts of the system become UTF-16 here, at the widget, and back.
QString Ui(const std::string& gbk);
std::string FromUi(const QString& text);

class LineGridModel : public QAbstractTableModel {
public:
    LineGridModel(TagMonitor& mon, int groups, std::vector<std::string> header, std::function<bool()> drawable);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The line and cell of a grid position; -1 line outside the lines.
    int LineAt(int row, int column) const;
    int Groups() const { return groups_; }
    // Copies the dirty cells visible in view into the grid; cells out of view stay dirty.
    void Refresh(const QTableView& view);

private:
    TagMonitor& mon_;
    const int groups_;
    std::vector<QString> header_;
    std::vector<QString> texts_;  // lines × 8
    std::function<bool()> drawable_;
};
