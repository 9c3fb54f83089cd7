/*
 * Shows the monitor's lines as a table in which several lines may share a row, each taking kCells
 * columns. Refresh moves changed cells from the monitor into texts_, and data() serves the text
 * from there but asks the monitor for colours. Edits go the other way: setData stores the text and
 * passes it to the monitor as the line's keys.
 */
#include "LineGrid.h"

#include "ShellTexts.h"
#include "TextConv.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>

QString Ui(const std::string& gbk) {
    std::string u16;
    plat::ConvertText(gbk, "GBK", "UTF-16LE", u16);
    // The converted bytes hold two per UTF-16 unit, hence the halved length.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(u16.data()), qsizetype(u16.size() / 2));
}

std::string FromUi(const QString& text) { return plat::Utf8ToGbk(text.toUtf8().toStdString()); }

namespace {
QColor Color(int index) { return QColor(QRgb(shelltext::ColorRgb(index))); }
}  // namespace

// A group count below 1 becomes 1, because it is used as a divisor. texts_ gets its full size here
// and is indexed by line * kCells + cell.
LineGridModel::LineGridModel(TagMonitor& mon, int groups, std::vector<std::string> header,
                             std::function<bool()> drawable)
    : mon_(mon), groups_(groups < 1 ? 1 : groups), texts_(size_t(mon.Lines()) * TagMonitor::kCells),
      drawable_(std::move(drawable)) {
    for (const std::string& h : header) header_.push_back(Ui(h));
}

int LineGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Rounds up, so a partly filled last row is still shown: 10 lines in 3 groups give (10 + 2) /
    // 3 = 4 rows.
    return (mon_.Lines() + groups_ - 1) / groups_;
}

int LineGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : groups_ * TagMonitor::kCells;
}

int LineGridModel::LineAt(int row, int column) const {
    if (row < 0 || column < 0) return -1;
    const int line = row * groups_ + column / TagMonitor::kCells;
    return line < mon_.Lines() ? line : -1;
}

QVariant LineGridModel::data(const QModelIndex& index, int role) const {
    const int line = LineAt(index.row(), index.column());
    const int cell = index.column() % TagMonitor::kCells;
    if (line < 0) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return texts_[size_t(line) * TagMonitor::kCells + cell];
    // drawable_ is asked before the monitor's colours are read; when it says no, the view falls
    // back to its defaults.
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && drawable_()) {
        int fg, bg;
        mon_.CellColors(line, cell, fg, bg);
        return QBrush(Color(role == Qt::BackgroundRole ? bg : fg));
    }
    return {};
}

QVariant LineGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) return section + 1;
    // The header texts repeat for every group; a cell without a text gets an empty heading.
    const size_t c = size_t(section % TagMonitor::kCells);
    return c < header_.size() ? header_[c] : QVariant();
}

Qt::ItemFlags LineGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (LineAt(index.row(), index.column()) >= 0 && index.column() % TagMonitor::kCells == TagMonitor::kKeysCell)
        f |= Qt::ItemIsEditable;
    return f;
}

bool LineGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const int line = LineAt(index.row(), index.column());
    if (role != Qt::EditRole || line < 0 || index.column() % TagMonitor::kCells != TagMonitor::kKeysCell) return false;
    texts_[size_t(line) * TagMonitor::kCells + TagMonitor::kKeysCell] = value.toString();
    SetMonitorKeys(line, FromUi(value.toString()));
    Q_EMIT dataChanged(index, index);
    return true;
}

// Takes the changes of the visible cells and announces each one to the view. A cell that is
// scrolled out keeps its dirty mark and is copied once it comes into view.
void LineGridModel::Refresh(const QTableView& view) {
    const int rows = rowCount(), cols = columnCount();
    if (rows == 0) return;
    int top = view.rowAt(0), bottom = view.rowAt(view.viewport()->height() - 1);
    int left = view.columnAt(0), right = view.columnAt(view.viewport()->width() - 1);
    // rowAt and columnAt give -1 where no row or column lies, as below a short table; the range
    // then reaches to the table's edge.
    if (top < 0) top = 0;
    if (bottom < 0) bottom = rows - 1;
    if (left < 0) left = 0;
    if (right < 0) right = cols - 1;
    std::vector<TagMonitor::Changed> changed;
    for (int row = top; row <= bottom; ++row) {
        for (int g = 0; g < groups_; ++g) {
            const int line = row * groups_ + g;
            if (line >= mon_.Lines()) break;
            uint8_t mask = 0;
            for (int c = 0; c < TagMonitor::kCells; ++c) {
                const int col = g * TagMonitor::kCells + c;
                // One bit per cell of the line. With columns 2 to 9 visible, group 0 gets bits 2
                // to 7 (0xFC) and group 1 gets bits 0 and 1 (0x03).
                if (col >= left && col <= right) mask |= uint8_t(1u << c);
            }
            if (mask) mon_.TakeDirty(line, line, mask, changed);
        }
    }
    for (const TagMonitor::Changed& ch : changed) {
        texts_[size_t(ch.line) * TagMonitor::kCells + ch.cell] = Ui(ch.text);
        QModelIndex i = index(ch.line / groups_, (ch.line % groups_) * TagMonitor::kCells + ch.cell);
        Q_EMIT dataChanged(i, i);
    }
}
