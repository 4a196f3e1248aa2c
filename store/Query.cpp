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
struct FinalizeOwn {
    void operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }
};
using OwnStatement = std::unique_ptr<sqlite3_stmt, FinalizeOwn>;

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

Query::~Query() { dropPending(); }

void Query::dropPending()
{
    pending_.reset();
    if (settleListener_) db_->removeSettleListener(settleListener_);
    settleListener_ = 0;
}

void Query::Finalize::operator()(sqlite3_stmt *st) const { sqlite3_finalize(st); }

namespace {

// Prepares a select of the query's own with its values bound.
OwnStatement prepareSelect(Database &db, const std::string &name, const std::string &sql,
                           const std::vector<std::string> &params)
{
    OwnStatement st(db.prepareOwn(sql));
    if (!st) throw StoreError(name + ": there is no statement to run");
    if (!sqlite3_stmt_readonly(st.get())) throw StoreError(name + ": only a select can be run here");
    if (int(params.size()) != sqlite3_bind_parameter_count(st.get()))
        throw StoreError(name + ": the query takes " + std::to_string(sqlite3_bind_parameter_count(st.get())) +
                         " values, " + std::to_string(params.size()) + " given");
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st.get(), int(i + 1), params[i].data(), int(params[i].size()), SQLITE_TRANSIENT);
    return st;
}

}  // namespace

void Query::open(size_t firstRows)
{
    close();
    OwnStatement st = prepareSelect(*db_, name_, sql_, params_);
    int n = sqlite3_column_count(st.get());
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i) columns.push_back(sqlite3_column_name(st.get(), i));
    std::optional<Source> source = rowSource(st.get());
    if (source && !keySql_.empty()) {
        st = prepareSelect(*db_, name_, keySql_, params_);
        if (sqlite3_column_count(st.get()) != 1) throw StoreError(name_ + ": the key select must name one column");
        keyColumn_ = 0;
    } else {
        keyColumn_ = source ? source->idColumn : -1;
    }
    columns_ = std::move(columns);
    if (source) {
        table_ = std::move(source->table);
        origins_ = std::move(source->origins);
        idColumn_ = source->idColumn;
    }
    pending_.reset(st.release());
    spent_ = {};
    read(firstRows ? firstRows : SIZE_MAX, std::chrono::steady_clock::time_point::max());
    if (pending_) {
        // Packing needs the statement finished: the rest is read then.
        settleListener_ = db_->addSettleListener([this] {
            try {
                fetchAll();
            } catch (...) {
                close();
            }
        });
    }
    active_ = true;
    pos_ = 0;
    eof_ = count() == 0;
    notify(Event::Reset);
}

void Query::read(size_t until, std::chrono::steady_clock::time_point deadline)
{
    sqlite3_stmt *st = pending_.get();
    if (!st) return;
    const int n = sqlite3_column_count(st);
    const auto started = std::chrono::steady_clock::now();
    const int leftMs = timeLimitMs_ - int(std::chrono::duration_cast<std::chrono::milliseconds>(spent_).count());
    int rc = SQLITE_ROW;
    bool expired;
    std::string error;
    {
        TimeLimit limit(db_->raw(), std::max(leftMs, 0));
        while (count() < until && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (keyColumn_ >= 0) {
                ids_.push_back(sqlite3_column_int64(st, keyColumn_));
            } else {
                std::vector<Value> r;
                r.reserve(size_t(n));
                for (int i = 0; i < n; ++i) r.push_back(cellValue(st, i, kMaxKeptCell));
                rows_.push_back(std::move(r));
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        expired = limit.expired();
        if (!expired && rc != SQLITE_ROW && rc != SQLITE_DONE) error = sqlite3_errmsg(db_->raw());
    }
    spent_ += std::chrono::steady_clock::now() - started;
    if (expired) {
        close();
        throw StoreError(name_ + ": the query was stopped after " + std::to_string(timeLimitMs_) +
                         " ms without finishing");
    }
    if (!error.empty()) {
        close();
        throw StoreError(name_ + ": " + error);
    }
    if (rc == SQLITE_DONE) dropPending();
}

size_t Query::fetch(std::chrono::milliseconds budget)
{
    if (!active_ || !pending_) return 0;
    const size_t before = count();
    read(SIZE_MAX, std::chrono::steady_clock::now() + budget);
    if (count() > before) {
        if (eof_ && pos_ + 1 < count()) eof_ = false;
        notify(Event::Grown);
    }
    return count() - before;
}

void Query::fetchTo(size_t rows)
{
    if (!active_ || !pending_ || count() >= rows) return;
    const size_t before = count();
    read(rows, std::chrono::steady_clock::time_point::max());
    if (count() > before) notify(Event::Grown);
}

void Query::close()
{
    bool was = active_;
    active_ = false;
    dropPending();
    keyColumn_ = -1;
    table_.clear();
    origins_.clear();
    idColumn_ = -1;
    ids_ = {};
    rows_ = {};
    pos_ = 0;
    eof_ = true;
    if (was) notify(Event::Reset);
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

int Query::addListener(std::function<void(Event)> l)
{
    listeners_.emplace_back(++nextListener_, std::move(l));
    return nextListener_;
}

void Query::removeListener(int id)
{
    std::erase_if(listeners_, [id](const auto &p) { return p.first == id; });
}

void Query::notify(Event e)
{
    auto ls = listeners_;  // a listener may add or remove listeners
    for (auto &[id, l] : ls) l(e);
}

}  // namespace wm
