#pragma once
// A list view over the rows of a query's result, lazy as the lists over
// cursors are: it reads only the rows the view asks for, keeping a few
// screens of them, and reads the result again whenever the query is opened
// or closed.
#include "store/Query.h"
#include "ui/CursorModel.h"

#include <QAbstractTableModel>

#include <unordered_map>

namespace wm {

class QueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    QueryModel(std::vector<GridColumn> columns, QObject *parent = nullptr);
    ~QueryModel() override;
    // Binds to a query (null unbinds) and follows its opening and closing.
    void setQuery(Query *q);
    Query *query() const { return query_; }
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    const std::vector<Value> &fetch(int row) const;

    std::vector<GridColumn> columns_;
    std::vector<std::string> fields_;
    Query *query_ = nullptr;
    int listener_ = 0;
    int rows_ = 0;
    mutable std::unordered_map<int, std::vector<Value>> cache_;
};

}  // namespace wm
