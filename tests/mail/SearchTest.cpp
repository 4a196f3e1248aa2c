// The search filter's select, the search index behind it and finding the
// real message of a found row, on real stores.
#include "../store/StoreFixture.h"
#include "mail/Search.h"
#include "store/Names.h"
#include "store/SearchIndex.h"
#include "store/StoreError.h"

#include <gtest/gtest.h>

#include <random>

using namespace wm;
using mail::FilterInput;

namespace {

FilterInput in(std::string text, std::string address = "", std::string subject = "", std::string way = "",
               std::string att = "", std::string order = "DATE")
{
    return FilterInput{std::move(text), std::move(address), std::move(subject),
                       std::move(way),  std::move(att),     std::move(order)};
}

class SearchTest : public test::StoreTest {
protected:
    struct Msg {
        std::string date, way, address, subject, text, att = "";
        int box = box::Cabinet;
    };
    int64_t add(const Msg &m)
    {
        auto &em = *dd->EMemails;
        em.insert();
        em.setField("DATE", m.date);
        em.setField("WAY", m.way);
        em.setField("ADDRESS", m.address);
        em.setField("SUBJECT", m.subject);
        em.setField("TEXT", m.text);
        em.setField("ATT", m.att);
        em.setField("BOX", m.box);
        em.post();
        return em.asInt("EMREC");
    }
    // The EMREC of every row of a select, in its order, found through its
    // key twin (or through the select itself).
    std::vector<int64_t> rows(const mail::FilterQuery &f, bool byKey = true)
    {
        Query q(dd->mailDb(), "test", "", 60000);
        q.setSql(f.sql(), f.params, byKey ? f.keySql() : std::string());
        q.open();
        std::vector<int64_t> r;
        for (size_t i = 0; i < size_t(q.recordCount()); ++i) r.push_back(q.cell(i, "EMREC").toInt());
        return r;
    }
    std::vector<int64_t> found(const FilterInput &in)
    {
        mail::DoSQLfilter(*dd, in);
        std::vector<int64_t> r;
        for (size_t i = 0; i < size_t(dd->EMsql->recordCount()); ++i) r.push_back(dd->EMsql->cell(i, "EMREC").toInt());
        return r;
    }
};

TEST_F(SearchTest, TheExampleBuildsSevenLinesWithTheTextBoundAndFindsItsRows)
{
    FilterInput in;
    in.text = "Meeting";
    in.way = "IN";
    in.order = "SUBJECT";
    mail::FilterQuery q = mail::plainFilterQuery(in);
    EXPECT_EQ(q.lines, (std::vector<std::string>{"select * from EMemails where", "(", "(lower(TEXT) like ?)", "and",
                                                 "(WAY = ?)", ")", "order by \"SUBJECT\", \"EMREC\""}));
    EXPECT_EQ(q.params, (std::vector<std::string>{"%meeting%", "IN"}));

    int64_t b = add({"2026-03-02 10:00:00.000", "IN", "b@x.org", "Budget", "the MEETING is at ten"});
    int64_t a = add({"2026-03-01 10:00:00.000", "IN", "a@x.org", "Agenda", "our meeting"});
    add({"2026-03-03 10:00:00.000", "OUT", "a@x.org", "Agenda", "meeting reply"});
    add({"2026-03-04 10:00:00.000", "IN", "c@x.org", "Other", "nothing"});
    EXPECT_EQ(found(in), (std::vector<int64_t>{a, b}));
    // The fast select narrows through the index and finds the same.
    EXPECT_NE(mail::filterQuery(in).sql(), q.sql());
    EXPECT_EQ(rows(mail::filterQuery(in)), rows(q));
}

TEST_F(SearchTest, ConditionsCaseWildcardsQuotesDirectionAndOrdering)
{
    const int64_t m1 = add({"2026-01-01 09:00:00.000", "IN", "Zed <zed@corp.org>", "Quarterly report",
                            "Dear all, the O'Brien account: 50% done.", "ATT", box::InBox});
    const int64_t m2 =
        add({"2026-01-02 09:00:00.000", "OUT", "amy@home.net", "Re: report", "thanks, obrien", "", box::Pending});
    const int64_t m3 = add({"2026-01-03 09:00:00.000", "OUT", "Bob <bob@corp.org>", "Holiday", "see you", "ATT"});
    const int64_t m4 = add({"2026-01-04 09:00:00.000", "IN", "carl@corp.org", "report_final", "done 100 percent"});
    struct Case {
        const char *name;
        FilterInput in;
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {"capitals find any case (text)", in("DEAR ALL", "", ""), {m1}},
        {"capitals find any case (address)", in("", "CORP.ORG", ""), {m4, m3, m1}},
        {"capitals find any case (subject)", in("", "", "REPORT"), {m4, m2, m1}},
        {"a quote is a character to find", in("o'brien", "", ""), {m1}},
        {"a lone quote", in("'", "", ""), {m1}},
        {"percent is a wildcard", in("o%brien", "", ""), {m2, m1}},
        {"underscore is a wildcard", in("", "", "report_"), {m4}},
        {"underscore matches any one character", in("", "", "rt_f"), {m4}},
        {"a typed percent sign is a wildcard too", in("50%", "", ""), {m1}},
        {"WAY OUT alone lists every sent message newest first", in("", "", "", "OUT"), {m3, m2}},
        {"ATT ordered by address", in("", "", "", "", "ATT", "ADDRESS"), {m3, m1}},
        {"the box is ignored", in("", "zed", ""), {m1}},
        {"conditions join with and", in("done", "corp", "report", "IN"), {m4, m1}},
        {"ordered by subject", in("", "", "report", "", "", "SUBJECT"), {m1, m2, m4}},
        {"SQL in the text is only text", in("x') or (1=1", "", ""), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(found(c.in), c.expected);
        EXPECT_EQ(rows(mail::filterQuery(c.in)), rows(mail::plainFilterQuery(c.in)));
    }
}

TEST_F(SearchTest, SetNeedsACondition)
{
    FilterInput in;
    EXPECT_FALSE(in.anyCondition());
    in.order = "SUBJECT";
    EXPECT_FALSE(in.anyCondition());
    for (std::string FilterInput::*f :
         {&FilterInput::text, &FilterInput::address, &FilterInput::subject, &FilterInput::way, &FilterInput::att}) {
        FilterInput one;
        one.*f = "x";
        EXPECT_TRUE(one.anyCondition());
    }
}

TEST_F(SearchTest, TheRealMessageOfAFoundRowAndOfADeletedOne)
{
    const int64_t a = add({"2026-01-01 09:00:00.000", "IN", "a@x.org", "s", "alpha one"});
    const int64_t b = add({"2026-01-02 09:00:00.000", "IN", "b@x.org", "s", "alpha two"});
    FilterInput in;
    in.text = "alpha";
    EXPECT_EQ(found(in), (std::vector<int64_t>{b, a}));
    dd->EMsql->moveTo(1);
    ASSERT_TRUE(mail::SQLgetRealEmail(*dd));
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), a);
    EXPECT_EQ(dd->EMemails->indexName(), "date");

