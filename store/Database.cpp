/*
 * Opens a mail store made of one SQLite file per table, all attached to a single connection, or a
 * lone database file, and wraps statements, incremental blob writes, background packing and nested
 * transactions around that connection. The store constructor checks every file, locks the folder,
 * inspects the raw headers, opens the first table as main and attaches the rest, then quick-checks
 * small files and adds missing columns and indexes. Engine errors go through failWith, which turns
 * corruption into a damage report, marks the failing files and installs an authorizer that refuses
 * further writes to them. Statements come from a cache keyed by their SQL and are reset when their
 * wrapper goes away. A Loan hands the connection to one other thread, and rollback listeners run
 * when a transaction guard rolls back, postponed until any loan ends.
 */
#include "store/Database.h"

#include "store/Schema.h"
#include "store/StoreError.h"
#include "text/Ascii.h"

#include <sqlite3.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wm {

namespace {

// Bytes that would end or break the path part of the URI (percent, question mark, hash, control
// and non-ASCII bytes) become %XX. For "/m/a b%.FF2" the result is "file:/m/a b%25.FF2?mode=rw":
// the space stays, the percent sign becomes %25.
std::string uriOf(const std::string &path)
{
    // A file: URI so the file is opened read-write and never created.
    std::string r = "file:";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7f) {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        } else {
            r += char(c);
        }
    }
    return r + "?mode=rw";
}

}  // namespace

// Joins folder and table name with exactly one slash and adds the .FF2 suffix: folder "/m" or
// "/m/" with table "Inbox" both give "/m/Inbox.FF2"; an empty folder gives "Inbox.FF2".
std::string tableFile(const std::string &folder, std::string_view table)
{
    std::string f = folder;
    if (!f.empty() && f.back() != '/') f += '/';
    return f + std::string(table) + ".FF2";
}

// Returns an empty string when the header looks sound or a journal is present, otherwise a short
// reason. It reads the file with plain system calls and never opens it through the engine.
std::string tableFileHeaderFault(const std::string &file)
{
    // After a crash the journal beside the file puts the header right when
    // the file is opened: until then it may look wrong without being damaged.
    struct stat st {};
    if (stat((file + "-journal").c_str(), &st) == 0) return {};
    if (stat(file.c_str(), &st) != 0) return std::strerror(errno);
    // The first 100 bytes hold the whole fixed header that the checks below read.
    unsigned char h[100];
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const ssize_t n = ::pread(fd, h, sizeof h, 0);
    ::close(fd);
    if (n != ssize_t(sizeof h)) return "the file is shorter than its header";
    if (std::memcmp(h, "SQLite format 3", 16) != 0) return "file is not a database: it does not begin as a table file";
    // Reads a big-endian unsigned number of the given width at a header offset.
    auto be = [&](int at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | h[at + i];
        return v;
    };
    // A stored page size of 1 stands for 65536, which two bytes cannot hold; bytes 0x10 0x00 give
    // 4096.
    const uint32_t page = be(16, 2) == 1 ? 65536 : be(16, 2);
    // Page sizes are powers of two from 512 up: 4096 passes, while 3000 fails the bit test.
    if (page < 512 || (page & (page - 1)) != 0) return "the header names no valid page size";
    // These three header bytes have fixed values in the file format; anything else is reported as
    // garbled.
    if (h[21] != 64 || h[22] != 32 || h[23] != 32) return "the header is garbled";
    if (st.st_size % page != 0) return "the file's size is not a whole number of pages";
    // The page count in the header is kept up to date while the change
    // counter and the version-valid-for number agree.
    const uint32_t pages = be(28, 4);
    // Example: a 40960-byte file with 4096-byte pages holds 10 pages, so a header saying 12 yields
    // "the file holds 10 pages where its header says 12". A count of 0 is never compared.
    if (pages != 0 && be(24, 4) == be(92, 4) && uint64_t(pages) * page != uint64_t(st.st_size))
        return "the file holds " + std::to_string(st.st_size / page) + " pages where its header says " +
               std::to_string(pages);
    return {};
}

// ---- Statement ----

Statement::Statement(Database &db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}

