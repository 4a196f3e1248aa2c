#pragma once
// One SQLite connection over a group of table files in the store folder. The
// first file is the connection's main database, the others are attached under
// their table names, so "select * from EMemails" and a change that spans
// several tables run (and commit atomically) on one connection.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace wm {

class Database;

// A prepared statement, reset when the holder goes away so that no statement
// stays in progress (packing needs none running).
class Statement {
public:
    Statement(Database &db, sqlite3_stmt *stmt);
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    void bindInt(int i, int64_t v);
    void bindDouble(int i, double v);
    void bindText(int i, std::string_view v);
    void bindBlob(int i, std::string_view v);
    // Without a copy: the bytes must stay unchanged until the statement has
    // stepped.
    void bindTextRef(int i, std::string_view v);
    void bindBlobRef(int i, std::string_view v);
    // A blob of `size` zero bytes that takes no memory: room that a
    // BlobWriter fills once the row is stored.
    void bindZeroBlob(int i, int64_t size);
    void bindNull(int i);
    // True while a row is available; throws StoreError on failure.
    bool step();
    int columnCount() const;
    int columnType(int i) const;  // SQLITE_INTEGER, ...
    int64_t columnInt(int i) const;
    double columnDouble(int i) const;
    std::string columnText(int i) const;  // also for blobs: the bytes
    sqlite3_stmt *raw() const { return stmt_; }

private:
    Database &db_;
    sqlite3_stmt *stmt_;
};

// Packing one table file runs as a task; the caller polls done().
class PackTask {
public:
    bool done() const { return done_.load(); }
    // Empty on success, else the store's error text. Valid once done().
    const std::string &error() const { return error_; }
    ~PackTask();

private:
    friend class Database;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::string error_;
};

class Database {
public:
    // Opens the named tables' files in folder (the first as main). Every file
    // must exist and hold its table; nothing is created. Throws StoreError
    // naming the file otherwise. lockStore: take the store folder's lock, so a
    // second process cannot open the store as another writer.
    Database(const std::string &folder, const std::vector<std::string> &tables, bool lockStore);
    // Opens one file that holds tables of its own (a store kept apart from
    // the mail store). Nothing is created; throws StoreError naming the file
    // (as "<what> <file>" when what is given) when it is missing, not a plain
    // file or cannot be opened.
    explicit Database(const std::string &file, const std::string &what = {});
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool holds(std::string_view table) const;
    const std::string &folder() const { return folder_; }

    void exec(const std::string &sql);
    // A cached prepared statement for sql (reset and unbound).
    Statement prepare(const std::string &sql);
    // A statement of its own, not cached (for free SQL text).
    sqlite3_stmt *prepareOwn(const std::string &sql);

    // Starts rebuilding one table's file without the space of deleted rows.
    // No statement may be in progress meanwhile.
    std::unique_ptr<PackTask> startPack(std::string_view table);
    // Packs and waits for completion; throws StoreError on failure.
    void pack(std::string_view table);

    sqlite3 *raw() const { return db_; }
    [[noreturn]] void fail(const std::string &what) const;
    // Throws StoreError for the engine's result code rc. Damage met here
    // (at any time, not only at opening) is contained: the damaged file is
    // found and named, and every later write to it is refused, so nothing
    // more is built on it; the other files go on working.
    [[noreturn]] void failWith(int rc, const std::string &what);
    // The tables whose files were found damaged on this connection: at the
    // opening (which goes on, so that what can be read still is) or later.
    const std::set<std::string> &damagedTables() const { return damaged_; }
    // What to tell the person about the first damage found, or empty.
    const std::string &damageReport() const { return damageReport_; }

    // Files up to this size get a full quick check of their pages when the
    // store opens; larger ones their header only. On a store of 100,000
    // messages that checks all but the mail, attachment and id files, in a
    // few ms (the id file alone, 6 MB of small rows, takes about 100 ms; see
    // bench_store_check).
    static constexpr int64_t kQuickCheckBytes = 4 << 20;

    // Wraps a change that spans tables: rolled back unless commit() is called,
    // so an exception or an early return leaves nothing of it behind.
    //
    // Guards nest: the outermost one begins and commits the transaction; one
    // made while another is open is a savepoint inside it, whose commit keeps
    // its part for the outer guard to commit and whose rollback undoes only
    // its own part (an exception that goes on up rolls back the outer guard
    // too). Guards end in the reverse order of their making: commit() throws
    // StoreError while a guard made later is still open, and after an outer
    // guard rolled back. A failed commit() throws and leaves the guard to roll
    // back. After every rollback the rollback listeners are called.
    class Transaction {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();
        // 1 for the outermost guard, 2 for one inside it, ...
        int level() const { return level_; }

