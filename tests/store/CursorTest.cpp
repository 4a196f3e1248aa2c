// Cursor behaviour the windows rely on: order, ranges, keys, editing.
#include "StoreFixture.h"

#include "store/StoreError.h"
#include "text/Ascii.h"

#include <algorithm>
#include <random>

using namespace wm;
using wm::test::StoreTest;

namespace {

int64_t addEmail(Cursor &c, const std::string &date, int box, const std::string &subject = "s", int bookrec = 1)
{
    c.insert();
    c.setField("DATE", date);
    c.setField("BOX", box);
    c.setField("SUBJECT", subject);
    c.setField("BOOKREC", bookrec);
    c.setField("WAY", "IN");
    c.post();
    return c.asInt("EMREC");
}

std::vector<int64_t> walkForward(Cursor &c)
{
    std::vector<int64_t> ids;
    for (c.first(); !c.eof(); c.next()) ids.push_back(c.rowId());
    return ids;
}

std::vector<int64_t> walkBackward(Cursor &c)
{
    std::vector<int64_t> ids;
    for (c.last(); !c.bof(); c.prior()) ids.push_back(c.rowId());
    return ids;
}

}  // namespace

TEST_F(StoreTest, TextIsCutToItsWidthSilently)
{
    struct Case {
        const char *table, *field;
        size_t width;
    };
    const Case cases[] = {{"EMemails", "SUBJECT", 100},
                          {"EMemails", "WAY", 4},
                          {"EMaccounts", "TITLE", 25},
                          {"TODO2", "REF", 1000},
                          {"EMimages", "SUFFIX", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.field);
        Cursor cur(dd->mailDb().holds(c.table) ? dd->mailDb() : dd->sideDb(), *findTable(c.table));
        cur.open();
        cur.insert();
        std::string text(c.width + 20, 'x');
        for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
        cur.setField(c.field, text);
        cur.post();
        cur.refresh();
        EXPECT_EQ(cur.asString(c.field), text.substr(0, c.width));
    }
}

TEST_F(StoreTest, FieldsNeverWrittenReadEmptyZeroOrFalse)
{
    Cursor &acc = *dd->EMaccounts;
    acc.insert();
    acc.setField("TITLE", "t");
    acc.post();
    EXPECT_FALSE(acc.asBool("POP3TLS"));
    EXPECT_EQ(acc.asInt("POP3PORT"), 0);
    EXPECT_EQ(acc.asString("FROM"), "");
    EXPECT_EQ(acc.readBlob("LOGO"), "");
    EXPECT_GT(acc.asInt("ACCID"), 0);
}

TEST_F(StoreTest, BoxViewsShowTheirRowsNewestFirst)
{
    Cursor &em = *dd->EMemails;
    int64_t in1 = addEmail(em, "2026-01-01 10:00:00", 1);
    int64_t pend = addEmail(em, "2026-01-02 10:00:00", 2);
    int64_t in2 = addEmail(em, "2026-01-03 10:00:00", 1);
    int64_t cab = addEmail(em, "2026-01-04 10:00:00", 4);

    em.setIndex("box");
    em.setRange({1});
    EXPECT_EQ(em.orderedRowIds(), (std::vector<int64_t>{in2, in1}));
    EXPECT_EQ(em.recordCount(), 2);
    em.setRange({2});
    EXPECT_EQ(walkForward(em), (std::vector<int64_t>{pend}));
    // The Cabinet lists all three boxes; switching the index drops the range.
    em.setIndex("date");
    EXPECT_FALSE(em.hasRange());
    EXPECT_EQ(em.orderedRowIds(), (std::vector<int64_t>{cab, in2, pend, in1}));
    // Back on box, the range must be set again.
    em.setIndex("box");
    EXPECT_EQ(em.recordCount(), 4);
}