// The statement stays in the cache, so it is only reset and its bindings cleared, ready for the
// next prepare of the same SQL; it is finalized when the Database goes away.
Statement::~Statement()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::bindInt(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
void Statement::bindDouble(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
void Statement::bindText(int i, std::string_view v)
{
    // SQLITE_TRANSIENT makes the engine copy the bytes, so the view may end right after the call.
    sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}
void Statement::bindBlob(int i, std::string_view v)
{
    // An empty view is passed as "" so an empty blob is bound rather than SQL NULL, which a null
    // data pointer would bind.
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// SQLITE_STATIC makes the engine keep the pointer, so the caller must keep the bytes alive until
// the statement is reset or the parameter bound again.
void Statement::bindTextRef(int i, std::string_view v)
{
    sqlite3_bind_text(stmt_, i, v.data(), int(v.size()), SQLITE_STATIC);
}

void Statement::bindBlobRef(int i, std::string_view v)
{
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), int(v.size()), SQLITE_STATIC);
}
// Reserves a blob of zeros of the given size, to be filled later through a BlobWriter.
void Statement::bindZeroBlob(int i, int64_t size) { sqlite3_bind_zeroblob64(stmt_, i, sqlite3_uint64(size)); }
void Statement::bindNull(int i) { sqlite3_bind_null(stmt_, i); }

// Returns true for each row and false once finished. Any other code resets the statement and goes
// to failWith, which always throws, so control never falls off the end.
bool Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, which may replace it.
    std::string msg = sqlite3_errmsg(db_.raw());
    sqlite3_reset(stmt_);
    db_.failWith(rc, msg);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }
int Statement::columnType(int i) const { return sqlite3_column_type(stmt_, i); }
int64_t Statement::columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::columnDouble(int i) const { return sqlite3_column_double(stmt_, i); }
// Reads the value as bytes, so any embedded zero bytes are kept; NULL and empty values both give
// an empty string.
std::string Statement::columnText(int i) const
{
    const void *p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(static_cast<const char *>(p), size_t(n)) : std::string();
}

// ---- BlobWriter ----

BlobWriter::BlobWriter(Database &db, std::string_view table, std::string_view column, int64_t rowid) : db_(db)
{
    // The first table maps to "main" and any other to its attached name; an unlisted table throws
    // before anything is opened.
    const std::string schema = db.schemaName(table);
    // The 1 opens the blob for writing. Its size is fixed by the stored value, so the row must
    // already hold a value of full length, such as one bound with bindZeroBlob.
    if (sqlite3_blob_open(db.raw(), schema.c_str(), std::string(table).c_str(), std::string(column).c_str(), rowid, 1,
                          &blob_) != SQLITE_OK) {
        // Code and message are read before close, which could change them.
        const int rc = sqlite3_errcode(db.raw());
        std::string msg = sqlite3_errmsg(db.raw());
        close();
        db.failWith(rc, msg);
    }
    // size_ is the room write may fill; offset_ counts the bytes written so far.
    size_ = sqlite3_blob_bytes(blob_);
}

BlobWriter::~BlobWriter() { close(); }

void BlobWriter::close() noexcept
{
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
}

// Appends at the current offset. Example: with size 10 and 6 bytes written, 4 remain, so a write
// of 5 fails and writes nothing.
void BlobWriter::write(std::string_view bytes)
{
    if (!blob_) db_.fail("The stored value was already written");
    if (int64_t(bytes.size()) > size_ - offset_)
        db_.fail("More bytes than the stored value has room for (" + std::to_string(size_) + ")");
    if (bytes.empty()) return;
    if (int rc = sqlite3_blob_write(blob_, bytes.data(), int(bytes.size()), int(offset_)); rc != SQLITE_OK)
        db_.failWith(rc, sqlite3_errmsg(db_.raw()));
    offset_ += int64_t(bytes.size());
}

// The handle is closed before the length check, so it is released even when the check throws; any
// later write fails as already written.
void BlobWriter::finish()
{
    close();
    if (offset_ != size_)
        db_.fail("The stored value was left short: " + std::to_string(offset_) + " of " + std::to_string(size_) +
                 " bytes written");
}

// ---- PackTask ----