    // Deleted behind the list: not found, and the list loses it when run again.
    ASSERT_TRUE(dd->EMemails->findKey({Value("2026-01-01 09:00:00.000")}));
    dd->EMemails->remove();
    dd->EMsql->moveTo(1);
    EXPECT_FALSE(mail::SQLgetRealEmail(*dd));
    EXPECT_EQ(dd->EMemails->indexName(), "date");
    mail::FilterRepull(*dd);
    EXPECT_EQ(dd->EMsql->recordCount(), 1);

    dd->EMsql->close();
    EXPECT_FALSE(mail::SQLgetRealEmail(*dd));
}

// A store laid down before the index: opening it builds the index over the
// messages already there, and searches find them through it.
TEST_F(SearchTest, AnOlderStoreGetsItsIndexWhenOpened)
{
    const int64_t a = add({"2026-01-01 09:00:00.000", "IN", "a@x.org", "s", "needle in a haystack"});
    {
        Database::Transaction tx(dd->mailDb());
        for (int i = 0; i < 4500; ++i)
            add({"2025-01-01 09:00:00.000", "IN", "b@x.org", "s", "hay " + std::to_string(i)});
        tx.commit();
    }
    dd->closeConnection();
    {
        Database db(dd->MailFolder, {"EMemails"}, false);
        for (const char *t : {"EMsearch_ai", "EMsearch_ad", "EMsearch_au"}) db.exec(std::string("DROP TRIGGER ") + t);
        db.exec("DROP TABLE EMsearch");
        EXPECT_FALSE(hasSearchIndex(db));
    }
    // Built a batch at a time, each told.
    std::vector<std::pair<int64_t, int64_t>> told;
    dd->onIndexBuild = [&](int64_t done, int64_t total) { told.emplace_back(done, total); };
    dd->openStore();
    EXPECT_TRUE(hasSearchIndex(dd->mailDb()));
    EXPECT_EQ(told, (std::vector<std::pair<int64_t, int64_t>>{{0, 4501}, {2000, 4501}, {4000, 4501}, {4501, 4501}}));
    FilterInput in;
    in.text = "NEEDLE";
    EXPECT_EQ(found(in), (std::vector<int64_t>{a}));
    in.text = "hay 4499";
    EXPECT_EQ(found(in).size(), 1u);
    // Opened again, the index is there: nothing is built.
    told.clear();
    dd->closeConnection();
    dd->openStore();
    EXPECT_TRUE(told.empty());
    Query q(dd->mailDb(), "t", "select count(*) as n from EMsearch where EMsearch match '\"nee\" AND \"dle\"'", 1000);
    q.open();
    EXPECT_EQ(q.field("n").toInt(), 1);
}

