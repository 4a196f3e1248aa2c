#include "ui/CursorModel.h"
#include "ui/StoreText.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QScopedValueRollback>

#include <algorithm>

namespace wm {

namespace {
constexpr size_t kCacheRows = 600;  // a few screens
}

QString displayDate(const std::string &stored)
{
    // "yyyy-MM-dd..." shown as "dd/MM/yy"; read by hand, as a list paints
    // every visible date at each change.
    auto digits = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (stored[i] < '0' || stored[i] > '9') return -1;
            v = v * 10 + (stored[i] - '0');
        }
        return v;
    };
    int y = stored.size() >= 10 && stored[4] == '-' && stored[7] == '-' ? digits(0, 4) : -1;
    int m = y >= 0 ? digits(5, 2) : -1, d = y >= 0 ? digits(8, 2) : -1;
    if (y < 0 || m < 0 || d < 0 || !QDate::isValid(y, m, d)) return QString::fromLocal8Bit(stored.c_str());
    const int hh = stored.size() >= 16 && stored[10] == ' ' && stored[13] == ':' ? digits(11, 2) : -1;
    const int mi = hh >= 0 ? digits(14, 2) : -1;
    char text[] = {char('0' + d / 10),
                   char('0' + d % 10),
                   '/',
                   char('0' + m / 10),
                   char('0' + m % 10),
                   '/',
                   char('0' + y / 10 % 10),
                   char('0' + y % 10),
                   ' ',
                   '0',
                   '0',
                   ':',
                   '0',
                   '0'};
    if (hh < 0 || mi < 0) return QString::fromLatin1(text, 8);
    text[9] = char('0' + hh / 10), text[10] = char('0' + hh % 10);
    text[12] = char('0' + mi / 10), text[13] = char('0' + mi % 10);
    return QString::fromLatin1(text, qsizetype(sizeof text));
}

bool isDateField(const QString &field) { return field == QLatin1String("DATE") || field == QLatin1String("SENT"); }

namespace {

// The row ids of the cursor's rows (its range) ordered by one field
// ascending, then by row id: read along the table's index on the range's
// field and that one, in that index's own direction (turned round after),
// so the store never sorts. lengths gets each row's length of that field.
std::vector<int64_t> orderedIdsBy(Cursor &c, const std::string &field, std::vector<int> *lengths)
{
    std::vector<int64_t> ids;
    const IndexDef *own = nullptr;
    for (const auto &ix : c.table().indexes)
        if (ix.name == c.indexName()) own = &ix;
    // A range is the leading field of the cursor's index at the value every
    // row inside it has: the current row's.
    std::string where = "1";
    std::vector<Value> range;
    if (c.hasRange()) {
        if (c.isEmpty() || !own) return ids;
        range.push_back(c.place().key.at(0));
        where = quoteIdent(own->fields.at(0)) + " = ?";
    }
    bool desc = false;
    for (const auto &ix : c.table().indexes)
        if (ix.fields.size() == range.size() + 1 && ix.fields.back() == field &&
            (range.empty() || ix.fields[0] == own->fields[0])) {
            desc = ix.descending;
            break;
        }
    Statement st = c.database().prepare("SELECT rowid, length(" + quoteIdent(field) + ") FROM " +
                                        quoteIdent(c.table().name) + " WHERE " + where + " ORDER BY " +
                                        quoteIdent(field) + (desc ? " DESC" : " ASC") + ", rowid ASC");
    if (!range.empty()) st.bindInt(1, range[0].toInt());
    if (lengths) lengths->clear();
    while (st.step()) {
        ids.push_back(st.columnInt(0));
        if (lengths) lengths->push_back(int(st.columnInt(1)));
    }
    if (desc) {
        std::reverse(ids.begin(), ids.end());
        if (lengths) std::reverse(lengths->begin(), lengths->end());
    }
    return ids;
}

}  // namespace

CursorModel::CursorModel(std::vector<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
    for (const auto &c : columns_) fields_.push_back(c.field.toStdString());
}

CursorModel::~CursorModel()
{
    if (cursor_) cursor_->removeListener(listener_);
}

void CursorModel::setCursor(Cursor *cursor)
{
    if (cursor_) cursor_->removeListener(listener_);
    cursor_ = cursor;
    if (cursor_) listener_ = cursor_->addListener([this](const Cursor::Change &c) { follow(c); });
    reload();
}

void CursorModel::setSort(const QString &field, bool descending)
{
    sortField_ = field;
    sortDescending_ = descending;
    reload();
    emit sortChanged();
}

