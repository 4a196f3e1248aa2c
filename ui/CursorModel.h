#pragma once
// A list view over a store cursor, fetching only the rows the view asks for,
// so a list of 100,000 messages opens and scrolls at once. In the cursor's
// own order it reads the ordered row ids of the cursor's index and range
// once; a post or delete on the cursor moves, inserts or removes that one row
// of the list (its place found by binary search over the ids in index order).
// Sorted by a column, it counts the rows and reads their ids a window at a
// time along the column's index, as the view reaches them; a changed row's
// place is found by counting the rows before it. Every id is read again only
// when the index, range or sort changes, or on reload().
#include "store/Cursor.h"

#include <QAbstractTableModel>
#include <QString>

#include <algorithm>

#include <functional>
#include <map>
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
    // Reads every row id again. The model sees only changes made through its
    // own cursor: after rows of the table were changed through another cursor
    // on the same table, by SQL, or by a transaction that was rolled back,
    // call this.
    void reload();
    // True while the model applies a change of its cursor; the view's current
    // row then moves with the rows and must not move the cursor.
    bool followingCursor() const { return following_; }

    const std::vector<GridColumn> &columns() const { return columns_; }
    // Shows the column of field through shown (a text made from the stored
    // value) in place of the value itself, under the heading title.
    void setShown(const QString &field, const QString &title, std::function<QString(const std::string &stored)> shown)
    {
        shown_[field] = {title, std::move(shown)};
    }
    // 0 when row is outside the list (or its window cannot be read now).
    int64_t rowIdAt(int row) const;

    // Lists the rows by one of the columns (its field), ascending or not,
    // read from the store in that order; an empty field lists them in the
    // cursor's own order. SIZE orders by number. Emits sortChanged.
    void setSort(const QString &field, bool descending);
    const QString &sortField() const { return sortField_; }
    bool sortDescending() const { return sortDescending_; }
    // A Boolean field whose true rows show bold (UNREAD); empty for none.
    void setBoldField(const QString &field);
    int rowOf(int64_t rowid) const;  // -1 when not listed; O(log n) key reads or one count
    // Rows read at a time in a sorted list (tests take a few, to meet the
    // windows' edges).
    void setWindowRows(int rows) { windowRows_ = std::max(1, rows); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // The cursor moved to another row of the list (or to none: -1).
    void cursorRowChanged(int row);
    void sortChanged();

protected:
    // Called for each change of the cursor (virtual for the benchmark, which
    // compares with reading every id again on each change).
    virtual void follow(const Cursor::Change &c);

private:
    const std::vector<Value> &fetch(int64_t rowid) const;
    void applyRowChange(const Cursor::Change &c);
    void applySortedChange(const Cursor::Change &c);
    void insertRow(int64_t rowid);
    void removeRow(int row);
    // The first row (leaving out row skip) whose place is not before p.
    size_t lowerBound(const Cursor::Place &p, size_t skip = size_t(-1)) const;
    int rowOfPlace(const Cursor::Place &p) const;  // -1 when not listed
    int cursorRow() const;                         // the cursor's row in the list, -1 when none

    // True when the rows stand in an order of their own, not the cursor's.
    bool sorted() const { return sorted_; }
    void makeOrder();
    void readWindow(size_t row) const;
    // The place in the sorted list of a row as it is stored now: the count of
    // the rows before it; -1 when it is not inside the list.
    int placeInOrder(int64_t rowid) const;
    int loadedRowOf(int64_t rowid) const;  // -1 when its id is not read
    bool allRead() const;
    void insertSorted(int64_t rowid);
    void moveRow(int from, int to);

    std::vector<GridColumn> columns_;
    std::map<QString, std::pair<QString, std::function<QString(const std::string &)>>> shown_;
    std::vector<std::string> fields_;  // the columns', then the bold field
    QString sortField_;
    bool sortDescending_ = false;
    int boldAt_ = -1;  // the bold field's place in fields_
    Cursor *cursor_ = nullptr;
    // In list order; in a sorted list 0 where the window is not read yet.
    mutable std::vector<int64_t> ids_;
    // The sorted order's SQL, made when the list is read again.
    struct Order {
        std::string from;               // table and range: "FROM t WHERE ..."
        std::vector<Value> range;       // its bound value
        std::vector<std::string> keys;  // the key expressions, most significant first
        bool keysDesc = false, idsDesc = false;
    } order_;
    bool sorted_ = false;
    int windowRows_ = 200;
    mutable std::unordered_map<int64_t, std::vector<Value>> cache_;
    mutable int lastCursorRow_ = -1;  // where to look first for the cursor's row
    int listener_ = 0;
    bool following_ = false;
};

// Shows a stored date-time as the lists do, to the minute.
QString displayDate(const std::string &stored);
// The fields that show as dates.
bool isDateField(const QString &field);

}  // namespace wm