// An index made by an older version, with other options (positions kept, one
// table for every field), is made again when the store is opened, with
// progress told; searches then find through the new one.
TEST_F(SearchTest, AnIndexMadeWithOtherOptionsIsMadeAgain)
{
    const int64_t a = add({"2026-01-01 09:00:00.000", "IN", "needle@x.org", "haystack", "a needle in the hay"});
    add({"2025-01-01 09:00:00.000", "IN", "b@x.org", "s", "just hay"});
    dd->closeConnection();
    {
        Database db(dd->MailFolder, {"EMemails"}, false);
        for (const char *t : {"EMsearch_ai", "EMsearch_ad", "EMsearch_au"}) db.exec(std::string("DROP TRIGGER ") + t);
        db.exec("DROP TABLE EMsearch");
        db.exec("DROP TABLE EMsearchhead");
        db.exec("CREATE VIRTUAL TABLE EMsearch USING fts5(ADDRESS, SUBJECT, TEXT, content='EMemails', "
                "content_rowid='EMREC', tokenize='trigram', detail=full)");
        db.exec("INSERT INTO EMsearch(EMsearch) VALUES ('rebuild')");
        for (const char *t : {"_ai", "_ad", "_au"})
            db.exec(std::string("CREATE TRIGGER EMsearch") + t + " AFTER INSERT ON EMemails BEGIN SELECT 1; END");
        EXPECT_FALSE(hasSearchIndex(db));
    }
    std::vector<std::pair<int64_t, int64_t>> told;
    dd->onIndexBuild = [&](int64_t done, int64_t total) { told.emplace_back(done, total); };
    dd->openStore();
    EXPECT_TRUE(hasSearchIndex(dd->mailDb()));
    EXPECT_EQ(told, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {2, 2}}));
    EXPECT_EQ(found(in("NEEDLE")), (std::vector<int64_t>{a}));
    EXPECT_EQ(found(in("", "needle")), (std::vector<int64_t>{a}));
    EXPECT_EQ(found(in("", "", "stack")), (std::vector<int64_t>{a}));
    // The new triggers keep it in step.
    const int64_t b = add({"2026-02-01 09:00:00.000", "IN", "c@x.org", "s", "another needle"});
    EXPECT_EQ(found(in("needle")), (std::vector<int64_t>{b, a}));
}