    private:
        void rollback() noexcept;
        std::string savepoint() const;

        Database &db_;
        int level_;
        bool outer_;  // began the transaction (else a savepoint)
        bool done_ = false;
    };
    bool inTransaction() const;
    // Guards open on this connection.
    int transactionDepth() const { return depth_; }

    // Called after every rollback of a guard (whole or to its savepoint), so
    // that whatever shows rows reads them again. Returns an id for
    // removeRollbackListener. A listener must not throw.
    int addRollbackListener(std::function<void()> listener);
    void removeRollbackListener(int id);
    // Called before packing, which needs no statement in progress: a listener
    // reading a statement in steps finishes or drops it. Must not throw.
    int addSettleListener(std::function<void()> listener);
    void removeSettleListener(int id);

    // The schema a table lives in, unquoted ("main" for the first table).
    std::string schemaName(std::string_view table) const;

    // Lends the connection to another thread for a stretch of work, so that
    // the thread that owns the window stays free to repaint it. From the
    // loan's making until borrow() nobody, then the borrowing thread alone
    // may use the connection: any other thread's use throws StoreError
    // instead of racing it. Rollbacks on the borrower's thread leave the
    // rollback listeners (which touch what the window shows) to be called
    // when the loan ends, on the lender's thread. The lender ends the loan
    // once the borrower is done with the connection (joined).
    class Loan {
    public:
        explicit Loan(Database &db);
        ~Loan();
        Loan(const Loan &) = delete;
        Loan &operator=(const Loan &) = delete;
        // On the borrowing thread, before it uses the connection.
        void borrow();

    private:
        Database &db_;
    };
    // True while the connection is lent to a thread other than the caller's:
    // a list then shows what it has already read, and reads again later.
    bool lentElsewhere() const;

private:
    std::string schemaOf(std::string_view table) const;
    // Throws StoreError on a thread the connection is not lent to.
    void checkThread() const;
    void callRollbackListeners() noexcept;
    void checkTable(const std::string &schema, const std::string &table, const std::string &file);
    // The opening's quick check of the pages of each file where that costs
    // little (the headers were read before). A damaged file is contained
    // (see failWith) and told in damageReport().
    void checkFiles();
    // False when the quick check of the table's file finds damage.
    bool quickCheck(const std::string &table, std::string &verdict);
    void markDamaged(const std::vector<std::string> &tables);
    std::string damageText(const std::vector<std::string> &tables, const std::string &why) const;
    static int authorize(void *self, int action, const char *, const char *, const char *schema, const char *);
    // Adds the fields and indexes a store made by an older version lacks.
    void upgradeTable(const std::string &schema, const std::string &table, const std::string &file);

    std::string folder_;
    std::vector<std::string> tables_;
    sqlite3 *db_ = nullptr;
    int lockFd_ = -1;
    std::map<std::string, sqlite3_stmt *> cache_;
    int depth_ = 0;
    std::vector<std::pair<int, std::function<void()>>> rollbackListeners_;
    std::vector<std::pair<int, std::function<void()>>> settleListeners_;
    int nextListener_ = 0;
    std::atomic<bool> lent_{false};
    std::atomic<std::thread::id> borrower_{};
    bool rolledBackWhileLent_ = false;
    std::set<std::string> damaged_;
    std::string damageReport_;
};

// Fills a stored blob value piece by piece from its start, so a value of tens
// of megabytes goes in without a whole copy of it in memory. The value's size
// is fixed when the row is stored (Statement::bindZeroBlob). Failures throw
// StoreError; a transaction around the writing then rolls the row back.
class BlobWriter {
public:
    BlobWriter(Database &db, std::string_view table, std::string_view column, int64_t rowid);
    ~BlobWriter();
    BlobWriter(const BlobWriter &) = delete;
    BlobWriter &operator=(const BlobWriter &) = delete;

    // Writes the next bytes; more than the value has room for is an error.
    void write(std::string_view bytes);
    // Ends the writing; an error unless every byte of the value was written.
    void finish();
    int64_t size() const { return size_; }
    int64_t written() const { return offset_; }

private:
    void close() noexcept;

    Database &db_;
    sqlite3_blob *blob_ = nullptr;
    int64_t size_ = 0;
    int64_t offset_ = 0;
};

// Path of a table's file inside the store folder.
std::string tableFile(const std::string &folder, std::string_view table);

// What is wrong with the header of a table file (its first page's first 100
// bytes, against the file's size), or empty when nothing is.
std::string tableFileHeaderFault(const std::string &file);

}  // namespace wm