PackTask::~PackTask()
{
    // The worker thread uses the connection, so destroying the task waits for it to finish.
    if (thread_.joinable()) thread_.join();
}

// ---- Database ----

Database::Database(const std::string &folder, const std::vector<std::string> &tables, bool lockStore)
    : folder_(folder), tables_(tables)
{
    // The trailing slash lets tableFile and the messages join names directly.
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    // Every file is looked at before anything is opened, so a missing or
    // unreadable table leaves all files untouched.
    for (const auto &t : tables_) {
        std::string f = tableFile(folder_, t);
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) throw StoreError("Cannot open table file " + f + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) throw StoreError("Cannot open table file " + f + ": not a file");
        // Both read and write access are needed, since every file is opened read-write.
        if (access(f.c_str(), R_OK | W_OK) != 0)
            throw StoreError("Cannot open table file " + f + ": " + std::strerror(errno));
    }
    if (lockStore) {
        // The lock is an exclusive flock on the folder itself; it lasts while lockFd_ stays open.
        lockFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd_ < 0) throw StoreError("Cannot open the mail store " + folder_ + ": " + std::strerror(errno));
        // LOCK_NB makes a second process fail at once instead of waiting.
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd_);
            lockFd_ = -1;
            throw StoreError("The mail store " + folder_ + " is already in use by another running copy of the program");
        }
    }
    // Read before the engine opens the files: closing a descriptor of a file
    // would drop the engine's locks on it.
    for (const auto &t : tables_) {
        // A header fault in any one file aborts the whole open with kCorrupt, unlike damage found
        // later by checkFiles, which only marks that table.
        if (std::string fault = tableFileHeaderFault(tableFile(folder_, t)); !fault.empty()) {
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = -1;
            throw StoreError(damageText({t}, fault), StoreError::kCorrupt);
        }
    }
    // Everything opened from here is undone in the catch block, since a constructor that throws
    // never runs the destructor.
    try {
        std::string first = tableFile(folder_, tables_.at(0));
        int rc = sqlite3_open_v2(uriOf(first).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // When the open fails before a handle exists, db_ stays null and the text comes from
            // the bare result code.
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            throw StoreError("Cannot open table file " + first + ": " + msg);
        }
        sqlite3_extended_result_codes(db_, 1);
        // The first file is the main schema; each other file is attached under its table's name,
        // which schemaName and authorize rely on.
        checkTable("main", tables_[0], first);
        for (size_t i = 1; i < tables_.size(); ++i) {
            std::string f = tableFile(folder_, tables_[i]);
            try {
                exec("ATTACH DATABASE " + quoteLiteral(uriOf(f)) + " AS " + quoteIdent(tables_[i]));
            } catch (const StoreError &e) {
                // Any attach error, corruption included, is rewrapped as a plain open failure that
                // names the file.
                throw StoreError("Cannot open table file " + f + ": " + e.what());
            }
            checkTable(tables_[i], tables_[i], f);
        }
        // A rollback journal with full sync: a change spanning attached files
        // then commits through a super-journal, all or nothing.
        for (size_t i = 0; i < tables_.size(); ++i) {
            std::string s = i == 0 ? "main" : quoteIdent(tables_[i]);
            // Only this process ever opens the store (see the folder lock),
            // so the connection keeps its file locks: no lock round trip and
            // no cache check on every statement.
            exec("PRAGMA " + s + ".locking_mode=EXCLUSIVE");
            exec("PRAGMA " + s + ".journal_mode=DELETE");
            exec("PRAGMA " + s + ".synchronous=FULL");
        }
        checkFiles();
        for (size_t i = 0; i < tables_.size(); ++i)
            if (!damaged_.count(tables_[i]))
                upgradeTable(i == 0 ? std::string() : tables_[i], tables_[i], tableFile(folder_, tables_[i]));
    } catch (...) {
        // Statements prepared during setup are finalized before the connection is closed.
        for (auto &[sql, st] : cache_) sqlite3_finalize(st);
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        throw;
    }
}

