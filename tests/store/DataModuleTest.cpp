// The data module: query, packing, changes spanning tables.
#include "StoreFixture.h"

#include "store/DateTime.h"
#include "store/StoreError.h"
#include "text/TextRoutines.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace wm;
using wm::test::StoreTest;

namespace {

// Inserts and posts n rows one at a time, each with only the given field set to size copies of one
// letter; the letter cycles through a to z, so row 0 gets 'a', row 25 'z' and row 26 'a' again.
void addRows(Cursor &c, int n, const std::string &field, size_t size)
{
    for (int i = 0; i < n; ++i) {
        c.insert();
        c.setField(field, std::string(size, char('a' + i % 26)));
        c.post();
    }
}

}  // namespace

// Right after the fixture opens the store, EMemails must sit on the "box" index with a range set,
// eleven cursors must be active and EMmessageid, EMhist and EMbook2 must not be. EMsql starts with
// a plain select and a time limit of 300000; the 200 that a later test sets shows up as "200 ms",
// so that is 300 seconds.
TEST_F(StoreTest, StartsOnTheInBoxWithEveryCursorOpen)
{
    EXPECT_EQ(dd->EMemails->indexName(), "box");
    EXPECT_TRUE(dd->EMemails->hasRange());
    for (auto *c :
         {dd->EMpresort.get(), dd->EMemails.get(), dd->EMfiles.get(), dd->EMimages.get(), dd->EMfilesout.get(),
          dd->EMout.get(), dd->EMbook.get(), dd->EMaccounts.get(), dd->Config.get(), dd->TODO1.get(), dd->TODO2.get()})
        EXPECT_TRUE(c->active()) << c->name();
    for (auto *c : {dd->EMmessageid.get(), dd->EMhist.get(), dd->EMbook2.get()}) EXPECT_FALSE(c->active()) << c->name();
    EXPECT_EQ(dd->EMsql->sql(), "select * from EMemails");
    EXPECT_EQ(dd->EMsql->timeLimit(), 300000);
}

// Two of the three subjects hold "meeting" in some case, and lower(...) like matches both. With
// the default binary ordering, "MEETING notes" sorts before "Meeting on Monday" because 'E' (0x45)
// comes before 'e' (0x65). The second read uses "subject" in lower case, so field lookup by name
// must ignore case.
TEST_F(StoreTest, SqlQuerySelectsAndRefusesChanges)
{
    Cursor &em = *dd->EMemails;
    for (const char *s : {"Meeting on Monday", "lunch", "MEETING notes"}) {
        em.insert();
        em.setField("SUBJECT", s);
        em.setField("WAY", "IN");
        em.setField("TEXT", std::string("body of ") + s);
        em.setField("BOX", 1);
        em.post();
    }
    Query &q = *dd->EMsql;
    q.setSql("select * from EMemails where\n(\n(lower(SUBJECT) like '%meeting%')\nand\n(WAY = 'IN')\n)\norder by "
             "\"SUBJECT\"");
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.field("SUBJECT").toString(), "MEETING notes");
    q.next();
    EXPECT_EQ(q.field("subject").toString(), "Meeting on Monday");
    EXPECT_GT(q.field("EMREC").toInt(), 0);

    // Three statements that change or drop data, one naming a table that does not exist, and one
    // whose quote in "it's" leaves the string unclosed; each must make open() throw StoreError
    // rather than run.
    for (const char *bad : {"delete from EMemails", "update EMemails set BOX = 4", "drop table EMemails",
                            "select * from nosuch", "select * from EMemails where (lower(TEXT) like '%it's%')"}) {
        q.setSql(bad);
        EXPECT_THROW(q.open(), StoreError) << bad;
    }
    // The rows were added with BOX 1, but lifting the range counts every row; 3 shows that none of
    // the refused statements deleted or changed anything.
    em.cancelRange();
    EXPECT_EQ(em.recordCount(), 3);
}

