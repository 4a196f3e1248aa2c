#include "ui/QueryModel.h"
#include "ui/StoreText.h"

#include <QFont>

namespace wm {

namespace {
constexpr size_t kCacheRows = 600;  // a few screens
// Each step of reading on leaves the window this long at most (a single row
// of a select that finds little may take longer).
constexpr std::chrono::milliseconds kReadStep{25};
}  // namespace

QueryModel::QueryModel(std::vector<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
    for (const auto &c : columns_) fields_.push_back(c.field.toStdString());
    reader_.setInterval(0);
    connect(&reader_, &QTimer::timeout, this, &QueryModel::readOn);
}

void QueryModel::setBoldField(const QString &field)
{
    fields_.resize(columns_.size());
    if (!field.isEmpty()) fields_.push_back(field.toStdString());
    cache_.clear();
}

void QueryModel::setSortShown(const QString &field, bool descending)
{
    sortField_ = field;
    sortDescending_ = descending;
    emit sortChanged();
}

QueryModel::~QueryModel()
{
    if (query_) query_->removeListener(listener_);
}

void QueryModel::setQuery(Query *q)
{
    if (query_) query_->removeListener(listener_);
    query_ = q;
    if (query_)
        listener_ = query_->addListener([this](Query::Event e) { e == Query::Event::Grown ? grown() : reload(); });
    reload();
}

void QueryModel::reload()
{
    beginResetModel();
    cache_.clear();
    rows_ = query_ && query_->active() ? int(query_->recordCount()) : 0;
    endResetModel();
    if (query_ && query_->active() && !query_->complete()) reader_.start();
    else reader_.stop();
}

void QueryModel::grown()
{
    const int now = int(query_->recordCount());
    if (now <= rows_) return;
    beginInsertRows({}, rows_, now - 1);
    rows_ = now;
    endInsertRows();
}

void QueryModel::readOn()
{
    if (!query_ || !query_->active() || query_->complete()) {
        reader_.stop();
        return;
    }
    // While the store works on another thread (the spam sort), wait for it.
    if (query_->database().lentElsewhere()) return;
    // A failing select closes itself (the list empties) and its error goes
    // to the general handler.
    query_->fetch(kReadStep);
    if (query_->complete()) reader_.stop();
}

int QueryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }
int QueryModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

const std::vector<Value> &QueryModel::fetch(int row) const
{
    auto it = cache_.find(row);
    if (it != cache_.end()) return it->second;
    // As in CursorModel: nothing is read while the store works elsewhere.
    static const std::vector<Value> notRead;
    if (query_->database().lentElsewhere()) return notRead;
    if (cache_.size() >= kCacheRows) cache_.clear();
    return cache_.emplace(row, query_->readRow(size_t(row), fields_)).first->second;
}

QVariant QueryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !query_ || !query_->active() || index.row() >= rows_) return {};
    const GridColumn &col = columns_[size_t(index.column())];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(col.align);
    if (role == Qt::FontRole) {
        // The found messages not read yet show bold, as in the Cabinet.
        const auto &row = fetch(index.row());
        if (row.size() <= columns_.size() || !row.back().toBool()) return {};
        QFont f;
        f.setBold(true);
        return f;
    }
    if (role != Qt::DisplayRole) return {};
    const auto &row = fetch(index.row());
    if (size_t(index.column()) >= row.size()) return {};
    std::string v = row[size_t(index.column())].toString();
    if (isDateField(col.field)) return displayDate(v);
    return fromStore(v);
}

QVariant QueryModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && size_t(section) < columns_.size())
        return columns_[size_t(section)].field;
    return QAbstractTableModel::headerData(section, o, role);
}

}  // namespace wm
