// SEND ALL and the Out Box menu on the main window, against scripted SMTP
// servers on loopback.
#include "AppFixture.h"
#include "net/FakeServer.h"

#include "ui/CursorModel.h"
#include "ui/main/BusyIndicator.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

using namespace wm;
using wm::net::test::FakeServer;
using wm::test::AppTest;

namespace {

// The message body every queued Out Box row carries; the DATA lines in accepted() mirror it line
// by line, so a change here must be made there too.
const std::string Eml = "Subject: Hi\r\n\r\nbody\r\n";
// The opening shared by every conversation here: S: lines are what the fake server sends and C:
// lines what it expects from the client, ending at the MAIL FROM that must match the FROM set by
// addAccount().
const std::string Hello = "S: 220 mx.test ESMTP\nC~ EHLO \nS: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\n";

// A whole successful conversation for one recipient: RCPT, DATA with Eml's three lines and the
// lone dot, then QUIT and EOF.
std::string accepted(const std::string &rcpt)
{
    return Hello + "C: RCPT TO:<" + rcpt + ">\nS: 250 ok\nC: DATA\nS: 354 go\nC: Subject: Hi\nC: \nC: body\nC: .\n" +
           "S: 250 queued\nC: QUIT\nS: 221 bye\nEOF";
}

class SendAllTest : public AppTest {
protected:
    void SetUp() override
    {
        // Shows the main window and opens the Out Box, so outPage() lists the rows each test
        // queues.
        AppTest::SetUp();
        startShown();
        f1->headerSection(TF1::BoxOut)->click();
    }
    int64_t addAccount(int port)
    {
        // Adds one account whose SMTP server is the loopback port given and makes it the default;
        // its ACCID is read after post() and passed to queue().
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField("TITLE", "acc");
        a.setField("FROM", "me@example.org");
        a.setField("SMTPHOST", "127.0.0.1");
        a.setField("SMTPPORT", port);
        a.setField("DEFAULT", 1);
        a.post();
        return a.asInt("ACCID");
    }
    // A written message: its kept copy in Pending and its Out Box row.
    int64_t queue(int64_t accid, const std::string &to, const std::string &date)
    {
        // Both rows get the same ADDRESS and DATE; the Out Box row points back to the kept copy
        // through EMREC, which exists only once post() has run.
        auto &em = *dd->EMemails;
        em.insert();
        em.setField("ADDRESS", to);
        em.setField("WAY", "OUT");
        em.setField("BOX", 2);
        em.setField("DATE", date);
        em.post();
        const int64_t emrec = em.asInt("EMREC");
        auto &o = *dd->EMout;
        o.insert();
        o.setField("ADDRESS", to);
        o.setField("DATE", date);
        o.setField("ACCID", accid);
        o.setField("EMREC", emrec);
        // The bytes the client sends after DATA come from this blob.
        o.writeBlob("EML", Eml);
        o.post();
        return emrec;
    }
    OutPage &page() { return f1->outPage(); }
    int keptCopies()
    {
        auto &em = *dd->EMemails;
        // Counts EMemails under the date index, then sets the box index again, so the cursor is
        // left on the box index after the count.
        em.setIndex("date");
        int n = int(em.recordCount());
        em.setIndex("box");
        return n;
    }
};

}  // namespace

