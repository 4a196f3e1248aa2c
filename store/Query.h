#pragma once
// A free SQL select over the mail store, browsed like a table. Only statements
// that read are run, and each execution is stopped when it exceeds the time
// limit.
#include "store/Database.h"
#include "store/Value.h"

#include <string>
#include <vector>

namespace wm {

class Query {
public:
    Query(Database &db, std::string name, std::string sql, int timeLimitMs);

    void setSql(std::string sql) { sql_ = std::move(sql); }
    void setDatabase(Database &db)
    {
        close();
        db_ = &db;
    }
    const std::string &sql() const { return sql_; }
    void setTimeLimit(int ms) { timeLimitMs_ = ms; }
    int timeLimit() const { return timeLimitMs_; }

    // Runs the text; throws StoreError on a bad statement, a statement that
    // would change the store, or one that ran past the time limit.
    void open();
    void close();
    bool active() const { return active_; }

    int64_t recordCount() const { return int64_t(rows_.size()); }
    void first() { pos_ = 0; }
    void next()
    {
        if (pos_ + 1 < rows_.size()) ++pos_;
        else eof_ = true;
    }
    bool eof() const { return eof_ || rows_.empty(); }
    bool moveTo(size_t row);
    size_t row() const { return pos_; }
    const std::vector<std::string> &columns() const { return columns_; }

    // The current row's field (case ignored); empty when there is no row.
    // Cells over 64 KB (message bodies) are not kept in the result: read them
    // from the table through the row's EMREC.
    Value field(std::string_view name) const;
    Value cell(size_t row, std::string_view name) const;

private:
    int column(std::string_view name) const;

    Database *db_;
    std::string name_;
    std::string sql_;
    int timeLimitMs_;
    bool active_ = false;
    bool eof_ = true;
    size_t pos_ = 0;
    std::vector<std::string> columns_;
    std::vector<std::vector<Value>> rows_;
};

}  // namespace wm