void CursorModel::setBoldField(const QString &field)
{
    if (boldAt_ >= 0) fields_.pop_back();
    boldAt_ = -1;
    if (!field.isEmpty()) {
        boldAt_ = int(fields_.size());
        fields_.push_back(field.toStdString());
    }
    cache_.clear();
}

bool CursorModel::sorted() const
{
    if (sortField_.isEmpty() || !cursor_ || !cursor_->active()) return false;
    // The cursor's own index may give this order already (the lists' date
    // order): then a new row finds its place by key, without a read of all.
    for (const auto &ix : cursor_->table().indexes)
        if (ix.name == cursor_->indexName())
            return !(ix.descending == sortDescending_ && !ix.fields.empty() &&
                     QString::fromStdString(ix.fields.back()) == sortField_ &&
                     ix.fields.size() == (cursor_->hasRange() ? 2u : 1u));
    return true;
}

void CursorModel::readSortedIds()
{
    const std::string field = sortField_.toStdString();
    std::vector<int> lengths;
    const bool numeric = field == "SIZE";
    ids_ = orderedIdsBy(*cursor_, field, numeric ? &lengths : nullptr);
    if (numeric) {
        // Digits in text order, grouped by their count: their order by value.
        std::vector<size_t> at(ids_.size());
        for (size_t i = 0; i < at.size(); ++i) at[i] = i;
        std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
        std::vector<int64_t> byValue(ids_.size());
        for (size_t i = 0; i < at.size(); ++i) byValue[i] = ids_[at[i]];
        ids_.swap(byValue);
    }
    if (sortDescending_) std::reverse(ids_.begin(), ids_.end());
}

void CursorModel::reload()
{
    beginResetModel();
    ids_.clear();
    cache_.clear();
    lastCursorRow_ = -1;
    if (cursor_ && cursor_->active()) {
        if (sorted()) readSortedIds();
        else ids_ = cursor_->orderedRowIds();
    }
    endResetModel();
    if (cursor_ && cursor_->active()) emit cursorRowChanged(cursorRow());
}

void CursorModel::follow(const Cursor::Change &c)
{
    if (c.kind == Cursor::Change::Reset) {
        reload();
        return;
    }
    {
        QScopedValueRollback<bool> following(following_, true);
        if (sorted()) applySortedChange(c);
        else applyRowChange(c);
    }
    emit cursorRowChanged(cursorRow());
}

void CursorModel::applyRowChange(const Cursor::Change &c)
{
    switch (c.kind) {
    case Cursor::Change::Inserted:
        if (c.inRange) insertRow(c.rowid);
        break;
    case Cursor::Change::Removed:
        cache_.erase(c.rowid);
        if (int row = rowOfPlace({c.rowid, c.keyBefore}); row >= 0) removeRow(row);
        break;
    case Cursor::Change::Updated: {
        cache_.erase(c.rowid);
        int from = rowOfPlace({c.rowid, c.keyBefore});
        auto now = c.inRange ? cursor_->placeOf(c.rowid) : std::nullopt;
        if (from < 0) {
            if (now) insertRow(c.rowid);
        } else if (!now) {  // out of the range
            removeRow(from);
        } else {
            // Its place among the other rows; a new key may move it.
            int to = int(lowerBound(*now, size_t(from)));
            if (to != from) {
                beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
                if (to > from) std::rotate(ids_.begin() + from, ids_.begin() + from + 1, ids_.begin() + to + 1);
                else std::rotate(ids_.begin() + to, ids_.begin() + from, ids_.begin() + from + 1);
                endMoveRows();
            }
            emit dataChanged(index(to, 0), index(to, columnCount() - 1));
            lastCursorRow_ = to;
        }
        break;
    }
    default:
        break;
    }
}

void CursorModel::applySortedChange(const Cursor::Change &c)
{
    // The rows stand in an order of their own, not the cursor's: a row is
    // found by its id; a new one is placed by reading the order again.
    auto it = std::find(ids_.begin(), ids_.end(), c.rowid);
    const int row = it == ids_.end() ? -1 : int(it - ids_.begin());
    switch (c.kind) {
    case Cursor::Change::Inserted:
        if (c.inRange) reload();
        break;
    case Cursor::Change::Removed:
        cache_.erase(c.rowid);
        if (row >= 0) removeRow(row);
        break;
    case Cursor::Change::Updated:
        cache_.erase(c.rowid);
        if (row < 0 && c.inRange) reload();
        else if (row >= 0 && !c.inRange) removeRow(row);
        else if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        break;
    default:
        break;
    }
}

