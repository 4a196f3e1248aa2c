#include "store/Installer.h"

#include "store/Database.h"
#include "store/Names.h"
#include "store/Schema.h"
#include "store/SearchIndex.h"
#include "store/Secrets.h"
#include "store/StoreError.h"

#include <sqlite3.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace wm {

namespace {

void run(sqlite3 *db, const std::string &sql, const std::string &file)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("Cannot create " + file + ": " + msg);
    }
}

std::vector<std::pair<std::string, std::string>> firstSettings()
{
    std::vector<std::pair<std::string, std::string>> s{{setting::PWORD, ""},
                                                       {setting::FAVAUTO, "NO"},
                                                       {setting::AUTOTODAY, "YES"},
                                                       {setting::TIMEDIV, "30 mins"},
                                                       {setting::ALARMSND, "SNDcuckooclock.wav"}};
    for (int i = 0; i < 10; ++i) s.emplace_back(setting::CalCateg + std::to_string(i), "Category " + std::to_string(i));
    s.emplace_back(setting::INSTALL, "");
    // Each store scrambles account passwords with its own key.
    s.emplace_back(kScramblerSetting, formatScramblerKey(randomScramblerKey()));
    return s;
}

void createTable(const std::string &folder, const TableDef &t)
{
    std::string file = tableFile(folder, t.name);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("Cannot create " + file + ": " + msg);
    }
    try {
        if (t.pageSize) run(db, "PRAGMA page_size=" + std::to_string(t.pageSize), file);
        run(db, "PRAGMA journal_mode=DELETE", file);
        run(db, "BEGIN", file);
        for (const auto &sql : t.createSql()) run(db, sql, file);
        if (t.name == tbl::EMemails)
            for (const auto &sql : searchIndexSql()) run(db, sql, file);
        if (t.name == tbl::Config) {
            int id = 1;
            for (const auto &[name, value] : firstSettings())
                run(db,
                    "INSERT INTO " + quoteIdent(tbl::Config) + " (" + quoteIdent(fld::ID) + ", " +
                        quoteIdent(fld::Name) + ", " + quoteIdent(fld::Value) + ", " + quoteIdent(fld::Type) +
                        ") VALUES (" + std::to_string(id++) + ", " + quoteLiteral(name) + ", " + quoteLiteral(value) +
                        ", '')",
                    file);
        }
        run(db, "COMMIT", file);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

}  // namespace

void installStore(const std::string &programFolder)
{
    fs::path base(programFolder);
    fs::path mail = base / "MAIL";
    std::error_code ec;
    if (fs::exists(mail, ec)) {
        bool empty = fs::is_directory(mail, ec) && fs::is_empty(mail, ec);
        if (!empty) throw StoreError("A mail store already exists in " + mail.string() + ": it was left as it is.");
    }
    fs::create_directories(base, ec);
    fs::path scratch = base / ("MAIL.new-" + std::to_string(getpid()));
    fs::remove_all(scratch, ec);
    if (!fs::create_directory(scratch, ec))
        throw StoreError("Cannot create the folder " + scratch.string() + ": " + ec.message());
    try {
        for (const auto &t : mailTables()) createTable(scratch.string(), t);
        if (fs::exists(mail, ec)) fs::remove(mail, ec);  // the empty folder
        fs::rename(scratch, mail);
    } catch (...) {
        fs::remove_all(scratch, ec);
        throw;
    }
}

}  // namespace wm