TEST_F(StoreTest, IndexSwitchKeepsTheRowAndSameIndexKeepsTheRange)
{
    Cursor &em = *dd->EMemails;
    addEmail(em, "2026-01-01 10:00:00", 1);
    int64_t target = addEmail(em, "2026-01-02 10:00:00", 1);
    addEmail(em, "2026-01-03 10:00:00", 2);
    em.setRange({1});
    ASSERT_TRUE(em.gotoRow(target));
    em.setIndex("box");  // the index in use: nothing changes
    EXPECT_TRUE(em.hasRange());
    EXPECT_EQ(em.rowId(), target);
    em.setIndex("emrec");
    EXPECT_FALSE(em.hasRange());
    EXPECT_EQ(em.rowId(), target);
    EXPECT_EQ(em.indexName(), "emrec");
}

TEST_F(StoreTest, KeysIgnoreLetterCase)
{
    ASSERT_TRUE(dd->Config->findKey({"pword"}));
    EXPECT_EQ(dd->Config->asString("Name"), "PWORD");

    Cursor &ids = *dd->EMmessageid;
    ids.open();
    ids.insert();
    ids.setField("MESSAGEID", "UID-AbC-17");
    ids.post();
    EXPECT_TRUE(ids.findKey({"uid-abc-17"}));
    EXPECT_FALSE(ids.findKey({"uid-abc-18"}));
}

TEST_F(StoreTest, FloatEmrecMatchesIntegerKey)
{
    Cursor &img = *dd->EMimages;
    for (double rec : {1233.0, 1234.0, 1234.0, 1235.0}) {
        img.insert();
        img.setField("EMREC", rec);
        img.setField("ENTITY", "pic.png");
        img.post();
    }
    ASSERT_TRUE(img.findKey({1234}));
    EXPECT_DOUBLE_EQ(img.asFloat("EMREC"), 1234.0);
    img.setRange({1234});
    EXPECT_EQ(img.recordCount(), 2);
    EXPECT_FALSE(img.findKey({1233}));  // outside the range
}

TEST_F(StoreTest, DescendingCaseInsensitiveOrderWithEqualKeys)
{
    // Many rows sharing keys that differ only in letter case: every walk must
    // visit each row once, forward equal to the id list, backward its mirror.
    Cursor &book = *dd->EMbook;
    std::mt19937 rng(7);
    const char *names[] = {"anna", "ANNA", "Bob", "bob", "carl", "Dora", "dora", ""};
    for (int i = 0; i < 300; ++i) {
        book.insert();
        book.setField("NAME", names[rng() % 8]);
        book.setField("EMAIL", std::string("x") + names[rng() % 8]);
        book.setField("SHOW", bool(rng() % 2));
        book.post();
    }
    Cursor &em = *dd->EMemails;
    em.setIndex("date");
    for (int i = 0; i < 200; ++i) addEmail(em, "2026-01-0" + std::to_string(1 + rng() % 3), 1 + int(rng() % 2) * 3);

    for (auto [cur, index] :
         {std::pair{&book, "name"}, {&book, "show"}, {&book, "email"}, {&em, "date"}, {&em, "box"}}) {
        SCOPED_TRACE(std::string(cur->name()) + "." + index);
        cur->setIndex(index);
        std::vector<int64_t> ids = cur->orderedRowIds();
        EXPECT_EQ(walkForward(*cur), ids);
        std::vector<int64_t> back = walkBackward(*cur);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, ids);
        std::vector<int64_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    // The index order itself: names ignoring case, ascending.
    book.setIndex("name");
    std::string prev;
    for (book.first(); !book.eof(); book.next()) {
        std::string n = lowerAscii(book.asString("NAME"));
        EXPECT_LE(prev, n);
        prev = n;
    }
    // Descending: dates never rise.
    em.setIndex("date");
    std::string last = "9999";
    for (em.first(); !em.eof(); em.next()) {
        EXPECT_GE(last, em.asString("DATE"));
        last = em.asString("DATE");
    }
    // A range on two leading fields of show.
    book.setIndex("show");
    book.setRange({true, "BOB"});
    for (book.first(); !book.eof(); book.next()) {
        EXPECT_TRUE(book.asBool("SHOW"));
        EXPECT_EQ(lowerAscii(book.asString("NAME")), "bob");
    }
}

