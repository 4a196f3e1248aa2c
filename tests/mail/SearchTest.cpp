// The search filter's select, the search index behind it and finding the
// real message of a found row, on real stores.
#include "../store/StoreFixture.h"
#include "mail/Search.h"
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
    // The EMREC of every row of a select, in its order.
    std::vector<int64_t> rows(const mail::FilterQuery &f)
    {
        Query q(dd->mailDb(), "test", "", 60000);
        q.setSql(f.sql(), f.params);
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
    dd->closeConnection();
    {
        Database db(dd->MailFolder, {"EMemails"}, false);
        for (const char *t : {"EMsearch_ai", "EMsearch_ad", "EMsearch_au"}) db.exec(std::string("DROP TRIGGER ") + t);
        db.exec("DROP TABLE EMsearch");
        EXPECT_FALSE(hasSearchIndex(db));
    }
    dd->openStore();
    EXPECT_TRUE(hasSearchIndex(dd->mailDb()));
    FilterInput in;
    in.text = "NEEDLE";
    EXPECT_EQ(found(in), (std::vector<int64_t>{a}));
    Query q(dd->mailDb(), "t", "select count(*) as n from EMsearch where EMsearch match '\"needle\"'", 1000);
    q.open();
    EXPECT_EQ(q.field("n").toInt(), 1);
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
        EXPECT_EQ(rows(fast), rows(mail::plainFilterQuery(in)));
    }
    EXPECT_GT(narrowed, 20);  // the table exercises the index, not only the plain path
}

}  // namespace
