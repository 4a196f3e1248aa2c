#include "ui/CursorModel.h"

#include <QDateTime>
#include <QLocale>

namespace wm {

namespace {
constexpr size_t kCacheRows = 600;  // a few screens
}

QString displayDate(const std::string &stored)
{
    if (stored.size() < 10) return QString::fromLocal8Bit(stored.c_str());
    QDate d = QDate::fromString(QString::fromLatin1(stored.substr(0, 10).c_str()), "yyyy-MM-dd");
    return d.isValid() ? d.toString("dd/MM/yy") : QString::fromLocal8Bit(stored.c_str());
}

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
    if (cursor_) {
        listener_ = cursor_->addListener([this](const Cursor::Change &c) {
            if (c.kind == Cursor::Change::Moved) {
                emit cursorRowChanged(cursor_->isEmpty() ? -1 : rowOf(cursor_->rowId()));
            } else {
                reload();
            }
        });
    }
    reload();
}

void CursorModel::reload()
{
    beginResetModel();
    ids_.clear();
    rowIndex_.clear();
    cache_.clear();
    if (cursor_ && cursor_->active()) ids_ = cursor_->orderedRowIds();
    endResetModel();
    if (cursor_ && cursor_->active()) emit cursorRowChanged(cursor_->isEmpty() ? -1 : rowOf(cursor_->rowId()));
}

int CursorModel::rowOf(int64_t rowid) const
{
    if (rowIndex_.empty() && !ids_.empty()) {
        rowIndex_.reserve(ids_.size());
        for (size_t i = 0; i < ids_.size(); ++i) rowIndex_.emplace(ids_[i], int(i));
    }
    auto it = rowIndex_.find(rowid);
    return it == rowIndex_.end() ? -1 : it->second;
}

int CursorModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(ids_.size()); }
int CursorModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

const std::vector<Value> &CursorModel::fetch(int64_t rowid) const
{
    auto it = cache_.find(rowid);
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= kCacheRows) cache_.clear();
    return cache_.emplace(rowid, cursor_->readRow(rowid, fields_)).first->second;
}

QVariant CursorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !cursor_ || !cursor_->active() || size_t(index.row()) >= ids_.size()) return {};
    const GridColumn &col = columns_[size_t(index.column())];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(col.align);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const auto &row = fetch(ids_[size_t(index.row())]);
    if (size_t(index.column()) >= row.size()) return {};
    std::string v = row[size_t(index.column())].toString();
    if (col.field == "DATE") return role == Qt::ToolTipRole ? QString::fromLatin1(v.c_str()) : displayDate(v);
    return QString::fromLocal8Bit(v.data(), qsizetype(v.size()));
}

QVariant CursorModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && size_t(section) < columns_.size())
        return columns_[size_t(section)].field;
    return QAbstractTableModel::headerData(section, o, role);
}

}  // namespace wm
