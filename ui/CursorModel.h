#pragma once
// A list view over a store cursor: it reads the ordered row ids of the
// cursor's index and range once, and fetches only the rows the view asks for,
// so a list of 100,000 messages opens and scrolls at once.
#include "store/Cursor.h"

#include <QAbstractTableModel>
#include <QString>

#include <unordered_map>
#include <vector>

namespace wm {

struct GridColumn {
    QString field;
    int width;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
};

class CursorModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CursorModel(std::vector<GridColumn> columns, QObject *parent = nullptr);
    ~CursorModel() override;

    // Binds to a cursor (null unbinds) and follows its changes.
    void setCursor(Cursor *cursor);
    Cursor *cursor() const { return cursor_; }
    // Reads the row ids again (after the cursor's rows changed elsewhere).
    void reload();

    const std::vector<GridColumn> &columns() const { return columns_; }
    int64_t rowIdAt(int row) const { return row >= 0 && size_t(row) < ids_.size() ? ids_[size_t(row)] : 0; }
    int rowOf(int64_t rowid) const;  // -1 when not listed

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

signals:
    // The cursor moved to another row of the list (or to none: -1).
    void cursorRowChanged(int row);

private:
    const std::vector<Value> &fetch(int64_t rowid) const;

    std::vector<GridColumn> columns_;
    std::vector<std::string> fields_;
    Cursor *cursor_ = nullptr;
    std::vector<int64_t> ids_;
    mutable std::unordered_map<int64_t, int> rowIndex_;
    mutable std::unordered_map<int64_t, std::vector<Value>> cache_;
    int listener_ = 0;
};

// Shows a stored date-time as the lists do.
QString displayDate(const std::string &stored);

}  // namespace wm