// Opens one file with no table list: tables_ stays empty, so no folder lock is taken and failWith
// skips damage handling. folder_ is the directory with its slash: "/d/cal.db" gives "/d/", and a
// name with no slash gives "" because npos + 1 wraps to 0.
Database::Database(const std::string &file, const std::string &what) : folder_(file.substr(0, file.rfind('/') + 1))
{
    // A non-empty what prefixes the path in messages, e.g. "calendar /d/cal.db".
    const std::string name = what.empty() ? file : what + " " + file;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) throw StoreError("Cannot open " + name + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw StoreError("Cannot open " + name + ": not a file");
    int rc = sqlite3_open_v2(uriOf(file).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    try {
        if (rc != SQLITE_OK) throw StoreError(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_extended_result_codes(db_, 1);
        // Waits up to 2000 ms for another connection's lock, since this file has no folder lock.
        sqlite3_busy_timeout(db_, 2000);
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
    } catch (const StoreError &e) {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError("Cannot open " + name + ": " + e.what());
    }
}

Database::~Database()
{
    // Statements are finalized before the close, so the close need not wait on any of them.
    for (auto &[sql, st] : cache_) sqlite3_finalize(st);
    if (db_) sqlite3_close_v2(db_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Throws unless the schema holds a table of that name. count(*) returns one row whenever the query
// runs, so anything but a row is an engine error.
void Database::checkTable(const std::string &schema, const std::string &table, const std::string &file)
{
    sqlite3_stmt *st = nullptr;
    std::string sql = "SELECT count(*) FROM " + (schema == "main" ? std::string("main") : quoteIdent(schema)) +
                      ".sqlite_master WHERE type='table' AND name=?";
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(st);
    }
    if (rc != SQLITE_ROW) {
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        throw StoreError("Cannot open table file " + file + ": " + msg);
    }
    bool found = sqlite3_column_int(st, 0) > 0;
    sqlite3_finalize(st);
    if (!found) throw StoreError("Cannot open table file " + file + ": it holds no table " + table);
}

// Reads the columns the file's table has, adds each defined field it lacks, then runs every index
// statement of the definition. A table with no definition is left as it is.
void Database::upgradeTable(const std::string &schema, const std::string &table, const std::string &file)
{
    const TableDef *def = findTable(table);
    if (!def) return;
    std::vector<std::string> have;
    {
        sqlite3_stmt *st = nullptr;
        std::string sql = "PRAGMA " + (schema.empty() ? std::string("main") : quoteIdent(schema)) + ".table_info(" +
                          quoteIdent(table) + ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw StoreError("Cannot open table file " + file + ": " + sqlite3_errmsg(db_));
        while (sqlite3_step(st) == SQLITE_ROW)
            have.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        sqlite3_finalize(st);
    }
    // Names match without regard to case, as column names do in SQL.
    auto has = [&](const std::string &name) {
        for (const auto &h : have)
            if (equalsNoCase(h, name)) return true;
        return false;
    };
    try {
        for (const auto &f : def->fields)
            if (!has(f.name) && f.type != FieldType::AutoNumber) exec(def->addColumnSql(f, schema));
        // Indexes that came with a later version; one the file holds is kept.
        for (const auto &ix : def->indexes) exec(def->indexSql(ix, true, schema));
    } catch (const StoreError &e) {
        // Columns added before the failure stay in place unless an enclosing transaction undoes
        // them.
        throw StoreError("Cannot bring table file " + file + " up to date: " + e.what());
    }
}

// Only exact, case-sensitive matches count.
bool Database::holds(std::string_view table) const
{
    for (const auto &t : tables_)
        if (t == table) return true;
    return false;
}

void Database::fail(const std::string &what) const { throw StoreError(what); }

// Files larger than kQuickCheckBytes are not checked at open, so their damage shows only when a
// statement meets it. The first fault found becomes damageReport_; later ones only mark their
// table.
void Database::checkFiles()
{
    for (const auto &t : tables_) {
        struct stat st {};
        std::string fault;
        // A file whose stat fails is skipped here.
        if (stat(tableFile(folder_, t).c_str(), &st) == 0 && st.st_size <= kQuickCheckBytes && !quickCheck(t, fault)) {
            markDamaged({t});
            if (damageReport_.empty()) damageReport_ = damageText({t}, fault);
        }
    }
}

// Runs quick_check limited to one finding. Returns true when the file is sound; otherwise verdict
// holds the finding, or the engine's error if the check itself could not run.
bool Database::quickCheck(const std::string &table, std::string &verdict)
{
    const std::string sql = "PRAGMA " + schemaOf(table) + ".quick_check(1)";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        verdict = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    else verdict = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    if (verdict == "ok") verdict.clear();
    return verdict.empty();
}

void Database::markDamaged(const std::vector<std::string> &tables)
{
    for (const auto &t : tables) damaged_.insert(t);
    // Setting it makes every prepared statement compile again, now under it.
    sqlite3_set_authorizer(db_, &Database::authorize, this);
}

// Lets every read through and refuses only changes to rows, indexes and tables in a damaged
// table's schema. With tables A and B and B marked, an INSERT into schema "B" gets SQLITE_DENY,
// which the engine reports as SQLITE_AUTH and failWith turns into a damage error.
int Database::authorize(void *self, int action, const char *, const char *, const char *schema, const char *)
{
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_ALTER_TABLE:
        break;
    default:
        return SQLITE_OK;
    }
    // An action with no schema name is allowed.
    if (!schema) return SQLITE_OK;
    const auto *db = static_cast<const Database *>(self);
    const std::string s = schema;
    // "main" stands for the first table; any other schema name is already a table name, and "temp"
    // matches none.
    const std::string table = s == "main" && !db->tables_.empty() ? db->tables_[0] : s;
    return db->damaged_.count(table) ? SQLITE_DENY : SQLITE_OK;
}

// Logs the engine's reason with the file names and returns the text for the user. With no tables
// it speaks of the whole folder and promises nothing; with one or more it names them and says
// writing to them stops.
std::string Database::damageText(const std::vector<std::string> &tables, const std::string &why) const
{
    std::string files;
    for (const auto &t : tables) files += (files.empty() ? "" : ", ") + tableFile(folder_, t);
    // The engine's own verdict helps whoever looks into the file, not the
    // person reading the message: it goes to the log only.
    std::fprintf(stderr, "WendriskMail: damage in %s: %s\n", files.empty() ? folder_.c_str() : files.c_str(),
                 why.c_str());
    const std::string what = files.empty()        ? "Part of the mail store in " + folder_ + " is damaged"
                             : tables.size() == 1 ? "The mail store's file " + files + " is damaged"
                                                  : "The mail store's files " + files + " are damaged";
    const std::string kept = files.empty() ? ""
                             : tables.size() == 1
                                 ? " Nothing more is written to it; the rest of your mail keeps working."
                                 : " Nothing more is written to them; the rest of your mail keeps working.";
    return what + " (a failing disk or a power cut can do this)." + kept +
           " Close WendriskMail and restore the mail store from a backup (Backup in Help tells how).";
}

// Always throws. Corruption in the store becomes a kCorrupt damage report, a refusal by the
// authorizer becomes the same kind of message, and every other error carries its primary code.
void Database::failWith(int rc, const std::string &what)
{
    // An extended code keeps its primary code in the low eight bits.
    const int primary = rc & 0xff;
    // A database of one file (the calendar's) tells its own callers; the
    // mail store's files are checked and named below.
    if ((primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) && !tables_.empty()) {
        // The engine does not say which file it found damaged: each one not
        // known to be is checked (a cost met once, when damage shows).
        std::vector<std::string> found;
        std::string verdict;
        for (const auto &t : tables_)
            if (!damaged_.count(t) && !quickCheck(t, verdict)) found.push_back(t);
        // If every quick check passes, found is empty: the text then speaks of the folder as a
        // whole and nothing is marked.
        std::string text = damageText(found, what);
        if (!found.empty()) markDamaged(found);
        if (damageReport_.empty()) damageReport_ = text;
        throw StoreError(text, StoreError::kCorrupt);
    }
    // With nothing marked damaged, a refused write is reported as an ordinary error.
    if (primary == SQLITE_AUTH && !damaged_.empty())
        throw StoreError(damageText({damaged_.begin(), damaged_.end()}, "a write refused: found damaged earlier"),
                         StoreError::kCorrupt);
    throw StoreError(what, primary);
}

// The engine's own message is preferred; the connection's is the fallback.
void Database::exec(const std::string &sql)
{
    checkThread();
    char *err = nullptr;
    if (int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        failWith(rc, msg);
    }
}

// A cached statement that has stepped without a reset still belongs to a live Statement further up
// the stack, so a fresh one is prepared instead of sharing it.
Statement Database::prepare(const std::string &sql)
{
    checkThread();
    auto it = cache_.find(sql);
    if (it != cache_.end() && !sqlite3_stmt_busy(it->second)) return Statement(*this, it->second);
    sqlite3_stmt *st = prepareOwn(sql);
    if (it == cache_.end()) {
        cache_.emplace(sql, st);
    } else {
        // The cached one is in use further up the stack: keep this one too.
        cache_.emplace(sql + "\n--" + std::to_string(cache_.size()), st);
    }
    return Statement(*this, st);
}

// Prepares without looking at the cache; passing the length makes the engine read exactly
// sql.size() bytes. Errors carry the SQL text.
sqlite3_stmt *Database::prepareOwn(const std::string &sql)
{
    checkThread();
    sqlite3_stmt *st = nullptr;
    if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, nullptr); rc != SQLITE_OK)
        failWith(rc, std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    return st;
}

// Returns the schema name unquoted: "main" for the first table and the table's own name for any
// other listed one.
std::string Database::schemaName(std::string_view table) const
{
    if (!tables_.empty() && tables_[0] == table) return "main";
    for (const auto &t : tables_)
        if (t == table) return t;
    throw StoreError("Table " + std::string(table) + " is not in this store connection");
}

std::string Database::schemaOf(std::string_view table) const
{
    std::string s = schemaName(table);
    return s == "main" ? s : quoteIdent(s);
}

// Starts packing on a worker thread and returns at once; the caller polls done() and then reads
// error(). Settle listeners run first, on the calling thread.
std::unique_ptr<PackTask> Database::startPack(std::string_view table)
{
    checkThread();
    std::string sql = "VACUUM " + schemaOf(table);
    std::string check = "PRAGMA " + schemaOf(table) + ".integrity_check(1)";
    std::string file = tableFile(folder_, std::string(table));
    auto settle = settleListeners_;  // a copy: a listener may remove itself
    for (auto &[id, l] : settle) l();
    auto task = std::make_unique<PackTask>();
    PackTask *t = task.get();
    // The worker gets the raw handle and copies of the SQL strings, bypassing checkThread and the
    // cache; the connection, opened with full mutex, serialises its calls with other threads'. The
    // Database must outlive the task.
    sqlite3 *db = db_;
    t->thread_ = std::thread([t, db, sql, check, file] {
        // A damaged file is not packed: the copy would carry the damage on,
        // or leave out what cannot be read, and look sound afterwards.
        std::string verdict;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, check.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            verdict = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        else verdict = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        // Any answer but "ok", or a check that could not run, counts as damage.
        if (verdict != "ok") {
            std::fprintf(stderr, "WendriskMail: damage in %s: %s\n", file.c_str(), verdict.c_str());
            t->error_ = "the table file " + file + " is damaged and was not packed; restore it from a backup";
            t->done_.store(true);
            return;
        }
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            t->error_ = err ? err : "packing failed";
            sqlite3_free(err);
        }
        // done_ is set last, after error_, so a reader that sees done can read error_.
        t->done_.store(true);
    });
    return task;
}

