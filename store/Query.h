#pragma once
// A free SQL select over the mail store, browsed like a table. Only statements
// that read are run, and each execution is stopped when it exceeds the time
// limit.
//
// The result is not copied into memory. When every column of the select comes
// from one table and the table's auto-number is among them (the search's
// "select * from EMemails where ... order by ..."), only that number is kept
// per row, and a row's cells are read from the table when asked for: a row
// changed since the query ran shows its values of now, and one deleted since
// reads empty (its auto-number still reads as it was). Any other select
// (counts, joins, expressions) keeps its rows, without cells over 64 KB.
//
// A result can be read in steps: open() may stop after the first rows (a
// screen of a list) and leave the statement open, and fetch() reads on. A
// select ordered along an index then shows its first rows at once however
// many follow.
#include "store/Database.h"
#include "store/Value.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wm {

class Query {
public:
    Query(Database &db, std::string name, std::string sql, int timeLimitMs);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // The text and the values of its "?" parameters, bound as text: typed
    // input travels as data, never as part of the SQL. keySql, when given, is
    // a select of the same rows in the same order that names only the table's
    // auto-number, with the same parameters: it finds the rows in place of
    // the text, so that no other field is read or sorted along the way (the
    // text still names the columns).
    void setSql(std::string sql, std::vector<std::string> params = {}, std::string keySql = {})
    {
        sql_ = std::move(sql);
        params_ = std::move(params);
        keySql_ = std::move(keySql);
    }
    const std::vector<std::string> &params() const { return params_; }
    void setDatabase(Database &db)
    {
        close();
        db_ = &db;
    }
    Database &database() const { return *db_; }
    const std::string &sql() const { return sql_; }
    void setTimeLimit(int ms) { timeLimitMs_ = ms; }
    int timeLimit() const { return timeLimitMs_; }

    // Runs the text to its end, or, given firstRows, until that many rows
    // are read (the rest then waits for fetch). Throws StoreError on a bad
    // statement, a statement that would change the store, or one that ran
    // past the time limit (the query is then closed).
    void open(size_t firstRows = 0);
    void close();
    bool active() const { return active_; }
    // True once every row of the result is read.
    bool complete() const { return !pending_; }
    // Reads on for about budget (at least one row, or to the end); the
    // number of rows added. Throws as open() does, and closes the query.
    size_t fetch(std::chrono::milliseconds budget);
    // Reads on until the result holds rows rows or is complete.
    void fetchTo(size_t rows);
    void fetchAll() { fetchTo(SIZE_MAX); }

    // The rows read so far.
    int64_t recordCount() const { return int64_t(count()); }
    void first() { pos_ = 0; }
    void next()
    {
        if (pos_ + 1 >= count() && pending_) fetchTo(pos_ + 2);
        if (pos_ + 1 < count()) ++pos_;
        else eof_ = true;
    }
    bool eof() const { return eof_ || count() == 0; }
    bool moveTo(size_t row);
    size_t row() const { return pos_; }
    const std::vector<std::string> &columns() const { return columns_; }

    // The current row's field (case ignored); empty when there is no row.
    Value field(std::string_view name) const;
    Value cell(size_t row, std::string_view name) const;
    // The named fields of one row at once (for list views): one read.
    std::vector<Value> readRow(size_t row, const std::vector<std::string> &names) const;

    // Told after every open and close (Reset) and when fetch read more rows
    // (Grown). Returns an id for removeListener.
    enum class Event { Reset, Grown };
    int addListener(std::function<void(Event)> l);
    void removeListener(int id);

private:
    size_t count() const { return table_.empty() ? rows_.size() : ids_.size(); }
    int column(std::string_view name) const;
    // Steps the open statement until it holds `until` rows, it ends or the
    // deadline passes; closes the query and throws on failure.
    void read(size_t until, std::chrono::steady_clock::time_point deadline);
    void dropPending();
    void notify(Event e);

    struct Finalize {
        void operator()(sqlite3_stmt *st) const;
    };

    Database *db_;
    std::string name_;
    std::string sql_;
    std::vector<std::string> params_;
    std::string keySql_;
    int timeLimitMs_;
    // The statement still to be read on, the column of its row ids (-1: it
    // gives whole rows) and the time spent reading it so far.
    std::unique_ptr<sqlite3_stmt, Finalize> pending_;
    int keyColumn_ = -1;
    std::chrono::steady_clock::duration spent_{};
    int settleListener_ = 0;  // on db_ while a statement is pending
    bool active_ = false;
    bool eof_ = true;
    size_t pos_ = 0;
    std::vector<std::string> columns_;
    // Rows found again by row id: the table (schema-qualified, quoted), each
    // column's field in it, the column holding the row id, and the ids.
    std::string table_;
    std::vector<std::string> origins_;
    int idColumn_ = -1;
    std::vector<int64_t> ids_;
    // Any other result: the rows themselves.
    std::vector<std::vector<Value>> rows_;
    std::vector<std::pair<int, std::function<void(Event)>>> listeners_;
    int nextListener_ = 0;
};

}  // namespace wm
