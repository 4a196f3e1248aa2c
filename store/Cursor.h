#pragma once
// A cursor over one table of the mail store, in the order of one named index,
// optionally limited to a range of equal leading key values. It navigates by
// key (never by offset), so every step costs the same whatever the table size.
// Failures (closed cursor, unknown field or index, engine errors) throw
// StoreError.
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm {

// Where text longer than a field's width is cut, in bytes: after `width`
// characters of UTF-8 text (a character is never split), after `width` bytes
// of other 8-bit text.
size_t fieldCut(std::string_view s, size_t width);

class Cursor {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    // A row's place in the order of the current index: its key (the values
    // of the index's fields), then its row id, which breaks ties.
    struct Place {
        int64_t rowid = 0;
        std::vector<Value> key;
    };

    // What listeners are told after each change of the cursor. Only changes
    // made through this cursor are told: rows changed through another cursor
    // on the same table, or by SQL, are not (a list over this cursor must be
    // read again for those).
    struct Change {
        enum Kind {
            Reset,     // opened, closed, another index or range, refresh, the master moved: read every row again
            Moved,     // the cursor stands on another row; no row changed
            Inserted,  // this cursor posted a new row
            Updated,   // this cursor posted an edit of a row; its key, so its place, may have changed
            Removed,   // this cursor deleted a row
        };
        Change(Kind k, int64_t row = 0, std::vector<Value> before = {}, bool in = false)
            : kind(k), rowid(row), keyBefore(std::move(before)), inRange(in)
        {
        }
        Kind kind;
        int64_t rowid = 0;             // Inserted, Updated, Removed: the row
        std::vector<Value> keyBefore;  // Updated, Removed: the row's key in the current index before the change
        bool inRange = false;          // Inserted, Updated: the row is inside the range now
    };
    using Listener = std::function<void(const Change &)>;

    // name: the cursor's own name (e.g. "EMhist"); defaultIndex: empty for the
    // table's first index.
    Cursor(Database &db, const TableDef &table, std::string name = {}, std::string defaultIndex = {});
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    const std::string &name() const { return name_; }
    const TableDef &table() const { return table_; }
    Database &database() const { return *db_; }
    // Points a closed cursor at a newly opened connection (the store reopened).
    void setDatabase(Database &db);

    void open();   // on the default index, no range, on the first row
    void close();  // an unposted edit is dropped
    bool active() const { return state_ != State::Inactive; }
    State state() const { return state_; }

    // Switching to another index cancels the range and keeps the current row;
    // selecting the index in use changes nothing.
    void setIndex(std::string_view indexName);
    const std::string &indexName() const { return index_->name; }

    // Limits the rows to those whose leading index fields equal key; moves to
    // the first of them.
    void setRange(const std::vector<Value> &key);
    void cancelRange();  // keeps the current row
    bool hasRange() const { return !range_.empty(); }
    const std::vector<Value> &range() const { return range_; }

    // Exact match on the leading fields (case ignored as the index does; a
    // float field matches an integer key). True: on the first matching row.
    // False: the cursor has not moved.
    bool findKey(const std::vector<Value> &key);
    // Moves to the first row whose key is not before key in index order (the
    // last row when there is none).
    void findNearest(const std::vector<Value> &key);

    void first();
    void last();
    void next();   // at the last row: stays, eof() turns true
    void prior();  // at the first row: stays, bof() turns true
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return rowid_ == 0; }
    int64_t recordCount();  // rows inside the range

    void insert();
    void edit();
    void post();  // after an insert: stands on the new row
    void cancel();
    void remove();  // stands on the next row afterwards (the last when none follows)
    void refresh();

    // Field access by name (case ignored). In Edit and Insert states reads see
    // the values set so far.
    Value field(std::string_view name);
    std::string asString(std::string_view name) { return field(name).toString(); }
    int64_t asInt(std::string_view name) { return field(name).toInt(); }
    double asFloat(std::string_view name) { return field(name).toFloat(); }
    bool asBool(std::string_view name) { return field(name).toBool(); }
    // Needs Edit or Insert. Text is cut to its field's width.
    void setField(std::string_view name, Value v);
    // Memo and blob contents, whole.
    // (Read straight from the store: a message may be tens of megabytes.)
    std::string readBlob(std::string_view name);
    void writeBlob(std::string_view name, std::string_view bytes) { setField(name, Value(bytes)); }
    // Room for a memo or blob of `size` bytes, stored as zero bytes when the
    // row is posted and filled afterwards through openBlob: a value of tens
    // of megabytes then never stands whole in memory. The value is stored as
    // a blob, whatever the field's type; it reads back the same way.
    void reserveBlob(std::string_view name, int64_t size);
    // Writes the reserved field of the current (posted) row.
    [[nodiscard]] std::unique_ptr<BlobWriter> openBlob(std::string_view name);

    int64_t rowId() const { return rowid_; }
    // Moves to the row with this row id; false (not moved) when it is not
    // inside the current range.
    bool gotoRow(int64_t rowid);
    // The row ids of every row inside the range, in index order.
    std::vector<int64_t> orderedRowIds();
    // The current row's place (row id 0 when there is none).
    Place place() const { return {rowid_, key_}; }
    // A row's place in the current index, as the row is stored now; nullopt
    // when the table has no such row. One lookup by row id.
    std::optional<Place> placeOf(int64_t rowid);
    // Compares two places in the order of the current index, exactly as the
    // store orders them (numbers by value, text ignoring the case of A-Z, the
    // index's direction, then the row id ascending): < 0 when a comes first,
    // 0 when they are the same place, > 0 otherwise. Lets a list find a row's
    // place among ordered row ids by binary search.
    int compare(const Place &a, const Place &b) const;
    // Reads the named fields of one row without moving (for list views).
    std::vector<Value> readRow(int64_t rowid, const std::vector<std::string> &fields);

    // Master/detail: this cursor shows only the rows whose leading index field
    // equals masterField of master's current row, and follows its every move.
    void setMaster(Cursor *master, std::string masterField);

    // Returns an id for removeListener.
    int addListener(Listener l);
    void removeListener(int id);

private:
    void requireActive() const;
    void requireBrowse();
    const FieldDef &fieldDef(std::string_view name) const;
    int fieldIndex(std::string_view name) const;
    std::string whereRange(std::vector<Value> &binds) const;
    std::string orderBy(bool reverse) const;
    std::string keyCols() const;
    std::optional<Place> query(const std::string &where, std::vector<Value> binds, bool reverse);
    std::optional<Place> queryRange(bool reverse);  // first (or last) row in range
    bool inRange(int64_t rowid);
    std::string keyCompare(const std::vector<Value> &key, const char *op, std::vector<Value> &binds) const;
    std::optional<Place> after(const Place &from, bool forward);
    void moveTo(const std::optional<Place> &p);
    void step(bool forward);
    void keepRowOrFirst();  // after an index or range change
    void loadRow();
    void afterMove(const Change &c);
    void notify(const Change &c);
    void syncToMaster();
    void bind(Statement &st, const std::vector<Value> &binds, int first = 1);
    void bindEdit(Statement &st, int i, size_t field);
    void clearEdits();

    Database *db_;
    const TableDef &table_;
    std::string name_;
    const IndexDef *defaultIndex_;
    const IndexDef *index_;
    std::string quotedTable_;
    State state_ = State::Inactive;
    std::vector<Value> range_;
    int64_t rowid_ = 0;
    std::vector<Value> key_;
    bool eof_ = true, bof_ = true;
    bool rowLoaded_ = false;
    std::vector<std::optional<Value>> row_;    // loaded values of the current row
    std::vector<std::optional<Value>> edits_;  // values set in Edit / Insert
    std::map<size_t, int64_t> reserved_;       // fields set by reserveBlob: their sizes
    Cursor *master_ = nullptr;
    std::string masterField_;
    std::vector<Cursor *> details_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListener_ = 0;
};

// Puts a cursor on another index for a lookup and back on the one it had
// when it goes.
class IndexFor {
public:
    IndexFor(Cursor &c, std::string_view index) : c_(c), old_(c.indexName()) { c_.setIndex(index); }
    ~IndexFor() { c_.setIndex(old_); }
    IndexFor(const IndexFor &) = delete;
    IndexFor &operator=(const IndexFor &) = delete;

private:
    Cursor &c_;
    std::string old_;
};

}  // namespace wm
