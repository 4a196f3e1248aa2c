// One change over several tables as a whole: the data module's transaction
// guard on a real store, with the files read back after the store is closed.
#include "StoreFixture.h"

#include "store/Names.h"
#include "store/StoreError.h"

#include <sqlite3.h>

#include <optional>
#include <stdexcept>

namespace wm::test {

namespace {

// Rows in a table file, read straight from the file with the store closed.
int64_t rowsInFile(const std::string &mailFolder, const char *table)
{
    sqlite3 *db = nullptr;
    std::string file = tableFile(mailFolder, table);
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_stmt *st = nullptr;
    std::string sql = "SELECT count(*) FROM " + quoteIdent(table);
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

struct Failure : std::runtime_error {
    Failure() : std::runtime_error("failed in the middle") {}
};

// A new store holding one In Box message, "kept", with the list on it.
struct Store {
    TempFolder dir;
    std::unique_ptr<TDD> dd;
    int64_t kept = 0;

    Store()
    {
        installStore(dir.path());
        dd = std::make_unique<TDD>(dir.path());
        dd->openStore();
        Cursor &em = *dd->EMemails;
        em.insert();
        em.setField(fld::SUBJECT, "kept");
        em.setField(fld::WAY, way::In);
        em.setField(fld::BOX, box::InBox);
        em.post();
        kept = em.rowId();
    }

    // A received message moved in as pre-sort processing does it: the
    // message row, then its image; the cursors stand on the new rows.
    int64_t addMessageWithImage(const char *subject)
    {
        Cursor &em = *dd->EMemails, &img = *dd->EMimages;
        em.insert();
        em.setField(fld::SUBJECT, subject);
        em.setField(fld::WAY, way::In);
        em.setField(fld::BOX, box::InBox);
        em.post();
        img.insert();
        img.setField(fld::EMREC, double(em.asInt(fld::EMREC)));
        img.setField(fld::ENTITY, "picture.png");
        img.post();
        return em.rowId();
    }

    // The rows the files hold, once the data module let go of them.
    void expectFiles(int64_t emails, int64_t images)
    {
        dd->closeConnection();
        EXPECT_EQ(rowsInFile(dd->MailFolder, tbl::EMemails), emails);
        EXPECT_EQ(rowsInFile(dd->MailFolder, tbl::EMimages), images);
    }
};

}  // namespace

TEST(Transaction, FailureInTheMiddleLeavesNothingAndCursorsOnRealRows)
{
    Store s;
    Cursor &em = *s.dd->EMemails, &img = *s.dd->EMimages;
    int64_t added = 0;
    auto change = [&] {
        TDD::Transaction tx(*s.dd);
        em.edit();
        em.setField(fld::SUBJECT, "changed");
        em.post();
        added = s.addMessageWithImage("new");
        img.insert();  // a second image, not yet posted
        img.setField(fld::ENTITY, "half.png");
        throw Failure();
    };
    EXPECT_THROW(change(), Failure);

    // The list stood on the new row: now it stands on a row that exists and
    // shows it as stored, not as it was inside the change.
    EXPECT_NE(em.rowId(), added);
    EXPECT_EQ(em.rowId(), s.kept);
    EXPECT_EQ(em.asString(fld::SUBJECT), "kept");
    EXPECT_EQ(em.recordCount(), 1);
    EXPECT_TRUE(img.isEmpty());
    EXPECT_EQ(img.state(), Cursor::State::Browse) << "the unposted insert went with the change";
    EXPECT_EQ(img.recordCount(), 0);
    EXPECT_EQ(s.dd->mailDb().transactionDepth(), 0);
    s.expectFiles(1, 0);
}

TEST(Transaction, EarlyReturnRollsBack)
{
    Store s;
    auto sortOne = [&](bool giveUp) {
        auto tx = s.dd->transaction();
        s.addMessageWithImage("moved");
        if (giveUp) return false;
        tx.commit();
        return true;
    };
    EXPECT_FALSE(sortOne(true));
    EXPECT_EQ(s.dd->EMemails->rowId(), s.kept);
    EXPECT_TRUE(s.dd->EMimages->isEmpty());
    s.expectFiles(1, 0);
}

TEST(Transaction, CommitKeepsEveryTable)
{
    Store s;
    int64_t added;
    {
        TDD::Transaction tx(*s.dd);
        added = s.addMessageWithImage("moved");
        tx.commit();
    }
    EXPECT_EQ(s.dd->EMemails->rowId(), added);
    EXPECT_EQ(s.dd->EMimages->recordCount(), 1);
    s.expectFiles(2, 1);
}

TEST(Transaction, NestedGuards)
{
    struct Case {
        const char *name;
        bool innerCommits, innerThrows, outerCommits;
        int64_t emails, images;  // in the files afterwards
    } cases[] = {
        {"inner commits, outer commits: both parts stay", true, false, true, 3, 1},
        {"inner commits, outer does not: nothing stays", true, false, false, 1, 0},
        {"inner fails, outer goes on and commits: the outer part alone", false, true, true, 2, 0},
        {"inner ends without commit, outer commits: the outer part alone", false, false, true, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        Cursor &em = *s.dd->EMemails;
        {
            TDD::Transaction outer(*s.dd);
            EXPECT_EQ(outer.level(), 1);
            em.insert();
            em.setField(fld::SUBJECT, "outer");
            em.setField(fld::BOX, box::Pending);
            em.post();
            try {
                TDD::Transaction inner(*s.dd);
                EXPECT_EQ(inner.level(), 2);
                s.addMessageWithImage("inner");
                if (c.innerThrows) throw Failure();
                if (c.innerCommits) inner.commit();
            } catch (const Failure &) {
            }
            // After the inner rollback the cursors stand on rows that exist.
            EXPECT_EQ(em.asString(fld::SUBJECT), c.innerCommits ? "inner" : "kept");
            EXPECT_EQ(s.dd->EMimages->isEmpty(), !c.innerCommits);
            EXPECT_EQ(s.dd->EMimages->recordCount(), c.innerCommits ? 1 : 0);
            if (c.outerCommits) outer.commit();
        }
        EXPECT_EQ(s.dd->mailDb().transactionDepth(), 0);
        EXPECT_FALSE(s.dd->mailDb().inTransaction());
        s.expectFiles(c.emails, c.images);
    }
}

TEST(Transaction, OutOfOrderEndsAreRefused)
{
    Store s;
    std::optional<TDD::Transaction> outer, inner;
    outer.emplace(*s.dd);
    s.addMessageWithImage("outer");
    inner.emplace(*s.dd);
    EXPECT_THROW(outer->commit(), StoreError) << "a change inside it is still open";
    EXPECT_THROW(s.dd->closeConnection(), StoreError) << "a change is under way";
    EXPECT_TRUE(s.dd->storeOpen());
    // The outer guard ends first: everything goes back, and the inner guard
    // can no longer commit what is gone.
    outer.reset();
    EXPECT_EQ(s.dd->mailDb().transactionDepth(), 0);
    EXPECT_THROW(inner->commit(), StoreError) << "already rolled back by the outer guard";
    inner.reset();
    EXPECT_EQ(s.dd->EMemails->rowId(), s.kept);
    s.expectFiles(1, 0);
}

TEST(Transaction, ClosedStoreIsAnError)
{
    Store s;
    s.dd->closeConnection();
    EXPECT_THROW(TDD::Transaction tx(*s.dd), StoreError);
}

}  // namespace wm::test
