#pragma once
// One SQLite connection over a group of table files in the store folder. The
// first file is the connection's main database, the others are attached under
// their table names, so "select * from EMemails" and a change that spans
// several tables run (and commit atomically) on one connection.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

    // Wraps a change that spans tables: rolled back unless commit() is called.
    class Transaction {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        void commit();

    private:
        Database &db_;
        bool done_ = false;
    };
    bool inTransaction() const;

private:
    std::string schemaOf(std::string_view table) const;
    void checkTable(const std::string &schema, const std::string &table, const std::string &file);

    std::string folder_;
    std::vector<std::string> tables_;
    sqlite3 *db_ = nullptr;
    int lockFd_ = -1;
    std::map<std::string, sqlite3_stmt *> cache_;
};

// Path of a table's file inside the store folder.
std::string tableFile(const std::string &folder, std::string_view table);

}  // namespace wm
