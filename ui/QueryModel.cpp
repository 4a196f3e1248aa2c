#include "ui/QueryModel.h"

namespace wm {

namespace {
constexpr size_t kCacheRows = 600;  // a few screens
}

QueryModel::QueryModel(std::vector<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
    for (const auto &c : columns_) fields_.push_back(c.field.toStdString());
}

QueryModel::~QueryModel()
{
    if (query_) query_->removeListener(listener_);
}

void QueryModel::setQuery(Query *q)
{
    if (query_) query_->removeListener(listener_);
    query_ = q;
    if (query_) listener_ = query_->addListener([this] { reload(); });
    reload();
}

void QueryModel::reload()
{
    beginResetModel();
    cache_.clear();
    rows_ = query_ && query_->active() ? int(query_->recordCount()) : 0;
    endResetModel();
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
    if (role != Qt::DisplayRole) return {};
    const auto &row = fetch(index.row());
    if (size_t(index.column()) >= row.size()) return {};
    std::string v = row[size_t(index.column())].toString();
    if (col.field == "DATE") return displayDate(v);
    return QString::fromLocal8Bit(v.data(), qsizetype(v.size()));
}

QVariant QueryModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && size_t(section) < columns_.size())
        return columns_[size_t(section)].field;
    return QAbstractTableModel::headerData(section, o, role);
}

}  // namespace wm
