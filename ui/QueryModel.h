#pragma once
// A list view over the rows of a query's result, lazy as the lists over
// cursors are: it reads only the rows the view asks for, keeping a few
// screens of them, and reads the result again whenever the query is opened
// or closed. A query opened with only its first rows read is read on in
// short steps between the window's events, its rows added as they come.
#include "store/Query.h"
#include "ui/CursorModel.h"

#include <QAbstractTableModel>
#include <QTimer>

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
    // A Boolean field whose true rows show bold (UNREAD); empty for none.
    void setBoldField(const QString &field);
    const std::vector<GridColumn> &columns() const { return columns_; }
    // The order the query's text gives its rows, shown in the heading (the
    // query itself is made elsewhere). Emits sortChanged.
    void setSortShown(const QString &field, bool descending);
    const QString &sortField() const { return sortField_; }
    bool sortDescending() const { return sortDescending_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

signals:
    void sortChanged();

private:
    const std::vector<Value> &fetch(int row) const;
    void grown();
    void readOn();

    std::vector<GridColumn> columns_;
    std::vector<std::string> fields_;
    Query *query_ = nullptr;
    int listener_ = 0;
    int rows_ = 0;
    QString sortField_;
    bool sortDescending_ = false;
    QTimer reader_;
    mutable std::unordered_map<int, std::vector<Value>> cache_;
};

}  // namespace wm
