// Filing and deleting stored messages, on a real store.
#include "../store/StoreFixture.h"
#include "../support/Rows.h"
#include "mail/Filing.h"
#include "store/StoreError.h"

#include <gtest/gtest.h>

#include <map>

using namespace wm;

namespace {

// Fixture helpers build messages in known boxes, read boxes and row counts through separate
// "check" cursors so the list cursor dd->EMemails keeps its place, and install a temporary trigger
// that makes a chosen write fail.
class FilingTest : public test::StoreTest {
protected:
    // A stored message with one row in each attachment table; returns its EMREC.
    int64_t message(int box, int64_t bookrec, const std::string &subject, const std::string &way = "IN")
    {
        const int64_t emrec = test::addMessage(*dd, {{"ADDRESS", "c" + std::to_string(bookrec) + "@example.org"},
                                                     {"SUBJECT", subject},
                                                     {"WAY", way},
                                                     {"ANS", "A"},
                                                     {"BOOKREC", bookrec},
                                                     {"BOX", box}});
        // Attachment rows carry the same EMREC, so rowsOf can count them per message.
        test::addAttachmentRows(*dd, emrec, subject);
        return emrec;
    }
    // Adds an Out Box row for emrec with a minimal EML blob, as a message still waiting to be
    // sent; only queued messages have an EMout row.
    void queue(int64_t emrec)
    {
        auto &o = *dd->EMout;
        o.insert();
        o.setField("EMREC", emrec);
        o.writeBlob("EML", "Subject: x\r\n\r\nbody\r\n");
        o.post();
    }
    // Every message's box, by EMREC.
    std::map<int64_t, int> boxes()
    {
        // A separate cursor on the same table sees every row whatever range or position the list
        // cursor has; a deleted message is simply absent from the map.
        Cursor c(dd->mailDb(), dd->EMemails->table(), "check", "emrec");
        c.open();
        std::map<int64_t, int> m;
        // isEmpty is tested before eof so an empty table yields an empty map.
        for (c.first(); !c.isEmpty() && !c.eof(); c.next()) m[c.asInt("EMREC")] = int(c.asInt("BOX"));
        return m;
    }
    // Counts rows of emrec by switching to the emrec index, ranging on that key and counting;
    // returns 0 when findKey finds nothing, then puts back the caller's index.
    int64_t rowsOf(Cursor &c, int64_t emrec)
    {
        // Any range the cursor had, such as a box range left by select, is dropped so findKey
        // searches the whole table; it is not restored afterwards.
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
    std::vector<Cursor *> rowTables()
    {
        // The five tables that hold a message's rows, checked together by the delete tests.
        return {dd->EMemails.get(), dd->EMfiles.get(), dd->EMimages.get(), dd->EMfilesout.get(), dd->EMout.get()};
    }
    // Puts the list cursor on message emrec inside the range of its box, as the list shows it.
    void select(int box, int64_t emrec)
    {
        // Narrows the list to one box on the box index and walks it; the assertion fails the test
        // if emrec is not within that range.
        auto &em = *dd->EMemails;
        em.setIndex("box");
        em.setRange({box});
        for (em.first(); !em.eof() && em.asInt("EMREC") != emrec; em.next()) {}
        ASSERT_EQ(em.asInt("EMREC"), emrec);
    }
    void refuse(const std::string &what)
    {
        // 'what' is a trigger event plus an optional WHEN clause; the trigger aborts the matching
        // statement with an error. It is named refuse, so it must be dropped before another refuse
        // is created.
        dd->mailDb().exec("CREATE TEMP TRIGGER refuse BEFORE " + what + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
};

}  // namespace

// NoPendingDups(dd, 7, "S") moves every box-2 message with bookrec 7 and exactly subject "S" to
// box 4 and returns how many it moved: here the first case and second, so 2. "S2" stays, and boxes
// 1 and 4 are not touched.
TEST_F(FilingTest, SweepMovesOnlyPendingMessagesOfTheSameCorrespondentAndSubject)
{
    struct Case {
        const char *what;
        int box;
        int64_t bookrec;
        const char *subject;
        int after;
    } cases[] = {
        {"same conversation in Pending", 2, 7, "S", 4},
        {"another correspondent", 2, 8, "S", 2},
        {"another subject", 2, 7, "T", 2},
        {"a longer subject", 2, 7, "S2", 2},
        {"same conversation in the In Box", 1, 7, "S", 1},
        {"same conversation in the Cabinet", 4, 7, "S", 4},
    };
    std::vector<int64_t> recs;
    for (const Case &c : cases) recs.push_back(message(c.box, c.bookrec, c.subject));
    const int64_t second = message(2, 7, "S");  // Pending may hold two of one conversation

    EXPECT_EQ(mail::NoPendingDups(*dd, 7, "S"), 2);
    auto b = boxes();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(b[recs[i]], cases[i].after) << cases[i].what;
    EXPECT_EQ(b[second], 4);
    // The sweep must leave EMhist on its bookrec index.
    EXPECT_EQ(dd->EMhist->indexName(), "bookrec");
}

// Each case files a message of conversation (7, "S") while another Pending message of it exists.
// "In Box to Pending" ends with filed in 2 and older in 4, which shows the sweep ran before the
// move; otherwise filed would have been swept too.
TEST_F(FilingTest, FilingSweepsTheConversationFirst)
{
    struct Case {
        const char *what;
        int from;        // the box of the message filed
        // A zero here picks MoveConversationToCabinet instead of FileEmail.
        int to;          // 0: the Pending list's move to the Cabinet
        int filedAfter;  // its box afterwards
        int olderAfter;  // the older Pending message of the conversation
    } cases[] = {
        {"In Box to Pending", 1, 2, 2, 4},
        {"In Box to Cabinet", 1, 4, 4, 4},
        {"Pending list to Cabinet", 2, 0, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // other differs only by subject and stranger only by correspondent, so both must stay in
        // Pending.
        const int64_t older = message(2, 7, "S");
        const int64_t other = message(2, 7, "Other");
        const int64_t stranger = message(2, 9, "S");
        const int64_t filed = message(c.from, 7, "S");
        // The list is put on the filed message, as when the user files from the list.
        select(c.from, filed);
        ASSERT_TRUE(c.to ? mail::FileEmail(*dd, filed, c.to) : mail::MoveConversationToCabinet(*dd, filed));
        auto b = boxes();
        EXPECT_EQ(b[filed], c.filedAfter);
        EXPECT_EQ(b[older], c.olderAfter);
        EXPECT_EQ(b[other], 2);
        EXPECT_EQ(b[stranger], 2);
        // Clean up the conversation for the next case.
        for (int64_t e : {older, other, stranger, filed}) mail::DeleteEmail(*dd, e, "IN");
    }
}

// An OUT message is filed to check that only BOX changes.
TEST_F(FilingTest, FilingKeepsEveryOtherField)
{
    const int64_t filed = message(1, 7, "S", "OUT");
    select(1, filed);
    ASSERT_TRUE(mail::FileEmail(*dd, filed, 2));
    // Read through a fresh cursor, so the values come from the stored row.
    Cursor c(dd->mailDb(), dd->EMemails->table(), "check", "emrec");
    c.open();
    ASSERT_TRUE(c.findKey({filed}));
    EXPECT_EQ(c.asInt("BOX"), 2);
    EXPECT_EQ(c.asString("WAY"), "OUT");
    EXPECT_EQ(c.asString("ANS"), "A");
    EXPECT_EQ(c.asString("SUBJECT"), "S");
    EXPECT_EQ(c.asInt("BOOKREC"), 7);
}

// FileEmail acts on the EMREC passed, not on the list's current record.
TEST_F(FilingTest, TheMessageGivenIsFiledWhereverTheListStands)
{
    const int64_t listed = message(1, 7, "S");
    const int64_t given = message(1, 8, "T");
    select(1, listed);
    ASSERT_TRUE(mail::FileEmail(*dd, given, 2));
    EXPECT_EQ(boxes()[listed], 1);
    EXPECT_EQ(boxes()[given], 2);

    // An empty list changes nothing either; a message no longer stored is filed nowhere.
    auto &em = *dd->EMemails;
    // After given moved to box 2 and listed is deleted, the box-1 range is empty.
    em.setRange({1});
    mail::DeleteEmail(*dd, listed, "IN");
    ASSERT_TRUE(em.isEmpty());
    // Both calls report false for a message no longer stored.
    EXPECT_FALSE(mail::FileEmail(*dd, listed, 2));
    EXPECT_FALSE(mail::MoveConversationToCabinet(*dd, listed));
    ASSERT_TRUE(mail::MoveConversationToCabinet(*dd, given));
    EXPECT_EQ(boxes()[given], 4);
    // count is used because indexing the map would insert a zero box for a missing key.
    EXPECT_EQ(boxes().count(listed), 0U);
}

// Filing to box 2 from box 2 or box 4 is refused with false and leaves both boxes unchanged.
TEST_F(FilingTest, NothingLeavesPendingOrTheCabinetForAnotherBox)
{
    const int64_t pending = message(2, 7, "S");
    const int64_t cabinet = message(4, 7, "S");
    select(2, pending);
    EXPECT_FALSE(mail::FileEmail(*dd, pending, 2));
    select(4, cabinet);
    EXPECT_FALSE(mail::FileEmail(*dd, cabinet, 2));
    auto b = boxes();
    EXPECT_EQ(b[pending], 2);
    EXPECT_EQ(b[cabinet], 4);
}

// Each case stores keep (queued), gone and a Cabinet message after, then deletes gone and checks
// that only its rows went.
TEST_F(FilingTest, DeleteRemovesExactlyThatMessagesRows)
{
    struct Case {
        const char *what;
        const char *way;
        bool queued;
        int64_t outAfter;  // Out Box rows of the deleted message afterwards
    } cases[] = {
        {"sent, still waiting", "OUT", true, 0},
        {"sent, already gone from the Out Box", "OUT", false, 0},
        {"received", "IN", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t keep = message(2, 7, "keep", "OUT");
        queue(keep);
        const int64_t gone = message(2, 7, std::string("gone ") + c.way, c.way);
        if (c.queued) queue(gone);
        const int64_t after = message(4, 7, "after", "IN");
        select(2, gone);
        ASSERT_TRUE(mail::DeleteEmail(*dd, gone, c.way));
        for (Cursor *t : rowTables()) {
            SCOPED_TRACE(t->name());
            EXPECT_EQ(rowsOf(*t, gone), 0);
            EXPECT_EQ(rowsOf(*t, keep), 1);
            // after was never queued, so it has no Out Box row to count.
            if (t != dd->EMout.get()) {
                EXPECT_EQ(rowsOf(*t, after), 1);
            }
        }
        // Deleting must leave the Out Box cursor on its date index.
        EXPECT_EQ(dd->EMout->indexName(), "date");
        for (int64_t e : {keep, after}) mail::DeleteEmail(*dd, e, "OUT");
    }
}

// The list stands on shown, yet gone is deleted; a second delete of gone reports false.
TEST_F(FilingTest, DeleteOfAMessageTheListIsNotOnDeletesThatOne)
{
    const int64_t shown = message(2, 7, "shown");
    const int64_t gone = message(2, 7, "gone");
    select(2, shown);
    ASSERT_TRUE(mail::DeleteEmail(*dd, gone, "IN"));
    EXPECT_EQ(rowsOf(*dd->EMemails, shown), 1);
    EXPECT_EQ(rowsOf(*dd->EMemails, gone), 0);
    EXPECT_FALSE(mail::DeleteEmail(*dd, gone, "IN"));
}

TEST_F(FilingTest, AFailureInTheMiddleLeavesNothingChanged)
{
    // Delete: the attachment and Out Box rows are gone before the message row fails.
    {
        const int64_t m = message(2, 7, "S", "OUT");
        queue(m);
        select(2, m);
        // The trigger fails only the final delete of the message row; every table still holding
        // its row shows the earlier deletes were rolled back.
        refuse("DELETE ON EMemails");
        EXPECT_THROW(mail::DeleteEmail(*dd, m, "OUT"), StoreError);
        for (Cursor *t : rowTables()) {
            SCOPED_TRACE(t->name());
            EXPECT_EQ(rowsOf(*t, m), 1);
        }
        // Dropped so the filing part below can create its own refuse trigger.
        dd->mailDb().exec("DROP TRIGGER refuse");
    }
    // Filing: the sweep has moved the older message before the filed one fails.
    {
        const int64_t older = message(2, 8, "T");
        const int64_t filed = message(1, 8, "T");
        select(1, filed);
        // Only the filed message is in box 1, so the sweep's update of older succeeds first; older
        // still in box 2 shows it was undone.
        refuse("UPDATE ON EMemails WHEN OLD.BOX = 1");
        EXPECT_THROW(mail::FileEmail(*dd, filed, 4), StoreError);
        auto b = boxes();
        EXPECT_EQ(b[older], 2);
        EXPECT_EQ(b[filed], 1);
        // After the failure the list cursor is back in Browse, not left editing.
        EXPECT_EQ(dd->EMemails->state(), Cursor::State::Browse);
    }
}

TEST_F(FilingTest, AReplyMarksTheAnsweredMessageAndFilesItsConversationAsOne)
{
    struct Case {
        const char *what;
        int from;  // the answered message's box
        int to;    // the box chosen for the reply's kept copy
    } cases[] = {
        {"In Box, reply kept in Pending", 1, 2},  {"In Box, reply kept in the Cabinet", 1, 4},
        {"Pending, reply kept in Pending", 2, 2}, {"Pending, reply kept in the Cabinet", 2, 4},
        {"Cabinet, reply kept in Pending", 4, 2},
    };
    // Returns "gone" for a message no longer stored.
    auto ansOf = [this](int64_t emrec) {
        Cursor c(dd->mailDb(), dd->EMemails->table(), "check", "emrec");
        c.open();
        return c.findKey({emrec}) ? c.asString("ANS") : std::string("gone");
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t older = message(2, 7, "S");
        const int64_t other = message(2, 7, "Other");
        const int64_t answered = message(c.from, 7, "S");
        {
            // ANS is cleared through another cursor so the test can see FileReply set it to "A".
            Cursor a(dd->mailDb(), dd->EMemails->table(), "unmark", "emrec");
            a.open();
            ASSERT_TRUE(a.findKey({answered}));
            a.edit();
            a.setField("ANS", std::string());
            a.post();
        }
        // The kept copy as the assembly stored it: same correspondent and subject.
        const int64_t kept = message(c.to, 7, "S", "OUT");
        // In every case answered and the older Pending message end in box 4, kept stays in the
        // chosen box, and the other subject stays in Pending.
        mail::FileReply(*dd, answered, kept, c.to, c.from == 1);
        auto b = boxes();
        EXPECT_EQ(ansOf(answered), "A");
        EXPECT_EQ(b[answered], 4);
        EXPECT_EQ(b[kept], c.to);
        EXPECT_EQ(b[older], 4);
        EXPECT_EQ(b[other], 2);
        for (int64_t e : {older, other, answered, kept}) mail::DeleteEmail(*dd, e, "IN");
    }

    // A failure on the kept copy undoes the mark and the sweep with it.
    const int64_t older = message(2, 8, "T");
    const int64_t answered = message(1, 8, "T");
    const int64_t kept = message(2, 8, "T", "OUT");
    // Fails only the update that sets kept's box to 2, after the mark and sweep have run.
    refuse("UPDATE ON EMemails WHEN OLD.EMREC = " + std::to_string(kept) + " AND NEW.BOX = 2");
    EXPECT_THROW(mail::FileReply(*dd, answered, kept, 2, true), StoreError);
    auto b = boxes();
    EXPECT_EQ(b[older], 2);
    EXPECT_EQ(b[answered], 1);
    EXPECT_EQ(b[kept], 2);
}

// Many messages at once: every one goes, with its rows, in one transaction;
// a failure on the last leaves all of them.
TEST_F(FilingTest, DeletingManyMessagesIsOneStep)
{
    std::vector<int64_t> all;
    // 23 messages alternate between boxes 1 and 2 with distinct correspondents; only the first is
    // OUT and queued.
    for (int i = 0; i < 23; ++i) all.push_back(message(1 + (i % 2), 20 + i, "M" + std::to_string(i), i ? "IN" : "OUT"));
    queue(all[0]);
    // The failure hits the last message, so all earlier deletes must be rolled back.
    refuse("DELETE ON EMemails WHEN OLD.EMREC = " + std::to_string(all.back()));
    EXPECT_THROW(mail::DeleteEmails(*dd, all), StoreError);
    for (int64_t m : all)
        for (Cursor *t : rowTables()) {
            SCOPED_TRACE(t->name() + " " + std::to_string(m));
            // Every row remains; in EMout only all[0] ever had one.
            EXPECT_EQ(rowsOf(*t, m), m == all[0] || t != dd->EMout.get() ? 1 : 0);
        }
    dd->mailDb().exec("DROP TRIGGER refuse");

    const int64_t kept = message(4, 99, "Stays");
    std::vector<int64_t> some = all;
    // EMREC 123456 is not stored; the count returned covers only the 23 deleted.
    some.push_back(123456);  // gone already: passed over
    EXPECT_EQ(mail::DeleteEmails(*dd, some), 23);
    for (int64_t m : all)
        for (Cursor *t : rowTables()) EXPECT_EQ(rowsOf(*t, m), 0) << t->name();
    EXPECT_EQ(rowsOf(*dd->EMemails, kept), 1);
}

// Opening a message marks it read, once, through the list's cursor when it
// stands there.
TEST_F(FilingTest, MarkReadClearsTheUnreadMark)
{
    const int64_t a = message(1, 30, "A"), b = message(1, 31, "B");
    dd->mailDb().exec("UPDATE EMemails SET UNREAD = 1");
    select(1, a);
    mail::MarkRead(*dd, a);
    // Read from the list cursor, so the change shows where the list stands.
    EXPECT_FALSE(dd->EMemails->asBool("UNREAD"));
    mail::MarkRead(*dd, b);  // the list stands elsewhere
    // b was marked while the list stood on a; no unread row remains in the table.
    Statement st = dd->mailDb().prepare("SELECT count(*) FROM EMemails WHERE UNREAD = 1");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnInt(0), 0);
}
