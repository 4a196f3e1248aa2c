#include "store/TDD.h"

#include "store/SearchIndex.h"
#include "store/Secrets.h"
#include "store/StoreError.h"
#include "text/Clock.h"
#include "text/TextRoutines.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace wm {

namespace {

// The four large tables that packing measures and rebuilds.
constexpr const char *kPackedTables[] = {tbl::EMemails, tbl::EMfiles, tbl::EMfilesout, tbl::EMimages};

std::string withSlash(std::string s)
{
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

}  // namespace

const std::vector<std::string> &mainConnectionTables()
{
    // EMemails is the main database. The engine attaches at most ten files
    // and packing one of them needs a slot of its own for its scratch copy.
    static const std::vector<std::string> t{tbl::EMemails, tbl::EMpresort,   tbl::EMimages,
                                            tbl::EMfiles,  tbl::EMmessageid, tbl::EMaccounts,
                                            tbl::EMbook,   tbl::EMout,       tbl::EMfilesout};
    return t;
}

const std::vector<std::string> &sideConnectionTables()
{
    static const std::vector<std::string> t{tbl::TODO1, tbl::TODO2, tbl::Config};
    return t;
}


TDD::TDD(std::string programFolder)
{
    ProgramFolder = withSlash(std::move(programFolder));
    MailFolder = ProgramFolder + "MAIL/";
    ReposFolder = ProgramFolder + "REPOS/";
    ImagesFolder = ReposFolder + "IMAGES/";
    DataFolder = ProgramFolder + "Data/";
    std::error_code ec;
    fs::create_directories(ImagesFolder, ec);
    if (ec) throw StoreError("Cannot create the folder " + ImagesFolder + ": " + ec.message());
}

TDD::~TDD()
{
    closeAllCursors();
    config_.reset();
    mail_.reset();
}

TDD::Transaction::Transaction(TDD &dd) : tx_(dd.openMailDb()) {}

Database &TDD::openMailDb()
{
    if (!mail_) throw StoreError("The mail store is not open");
    return *mail_;
}

void TDD::rereadCursors(const Database &db) noexcept
{
    for (auto *c :
         {EMpresort.get(), EMemails.get(), EMfiles.get(), EMimages.get(), EMfilesout.get(), EMout.get(), EMbook.get(),
          EMaccounts.get(), EMmessageid.get(), Config.get(), TODO1.get(), TODO2.get(), EMhist.get(), EMbook2.get()}) {
        if (!c || !c->active() || &c->database() != &db) continue;
        try {
            // An unposted edit belonged to the change that failed; posting it
            // now would write half of that change outside any transaction.
            if (c->state() == Cursor::State::Edit || c->state() == Cursor::State::Insert) c->cancel();
            c->refresh();
        } catch (...) {
            // The engine failed: the cursor's next move reports it.
        }
    }
}

void TDD::openStore(const std::function<void()> &pullConfig)
{
    closeConnection();
    try {
        mail_ = std::make_unique<Database>(MailFolder, mainConnectionTables(), true);
        config_ = std::make_unique<Database>(MailFolder, sideConnectionTables(), false);
        // A store laid down before the search index had one gets it now.
        ensureSearchIndex(*mail_, onIndexBuild);
    } catch (...) {
        mail_.reset();
        config_.reset();
        throw;
    }
    // The cursor objects live as long as the data module, so windows can keep
    // pointers to them; a reopened store only re-points them.
    for (Database *db : {mail_.get(), config_.get()}) db->addRollbackListener([this, db] { rereadCursors(*db); });
    auto cursor = [&](std::unique_ptr<Cursor> &c, const char *table, const char *name = nullptr,
                      const char *index = nullptr) {
        Database &db = mail_->holds(table) ? *mail_ : *config_;
        if (c) c->setDatabase(db);
        else c = std::make_unique<Cursor>(db, *findTable(table), name ? name : "", index ? index : "");
    };
    const bool first = !EMemails;
    cursor(EMpresort, tbl::EMpresort);
    cursor(EMemails, tbl::EMemails);
    cursor(EMfiles, tbl::EMfiles);
    cursor(EMimages, tbl::EMimages);
    cursor(EMfilesout, tbl::EMfilesout);
    cursor(EMout, tbl::EMout);
    cursor(EMbook, tbl::EMbook);
    cursor(EMaccounts, tbl::EMaccounts);
    cursor(EMmessageid, tbl::EMmessageid);
    cursor(Config, tbl::Config);
    cursor(TODO1, tbl::TODO1);
    cursor(TODO2, tbl::TODO2);
    if (first) TODO2->setMaster(TODO1.get(), fld::ID);
    cursor(EMhist, tbl::EMemails, cur::EMhist, idx::bookrec);
    cursor(EMbook2, tbl::EMbook, cur::EMbook2, idx::name);
    if (EMsql) EMsql->setDatabase(*mail_);
    else
        EMsql =
            std::make_unique<Query>(*mail_, cur::EMsql, std::string("select * from ") + tbl::EMemails, kSqlTimeLimitMs);

    PreSortTablePack();
    OutTablePack();
    for (auto *c : {EMpresort.get(), EMemails.get(), EMfiles.get(), EMimages.get(), EMfilesout.get(), EMout.get(),
                    EMbook.get(), EMaccounts.get()})
        c->open();
    EMemails->setRange({box::InBox});
    Config->open();
    if (pullConfig) pullConfig();
    TODO1->open();
    TODO2->open();
}

void TDD::closeAllCursors()
{
    if (EMsql) EMsql->close();
    for (auto *c :
         {EMpresort.get(), EMemails.get(), EMfiles.get(), EMimages.get(), EMfilesout.get(), EMout.get(), EMbook.get(),
          EMaccounts.get(), EMmessageid.get(), Config.get(), TODO2.get(), TODO1.get(), EMhist.get(), EMbook2.get()})
        if (c) c->close();
}

void TDD::closeConnection()
{
    // The guards hold the connection: closing it under them would roll their
    // change back behind their backs and leave them pointing at nothing.
    if ((mail_ && mail_->transactionDepth() > 0) || (config_ && config_->transactionDepth() > 0))
        throw StoreError("The mail store cannot be closed while a change is under way");
    closeAllCursors();
    config_.reset();
    mail_.reset();
}

void TDD::packIfEmpty(const char *table)
{
    Cursor c(*mail_, *findTable(table));
    c.open();
    int64_t n = c.recordCount();
    c.close();
    if (n == 0) mail_->pack(table);
}

void TDD::PreSortTablePack() { packIfEmpty(tbl::EMpresort); }
void TDD::OutTablePack() { packIfEmpty(tbl::EMout); }

int64_t TDD::GetPackingSize() const
{
    int64_t sum = 0;
    for (const char *t : kPackedTables) sum += GetFileSize(tableFile(MailFolder, t));
    return sum;
}

void TDD::MainTablesPack(const std::function<void(int64_t done, int64_t total)> &progress)
{
    if (!mail_) throw StoreError("The mail store is not open");
    closeAllCursors();
    int64_t before = GetPackingSize();
    const auto &tables = kPackedTables;
    int64_t sizes[4], total = 0, done = 0;
    for (int i = 0; i < 4; ++i) total += sizes[i] = std::max<int64_t>(0, GetFileSize(MailFolder + tables[i] + ".FF2"));
    if (progress) progress(0, total);
    // Before EMemails is packed, so the pages the merge frees go with it.
    mergeSearchIndex(*mail_);
    for (int i = 0; i < 4; ++i) {
        auto task = mail_->startPack(tables[i]);
        while (!task->done()) {
            if (progress) progress(done, total);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!task->error().empty()) throw StoreError("Packing " + std::string(tables[i]) + ": " + task->error());
        done += sizes[i];
    }
    if (progress) progress(total, total);
    BytesFreed = before - GetPackingSize();
}

std::string TDD::CONFIGread(std::string_view name)
{
    if (!Config || !Config->active()) return {};
    if (!Config->findKey({std::string(name)})) return {};
    return Config->asString(fld::Value);
}

void TDD::CONFIGwrite(std::string_view name, std::string_view value)
{
    if (!Config || !Config->active()) return;
    if (!Config->findKey({std::string(name)})) return;
    Config->edit();
    Config->setField(fld::Value, std::string(value));
    Config->post();
}

void TDD::PullConfig()
{
    if (CONFIGread(setting::INSTALL).empty()) {
        LocalTime now = currentClock().localNow();
        std::tm tm{};
        tm.tm_year = now.year - 1900;
        tm.tm_mon = now.month - 1;
        tm.tm_mday = now.day;
        tm.tm_wday = now.weekday;
        tm.tm_hour = now.hour;
        tm.tm_min = now.minute;
        tm.tm_sec = now.second;
        char buf[64];
        size_t n = std::strftime(buf, sizeof buf, "%x", &tm);  // the short date of the user's locale
        CONFIGwrite(setting::INSTALL, std::string(buf, n));
    }
    if (onPullConfig) onPullConfig();
}

namespace {

ScramblerKey storeKey(TDD &dd)
{
    auto k = parseScramblerKey(dd.CONFIGread(kScramblerSetting));
    if (!k) throw StoreError(std::string("The store has no valid password key (setting ") + kScramblerSetting + ").");
    return *k;
}

}  // namespace

std::string TDD::PWencode(std::string_view clear) { return scramble(clear, storeKey(*this)); }
std::string TDD::PWdecode(std::string_view scrambled) { return unscramble(scrambled, storeKey(*this)); }

}  // namespace wm