TEST_F(SendAllTest, SendsTheOutBoxListsTheFailuresAndGivesTheWindowBack)
{
    // Newest first: the refused one goes first and stays; the other is sent.
    FakeServer server({Hello + "C: RCPT TO:<nobody@example.net>\nS: 550 5.1.1 unknown\nC: QUIT\nS: 221 bye\nEOF",
                       accepted("bob@example.net")});
    // Both queued rows go through this one account and so reach the same fake server, which plays
    // its scripts in order, one per connection.
    const int64_t accid = addAccount(std::stoi(server.port()));
    queue(accid, "bob@example.net", "2026-12-01 10:00:00.000");
    // Dated a day later, nobody@ is listed and sent first, so it meets the 550 script and bob@
    // meets accepted().
    queue(accid, "nobody@example.net", "2026-12-02 10:00:00.000");
    OutPage &page = f1->outPage();
    ASSERT_EQ(page.model()->rowCount(), 2);

    bool sawBusy = false;
    // Runs from the event loop while the send is under way, catching the busy state that is gone
    // once click() returns.
    QTimer::singleShot(0, f1, [&] {
        sawBusy = f1->checking() && !f1->notebook()->isEnabled() && f1->busy()->stopButton()->isVisible();
    });
    // Expects the error list with this caption; its lines land in dialogs.lastList.
    dialogs.list("Error: One or more emails errors...");
    page.sendAllButton()->click();
    // An empty result from finish() means each script was followed to its end.
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(dialogs.lastList, QStringList{"SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  "
                                            "(the server answered \"550 5.1.1 unknown\")"});
    ASSERT_EQ(page.model()->rowCount(), 1);
    EXPECT_EQ(page.model()->data(page.model()->index(0, 0), Qt::DisplayRole).toString(), "nobody@example.net");
    EXPECT_EQ(keptCopies(), 2) << "sending never touches the kept copies";
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(f1->checking());
    EXPECT_TRUE(f1->notebook()->isEnabled());
    EXPECT_TRUE(f1->headerSection(TF1::BoxIn)->isEnabled());
    EXPECT_FALSE(f1->busy()->stopButton()->isVisibleTo(f1));
}

TEST_F(SendAllTest, AnEmptyOutBoxDoesNothing)
{
    // With nothing queued, neither control has a row to act on, and the stop button must still be
    // hidden afterwards.
    page().sendAllButton()->click();
    page().cancelAndDeleteAction()->trigger();
    EXPECT_FALSE(f1->busy()->stopButton()->isVisibleTo(f1));
}

TEST_F(SendAllTest, StopEndsARunThatWaitsOnTheServer)
{
    // After EHLO the server stays silent for three seconds, so the client is still waiting when
    // stop is pressed.
    FakeServer silent({"S: 220 mx.test ESMTP\nC~ EHLO \nSLEEP 3000\nEOF"});
    queue(addAccount(std::stoi(silent.port())), "bob@example.net", "2026-12-01 10:00:00.000");
    // Fires 700 ms in, from the event loop that keeps running during the send.
    QTimer::singleShot(700, f1, [this] { f1->busy()->stopButton()->click(); });
    dialogs.list("Error: One or more emails errors...");
    page().sendAllButton()->click();
    EXPECT_EQ(silent.finish(), "");
    EXPECT_FALSE(f1->checking());
    // The stopped message stays queued, and its error line ends with the stop reason.
    EXPECT_EQ(page().model()->rowCount(), 1);
    ASSERT_FALSE(dialogs.lastList.isEmpty());
    EXPECT_TRUE(dialogs.lastList.front().endsWith("stopped)")) << dialogs.lastList.front().toStdString();
}

TEST_F(SendAllTest, CancelAndDeleteAsksThenRemovesTheMessageAndItsKeptCopy)
{
    // Port 25 is never contacted: nothing is sent in this test.
    const int64_t accid = addAccount(25);
    queue(accid, "keep@example.net", "2026-12-01 10:00:00.000");
    queue(accid, "cancel@example.net", "2026-12-02 10:00:00.000");
    // first() lands on the later-dated row, the one the action then cancels.
    dd->EMout->first();
    ASSERT_EQ(dd->EMout->asString("ADDRESS"), "cancel@example.net");

    // Answering no must leave both rows and both kept copies in place.
    dialogs.question("Are you sure you want to cancel and delete this email?", false, "CANCEL AND DELETE EMAIL");
    page().cancelAndDeleteAction()->trigger();
    EXPECT_EQ(page().model()->rowCount(), 2);
    EXPECT_EQ(keptCopies(), 2);

    dialogs.question("Are you sure you want to cancel and delete this email?", true, "CANCEL AND DELETE EMAIL");
    page().cancelAndDeleteAction()->trigger();
    ASSERT_EQ(page().model()->rowCount(), 1);
    EXPECT_EQ(page().model()->data(page().model()->index(0, 0), Qt::DisplayRole).toString(), "keep@example.net");
    EXPECT_EQ(keptCopies(), 1);
    // The emails list is read again after the delete, so its row count matches the table.
    EXPECT_EQ(f1->emailsPage().model()->rowCount(), dd->EMemails->recordCount()) << "the list is read again";
}
