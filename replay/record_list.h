// Replay's result list: the found recordings in a table model, shown through a proxy that sorts
// a clicked column with the locale's comparison, numbers the rows 1..n from the top whatever the
// order, and shades the first, third, fifth... row. The header's state (widths, order, sort) is
// saved in the user's settings and restored. GUI thread only.
#pragma once

#include "search/record_search.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QColor>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTableView>

#include <array>
#include <vector>

// The rows of the last search, as the list shows them (texts only: every column, numbers and
// times included, sorts as text; the times' "YYYYMMDD HH:MM:SS" form sorts by time).
class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Number, File, Channel, Type, Created, Modified, ColumnCount };
    using Row = std::array<QString, ColumnCount>;

    explicit RecordTableModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    // Replaces every row; the type words are translated here, once.
    void SetRecords(const std::vector<vlsearch::FoundFile> &files);
    void SetRows(std::vector<Row> rows);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Row> rows_;
};

// The order shown: sorted by the locale's comparison (stable, so equal texts keep the search's
// order), with the running number and the shading taken from the shown position.
class RecordSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RecordSortProxy(QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role) const override;

    // The background of the first, third, fifth... row.
    static const QColor kOddRowColour;
};

class RecordTableView : public QTableView {
    Q_OBJECT
public:
    explicit RecordTableView(QWidget *parent = nullptr);

    void ShowRecords(const std::vector<vlsearch::FoundFile> &files);
    // The text shown at a row (from the top) and column.
    QString Text(int row, int column) const;
    int RowCount() const { return proxy_->rowCount(); }
    // The width a column needs to show its heading and its texts whole.
    int WidthNeeded(int column) const;
    RecordTableModel *Records() const { return model_; }
    RecordSortProxy *Sorted() const { return proxy_; }

    // The header's state as saveState gives it, and back; the sort it holds is applied. False,
    // with nothing changed, for bytes that are no header state of this list.
    QByteArray SaveHeaderState() const;
    bool RestoreHeaderState(const QByteArray &state);
    // The older form of saved widths: a little-endian 32-bit column count, then one width per
    // column; applied only when the count is this list's. Still read when no header state is
    // saved yet.
    bool RestoreColumnWidths(const QByteArray &saved);

signals:
    // A double click on a row: the path of its file.
    void FileActivated(const QString &path);

private:
    void OnHeaderClicked(int column);
    void ShowSortIndicator();
    void WidenToContents();

    RecordTableModel *model_;
    RecordSortProxy *proxy_;
};
