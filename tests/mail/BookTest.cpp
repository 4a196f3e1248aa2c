// The address book's provenance and forgetting: every way in records how and
// when, a deleted entry sends its sender's next mail to Pre-Sort again, and a
// move out of Pre-Sort is taken back whole.
#include "RecordingProgress.h"
#include "../net/FakeServer.h"
#include "../store/StoreFixture.h"
#include "mail/Book.h"
#include "mail/Compose.h"
#include "mail/Contacts.h"
#include "mail/Download.h"
#include "mail/Import.h"
#include "mail/PreSort.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace wm;
using namespace wm::mail;
using wm::mail::test::RecordingProgress;
using wm::net::test::FakeServer;

namespace {

// A check of one account on a scripted server holding one message from sender.
std::string oneMessage(const std::string &uid, const std::string &sender, const std::string &subject)
{
    return "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\nC: STAT\nS: +OK 1 100\n"
           "C: UIDL\nS: +OK\nS: 1 " +
           uid + "\nS: .\nC: LIST 1\nS: +OK 1 100\nC: RETR 1\nS: +OK\nS: From: " + sender + "\nS: Subject: " + subject +
           "\nS: \nS: body\nS: .\nC: DELE 1\nS: +OK\nC: QUIT\nS: +OK bye\nEOF";
}

class BookTest : public wm::test::StoreTest {
protected:
    // CHECK NEW as the window runs it: the download, then the spam sort.
    void check(const std::string &script)
    {
        FakeServer server({script});
        auto &a = *dd->EMaccounts;
        if (a.isEmpty()) {
            a.insert();
            a.setField("TITLE", "t");
            a.setField("FROM", "me@example.org");
            a.setField("POP3HOST", "127.0.0.1");
            a.setField("POP3USER", "u");
            a.setField("POP3PW", dd->PWencode("p"));
            a.setField("POP3AUTO", true);
            a.setField("DEFAULT", 1);
            a.post();
        }
        a.edit();
        a.setField("POP3PORT", std::stoi(server.port()));
        a.post();
        Download d(*dd, progress);
        d.timeoutMs = 5000;
        d.PullAutoPRESORT();
        EXPECT_EQ(server.finish(), "");
        SpamSort(*dd, progress);
    }
    std::vector<std::string> subjects(Cursor &c)
    {
        std::vector<std::string> v;
        c.cancelRange();
        for (c.first(); !c.isEmpty() && !c.eof(); c.next()) v.push_back(c.asString("SUBJECT"));
        std::sort(v.begin(), v.end());
        return v;
    }
    // The HOW of the entry of email, "absent" when there is none; its SINCE must be set.
    std::string how(const std::string &email)
    {
        auto &b = *dd->EMbook;
        IndexFor byEmail(b, "email");
        if (!b.findKey({email})) return "absent";
        if (!b.asString("HOW").empty()) EXPECT_FALSE(b.asString("SINCE").empty()) << email;
        return b.asString("HOW");
    }
    void addPresort(const std::string &from, const std::string &subject)
    {
        StoreInPreSort(*dd, {"From: " + from, "Subject: " + subject},
                       "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n", "60",
                       "me@example.org", 3, "2026-12-01 10:00:00.000");
    }
    RecordingProgress progress;
};

}  // namespace

TEST_F(BookTest, AForgottenSendersNextMailGoesToPreSort)
{
    auto &b = *dd->EMbook;
    b.insert();
    b.setField("NAME", "Ann");
    b.setField("EMAIL", "ann@example.org");
    b.post();
    const int64_t bookrec = b.asInt("BOOKREC");

    check(oneMessage("u1", "Ann <ann@example.org>", "first"));
    EXPECT_EQ(subjects(*dd->EMpresort), std::vector<std::string>{}) << "a known sender's mail is sorted in";
    EXPECT_EQ(subjects(*dd->EMemails), std::vector<std::string>{"first"});

    ASSERT_TRUE(ForgetContact(*dd, bookrec));
    EXPECT_EQ(how("ann@example.org"), "absent");
    EXPECT_FALSE(ForgetContact(*dd, bookrec)) << "gone already";

    check(oneMessage("u2", "Ann <ann@example.org>", "second"));
    EXPECT_EQ(subjects(*dd->EMpresort), std::vector<std::string>{"second"});
    EXPECT_EQ(subjects(*dd->EMemails), std::vector<std::string>{"first"}) << "stored mail stays where it was";
}