void CursorModel::insertRow(int64_t rowid)
{
    auto p = cursor_->placeOf(rowid);
    if (!p) return;
    int row = int(lowerBound(*p));
    beginInsertRows({}, row, row);
    ids_.insert(ids_.begin() + row, rowid);
    endInsertRows();
    lastCursorRow_ = row;
}

void CursorModel::removeRow(int row)
{
    beginRemoveRows({}, row, row);
    ids_.erase(ids_.begin() + row);
    endRemoveRows();
    lastCursorRow_ = row;
}

size_t CursorModel::lowerBound(const Cursor::Place &p, size_t skip) const
{
    // The ids are in index order, so the rows before p's place form a prefix.
    // Each probe reads one row's key.
    size_t lo = 0, hi = ids_.size() - (skip < ids_.size() ? 1 : 0);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int64_t id = ids_[mid >= skip ? mid + 1 : mid];
        bool before;
        if (id == p.rowid) {
            before = false;  // the row itself, as it stood (its key may be new or gone)
        } else {
            auto probe = cursor_->placeOf(id);
            // A row gone from the table (deleted elsewhere) is taken as before.
            before = !probe || cursor_->compare(*probe, p) < 0;
        }
        if (before) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

int CursorModel::rowOfPlace(const Cursor::Place &p) const
{
    size_t row = lowerBound(p);
    return row < ids_.size() && ids_[row] == p.rowid ? int(row) : -1;
}

int CursorModel::rowOf(int64_t rowid) const
{
    if (!cursor_ || !cursor_->active()) return -1;
    if (sorted()) {
        auto it = std::find(ids_.begin(), ids_.end(), rowid);
        return it == ids_.end() ? -1 : int(it - ids_.begin());
    }
    auto p = cursor_->placeOf(rowid);
    return p ? rowOfPlace(*p) : -1;
}

int CursorModel::cursorRow() const
{
    if (!cursor_ || !cursor_->active() || cursor_->isEmpty() || ids_.empty()) return -1;
    // Stepping through the list, the row is the last one or a neighbour.
    int64_t id = cursor_->rowId();
    int n = int(ids_.size());
    for (int row : {lastCursorRow_, lastCursorRow_ + 1, lastCursorRow_ - 1, 0, n - 1}) {
        if (row >= 0 && row < n && ids_[size_t(row)] == id) return lastCursorRow_ = row;
    }
    int row = sorted() ? rowOf(id) : rowOfPlace(cursor_->place());
    if (row >= 0) lastCursorRow_ = row;
    return row;
}

int CursorModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(ids_.size()); }
int CursorModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

const std::vector<Value> &CursorModel::fetch(int64_t rowid) const
{
    auto it = cache_.find(rowid);
    if (it != cache_.end()) return it->second;
    // While the store works on another thread (the spam sort), a row not read
    // yet shows empty; the list reads every row again when that work ends.
    static const std::vector<Value> notRead;
    if (cursor_->database().lentElsewhere()) return notRead;
    if (cache_.size() >= kCacheRows) cache_.clear();
    return cache_.emplace(rowid, cursor_->readRow(rowid, fields_)).first->second;
}

QVariant CursorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !cursor_ || !cursor_->active() || size_t(index.row()) >= ids_.size()) return {};
    const GridColumn &col = columns_[size_t(index.column())];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(col.align);
    if (role == Qt::FontRole) {
        if (boldAt_ < 0) return {};
        const auto &row = fetch(ids_[size_t(index.row())]);
        if (size_t(boldAt_) >= row.size() || !row[size_t(boldAt_)].toBool()) return {};
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const auto &row = fetch(ids_[size_t(index.row())]);
    if (size_t(index.column()) >= row.size()) return {};
    std::string v = row[size_t(index.column())].toString();
    if (isDateField(col.field)) return role == Qt::ToolTipRole ? QString::fromLatin1(v.c_str()) : displayDate(v);
    if (const auto s = shown_.find(col.field); s != shown_.end()) return s->second.second(v);
    return fromStore(v);
}

QVariant CursorModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && size_t(section) < columns_.size()) {
        const QString &field = columns_[size_t(section)].field;
        if (const auto s = shown_.find(field); s != shown_.end()) return s->second.first;
        return field;
    }
    return QAbstractTableModel::headerData(section, o, role);
}

void CursorModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || size_t(column) >= columns_.size()) return;
    setSort(columns_[size_t(column)].field, order == Qt::DescendingOrder);
}

}  // namespace wm