// Blocks until packing ends, checking every millisecond, and throws with the worker's message on
// failure.
void Database::pack(std::string_view table)
{
    auto task = startPack(table);
    while (!task->done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!task->error().empty()) throw StoreError("Packing " + std::string(table) + ": " + task->error());
}

// Autocommit is off exactly while a BEGIN is open.
bool Database::inTransaction() const { return !sqlite3_get_autocommit(db_); }

// Ids come from one counter shared with settle listeners, starting at 1, so each add gets a new
// id.
int Database::addRollbackListener(std::function<void()> listener)
{
    rollbackListeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

// An unknown id removes nothing.
void Database::removeRollbackListener(int id)
{
    std::erase_if(rollbackListeners_, [id](const auto &p) { return p.first == id; });
}

int Database::addSettleListener(std::function<void()> listener)
{
    settleListeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

void Database::removeSettleListener(int id)
{
    std::erase_if(settleListeners_, [id](const auto &p) { return p.first == id; });
}

// A listener that throws is skipped over, so every listener still runs.
void Database::callRollbackListeners() noexcept
{
    auto listeners = rollbackListeners_;  // a copy: a listener may add or remove one
    for (auto &[id, l] : listeners) {
        try {
            l();
        } catch (...) {
        }
    }
}

// The borrower starts as the empty thread id, which matches no thread, so between Loan and borrow
// every caller is refused, the lending thread too.
bool Database::lentElsewhere() const { return lent_.load() && borrower_.load() != std::this_thread::get_id(); }

void Database::checkThread() const
{
    if (lentElsewhere()) throw StoreError("The mail store is busy with work on another thread");
}

Database::Loan::Loan(Database &db) : db_(db)
{
    // exchange checks and claims in one step, so a second Loan throws while the first lives.
    if (db_.lent_.exchange(true)) throw StoreError("The mail store is already lent to other work");
    db_.borrower_.store(std::thread::id());
    db_.rolledBackWhileLent_ = false;
}

// Called on the thread that does the work.
void Database::Loan::borrow() { db_.borrower_.store(std::this_thread::get_id()); }

// Rollback listeners held back during the loan run here, once, on the thread that ends it.
Database::Loan::~Loan()
{
    db_.borrower_.store(std::thread::id());
    db_.lent_.store(false);
    if (db_.rolledBackWhileLent_) {
        db_.rolledBackWhileLent_ = false;
        db_.callRollbackListeners();
    }
}

// level_ is one past the current depth; outer_ is true when no transaction is open. Example: the
// first guard gets level 1 and runs BEGIN, a guard inside it gets level 2 and runs SAVEPOINT
// wm_tx_2.
Database::Transaction::Transaction(Database &db) : db_(db), level_(db.depth_ + 1), outer_(!db.inTransaction())
{
    // Deferred: only the table files a change writes join its commit, so a
    // change of one table syncs that file alone instead of going through a
    // journal across every attached file. The store is locked to this
    // process, so waiting for a write lock cannot happen.
    db_.exec(outer_ ? std::string("BEGIN") : "SAVEPOINT " + savepoint());
    // depth_ moves only after the statement succeeds, so a failed BEGIN leaves it unchanged.
    db_.depth_ = level_;
}

Database::Transaction::~Transaction()
{
    // Nothing to do once committed, or once an outer guard rolled back.
    if (!done_ && level_ <= db_.depth_) rollback();
}

std::string Database::Transaction::savepoint() const { return "wm_tx_" + std::to_string(level_); }

// Only the innermost open guard may commit: with guards at levels 1 and 2 open, committing level 1
// throws because depth_ is 2.
void Database::Transaction::commit()
{
    if (done_ || level_ > db_.depth_) throw StoreError("The change was already ended (committed or rolled back)");
    if (level_ < db_.depth_) throw StoreError("The change cannot be committed while a change inside it is still open");
    // RELEASE folds the savepoint's changes into the enclosing transaction; only COMMIT makes them
    // durable.
    db_.exec(outer_ ? std::string("COMMIT") : "RELEASE " + savepoint());
    done_ = true;
    db_.depth_ = level_ - 1;
}

void Database::Transaction::rollback() noexcept
{
    // Failures are ignored: the engine rolls the whole transaction back by
    // itself on some errors, and then there is nothing left to undo.
    sqlite3 *raw = db_.raw();
    if (outer_) {
        // The engine may already have ended the transaction by itself.
        if (db_.inTransaction()) sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        std::string sp = savepoint();
        // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
        sqlite3_exec(raw, ("ROLLBACK TO " + sp).c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(raw, ("RELEASE " + sp).c_str(), nullptr, nullptr, nullptr);
    }
    done_ = true;
    // Dropping depth_ to level_ - 1 also ends every guard nested inside this one.
    db_.depth_ = level_ - 1;
    // While lent, the listeners wait for the loan to end instead of running on the borrower's
    // thread.
    if (db_.lent_.load()) db_.rolledBackWhileLent_ = true;
    else db_.callRollbackListeners();
}

}  // namespace wm
