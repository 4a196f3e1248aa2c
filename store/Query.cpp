#include "store/Query.h"

#include "store/StoreError.h"
#include "text/Ascii.h"

#include <sqlite3.h>
#include <chrono>

namespace wm {

namespace {

constexpr size_t kMaxKeptCell = 64 * 1024;

struct Deadline {
    std::chrono::steady_clock::time_point until;
    bool expired = false;
};

int checkDeadline(void *p)
{
    auto *d = static_cast<Deadline *>(p);
    if (std::chrono::steady_clock::now() >= d->until) {
        d->expired = true;
        return 1;  // interrupts the statement
    }
    return 0;
}

}  // namespace

Query::Query(Database &db, std::string name, std::string sql, int timeLimitMs)
    : db_(&db), name_(std::move(name)), sql_(std::move(sql)), timeLimitMs_(timeLimitMs)
{
}

void Query::open()
{
    close();
    sqlite3_stmt *st = db_->prepareOwn(sql_);
    const char *tail = nullptr;
    (void)tail;
    if (!sqlite3_stmt_readonly(st)) {
        sqlite3_finalize(st);
        throw StoreError(name_ + ": only a select can be run here");
    }
    Deadline d{std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs_)};
    sqlite3_progress_handler(db_->raw(), 1000, checkDeadline, &d);
    int n = sqlite3_column_count(st);
    columns_.clear();
    for (int i = 0; i < n; ++i) columns_.push_back(sqlite3_column_name(st, i));
    std::vector<std::vector<Value>> rows;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<Value> r;
        r.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                r.emplace_back(int64_t(sqlite3_column_int64(st, i)));
                break;
            case SQLITE_FLOAT:
                r.emplace_back(sqlite3_column_double(st, i));
                break;
            case SQLITE_NULL:
                r.emplace_back();
                break;
            default: {
                size_t len = size_t(sqlite3_column_bytes(st, i));
                if (len > kMaxKeptCell) {
                    r.emplace_back(std::string());
                } else {
                    const void *p = sqlite3_column_blob(st, i);
                    r.emplace_back(std::string(p ? static_cast<const char *>(p) : "", len));
                }
            }
            }
        }
        rows.push_back(std::move(r));
    }
    sqlite3_progress_handler(db_->raw(), 0, nullptr, nullptr);
    std::string msg = sqlite3_errmsg(db_->raw());
    sqlite3_finalize(st);
    if (d.expired)
        throw StoreError(name_ + ": the query was stopped after " + std::to_string(timeLimitMs_) +
                         " ms without finishing");
    if (rc != SQLITE_DONE) throw StoreError(name_ + ": " + msg);
    rows_ = std::move(rows);
    active_ = true;
    pos_ = 0;
    eof_ = rows_.empty();
}

void Query::close()
{
    active_ = false;
    rows_.clear();
    pos_ = 0;
    eof_ = true;
}

bool Query::moveTo(size_t row)
{
    if (row >= rows_.size()) return false;
    pos_ = row;
    eof_ = false;
    return true;
}

int Query::column(std::string_view name) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (equalsNoCase(columns_[i], name)) return int(i);
    throw StoreError(name_ + ": Field '" + std::string(name) + "' not found");
}

Value Query::cell(size_t row, std::string_view name) const
{
    if (!active_) throw StoreError(name_ + ": Cannot perform this operation on a closed dataset");
    int c = column(name);
    if (row >= rows_.size()) return Value(std::string());
    return rows_[row][size_t(c)];
}

Value Query::field(std::string_view name) const { return cell(pos_, name); }

}  // namespace wm