// The narrowed select returns exactly the plain select's rows, in its order,
// over a generated store with edits and deletions made after the rows went
// in, for texts with wildcards, short pieces, quotes, non-ASCII letters and
// the two letters the index folds into ASCII.
TEST_F(SearchTest, TheIndexNarrowsToExactlyThePlainRows)
{
    const std::vector<std::string> words{"meeting", "Meeting", "MEETING",     "budget", "réunion", "RÉUNION", "Straße",
                                         "ſtop",    "stop",    "\u212Aelvin", "kelvin", "o'neil",  "50%",     "a_b",
                                         "ab",      "x",       "naïve",       "NAÏVE",  "日本語",  "quote\"d"};
    std::mt19937 rng(7);
    auto pick = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += words[rng() % words.size()] + (rng() % 5 ? " " : "");
        return s;
    };
    std::vector<int64_t> ids;
    Database::Transaction tx(dd->mailDb());
    for (int i = 0; i < 600; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2026-%02d-%02d 10:00:00.000", 1 + int(rng() % 12), 1 + int(rng() % 3));
        ids.push_back(add({date, rng() % 2 ? "IN" : "OUT", pick(2) + "@x.org", pick(3), pick(30),
                           rng() % 3 ? "" : "ATT", int(rng() % 3) == 0 ? 1 : 4}));
    }
    // A text cut short by a NUL reads as that much to LIKE.
    std::string withNul = "stop";
    withNul += '\0';
    withNul += "meeting budget";
    ids.push_back(add({"2026-05-05 10:00:00.000", "IN", "nul@x.org", "nul", withNul}));
    tx.commit();
    auto &em = *dd->EMemails;
    em.setIndex("emrec");
    for (size_t i = 0; i < ids.size(); i += 7) {
        ASSERT_TRUE(em.findKey({ids[i]}));
        em.edit();
        em.setField("TEXT", pick(10));
        if (i % 2) em.setField("BOX", 2);
        em.post();
    }
    for (size_t i = 3; i < ids.size(); i += 11) {
        ASSERT_TRUE(em.findKey({ids[i]}));
        em.remove();
    }

    const std::vector<FilterInput> inputs{
        in("meeting"),
        in("MEETING"),
        in("réunion"),
        in("RÉUNION"),
        in("stop"),
        in("ſto"),
        in("kelvin"),
        in("\u212Aelvin"),
        in("elvin"),
        in("o'neil"),
        in("'"),
        in("50%"),
        in("a_b"),
        in("eet%dge"),
        in("m_eting"),
        in("ab"),
        in("x"),
        in("naïve"),
        in("日本"),
        in("日本語"),
        in("quote\"d"),
        in("", "meeting"),
        in("", "ab"),
        in("", "", "budget"),
        in("meeting budget"),
        in("strasse"),
        in("straße"),
        in("budget", "stop", "meeting", "IN", "ATT"),
        in("meeting", "", "", "OUT", "", "ADDRESS"),
        in("", "", "reun", "", "", "SUBJECT"),
        in("%"),
        in("___"),
        in("meeting budget meeting", "", "", "", "ATT", "SUBJECT"),
    };
    int narrowed = 0;
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.text + " | " + in.address + " | " + in.subject);
        const auto fast = mail::filterQuery(in);
        if (!mail::indexMatch(in).empty()) ++narrowed;
        const auto plain = rows(mail::plainFilterQuery(in), false);
        EXPECT_EQ(rows(fast), plain);
        EXPECT_EQ(rows(fast, false), plain);
        EXPECT_EQ(rows(mail::plainFilterQuery(in)), plain);
        EXPECT_EQ(rows(mail::bestFilterQuery(dd->mailDb(), in)), plain);
    }
    EXPECT_GT(narrowed, 20);  // the table exercises the index, not only the plain path
}

