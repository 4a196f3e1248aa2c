#include "ui/QueryModel.h"

namespace wm {

QueryModel::QueryModel(std::vector<GridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), columns_(std::move(columns))
{
}

void QueryModel::setQuery(Query *q)
{
    query_ = q;
    reload();
}

void QueryModel::reload()
{
    beginResetModel();
    rows_ = query_ && query_->active() ? int(query_->recordCount()) : 0;
    endResetModel();
}

int QueryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }
int QueryModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant QueryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !query_ || !query_->active() || index.row() >= rows_) return {};
    const GridColumn &col = columns_[size_t(index.column())];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(col.align);
    if (role != Qt::DisplayRole) return {};
    std::string v = query_->cell(size_t(index.row()), col.field.toStdString()).toString();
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