TEST_F(StoreTest, NearestKeyForIncrementalSearch)
{
    Cursor &b2 = *dd->EMbook2;
    b2.open();
    for (const char *n : {"Adam", "berta", "Carla", "dieter"}) {
        b2.insert();
        b2.setField("NAME", n);
        b2.post();
    }
    struct Case {
        const char *typed, *found;
    };
    for (const Case &c :
         {Case{"b", "berta"}, {"C", "Carla"}, {"ca", "Carla"}, {"cb", "dieter"}, {"zz", "dieter"}, {"", "Adam"}}) {
        b2.findNearest({c.typed});
        EXPECT_EQ(b2.asString("NAME"), c.found) << c.typed;
    }
}

TEST_F(StoreTest, EditingAndDeletingPositions)
{
    Cursor &em = *dd->EMemails;
    std::vector<int64_t> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(addEmail(em, "2026-02-0" + std::to_string(i), 1));
    // After an insert is posted the cursor stands on the new row.
    EXPECT_EQ(em.asInt("EMREC"), ids.back());
    em.setRange({1});  // newest first: ids 5,4,3,2,1
    ASSERT_TRUE(em.gotoRow(ids[2]));
    em.remove();  // stands on the next row
    EXPECT_EQ(em.rowId(), ids[1]);
    em.last();
    em.remove();  // the last row: stands on the new last
    EXPECT_EQ(em.rowId(), ids[1]);
    EXPECT_EQ(em.recordCount(), 3);

    // Moving rows out of the range: the loop relies on the count dropping.
    int guard = 0;
    while (em.recordCount() > 0 && guard++ < 10) {
        em.first();
        em.edit();
        em.setField("BOX", 4);
        em.post();
    }
    EXPECT_EQ(guard, 3);
    EXPECT_TRUE(em.isEmpty());

    // Cancel drops the change.
    em.cancelRange();
    em.first();
    std::string before = em.asString("SUBJECT");
    em.edit();
    em.setField("SUBJECT", "changed");
    EXPECT_EQ(em.asString("SUBJECT"), "changed");
    em.cancel();
    EXPECT_EQ(em.asString("SUBJECT"), before);
}

TEST_F(StoreTest, AutoNumbersAreNeverReused)
{
    Cursor &out = *dd->EMout;
    out.insert();
    out.post();
    out.insert();
    out.post();
    int64_t second = out.asInt("ID");
    out.remove();
    out.insert();
    out.post();
    EXPECT_GT(out.asInt("ID"), second);
    EXPECT_THROW(out.setField("ID", 1), StoreError);  // not in edit; and read-only anyway
    out.edit();
    EXPECT_THROW(out.setField("ID", 1), StoreError);
    out.cancel();
}

TEST_F(StoreTest, MemoAndBlobKeepEveryByte)
{
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += char(i % 256);
    Cursor &f = *dd->EMfiles;
    f.insert();
    f.writeBlob("FILE", bytes);
    f.post();
    f.refresh();
    EXPECT_EQ(f.readBlob("FILE"), bytes);

    Cursor &p = *dd->EMpresort;
    std::string eml = "From: a@b\r\nSubject: x\r\n\r\n" + std::string(3 << 20, 'q') + "\r\n";
    p.insert();
    p.setField("EML", eml);
    p.post();
    EXPECT_EQ(p.readBlob("EML"), eml);
}

