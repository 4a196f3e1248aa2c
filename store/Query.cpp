#include "store/Query.h"

#include "store/Schema.h"
#include "store/StoreError.h"
#include "text/Ascii.h"

#include <sqlite3.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace wm {

namespace {

constexpr size_t kMaxKeptCell = 64 * 1024;

// A statement of the query's own, finalized however open() is left.
struct Finalize {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using OwnStatement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Interrupts the statements of a connection once a time limit has passed, for
// as long as it lives; the handler is taken off however its scope is left.
class TimeLimit {
public:
    TimeLimit(sqlite3 *db, int ms) : db_(db), until_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms))
    {
        sqlite3_progress_handler(db_, 1000, &TimeLimit::check, this);
    }
    ~TimeLimit() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    TimeLimit(const TimeLimit &) = delete;
    TimeLimit &operator=(const TimeLimit &) = delete;
    bool expired() const { return expired_; }

private:
    static int check(void *p)
    {
        auto *self = static_cast<TimeLimit *>(p);
        if (std::chrono::steady_clock::now() < self->until_) return 0;
        self->expired_ = true;
        return 1;  // interrupts the statement
    }
    sqlite3 *db_;
    std::chrono::steady_clock::time_point until_;
    bool expired_ = false;
};

Value cellValue(sqlite3_stmt *st, int i, size_t maxBytes)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return Value(int64_t(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(st, i));
    case SQLITE_NULL:
        return Value();
    default: {
        size_t len = size_t(sqlite3_column_bytes(st, i));
        if (len > maxBytes) return Value(std::string());
        const void *p = sqlite3_column_blob(st, i);
        return Value(std::string(p ? static_cast<const char *>(p) : "", len));
    }
    }
}

// Where the rows of a result can be read again: when every column comes from
// the same table of the store and its auto-number is among them.
struct Source {
    std::string table;  // "schema"."table"
    std::vector<std::string> origins;
    int idColumn = -1;
};

std::optional<Source> rowSource(sqlite3_stmt *st)
{
    int n = sqlite3_column_count(st);
    const char *db0 = n ? sqlite3_column_database_name(st, 0) : nullptr;
    const char *table0 = n ? sqlite3_column_table_name(st, 0) : nullptr;
    const TableDef *def = table0 ? findTable(table0) : nullptr;
    const FieldDef *id = def ? def->autoNumber() : nullptr;
    if (!db0 || !id) return std::nullopt;
    Source s;
    s.table = quoteIdent(db0) + "." + quoteIdent(table0);
    for (int i = 0; i < n; ++i) {
        const char *db = sqlite3_column_database_name(st, i);
        const char *table = sqlite3_column_table_name(st, i);
        const char *origin = sqlite3_column_origin_name(st, i);
        if (!db || !table || !origin || std::strcmp(db, db0) != 0 || std::strcmp(table, table0) != 0)
            return std::nullopt;
        s.origins.push_back(origin);
        if (s.idColumn < 0 && equalsNoCase(origin, id->name)) s.idColumn = i;
    }
    if (s.idColumn < 0) return std::nullopt;
    return s;
}

}  // namespace

Query::Query(Database &db, std::string name, std::string sql, int timeLimitMs)
    : db_(&db), name_(std::move(name)), sql_(std::move(sql)), timeLimitMs_(timeLimitMs)
{
}

void Query::open()
{
    close();
    OwnStatement st(db_->prepareOwn(sql_));
    if (!st) throw StoreError(name_ + ": there is no statement to run");
    if (!sqlite3_stmt_readonly(st.get())) throw StoreError(name_ + ": only a select can be run here");
    if (int(params_.size()) != sqlite3_bind_parameter_count(st.get()))
        throw StoreError(name_ + ": the query takes " + std::to_string(sqlite3_bind_parameter_count(st.get())) +
                         " values, " + std::to_string(params_.size()) + " given");
    for (size_t i = 0; i < params_.size(); ++i)
        sqlite3_bind_text(st.get(), int(i + 1), params_[i].data(), int(params_[i].size()), SQLITE_TRANSIENT);
    int n = sqlite3_column_count(st.get());
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(st.get(), i));
    std::optional<Source> source = rowSource(st.get());
    std::vector<int64_t> ids;
    std::vector<std::vector<Value>> rows;
    int rc;
    std::string error;
    {
        TimeLimit limit(db_->raw(), timeLimitMs_);
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            if (source) {
                ids.push_back(sqlite3_column_int64(st.get(), source->idColumn));
                continue;
            }
            std::vector<Value> r;
            r.reserve(size_t(n));
            for (int i = 0; i < n; ++i) r.push_back(cellValue(st.get(), i, kMaxKeptCell));
            rows.push_back(std::move(r));
        }
        if (limit.expired())
            throw StoreError(name_ + ": the query was stopped after " + std::to_string(timeLimitMs_) +
                             " ms without finishing");
        if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_->raw());
    }
    if (rc != SQLITE_DONE) throw StoreError(name_ + ": " + error);
    columns_ = std::move(columns);
    if (source) {
        table_ = std::move(source->table);
        origins_ = std::move(source->origins);
        idColumn_ = source->idColumn;
        ids_ = std::move(ids);
    } else {
        rows_ = std::move(rows);
    }
    active_ = true;
    pos_ = 0;
    eof_ = count() == 0;
    notify();
}

void Query::close()
{
    bool was = active_;
    active_ = false;
    table_.clear();
    origins_.clear();
    idColumn_ = -1;
    ids_ = {};
    rows_ = {};
    pos_ = 0;
    eof_ = true;
    if (was) notify();
}

bool Query::moveTo(size_t row)
{
    if (row >= count()) return false;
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

std::vector<Value> Query::readRow(size_t row, const std::vector<std::string> &names) const
{
    if (!active_) throw StoreError(name_ + ": Cannot perform this operation on a closed dataset");
    std::vector<int> cols;
    for (const auto &n : names) cols.push_back(column(n));
    std::vector<Value> out(names.size(), Value(std::string()));
    if (row >= count()) return out;
    if (table_.empty()) {
        for (size_t k = 0; k < cols.size(); ++k) out[k] = rows_[row][size_t(cols[k])];
        return out;
    }
    std::string sql;
    for (int c : cols) sql += (sql.empty() ? "SELECT " : ", ") + quoteIdent(origins_[size_t(c)]);
    if (sql.empty()) return out;
    Statement st = db_->prepare(sql + " FROM " + table_ + " WHERE rowid = ?");
    st.bindInt(1, ids_[row]);
    if (st.step()) {
        for (size_t k = 0; k < cols.size(); ++k) out[k] = cellValue(st.raw(), int(k), std::string::npos);
    }
    for (size_t k = 0; k < cols.size(); ++k)
        if (cols[k] == idColumn_) out[k] = Value(ids_[row]);  // also for a row deleted since
    return out;
}

Value Query::cell(size_t row, std::string_view name) const { return readRow(row, {std::string(name)})[0]; }

Value Query::field(std::string_view name) const { return cell(pos_, name); }

int Query::addListener(std::function<void()> l)
{
    listeners_.emplace_back(++nextListener_, std::move(l));
    return nextListener_;
}

void Query::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto &p) { return p.first == id; });
}

void Query::notify()
{
    auto ls = listeners_;  // a listener may add or remove listeners
    for (auto &[id, l] : ls) l();
}

}  // namespace wm