TEST_F(BookTest, EveryWayInRecordsHowAndWhen)
{
    // Moved in from Pre-Sort.
    addPresort("Bob <bob@example.org>", "moved");
    dd->EMpresort->first();
    PreSort(*dd).MoveToInBox();
    // Sent to (a new recipient gets an entry).
    GetAddressNum(*dd, "Cat@Example.org");
    // Imported from an address book file, and as the sender of mail imported into the In Box.
    const std::string vcf = dir.path() + "/book.vcf";
    std::ofstream(vcf) << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dan\r\nEMAIL:dan@example.org\r\nEND:VCARD\r\n";
    EXPECT_EQ(ImportContacts(*dd, vcf).added, 1);
    const std::string eml = dir.path() + "/one.eml";
    std::ofstream(eml) << "From: Eve <eve@example.org>\r\nSubject: imported\r\n\r\nhi\r\n";
    ImportOptions toInBox;
    toInBox.box = ImportBox::InBox;
    ImportMail(*dd, progress, {eml}, toInBox);

    EXPECT_EQ(how("bob@example.org"), how::PreSort);
    EXPECT_EQ(how("cat@example.org"), how::Sent);
    EXPECT_EQ(how("dan@example.org"), how::Imported);
    EXPECT_EQ(how("eve@example.org"), how::Imported);
    // A known entry keeps how it came in: an import merging into it changes nothing.
    std::ofstream(vcf) << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\nEMAIL:bob@example.org\r\nEND:VCARD\r\n";
    EXPECT_EQ(ImportContacts(*dd, vcf).merged, 1);
    EXPECT_EQ(how("bob@example.org"), how::PreSort);
}

TEST_F(BookTest, UndoingTrustReturnsTheMessagesAndForgetsOnlyTheNewEntries)
{
    auto &b = *dd->EMbook;
    b.insert();
    b.setField("NAME", "Known");
    b.setField("EMAIL", "known@example.org");
    b.post();
    addPresort("New <new@example.org>", "n1");
    addPresort("New <new@example.org>", "n2");
    addPresort("known@example.org", "k1");
    addPresort("Stay <stay@example.org>", "stays");
    auto &pre = *dd->EMpresort;
    pre.setIndex("rec");
    std::map<std::string, std::string> before;
    for (pre.first(); !pre.eof(); pre.next()) before[pre.asString("SUBJECT")] = pre.readBlob("EML");

    TrustUndo undo;
    for (int i = 0; i < 3; ++i) {
        pre.first();
        MoveTrusting(*dd, undo);
    }
    EXPECT_EQ(undo.newEntries.size(), 1u) << "the second message of the new sender adds nothing";
    EXPECT_EQ(undo.senders, std::vector<std::string>{"new@example.org"});
    EXPECT_EQ(subjects(pre), std::vector<std::string>{"stays"});
    EXPECT_EQ(how("new@example.org"), how::PreSort);

    EXPECT_EQ(UndoTrust(*dd, undo), 3);
    EXPECT_EQ(how("new@example.org"), "absent");
    EXPECT_EQ(how("known@example.org"), "") << "an entry made before stays";
    EXPECT_EQ(subjects(*dd->EMemails), std::vector<std::string>{});
    pre.setIndex("rec");
    std::map<std::string, std::string> after;
    for (pre.first(); !pre.eof(); pre.next()) {
        after[pre.asString("SUBJECT")] = pre.readBlob("EML");
        EXPECT_EQ(pre.asInt("ACCID"), 3);
        EXPECT_EQ(pre.asString("FROMTO"), "me@example.org");
    }
    EXPECT_EQ(after, before) << "each message back as it came";
    // The sort moves nothing now: the sender is unknown again.
    EXPECT_EQ(SpamSort(*dd, progress), 1) << "only the known sender's message";
}
