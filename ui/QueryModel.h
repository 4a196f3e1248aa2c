#pragma once
// A list view over the rows of a query's result.
#include "store/Query.h"
#include "ui/CursorModel.h"

#include <QAbstractTableModel>

namespace wm {

class QueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    QueryModel(std::vector<GridColumn> columns, QObject *parent = nullptr);
    void setQuery(Query *q);
    Query *query() const { return query_; }
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    std::vector<GridColumn> columns_;
    Query *query_ = nullptr;
    int rows_ = 0;
};

}  // namespace wm