// A word in most messages is searched without the index, which would only
// add its own work; a rare one through it. The rows are the plain select's
// either way, and the Found list gets its first screen at once and the rest
// as it reads on.
TEST_F(SearchTest, ACommonWordSkipsTheIndexAndTheFoundListFillsInSteps)
{
    Database::Transaction tx(dd->mailDb());
    for (int i = 0; i < 400; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "2026-%02d-%02d 10:00:00.000", 1 + i % 12, 1 + i % 28);
        add({date, i % 2 ? "IN" : "OUT", "someone@x.org", "Weekly",
             std::string(i % 40 ? "" : "zanzibar ") + "the common words of every day " + std::to_string(i)});
    }
    tx.commit();
    const std::string ix = kSearchIndex;
    EXPECT_EQ(mail::bestFilterQuery(dd->mailDb(), in("COMMON WORDS")).sql().find(ix), std::string::npos);
    EXPECT_EQ(mail::bestFilterQuery(dd->mailDb(), in("", "", "weekly")).sql().find(ix), std::string::npos);
    EXPECT_NE(mail::bestFilterQuery(dd->mailDb(), in("Zanzibar")).sql().find(ix), std::string::npos);
    EXPECT_EQ(found(in("zanzibar")), rows(mail::plainFilterQuery(in("zanzibar")), false));

    for (const std::string order : {"DATE", "ADDRESS"}) {
        SCOPED_TRACE(order);
        const FilterInput common = in("common", "", "", "", "", order);
        mail::DoSQLfilter(*dd, common);
        Query &q = *dd->EMsql;
        EXPECT_EQ(q.recordCount(), int64_t(mail::kFirstScreenRows));
        EXPECT_FALSE(q.complete());
        int grown = 0;
        const int id = q.addListener([&](Query::Event e) { grown += e == Query::Event::Grown; });
        while (!q.complete()) q.fetch(std::chrono::milliseconds(1));
        q.removeListener(id);
        EXPECT_GT(grown, 0);
        std::vector<int64_t> all;
        for (size_t i = 0; i < size_t(q.recordCount()); ++i) all.push_back(q.cell(i, "EMREC").toInt());
        EXPECT_EQ(all, rows(mail::plainFilterQuery(common), false));
        EXPECT_EQ(all.size(), 400u);
    }

    // Packing needs no statement running: a list still filling reads its
    // rest first, so both the packing and the list come out whole.
    mail::DoSQLfilter(*dd, in("common"));
    ASSERT_FALSE(dd->EMsql->complete());
    dd->mailDb().pack(tbl::EMpresort);
    EXPECT_TRUE(dd->EMsql->complete());
    EXPECT_EQ(dd->EMsql->recordCount(), 400);
    // Run again, the list starts over with its first screen.
    mail::FilterRepull(*dd);
    EXPECT_EQ(dd->EMsql->recordCount(), int64_t(mail::kFirstScreenRows));
    dd->EMsql->fetchAll();
    EXPECT_EQ(dd->EMsql->recordCount(), 400);
}

// Mail stored one message at a time leaves the index in many pieces, each
// looked up by every search; packing merges them into one, and the index
// still finds exactly the plain rows.
TEST_F(SearchTest, PackingMergesTheIndexIntoOnePiece)
{
    for (int i = 0; i < 60; ++i)
        add({"2026-02-01 10:00:00.000", "IN", "p" + std::to_string(i % 7) + "@x.org", "Report " + std::to_string(i),
             (i % 5 ? "plain words " : "zanzibar notes ") + std::to_string(i)});
    auto pieces = [&](const std::string &ix) {
        Query q(dd->mailDb(), "t", "select count(distinct segid) as n from " + ix + "_idx", 1000);
        q.open();
        return q.field("n").toInt();
    };
    EXPECT_GT(pieces(kSearchIndex), 1);
    dd->MainTablesPack();
    dd->openStore();
    for (const std::string ix : {kSearchIndex, kSearchHeadIndex}) {
        SCOPED_TRACE(ix);
        EXPECT_EQ(pieces(ix), 1);
        dd->mailDb().exec("INSERT INTO " + ix + "(" + ix + ", rank) VALUES ('integrity-check', 1)");
    }
    for (const auto &f : {in("zanzibar"), in("words 4"), in("", "p3@"), in("", "", "report 1")}) {
        SCOPED_TRACE(f.text + f.address + f.subject);
        EXPECT_EQ(rows(mail::bestFilterQuery(dd->mailDb(), f)), rows(mail::plainFilterQuery(f), false));
    }
    EXPECT_EQ(found(in("zanzibar")).size(), 12u);
}

}  // namespace