// The recursive query never ends on its own. With the limit at 200, open() must throw a StoreError
// naming "200 ms" and leave the query inactive. The same object must then still open a new
// statement.
TEST_F(StoreTest, SqlQueryIsStoppedAtItsTimeLimit)
{
    Query &q = *dd->EMsql;
    q.setTimeLimit(200);
    q.setSql("with recursive c(i) as (select 1 union all select i + 1 from c) select count(*) from c");
    try {
        q.open();
        FAIL() << "an endless query must be stopped";
    } catch (const StoreError &e) {
        EXPECT_NE(std::string(e.what()).find("200 ms"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(q.active());
    q.setSql("select count(*) as n from EMemails");
    q.open();
    EXPECT_EQ(q.field("n").toInt(), 0);
}

// 40 rows of 200000 bytes make each file several megabytes. Pre-Sort is emptied completely and the
// Out Box keeps 1 of its 40 rows. After the reopen, Pre-Sort must be under a quarter of its old
// size while the Out Box file keeps its exact size, even though 39 of its rows are gone. So only a
// table left with no rows is packed when the store opens.
TEST_F(StoreTest, EmptyBoxesArePackedAtStartOnly)
{
    // Large enough for the message tables' large pages.
    addRows(*dd->EMpresort, 40, "EML", 200000);
    addRows(*dd->EMout, 40, "EML", 200000);
    // Leave one row in the Out Box; empty Pre-Sort.
    for (dd->EMpresort->first(); !dd->EMpresort->isEmpty();) dd->EMpresort->remove();
    // 39 removals out of 40 leave exactly one row, which the recordCount check after the reopen
    // expects.
    for (int i = 0; i < 39; ++i) dd->EMout->remove();
    std::string presort = dd->MailFolder + "EMpresort.FF2", out = dd->MailFolder + "EMout.FF2";
    int64_t presortBefore = GetFileSize(presort), outBefore = GetFileSize(out);
    dd->closeConnection();
    dd->openStore();
    EXPECT_LT(GetFileSize(presort), presortBefore / 4);
    EXPECT_EQ(GetFileSize(out), outBefore);
    EXPECT_EQ(dd->EMout->recordCount(), 1);
}

// 60 HTML rows of 10000 bytes and 20 image rows of 30000 bytes are written, then 50 of the email
// rows are removed. Those 50 rows held 500000 bytes, so the required BytesFreed above 100000 is a
// loose lower bound. After the reopen, 10 rows must remain, the highest EMREC must still be found,
// and its HTML must be whole.
TEST_F(StoreTest, MainTablesPackReportsBytesFreedAndKeepsRows)
{
    addRows(*dd->EMemails, 60, "HTML", 10000);
    addRows(*dd->EMimages, 20, "FILE", 30000);
    Cursor &em = *dd->EMemails;
    // The range is lifted and the emrec index chosen so that first() and last() run over every row
    // in number order.
    em.cancelRange();
    em.setIndex("emrec");
    em.last();
    int64_t keptId = em.asInt("EMREC");
    em.first();
    // Removal starts from the lowest number; keptId, the highest, must be among the ten rows left.
    for (int i = 0; i < 50; ++i) em.remove();
    dd->MainTablesPack();
    EXPECT_GT(dd->BytesFreed, 10 * 10000);
    dd->closeConnection();
    dd->openStore();
    dd->EMemails->cancelRange();
    EXPECT_EQ(dd->EMemails->recordCount(), 10);
    dd->EMemails->setIndex("emrec");
    EXPECT_TRUE(dd->EMemails->findKey({keptId}));
    EXPECT_EQ(dd->EMemails->asString("HTML").size(), 10000u);
    // A fresh row after packing still gets a new number.
    dd->EMemails->insert();
    dd->EMemails->post();
    EXPECT_GT(dd->EMemails->asInt("EMREC"), keptId);
}

// The packing size adds up the table files, and a missing file counts as -1. So if all were 1000
// bytes and EMfiles 200, the expected total is 1000 - 200 - 1 = 799.
TEST_F(StoreTest, PackingSizeCountsAMissingFileAsMinusOne)
{
    int64_t all = dd->GetPackingSize();
    int64_t files = GetFileSize(dd->MailFolder + "EMfiles.FF2");
    dd->closeConnection();
    fs::remove(dd->MailFolder + "EMfiles.FF2");
    EXPECT_EQ(dd->GetPackingSize(), all - files - 1);
}

// The first transaction touches three tables and is destroyed without commit(), so the Pre-Sort
// row, the new email and the image row must all return to their state before it. The second
// transaction commits, so the move must stick in both tables.
TEST_F(StoreTest, ChangeAcrossTablesCommitsOrRollsBackWhole)
{
    Database &db = dd->mailDb();
    Cursor &p = *dd->EMpresort, &em = *dd->EMemails, &img = *dd->EMimages;
    p.insert();
    p.setField("SUBJECT", "moving");
    p.post();
    {
        Database::Transaction tx(db);
        em.insert();
        em.setField("SUBJECT", "moving");
        em.setField("BOX", 1);
        em.post();
        img.insert();
        img.setField("EMREC", double(em.asInt("EMREC")));
        img.post();
        p.remove();
        // No commit: everything goes back.
    }
    // Each cursor is refreshed so that its view reads the rolled-back state again instead of what
    // it posted inside the transaction.
    em.refresh();
    p.refresh();
    img.refresh();
    EXPECT_EQ(p.recordCount(), 1);
    EXPECT_EQ(em.recordCount(), 0);
    EXPECT_EQ(img.recordCount(), 0);
    {
        Database::Transaction tx(db);
        em.insert();
        em.setField("BOX", 1);
        em.post();
        p.first();
        p.remove();
        tx.commit();
    }
    EXPECT_EQ(p.recordCount(), 0);
    EXPECT_EQ(em.recordCount(), 1);
}

// The four rows get BOOKREC 1, 2, 1, 2 and dates 03-01 to 03-04. A range of {2} on the history
// cursor covers the rows dated 03-02 and 03-04, and the test expects it to sit on 03-04, the later
// one. The list cursor's row must not move while this happens.
TEST_F(StoreTest, HistoryCursorMovesIndependently)
{
    Cursor &em = *dd->EMemails;
    for (int i = 0; i < 4; ++i) {
        em.insert();
        em.setField("BOOKREC", i % 2 + 1);
        em.setField("DATE", "2026-03-0" + std::to_string(i + 1));
        em.setField("BOX", 1);
        em.post();
    }
    em.first();
    int64_t listRow = em.rowId();
    Cursor &h = *dd->EMhist;
    h.open();
    h.setRange({2});
    EXPECT_EQ(h.recordCount(), 2);
    EXPECT_EQ(h.asString("DATE"), "2026-03-04");
    EXPECT_EQ(em.rowId(), listRow);
}

// Closing the connection keeps the Cursor objects, which then report inactive and throw on
// movement. The reopen must give back the same objects with their listeners still attached. Once a
// listener is removed, a move calls it no more.
TEST_F(StoreTest, ReopenedStoreKeepsTheCursorObjects)
{
    Cursor *emails = dd->EMemails.get();
    int calls = 0;
    int id = emails->addListener([&](Cursor::Change) { ++calls; });
    dd->closeConnection();
    EXPECT_FALSE(emails->active());
    EXPECT_THROW(emails->first(), StoreError);
    dd->openStore();
    EXPECT_EQ(dd->EMemails.get(), emails);
    EXPECT_TRUE(emails->active());
    emails->insert();
    emails->setField("BOX", 1);
    emails->post();
    EXPECT_EQ(emails->recordCount(), 1);
    EXPECT_GT(calls, 0);
    emails->removeListener(id);
    calls = 0;
    emails->first();
    EXPECT_EQ(calls, 0);
    // TODO2 still follows TODO1 after the reopen.
    dd->TODO1->insert();
    dd->TODO1->post();
    dd->TODO2->insert();
    dd->TODO2->setField("ID", dd->TODO1->asInt("ID"));
    dd->TODO2->post();
    dd->TODO1->first();
    EXPECT_EQ(dd->TODO2->recordCount(), 1);
}

// The text is fixed-width and zero-padded from year down to milliseconds, so comparing the strings
// orders them like the times, whether they are 1 ms apart or 400 days apart.
TEST(DateTimeText, SortsAsTimeAndReadsBack)
{
    using namespace std::chrono;
    auto t = sys_days{2026y / 3 / 9} + 7h + 5min + 4s + 21ms;  // TZ=UTC in tests
    EXPECT_EQ(formatDateTime(t), "2026-03-09 07:05:04.021");
    EXPECT_EQ(formatDate(t), "2026-03-09");
    EXPECT_EQ(formatTime(t), "07:05:04");
    EXPECT_LT(formatDateTime(t), formatDateTime(t + 1ms));
    EXPECT_LT(formatDateTime(t), formatDateTime(t + 24h * 400));
}