// A large value goes into its row in pieces, after the row is stored.
TEST_F(StoreTest, ReservedBlobIsFilledInPieces)
{
    Cursor &o = *dd->EMout;
    const std::string eml = "Subject: big\r\n\r\n" + std::string(1 << 20, 'z') + "end\r\n";
    {
        TDD::Transaction tx(*dd);
        o.insert();
        o.setField("SUBJECT", "big");
        o.reserveBlob("EML", int64_t(eml.size()));
        o.post();
        auto w = o.openBlob("EML");
        for (size_t i = 0; i < eml.size(); i += 70000) w->write(std::string_view(eml).substr(i, 70000));
        w->finish();
        tx.commit();
    }
    const int64_t row = o.rowId();
    o.refresh();
    ASSERT_EQ(o.rowId(), row);
    EXPECT_EQ(o.readBlob("EML"), eml);
    EXPECT_EQ(o.asString("SUBJECT"), "big");

    struct Case {
        const char *what;
        size_t room, written;
    } cases[] = {{"more than the room", 10, 11}, {"left short", 10, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t rows = o.recordCount();
        {
            TDD::Transaction tx(*dd);
            o.insert();
            o.reserveBlob("EML", int64_t(c.room));
            o.post();
            auto w = o.openBlob("EML");
            EXPECT_THROW(
                {
                    w->write(std::string(c.written, 'a'));
                    w->finish();
                },
                StoreError);
        }  // not committed: the row goes again
        EXPECT_EQ(o.recordCount(), rows);
    }
    EXPECT_THROW(o.reserveBlob("SUBJECT", 5), StoreError);  // not a memo or blob
}

TEST_F(StoreTest, TodoReferencesFollowTheirItem)
{
    Cursor &t1 = *dd->TODO1;
    Cursor &t2 = *dd->TODO2;
    std::vector<int64_t> items;
    for (double order : {2.0, 1.0}) {
        t1.insert();
        t1.setField("ORDER", order);
        t1.setField("TASK", "task " + std::to_string(int(order)));
        t1.post();
        items.push_back(t1.asInt("ID"));
    }
    for (int i = 0; i < 3; ++i) {
        t2.insert();
        t2.setField("ID", items[i % 2]);
        t2.setField("TYPE", "FILE");
        t2.setField("NAME", "f" + std::to_string(i));
        t2.post();
    }
    t1.first();  // ORDER 1.0: the second item, one reference
    EXPECT_EQ(t1.asInt("ID"), items[1]);
    EXPECT_EQ(t2.recordCount(), 1);
    EXPECT_EQ(t2.asString("NAME"), "f1");
    t1.next();
    EXPECT_EQ(t2.recordCount(), 2);
    for (t2.first(); !t2.eof(); t2.next()) EXPECT_EQ(t2.asInt("ID"), items[0]);
    t1.remove();
    t1.remove();
    EXPECT_TRUE(t1.isEmpty());
    EXPECT_EQ(t2.recordCount(), 0);
}

TEST_F(StoreTest, ClosedCursorAndUnknownNamesRaise)
{
    Cursor &h = *dd->EMhist;  // closed until needed
    EXPECT_THROW(h.first(), StoreError);
    h.open();
    EXPECT_EQ(h.indexName(), "bookrec");
    EXPECT_THROW(h.setIndex("nosuch"), StoreError);
    EXPECT_THROW(h.asString("NOSUCH"), StoreError);
    EXPECT_THROW(dd->EMemails->remove(), StoreError);  // empty
}

TEST(FieldCut, CountsCharactersAndNeverSplitsOne)
{
    struct Case {
        const char *what;
        std::string text;
        size_t width, cut;
    };
    const Case cases[] = {
        {"short enough", "abc", 5, 3},
        {"plain ASCII", "abcdef", 4, 4},
        {"a two-byte character counts as one", "abc\xc3\xa9z", 4, 5},
        {"a four-byte character counts as one", "a\xf0\x9f\x98\x80zz", 2, 5},
        {"Greek at a name's width is kept whole", "Ελένη Παπαδοπούλου", 25, 35},
        {"Greek past the width keeps whole characters", "Ελένη Παπαδοπούλου", 5, 10},
        {"Chinese: three bytes a character", "会议纪要附件", 4, 12},
        {"not UTF-8: Latin-1 bytes are cut at the width", "abc\xe9\xe9\xe9", 4, 4},
        {"a broken sequence before the width: cut as bytes", "ab\xc3zzzz", 4, 4},
    };
    for (const auto &c : cases) EXPECT_EQ(fieldCut(c.text, c.width), c.cut) << c.what;
}

TEST_F(StoreTest, CompareOrdersPlacesAsTheStoreDoes)
{
    // Keys that differ in letter case only, equal keys, bytes between 'Z' and
    // 'a' ('_' sorts before letters when case is ignored), 8-bit bytes, whole
    // and float numbers: sorting the rows by compare() must give the store's
    // own order for every index.
    std::mt19937 rng(11);
    const char *texts[] = {"anna", "ANNA", "_x", "Zx", "zx", "[", "b\xe9", "B\xc3\xa9", "", "a", "A b"};
    auto text = [&] { return std::string(texts[rng() % std::size(texts)]); };
    Cursor &book = *dd->EMbook;
    Cursor &em = *dd->EMemails;
    Cursor &img = *dd->EMimages;
    for (int i = 0; i < 150; ++i) {
        book.insert();
        book.setField("NAME", text());
        book.setField("EMAIL", text());
        book.setField("SHOW", bool(rng() % 2));
        book.post();
        addEmail(em, "2026-01-0" + std::to_string(1 + rng() % 3) + (rng() % 2 ? " 10:00" : ""), 1 + int(rng() % 2) * 3,
                 text(), int(rng() % 3));
        img.insert();
        img.setField("EMREC", double(rng() % 5) + (rng() % 2 ? 0.5 : 0.0));
        img.setField("ENTITY", text());
        img.post();
    }
    for (auto [cur, index] : {std::pair{&book, "name"},
                              {&book, "show"},
                              {&book, "email"},
                              {&em, "date"},
                              {&em, "box"},
                              {&em, "bbs"},
                              {&img, "emrec"},
                              {&img, "bookrec"}}) {
        SCOPED_TRACE(std::string(cur->name()) + "." + index);
        cur->setIndex(index);
        std::vector<int64_t> ids = cur->orderedRowIds();
        std::vector<Cursor::Place> places;
        for (int64_t id : ids) places.push_back(*cur->placeOf(id));
        std::shuffle(places.begin(), places.end(), rng);
        std::sort(places.begin(), places.end(),
                  [&](const Cursor::Place &a, const Cursor::Place &b) { return cur->compare(a, b) < 0; });
        std::vector<int64_t> sorted;
        for (const auto &p : places) sorted.push_back(p.rowid);
        EXPECT_EQ(sorted, ids);
        EXPECT_EQ(cur->compare(places.front(), places.front()), 0);
    }
}

TEST_F(StoreTest, ListenersAreToldWhichRowChangedAndHow)
{
    Cursor &em = *dd->EMemails;
    std::vector<Cursor::Change> told;
    int id = em.addListener([&](const Cursor::Change &c) { told.push_back(c); });
    auto last = [&] {
        EXPECT_FALSE(told.empty());
        Cursor::Change c = told.back();
        told.clear();
        return c;
    };
    using K = Cursor::Change::Kind;
    em.setRange({1});  // In Box
    EXPECT_EQ(last().kind, K::Reset);

    int64_t in = addEmail(em, "2026-04-01", 1);
    Cursor::Change c = last();
    EXPECT_EQ(c.kind, K::Inserted);
    EXPECT_EQ(c.rowid, in);
    EXPECT_TRUE(c.inRange);
    int64_t pending = addEmail(em, "2026-04-02", 2);
    c = last();
    EXPECT_EQ(c.rowid, pending);
    EXPECT_FALSE(c.inRange);  // not listed in the In Box

    ASSERT_TRUE(em.gotoRow(in));
    EXPECT_EQ(last().kind, K::Moved);
    em.edit();
    em.setField("DATE", "2026-04-09");
    em.post();
    c = last();
    EXPECT_EQ(c.kind, K::Updated);
    EXPECT_EQ(c.rowid, in);
    EXPECT_EQ(c.keyBefore, (std::vector<Value>{1, "2026-04-01"}));  // BOX, DATE of index box
    EXPECT_TRUE(c.inRange);
    em.edit();
    em.setField("BOX", 4);  // out of the In Box
    em.post();
    c = last();
    EXPECT_EQ(c.keyBefore, (std::vector<Value>{1, "2026-04-09"}));
    EXPECT_FALSE(c.inRange);

    em.cancelRange();
    last();
    ASSERT_TRUE(em.gotoRow(pending));
    last();
    em.remove();
    c = last();
    EXPECT_EQ(c.kind, K::Removed);
    EXPECT_EQ(c.rowid, pending);
    EXPECT_EQ(c.keyBefore, (std::vector<Value>{2, "2026-04-02"}));
    em.refresh();
    EXPECT_EQ(last().kind, K::Reset);
    em.removeListener(id);

    // A detail cursor is told of its new range when its master moves.
    Cursor &t1 = *dd->TODO1;
    for (int i = 0; i < 2; ++i) {
        t1.insert();
        t1.setField("ORDER", double(i));
        t1.post();
    }
    std::vector<Cursor::Change> detail;
    int did = dd->TODO2->addListener([&](const Cursor::Change &c) { detail.push_back(c); });
    t1.first();
    ASSERT_FALSE(detail.empty());
    EXPECT_EQ(detail.back().kind, K::Reset);
    dd->TODO2->removeListener(did);
}

TEST_F(StoreTest, QueryRowsAreReadWhenAskedFor)
{
    Cursor &em = *dd->EMemails;
    std::string longText(100 * 1024, 't');  // over the 64 KB a kept cell may hold
    std::vector<int64_t> recs;
    for (const char *s : {"b meeting", "a meeting", "c lunch"}) {
        recs.push_back(addEmail(em, "2026-07-01", 1, s));
        em.edit();
        em.setField("TEXT", longText);
        em.post();
    }
    struct Case {
        const char *what, *sql, *column;
        std::vector<Value> cells;
    };
    const Case cases[] = {
        {"the search's select: read by row id, whole cells",
         "select * from EMemails where (lower(SUBJECT) like '%meeting%') order by \"SUBJECT\"",
         "SUBJECT",
         {"a meeting", "b meeting"}},
        {"renamed columns of one table",
         "select SUBJECT as s, EMREC as r from EMemails order by s desc",
         "s",
         {"c lunch", "b meeting", "a meeting"}},
        {"an expression: rows kept",
         "select upper(SUBJECT) as u, EMREC from EMemails order by u",
         "u",
         {"A MEETING", "B MEETING", "C LUNCH"}},
        {"no auto-number: rows kept",
         "select SUBJECT from EMemails order by SUBJECT limit 1",
         "SUBJECT",
         {"a meeting"}},
        {"a count", "select count(*) as n from EMemails", "n", {3}},
    };
    Query &q = *dd->EMsql;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        q.setSql(c.sql);
        q.open();
        ASSERT_EQ(q.recordCount(), int64_t(c.cells.size()));
        for (size_t r = 0; r < c.cells.size(); ++r) EXPECT_EQ(q.cell(r, c.column), c.cells[r]);
    }
    q.setSql("select * from EMemails order by EMREC");
    q.open();
    EXPECT_EQ(q.cell(0, "TEXT").toString(), longText);
    EXPECT_EQ(q.readRow(1, {"EMREC", "subject"}), (std::vector<Value>{recs[1], "a meeting"}));
    // Found rows show the rows as they are now; a deleted one reads empty but
    // keeps its number, so looking it up finds nothing.
    ASSERT_TRUE(em.gotoRow(recs[0]));
    em.edit();
    em.setField("SUBJECT", "changed");
    em.post();
    em.remove();  // recs[0]
    ASSERT_TRUE(em.gotoRow(recs[2]));
    em.edit();
    em.setField("SUBJECT", "changed");
    em.post();
    ASSERT_TRUE(q.moveTo(0));
    EXPECT_EQ(q.field("SUBJECT").toString(), "");
    EXPECT_EQ(q.field("EMREC").toInt(), recs[0]);
    EXPECT_EQ(q.cell(2, "SUBJECT").toString(), "changed");
    EXPECT_THROW(q.cell(0, "NOSUCH"), StoreError);
    q.close();
    EXPECT_THROW(q.cell(0, "SUBJECT"), StoreError);
    q.setSql(" ");  // nothing to run
    EXPECT_THROW(q.open(), StoreError);
}
