// The result list of Replay's search: six text columns sorted by a click on their heading with
// the locale's own comparison, numbered 1..n from the top after every sort, odd-numbered rows
// on a light green background, and column widths restored from the user's settings. Also the
// tooltip helper of the transport buttons. GUI thread only.
#pragma once

#include <QByteArray>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

#include <vector>

class QWidget;

// The header: shows the sort direction and restores saved widths.
class CSortHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CSortHeaderCtrl(QWidget *parent = nullptr);
    void SetSortArrow(int column, bool ascending);
    // Reads the saved form (little-endian 32-bit column count, then one width per column) and
    // applies it when the count is this header's; false, with nothing changed, otherwise.
    bool Serialize(const QByteArray &saved);
    // The same form of the current widths.
    QByteArray Stored() const;

    int sortColumn = -1;
    bool sortAscending = true;
};

class CSortListCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CSortListCtrl(QWidget *parent = nullptr);

    // Appends a row of `columnCount` texts; returns its index.
    int AddItem(const QStringList &texts);
    void ClearItems();
    // Six columns, with the saved widths (CSortHeaderCtrl::Serialize's form) when given.
    void RestoreColumnWidths(const QByteArray &saved);
    // The row's texts as kept for sorting.
    const QStringList &ItemTexts(int row) const { return rows_.at(size_t(row)); }
    CSortHeaderCtrl *Header() const { return header_; }

    int columnCount = 0;
    int sortColumn = -1;
    bool sortAscending = true;

    // The background of the first, third, fifth... row.
    static const QColor kOddRowColour;

private:
    void OnColumnClick(int column);
    void ShowRow(int row);

    CSortHeaderCtrl *header_;
    std::vector<QStringList> rows_; // what each row shows, in the order shown
};

// Tooltips for controls of a dialog, found by their number (object name "ctl<number>").
class CToopTipHelp {
public:
    explicit CToopTipHelp(QWidget *owner) : owner_(owner) {}
    bool AddControlTip(const QString &text, int control);

private:
    QWidget *owner_;
};
