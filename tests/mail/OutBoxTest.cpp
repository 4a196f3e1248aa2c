// Cancelling an Out Box message: its row, its kept copy and the copy's rows.
#include "../store/StoreFixture.h"
#include "../support/Rows.h"
#include "mail/OutBox.h"

#include <gtest/gtest.h>

namespace {

class OutBoxTest : public wm::test::StoreTest {
protected:
    // A sent message's kept copy, its Out Box row, and one row of each
    // attachment table; returns its EMREC.
    int64_t message(const std::string &to)
    {
        const int64_t emrec = wm::test::addMessage(*dd, {{"ADDRESS", to}, {"WAY", "OUT"}, {"BOX", 2}});
        wm::test::addRow(*dd->EMout, {{"ADDRESS", to}, {"EMREC", emrec}, {"EML", "Subject: x\r\n\r\nbody\r\n"}});
        wm::test::addAttachmentRows(*dd, emrec, to);
        return emrec;
    }
    int64_t rowsOf(wm::Cursor &c, int64_t emrec)
    {
        c.cancelRange();
        const std::string index = c.indexName();
        c.setIndex("emrec");
        int64_t n = 0;
        if (c.findKey({emrec})) {
            c.setRange({emrec});
            n = c.recordCount();
            c.cancelRange();
        }
        c.setIndex(index);
        return n;
    }
};

}  // namespace

TEST_F(OutBoxTest, CancelRemovesTheRowItsKeptCopyAndTheCopysRowsOnly)
{
    const int64_t keep = message("keep@example.net");
    const int64_t cancel = message("cancel@example.net");
    dd->EMout->setIndex("emrec");
    ASSERT_TRUE(dd->EMout->findKey({cancel}));
    dd->EMout->setIndex("date");
    dd->EMfiles->setRange({keep});  // a range left by another window does not hide rows from the sweep
    ASSERT_TRUE(wm::mail::CancelandDelete(*dd, dd->EMout->asInt("ID")));

    for (wm::Cursor *c :
         {dd->EMout.get(), dd->EMemails.get(), dd->EMfiles.get(), dd->EMimages.get(), dd->EMfilesout.get()}) {
        SCOPED_TRACE(c->name());
        EXPECT_EQ(rowsOf(*c, cancel), 0);
        EXPECT_EQ(rowsOf(*c, keep), 1);
    }
    EXPECT_EQ(dd->EMout->indexName(), "date");
    EXPECT_EQ(dd->EMfiles->indexName(), "emrec");
}

TEST_F(OutBoxTest, AnEmptyOutBoxChangesNothing)
{
    auto &em = *dd->EMemails;
    em.insert();
    em.setField("WAY", "OUT");
    em.setField("BOX", 2);
    em.post();
    const int64_t emrec = em.asInt("EMREC");
    EXPECT_FALSE(wm::mail::CancelandDelete(*dd, 1));
    EXPECT_EQ(rowsOf(em, emrec), 1);
}

TEST_F(OutBoxTest, DeleteAttachOfAMessageWithoutRowsChangesNothing)
{
    const int64_t emrec = message("a@example.net");
    wm::mail::DeleteAttach(*dd, emrec + 1);
    for (wm::Cursor *c : {dd->EMfiles.get(), dd->EMimages.get(), dd->EMfilesout.get()}) EXPECT_EQ(rowsOf(*c, emrec), 1);
}
