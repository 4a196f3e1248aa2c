#pragma once
// The data module: owns the mail store's connections, one cursor per table
// (two on EMemails and on EMbook), the query EMsql and the folders. Every
// window reaches the store through it.
#include "store/Cursor.h"
#include "store/Database.h"
#include "store/Names.h"
#include "store/Query.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wm::cal {
class CalendarStore;
}

namespace wm {

class TDD {
public:
    // Computes the folders from programFolder (the folder of the program file)
    // and creates ImagesFolder with every missing folder above it. MAIL/ is
    // never created here.
    explicit TDD(std::string programFolder);
    ~TDD();

    // Folders, each with a trailing "/".
    std::string ProgramFolder, MailFolder, ReposFolder, ImagesFolder, DataFolder;

    // What the last MainTablesPack freed.
    int64_t BytesFreed = 0;

    // Opens the store as start-up does: connects, packs EMpresort and EMout
    // when they are empty, opens the cursors in order, puts EMemails on the
    // In Box range, opens Config (then runs pullConfig when set), TODO1 and
    // TODO2. Throws StoreError naming the file on a missing, locked or damaged
    // table, or when another copy already has the store open.
    void openStore(const std::function<void()> &pullConfig = {});
    // Told while openStore builds the search index of a store laid down
    // before it had one (messages indexed so far, of how many).
    std::function<void(int64_t done, int64_t total)> onIndexBuild;
    bool storeOpen() const { return mail_ != nullptr; }
    // Closes every cursor and the query (before packing, backup, shutdown).
    void closeAllCursors();
    // Closes the connections (the store's lock goes with them). The cursor
    // objects stay, closed, until the store is opened again. Throws
    // StoreError, closing nothing, while a Transaction is open.
    void closeConnection();

    // One change over the tables of the mail connection (every table but
    // TODO1, TODO2 and Config) as a whole: committed by commit(), rolled back
    // in both or all files when the guard goes away without it (an exception,
    // an early return). After a rollback every cursor of the data module
    // re-reads its row, so none shows a row that was rolled back; an edit or
    // insert not yet posted on one of them is cancelled. Guards nest as
    // Database::Transaction says. Throws StoreError when the store is closed.
    //
    //     TDD::Transaction tx(DD);   // or: auto tx = DD.transaction();
    //     ... post rows of several tables ...
    //     tx.commit();
    class Transaction {
    public:
        explicit Transaction(TDD &dd);
        void commit() { tx_.commit(); }
        int level() const { return tx_.level(); }

    private:
        Database::Transaction tx_;
    };
    [[nodiscard]] Transaction transaction() { return Transaction(*this); }

    // Packs the table when it holds no rows.
    void PreSortTablePack();
    void OutTablePack();
    // Sum of the four large tables' file sizes; a missing file counts as -1.
    int64_t GetPackingSize() const;
    // Packs EMemails, EMfiles, EMfilesout and EMimages (cursors closed) and
    // sets BytesFreed. progress, when given, is called again and again while
    // the tables pack (bytes of the packed files done of the four files'
    // bytes), so a window can keep repainting. Throws StoreError when a table
    // cannot be packed; that table is then left as it was.
    void MainTablesPack(const std::function<void(int64_t done, int64_t total)> &progress = {});

    // Settings: rows of Config found by Name (case ignored). Reading a missing
    // setting gives the empty text; writing one does nothing.
    std::string CONFIGread(std::string_view name);
    void CONFIGwrite(std::string_view name, std::string_view value);
    // Applies the settings that other parts depend on (through onPullConfig:
    // the calendar's category names and default alarm sound); writes INSTALL
    // (today's date) the first time it finds it empty.
    void PullConfig();

    // The account password scrambler, keyed by this store's own setting.
    // Throws StoreError when the store has no valid key.
    std::string PWencode(std::string_view clear);
    std::string PWdecode(std::string_view scrambled);

    Database &mailDb() { return *mail_; }

    // Every cursor of the data module on db re-reads its row, and the lists
    // over them every row: after a rollback, and after work that changed
    // rows through cursors of its own (an unposted edit is cancelled).
    void rereadCursors(const Database &db) noexcept;
    Database &sideDb() { return *config_; }

    // Cursors (null until the store is first opened; closed while it is not open).
    std::unique_ptr<Cursor> EMpresort, EMemails, EMfiles, EMimages, EMfilesout, EMout, EMbook, EMaccounts, EMmessageid,
        Config, TODO1, TODO2, EMhist, EMbook2;
    std::unique_ptr<Query> EMsql;
    // The calendar's own store in DataFolder, made by the calendar layer
    // above this one (cal::attachCalendar); connected at start-up.
    std::shared_ptr<cal::CalendarStore> VpFF2DataStore1;
    // Called at the end of PullConfig, so layers above read their settings.
    std::function<void()> onPullConfig;

    static constexpr int kSqlTimeLimitMs = 300000;

private:
    void packIfEmpty(const char *table);
    Database &openMailDb();

    std::unique_ptr<Database> mail_, config_;
};

// The tables of the main connection (every change that spans mail tables
// stays inside it), and those of the second: the to-do list and settings.
const std::vector<std::string> &mainConnectionTables();
const std::vector<std::string> &sideConnectionTables();

}  // namespace wm
