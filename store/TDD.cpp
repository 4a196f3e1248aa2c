#include "store/TDD.h"

#include "store/Secrets.h"
#include "store/StoreError.h"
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
    static const std::vector<std::string> t{"EMemails",   "EMpresort", "EMimages", "EMfiles",   "EMmessageid",
                                            "EMaccounts", "EMbook",    "EMout",    "EMfilesout"};
    return t;
}

const std::vector<std::string> &sideConnectionTables()
{
    static const std::vector<std::string> t{"TODO1", "TODO2", "Config"};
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
    closeConnection();
}

void TDD::openStore(const std::function<void()> &pullConfig)
{
    closeConnection();
    try {
        mail_ = std::make_unique<Database>(MailFolder, mainConnectionTables(), true);
        config_ = std::make_unique<Database>(MailFolder, sideConnectionTables(), false);
    } catch (...) {
        mail_.reset();
        config_.reset();
        throw;
    }
    // The cursor objects live as long as the data module, so windows can keep
    // pointers to them; a reopened store only re-points them.
    auto cursor = [&](std::unique_ptr<Cursor> &c, const char *table, const char *name = nullptr,
                      const char *index = nullptr) {
        Database &db = mail_->holds(table) ? *mail_ : *config_;
        if (c) c->setDatabase(db);
        else c = std::make_unique<Cursor>(db, *findTable(table), name ? name : "", index ? index : "");
    };
    const bool first = !EMemails;
    cursor(EMpresort, "EMpresort");
    cursor(EMemails, "EMemails");
    cursor(EMfiles, "EMfiles");
    cursor(EMimages, "EMimages");
    cursor(EMfilesout, "EMfilesout");
    cursor(EMout, "EMout");
    cursor(EMbook, "EMbook");
    cursor(EMaccounts, "EMaccounts");
    cursor(EMmessageid, "EMmessageid");
    cursor(Config, "Config");
    cursor(TODO1, "TODO1");
    cursor(TODO2, "TODO2");
    if (first) TODO2->setMaster(TODO1.get(), "ID");
    cursor(EMhist, "EMemails", "EMhist", "bookrec");
    cursor(EMbook2, "EMbook", "EMbook2", "name");
    if (EMsql) EMsql->setDatabase(*mail_);
    else EMsql = std::make_unique<Query>(*mail_, "EMsql", "select * from EMemails", kSqlTimeLimitMs);

    PreSortTablePack();
    OutTablePack();
    for (auto *c : {EMpresort.get(), EMemails.get(), EMfiles.get(), EMimages.get(), EMfilesout.get(), EMout.get(),
                    EMbook.get(), EMaccounts.get()})
        c->open();
    EMemails->setRange({1});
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

void TDD::SplitCompoundEmail(std::string_view text)
{
    SplitAddress a = wm::SplitCompoundEmail(text);
    SplitName = std::move(a.name);
    SplitEmail = std::move(a.email);
}

void TDD::PreSortTablePack() { packIfEmpty("EMpresort"); }
void TDD::OutTablePack() { packIfEmpty("EMout"); }

int64_t TDD::GetPackingSize() const
{
    int64_t sum = 0;
    for (const char *t : {"EMemails", "EMfiles", "EMfilesout", "EMimages"}) sum += GetFileSize(MailFolder + t + ".FF2");
    return sum;
}

void TDD::MainTablesPack(const std::function<void(int64_t done, int64_t total)> &progress)
{
    if (!mail_) throw StoreError("The mail store is not open");
    closeAllCursors();
    int64_t before = GetPackingSize();
    const char *tables[] = {"EMemails", "EMfiles", "EMfilesout", "EMimages"};
    int64_t sizes[4], total = 0, done = 0;
    for (int i = 0; i < 4; ++i) total += sizes[i] = std::max<int64_t>(0, GetFileSize(MailFolder + tables[i] + ".FF2"));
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
    return Config->asString("Value");
}

void TDD::CONFIGwrite(std::string_view name, std::string_view value)
{
    if (!Config || !Config->active()) return;
    if (!Config->findKey({std::string(name)})) return;
    Config->edit();
    Config->setField("Value", std::string(value));
    Config->post();
}

void TDD::PullConfig()
{
    if (CONFIGread("INSTALL").empty()) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[64];
        size_t n = std::strftime(buf, sizeof buf, "%x", &tm);  // the short date of the user's locale
        CONFIGwrite("INSTALL", std::string(buf, n));
    }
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
