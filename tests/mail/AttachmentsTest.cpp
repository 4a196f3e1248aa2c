// Stripping a received message of its attachments, on a real store.
#include "../store/StoreFixture.h"
#include "mail/Attachments.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace wm;

namespace {

struct Part {
    std::string entity, cid;  // cid: empty for an attached image
    bool image;
    bool operator<(const Part &o) const { return std::tie(entity, cid, image) < std::tie(o.entity, o.cid, o.image); }
    bool operator==(const Part &) const = default;
};

class StripTest : public test::StoreTest {
protected:
    // A stored message of correspondent 7 with these parts; returns its EMREC.
    int64_t message(const std::string &way, const std::string &att, const std::vector<Part> &parts, int box = 2)
    {
        auto &em = *dd->EMemails;
        em.insert();
        em.setField("ADDRESS", "c7@example.org");
        em.setField("SUBJECT", "S");
        em.setField("WAY", way);
        em.setField("ATT", att);
        em.setField("BOOKREC", 7);
        em.setField("BOX", box);
        em.setField("HTML", "<p>hello <img src=\"cid:a1\"></p>");
        em.setField("TEXT", "hello");
        em.post();
        const int64_t emrec = em.asInt("EMREC");
        for (const Part &p : parts) {
            Cursor &c = p.image ? *dd->EMimages : *dd->EMfiles;
            c.insert();
            c.setField("EMREC", double(emrec));
            c.setField("BOOKREC", 7);
            c.setField("ENTITY", p.entity);
            if (p.image) c.setField("CID", p.cid);
            c.writeBlob("FILE", "bytes of " + p.entity);
            c.post();
        }
        return emrec;
    }
    std::set<Part> partsOf(int64_t emrec)
    {
        std::set<Part> r;
        for (bool image : {false, true}) {
            Cursor c(dd->mailDb(), (image ? dd->EMimages : dd->EMfiles)->table(), "check", "emrec");
            c.open();
            c.setRange({emrec});
            for (int64_t id : c.orderedRowIds()) {
                auto v = c.readRow(id, image ? std::vector<std::string>{"ENTITY", "CID"}
                                             : std::vector<std::string>{"ENTITY"});
                r.insert({v[0].toString(), image ? v[1].toString() : "", image});
            }
        }
        return r;
    }
    // The fields of message emrec that stripping must keep or change.
    std::vector<std::string> row(int64_t emrec)
    {
        Cursor c(dd->mailDb(), dd->EMemails->table(), "check", "emrec");
        c.open();
        if (!c.findKey({emrec})) return {};
        return {c.asString("ATT"), c.asString("WAY"), c.asString("HTML"), c.asString("TEXT"), c.asString("BOX")};
    }
    // The history of correspondent 7, as the history pane lists it.
    std::set<int64_t> history()
    {
        auto &h = *dd->EMhist;
        h.open();
        h.setRange({7});
        std::set<int64_t> r;
        for (int64_t id : h.orderedRowIds()) r.insert(h.readRow(id, {"EMREC"})[0].toInt());
        h.close();
        return r;
    }
    void select(int64_t emrec)
    {
        auto &em = *dd->EMemails;
        em.setIndex("emrec");
        ASSERT_TRUE(em.findKey({emrec}));
    }

    const std::vector<Part> threeImagesTwoEmbedded{{"report.pdf", "", false},
                                                   {"notes.txt", "", false},
                                                   {"logo.png", "a1", true},
                                                   {"chart.png", "a2", true},
                                                   {"holiday.jpg", "", true}};
};

TEST_F(StripTest, FilesAndAttachedImagesGoEmbeddedImagesAndTheMessageStay)
{
    const int64_t before = message("IN", "ATT", {{"old.pdf", "", false}, {"old.jpg", "", true}});
    const int64_t stripped = message("IN", "ATT", threeImagesTwoEmbedded);
    const int64_t after = message("IN", "ATT", {{"new.pdf", "", false}, {"new.jpg", "", true}});
    const auto othersBefore = partsOf(before), othersAfter = partsOf(after);
    const auto fields = row(stripped);
    select(stripped);
    ASSERT_TRUE(mail::CanStripAttachments(*dd, stripped));

    ASSERT_TRUE(mail::StripAttachments(*dd, stripped));
    EXPECT_EQ(partsOf(stripped), (std::set<Part>{{"logo.png", "a1", true}, {"chart.png", "a2", true}}));
    EXPECT_EQ(row(stripped), (std::vector<std::string>{"", fields[1], fields[2], fields[3], fields[4]}))
        << "ATT empties; the text, the HTML and the box stay";
    EXPECT_EQ(partsOf(before), othersBefore) << "another message's rows are never touched";
    EXPECT_EQ(partsOf(after), othersAfter);
    EXPECT_EQ(history(), (std::set<int64_t>{before, stripped, after})) << "the history still lists the message";
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), stripped) << "the list stays on the message";
    EXPECT_EQ(dd->EMemails->asString("ATT"), "");
    for (Cursor *c : {dd->EMfiles.get(), dd->EMimages.get(), dd->EMfilesout.get()}) {
        EXPECT_FALSE(c->hasRange()) << c->name();
        EXPECT_EQ(c->indexName(), "emrec") << c->name();
    }
    EXPECT_FALSE(mail::CanStripAttachments(*dd, stripped)) << "nothing more to strip";
    EXPECT_FALSE(mail::StripAttachments(*dd, stripped));
}

TEST_F(StripTest, OnlyAReceivedMessageWithAttachmentsIsStripped)
{
    struct Case {
        const char *what;
        const char *way;
        const char *att;
    } cases[] = {
        {"sent with attachments", "OUT", "ATT"},
        {"received without", "IN", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t emrec = message(c.way, c.att, threeImagesTwoEmbedded);
        select(emrec);
        const auto parts = partsOf(emrec);
        EXPECT_FALSE(mail::CanStripAttachments(*dd, emrec));
        EXPECT_FALSE(mail::StripAttachments(*dd, emrec));
        EXPECT_EQ(partsOf(emrec), parts);
        EXPECT_EQ(row(emrec)[0], c.att);
    }
    EXPECT_FALSE(mail::StripAttachments(*dd, 9999)) << "no such message";
}

TEST_F(StripTest, AMessageTheListDoesNotStandOnIsStrippedThroughACursorOfItsOwn)
{
    const int64_t shown = message("IN", "ATT", {{"a.pdf", "", false}});
    const int64_t found = message("IN", "ATT", {{"b.pdf", "", false}});
    select(shown);
    ASSERT_TRUE(mail::StripAttachments(*dd, found));
    EXPECT_TRUE(partsOf(found).empty());
    EXPECT_EQ(row(found)[0], "");
    EXPECT_EQ(partsOf(shown).size(), 1u);
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), shown);
    EXPECT_EQ(dd->EMemails->asString("ATT"), "ATT");
}

TEST_F(StripTest, AFailureLeavesEverythingAsItWas)
{
    const int64_t emrec = message("IN", "ATT", threeImagesTwoEmbedded);
    select(emrec);
    const auto parts = partsOf(emrec);
    // The last step, the message's own row, fails.
    dd->mailDb().exec(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON EMemails BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_THROW(mail::StripAttachments(*dd, emrec), std::exception);
    EXPECT_EQ(partsOf(emrec), parts);
    EXPECT_EQ(row(emrec)[0], "ATT");
    EXPECT_EQ(dd->EMemails->state(), Cursor::State::Browse);
    EXPECT_EQ(dd->EMemails->asString("ATT"), "ATT");
}

}  // namespace
