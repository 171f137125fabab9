#include "record_list.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QtEndian>

#include <algorithm>

namespace {

// The list's words are the dialog's: one translation context for the whole window.
QString DialogText(const char *text) {
    // The text is a variable here, so lupdate cannot collect it; callers mark their literals with
    // QT_TRANSLATE_NOOP under this same context name.
    return QCoreApplication::translate("CVL_ReplayDlg", text);
}

// The first widths, before anything is saved or shown.
constexpr std::array<int, RecordTableModel::ColumnCount> kDefaultWidths{50, 300, 60, 50, 130, 130};

} // namespace

const QColor RecordSortProxy::kOddRowColour(223, 255, 240);

void RecordTableModel::SetRecords(const std::vector<vlsearch::FoundFile> &files) {
    const QString typeNames[] = {DialogText(QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Normal")),
                                 DialogText(QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Alarm"))};
    std::vector<Row> rows;
    rows.reserve(files.size());
    for (const auto &file : files) {
        // The texts stand in the order of the Column enum, since data() picks one by column
        // number. A type other than Normal shows as Alarm.
        rows.push_back({QString::number(file.number), QString::fromStdString(file.path),
                        QString::number(file.channel),
                        typeNames[file.type == vlsearch::RecordType::Normal ? 0 : 1],
                        QString::fromStdString(vlsearch::FormatListTime(file.created)),
                        QString::fromStdString(vlsearch::FormatListTime(file.modified))});
    }
    SetRows(std::move(rows));
}

void RecordTableModel::SetRows(std::vector<Row> rows) {
    // The swap must stay between the two reset calls: they make the proxy and the view drop their
    // old indexes and row mapping, which would otherwise point into the replaced vector.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RecordTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) || role != Qt::DisplayRole) {
        return {};
    }
    return rows_[size_t(index.row())][size_t(index.column())];
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char *const kTitles[ColumnCount] = {
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "No."),
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "File"),
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Channel"),
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Type"),
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Created"),
        QT_TRANSLATE_NOOP("CVL_ReplayDlg", "Modified")};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return DialogText(kTitles[section]);
}

RecordSortProxy::RecordSortProxy(QObject *parent) : QSortFilterProxyModel(parent) {
    setSortLocaleAware(true);
    setSortRole(Qt::DisplayRole);
    setDynamicSortFilter(true); // a new search's rows come in the order the header shows
}

QVariant RecordSortProxy::data(const QModelIndex &index, int role) const {
    // The number is the shown position, not the model's own text: a record found third but sorted
    // to the top shows 1. Sorting reads the source model, so this replacement does not affect the
    // order.
    if (index.isValid() && role == Qt::DisplayRole && index.column() == RecordTableModel::Number) {
        return QString::number(index.row() + 1);
    }
    if (index.isValid() && role == Qt::BackgroundRole) {
        return index.row() % 2 == 0 ? QVariant(QBrush(kOddRowColour)) : QVariant();
    }
    return QSortFilterProxyModel::data(index, role);
}

RecordTableView::RecordTableView(QWidget *parent)
    : QTableView(parent), model_(new RecordTableModel(this)), proxy_(new RecordSortProxy(this)) {
    proxy_->setSourceModel(model_);
    // The header has its sections only once the model is set, so the widths below must come after
    // this.
    setModel(proxy_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    verticalHeader()->hide();
    // Sorted by our own click handler: the running number is no sort key.
    setSortingEnabled(false);
    QHeaderView *header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(false); // headings stay plain whatever row is selected
    for (int column = 0; column < RecordTableModel::ColumnCount; ++column) {
        setColumnWidth(column, kDefaultWidths[size_t(column)]);
    }
    WidenToContents();
    connect(header, &QHeaderView::sectionClicked, this, &RecordTableView::OnHeaderClicked);
    // Whichever cell was clicked, the path is read from the File column of the same shown row.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        emit FileActivated(proxy_->index(index.row(), RecordTableModel::File).data().toString());
    });
}

void RecordTableView::ShowRecords(const std::vector<vlsearch::FoundFile> &files) {
    model_->SetRecords(files);
    // Runs after the fill because it measures the new rows. Columns only grow here: one at 60 that
    // needs 120 becomes 120, one at 130 stays, and a shorter result later does not narrow it.
    WidenToContents();
}

QString RecordTableView::Text(int row, int column) const {
    return proxy_->index(row, column).data().toString();
}

int RecordTableView::WidthNeeded(int column) const {
    return std::max(horizontalHeader()->sectionSizeHint(column),
                    proxy_->rowCount() > 0 ? sizeHintForColumn(column) : 0);
}

// Every column but the path's grows to show its heading and its texts whole; the path is cut in
// its middle instead, as paths are long.
void RecordTableView::WidenToContents() {
    for (int column = 0; column < RecordTableModel::ColumnCount; ++column) {
        if (column != RecordTableModel::File && columnWidth(column) < WidthNeeded(column)) {
            setColumnWidth(column, WidthNeeded(column));
        }
    }
}

// Clicking Created three times on an unsorted list gives ascending, descending, ascending. A click
// on the number column leaves the order as it was.
void RecordTableView::OnHeaderClicked(int column) {
    if (column > RecordTableModel::Number && column < RecordTableModel::ColumnCount) {
        // A new column sorts ascending, the same one again the other way.
        const bool ascending =
            column != proxy_->sortColumn() || proxy_->sortOrder() == Qt::DescendingOrder;
        proxy_->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // The header flips its arrow on any click by itself; it shows the proxy's order.
    ShowSortIndicator();
}

void RecordTableView::ShowSortIndicator() {
    QHeaderView *header = horizontalHeader();
    // Setting the indicator emits sortIndicatorChanged; blocked, because this only mirrors an
    // order that the proxy already has.
    const QSignalBlocker quiet(header);
    header->setSortIndicatorShown(proxy_->sortColumn() > RecordTableModel::Number);
    header->setSortIndicator(proxy_->sortColumn(), proxy_->sortOrder());
}

QByteArray RecordTableView::SaveHeaderState() const {
    return horizontalHeader()->saveState();
}

bool RecordTableView::RestoreHeaderState(const QByteArray &state) {
    QHeaderView *header = horizontalHeader();
    // Kept because restoreState may already have changed the header by the time the column count
    // is found wrong; putting this back makes a refusal leave no trace.
    const QByteArray before = header->saveState();
    if (state.isEmpty() || !header->restoreState(state) ||
        header->count() != RecordTableModel::ColumnCount) {
        header->restoreState(before);
        return false;
    }
    const int column = header->sortIndicatorSection();
    if (header->isSortIndicatorShown() && column > RecordTableModel::Number &&
        column < RecordTableModel::ColumnCount) {
        proxy_->sort(column, header->sortIndicatorOrder());
    } else {
        // Column -1 takes the sorting off, which brings back the order of the search.
        proxy_->sort(-1);
    }
    ShowSortIndicator();
    return true;
}

bool RecordTableView::RestoreColumnWidths(const QByteArray &saved) {
    if (saved.size() < 4) {
        return false;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(saved.constData());
    const auto count = qFromLittleEndian<qint32>(bytes);
    if (count != RecordTableModel::ColumnCount || saved.size() < 4 + 4 * qsizetype(count)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        setColumnWidth(i, qFromLittleEndian<qint32>(bytes + 4 + 4 * static_cast<ptrdiff_t>(i)));
    }
    return true;
}
