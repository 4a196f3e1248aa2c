#include "ui/CursorModel.h"
#include "ui/StoreText.h"

#include <sqlite3.h>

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

void bindValue(Statement &st, int i, const Value &v)
{
    if (v.isInt()) st.bindInt(i, v.toInt());
    else if (v.isFloat()) st.bindDouble(i, v.toFloat());
    else st.bindText(i, v.toString());
}

Value readValue(const Statement &st, int i)
{
    if (st.columnType(i) == SQLITE_INTEGER) return Value(st.columnInt(i));
    if (st.columnType(i) == SQLITE_FLOAT) return Value(st.columnDouble(i));
    return Value(st.columnText(i));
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

void CursorModel::makeOrder()
{
    // The order follows the table's index on the column (behind the range's
    // field), so the store reads a window or counts the rows before a place
    // without sorting: ties go by row id the way that index holds them.
    // SIZE goes by value: the digits' count, then the digits. No index can
    // hold that (an index on an expression would stop the message bodies
    // from being written in pieces), so the store sorts the SIZE index's
    // entries for it.
    Cursor &c = *cursor_;
    const std::string field = sortField_.toStdString();
    order_ = {};
    const IndexDef *own = nullptr;
    for (const auto &ix : c.table().indexes)
        if (ix.name == c.indexName()) own = &ix;
    // A range is the leading fields of the cursor's index at given values.
    std::string where = "1";
    std::vector<std::string> rangeFields;
    if (c.hasRange()) {
        if (!own || c.range().size() > own->fields.size()) return;
        order_.range = c.range();
        for (size_t i = 0; i < order_.range.size(); ++i) {
            rangeFields.push_back(own->fields[i]);
            where += " AND " + quoteIdent(own->fields[i]) + " = ?";
        }
    }
    std::vector<std::string> keys =
        field == "SIZE" ? std::vector<std::string>{"length(SIZE)", "SIZE"} : std::vector<std::string>{field};
    bool indexDesc = false;
    for (const auto &ix : c.table().indexes) {
        std::vector<std::string> want = rangeFields;
        want.insert(want.end(), keys.begin(), keys.end());
        if (ix.fields == want) {
            indexDesc = ix.descending;
            break;
        }
    }
    for (const auto &k : keys) order_.keys.push_back(k.find('(') == std::string::npos ? quoteIdent(k) : k);
    order_.from = " FROM " + quoteIdent(c.table().name) + " WHERE " + where;
    order_.keysDesc = sortDescending_;
    order_.idsDesc = indexDesc != sortDescending_;
}

void CursorModel::readWindow(size_t row) const
{
    // The store holds the rows as they are after a change the list is still
    // taking in: a window read now would not fit the ids around it. The
    // view reads the row again once the change is in.
    if (following_ || order_.from.empty()) return;
    if (cursor_->database().lentElsewhere()) return;  // read again when the store is back
    const size_t start = row - row % size_t(windowRows_);
    std::string by;
    for (const auto &k : order_.keys) by += k + (order_.keysDesc ? " DESC, " : " ASC, ");
    Statement st = cursor_->database().prepare("SELECT rowid" + order_.from + " ORDER BY " + by + "rowid" +
                                               (order_.idsDesc ? " DESC" : " ASC") + " LIMIT ? OFFSET ?");
    int i = 1;
    for (const auto &v : order_.range) bindValue(st, i++, v);
    st.bindInt(i++, windowRows_);
    st.bindInt(i, int64_t(start));
    for (size_t at = start; at < ids_.size() && st.step(); ++at) ids_[at] = st.columnInt(0);
}

int CursorModel::placeInOrder(int64_t rowid) const
{
    if (order_.from.empty() || cursor_->database().lentElsewhere()) return -1;
    Database &db = cursor_->database();
    std::string cols;
    for (const auto &k : order_.keys) cols += (cols.empty() ? "" : ", ") + k;
    std::vector<Value> key;
    {
        Statement st = db.prepare("SELECT " + cols + order_.from + " AND rowid = ?");
        int i = 1;
        for (const auto &v : order_.range) bindValue(st, i++, v);
        st.bindInt(i, rowid);
        if (!st.step()) return -1;
        for (int k = 0; k < int(order_.keys.size()); ++k) key.push_back(readValue(st, k));
    }
    // The rows before it: those before it on the first key, those equal on
    // the first and before on the second, ..., then the equal ones with an
    // id before its. Each count is one range of the index.
    const char *keyBefore = order_.keysDesc ? " > ?" : " < ?";
    std::string sql = "SELECT 0";
    for (size_t k = 0; k <= order_.keys.size(); ++k) {
        sql += " + (SELECT count(*)" + order_.from;
        for (size_t e = 0; e < k && e < order_.keys.size(); ++e) sql += " AND " + order_.keys[e] + " = ?";
        sql += k < order_.keys.size() ? " AND " + order_.keys[k] + keyBefore
                                      : std::string(" AND rowid") + (order_.idsDesc ? " > ?" : " < ?");
        sql += ")";
    }
    Statement st = db.prepare(sql);
    int i = 1;
    for (size_t k = 0; k <= order_.keys.size(); ++k) {
        for (const auto &v : order_.range) bindValue(st, i++, v);
        for (size_t e = 0; e < k && e < key.size(); ++e) bindValue(st, i++, key[e]);
        if (k < key.size()) bindValue(st, i++, key[k]);
        else st.bindInt(i++, rowid);
    }
    return st.step() ? int(st.columnInt(0)) : -1;
}

int CursorModel::loadedRowOf(int64_t rowid) const
{
    auto it = std::find(ids_.begin(), ids_.end(), rowid);
    return it == ids_.end() ? -1 : int(it - ids_.begin());
}

bool CursorModel::allRead() const { return std::find(ids_.begin(), ids_.end(), 0) == ids_.end(); }

int64_t CursorModel::rowIdAt(int row) const
{
    if (row < 0 || size_t(row) >= ids_.size()) return 0;
    if (ids_[size_t(row)] == 0 && sorted_) readWindow(size_t(row));
    return ids_[size_t(row)];
}

void CursorModel::reload()
{
    beginResetModel();
    ids_.clear();
    cache_.clear();
    lastCursorRow_ = -1;
    sorted_ = !sortField_.isEmpty() && cursor_ && cursor_->active();
    if (sorted_) {
        makeOrder();
        if (!order_.from.empty()) {
            Statement st = cursor_->database().prepare("SELECT count(*)" + order_.from);
            for (size_t i = 0; i < order_.range.size(); ++i) bindValue(st, int(i) + 1, order_.range[i]);
            if (st.step()) ids_.assign(size_t(st.columnInt(0)), 0);
        }
    } else if (cursor_ && cursor_->active()) {
        ids_ = cursor_->orderedRowIds();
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
            moveRow(from, to);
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
    // A row whose id is not read yet may stand anywhere in the windows not
    // read: then the list is read again.
    const int row = loadedRowOf(c.rowid);
    switch (c.kind) {
    case Cursor::Change::Inserted:
        if (c.inRange) insertSorted(c.rowid);
        break;
    case Cursor::Change::Removed:
        cache_.erase(c.rowid);
        if (row >= 0) removeRow(row);
        else if (!allRead()) reload();
        break;
    case Cursor::Change::Updated:
        cache_.erase(c.rowid);
        if (row < 0) {
            if (!allRead()) reload();
            else if (c.inRange) insertSorted(c.rowid);
        } else if (!c.inRange) {
            removeRow(row);
        } else if (int to = placeInOrder(c.rowid); to < 0) {
            removeRow(row);
        } else {
            moveRow(row, to);  // its key may be new
            emit dataChanged(index(to, 0), index(to, columnCount() - 1));
            lastCursorRow_ = to;
        }
        break;
    default:
        break;
    }
}

void CursorModel::insertSorted(int64_t rowid)
{
    const int row = placeInOrder(rowid);
    if (row < 0 || size_t(row) > ids_.size()) return;
    beginInsertRows({}, row, row);
    ids_.insert(ids_.begin() + row, rowid);
    endInsertRows();
    lastCursorRow_ = row;
}

void CursorModel::moveRow(int from, int to)
{
    if (to == from || to < 0 || size_t(to) >= ids_.size()) return;
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    if (to > from) std::rotate(ids_.begin() + from, ids_.begin() + from + 1, ids_.begin() + to + 1);
    else std::rotate(ids_.begin() + to, ids_.begin() + from, ids_.begin() + from + 1);
    endMoveRows();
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
        if (int row = loadedRowOf(rowid); row >= 0 || allRead()) return row;
        const int row = placeInOrder(rowid);
        return row >= 0 && rowIdAt(row) == rowid ? row : -1;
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
    if (rowid == 0 || cursor_->database().lentElsewhere()) return notRead;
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
        const auto &row = fetch(rowIdAt(index.row()));
        if (size_t(boldAt_) >= row.size() || !row[size_t(boldAt_)].toBool()) return {};
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const auto &row = fetch(rowIdAt(index.row()));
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
