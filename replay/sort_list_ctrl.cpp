/*
 * Keeps the list's texts in rows_ and treats the table's cells as a copy of them, so sorting
 * reorders rows_ and then rewrites the cells. RestoreColumnWidths sets the column count that the
 * other list methods work by, so it must run before rows are added. The header turns its widths to
 * bytes and back and draws the sort arrow, while the list decides the order. A separate helper
 * sets tooltips on widgets found by object name.
 */
#include "sort_list_ctrl.h"

#include <QtEndian>

#include <algorithm>

const QColor CSortListCtrl::kOddRowColour(223, 255, 240);

CSortHeaderCtrl::CSortHeaderCtrl(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setSortIndicatorShown(false);
}

void CSortHeaderCtrl::SetSortArrow(int column, bool ascending) {
    sortColumn = column;
    sortAscending = ascending;
    setSortIndicatorShown(true);
    setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Both checks come before the first resize, so rejected data leaves the widths alone. Six columns
// need 4 + 4 * 6 = 28 bytes; longer data is accepted and its tail ignored.
bool CSortHeaderCtrl::Serialize(const QByteArray &saved) {
    if (saved.size() < 4) {
        return false;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(saved.constData());
    const qint32 count = qFromLittleEndian<qint32>(bytes);
    if (count != this->count() || saved.size() < 4 + 4 * qsizetype(count)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        resizeSection(i, qFromLittleEndian<qint32>(bytes + 4 + 4 * i));
    }
    return true;
}

QByteArray CSortHeaderCtrl::Stored() const {
    QByteArray out(4 + 4 * count(), '\0');
    auto *bytes = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<qint32>(count(), bytes);
    for (int i = 0; i < count(); ++i) {
        qToLittleEndian<qint32>(sectionSize(i), bytes + 4 + 4 * i);
    }
    return out;
}

CSortListCtrl::CSortListCtrl(QWidget *parent)
    : QTableWidget(parent), header_(new CSortHeaderCtrl(this)) {
    setHorizontalHeader(header_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSortingEnabled(false); // the list sorts itself, by the locale's comparison
    verticalHeader()->hide();
    header_->setStretchLastSection(false);
    connect(header_, &QHeaderView::sectionClicked, this, &CSortListCtrl::OnColumnClick);
}

void CSortListCtrl::ShowRow(int row) {
    const QStringList &texts = rows_[size_t(row)];
    for (int column = 0; column < columnCount; ++column) {
        QTableWidgetItem *cell = item(row, column);
        // Cells are made the first time a row is shown and belong to the table from then on; later
        // calls only rewrite them.
        if (cell == nullptr) {
            cell = new QTableWidgetItem;
            setItem(row, column, cell);
        }
        cell->setText(column < texts.size() ? texts[column] : QString());
        // Rows 1, 3, 5... as numbered, whatever the order.
        cell->setBackground(row % 2 == 0 ? QBrush(kOddRowColour) : QBrush());
    }
}

// Short rows are padded with empty texts, since the sort indexes every row by column. The new row
// goes to the end even after a sort, and its number is whatever the caller passed.
int CSortListCtrl::AddItem(const QStringList &texts) {
    const int row = rowCount();
    QStringList kept = texts.mid(0, columnCount);
    while (kept.size() < columnCount) {
        kept.append(QString());
    }
    rows_.push_back(kept);
    insertRow(row);
    ShowRow(row);
    return row;
}

void CSortListCtrl::ClearItems() {
    rows_.clear();
    setRowCount(0);
}

void CSortListCtrl::RestoreColumnWidths(const QByteArray &saved) {
    columnCount = 6;
    if (!saved.isEmpty()) {
        header_->Serialize(saved);
    }
}

void CSortListCtrl::OnColumnClick(int column) {
    if (column <= 0 || column >= columnCount) {
        return; // the running number is not sorted by
    }
    // A new column starts ascending and a repeated click flips it: column 2, 2, 3 gives ascending,
    // descending, ascending.
    const bool ascending = column != sortColumn || !sortAscending;
    sortColumn = column;
    sortAscending = ascending;
    header_->SetSortArrow(column, ascending);
    // Stable, so rows with equal texts keep their previous order in both directions.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const QStringList &a, const QStringList &b) {
        const int order = QString::localeAwareCompare(a[column], b[column]);
        return ascending ? order < 0 : order > 0;
    });
    for (int row = 0; row < int(rows_.size()); ++row) {
        // Renumbered in rows_ first, because ShowRow copies from there.
        rows_[size_t(row)][0] = QString::number(row + 1);
        ShowRow(row);
    }
}

// Control 12 is looked up as "ctl12" among all descendants of the owner; false means there is
// none.
bool CToopTipHelp::AddControlTip(const QString &text, int control) {
    QWidget *tool = owner_->findChild<QWidget *>(QStringLiteral("ctl%1").arg(control));
    if (tool == nullptr) {
        return false;
    }
    tool->setToolTip(text);
    return true;
}
