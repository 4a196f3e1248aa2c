#pragma once
// Every row of a table file, read straight from the file, reduced to a row
// count and a hash of all values in row order: two files agree on both only
// when they hold the same rows.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace wm::test {

struct TableDump {
    int64_t rows = 0;
    size_t hash = 0;
    bool operator==(const TableDump &) const = default;
};

inline TableDump dumpTable(const std::string &file, const std::string &table)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt *st = nullptr;
    std::string sql = "select * from \"" + table + "\" order by rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string err = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(file + ": " + err);
    }
    TableDump d;
    std::hash<std::string_view> h;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++d.rows;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto *p = static_cast<const char *>(sqlite3_column_blob(st, i));
            size_t n = size_t(sqlite3_column_bytes(st, i));
            d.hash = d.hash * 1000003u ^ h(std::string_view(p ? p : "", n)) ^ size_t(sqlite3_column_type(st, i));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return d;
}

// "ok" when the file's structure is sound.
inline std::string integrityOf(const std::string &file)
{
    sqlite3 *db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace wm::test
