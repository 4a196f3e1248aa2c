// CHECK NEW and the Pre-Sort box on the main window, against scripted POP3
// servers on loopback.
#include "AppFixture.h"
#include "net/FakeServer.h"

#include "mail/Download.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TVIEWRAW.h"
#include "ui/main/BusyIndicator.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/PreSortPage.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

using namespace wm;
using wm::net::test::FakeServer;
using wm::test::AppTest;

namespace {

// Exercises CHECK NEW end to end: each test writes a POP3 conversation as a script, starts a
// FakeServer on loopback with it, points an account at that server and queues the dialog it
// expects before clicking the download button. After the click returns, the test checks three
// things: that finish() gave an empty result, meaning the server's script was followed; how many
// rows the Pre-Sort and In Box pages show; and that the main window is usable again. Accounts and
// address-book entries are written straight into the store's cursors through the fixture's
// helpers. The last test drives the Pre-Sort page's menu on rows inserted the same way.
const std::string Login = "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\n";
const std::string Logout = "C: QUIT\nS: +OK bye\nEOF";

// Builds one whole session for a mailbox holding one message per sender. The script runs UIDL ids
// uid1..uidN, then LIST and RETR for each message in turn, then DELE for every message only after
// all are fetched, then QUIT. For {"a","b"}, STAT answers "+OK 2 100" and UIDL lists "1 uid1" and
// "2 uid2". The 100 octets stay the same whatever the count.
std::string mailbox(const std::vector<std::string> &froms)
{
    // Login answers CAPA with -ERR, so the client has to go on with USER and PASS.
    std::string s = Login + "C: STAT\nS: +OK " + std::to_string(froms.size()) + " 100\nC: UIDL\nS: +OK\n";
    for (size_t i = 1; i <= froms.size(); ++i) s += "S: " + std::to_string(i) + " uid" + std::to_string(i) + "\n";
    s += "S: .\n";
    for (size_t i = 1; i <= froms.size(); ++i) {
        std::string n = std::to_string(i);
        s += "C: LIST " + n + "\nS: +OK " + n + " 50\nC: RETR " + n + "\nS: +OK\nS: From: " + froms[i - 1] +
             "\nS: Subject: message " + n + "\nS: \nS: text " + n + "\nS: .\n";
    }
    // Deletions come after every RETR, so a client that deletes each message as soon as it has it
    // breaks the script.
    for (size_t i = 1; i <= froms.size(); ++i) s += "C: DELE " + std::to_string(i) + "\nS: +OK\n";
    return s + Logout;
}

class CheckMailTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Each test here drives the main window as shown on screen, not a hidden one.
        startShown();
    }
    void addAccount(const FakeServer &server, const std::string &host = "127.0.0.1")
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        // port() is a string, so each server gives its account a title of its own.
        a.setField("TITLE", "acc" + server.port());
        a.setField("FROM", "me@example.org");
        a.setField("POP3HOST", host);
        a.setField("POP3USER", "u");
        // The password is stored encoded, and the script expects the plain "PASS p" on the wire.
        a.setField("POP3PW", dd->PWencode("p"));
        a.setField("POP3PORT", std::stoi(server.port()));
        a.setField("POP3AUTO", true);
        a.setField("DEFAULT", a.recordCount() == 0 ? 1 : 0);
        a.post();
    }
    // A sender in the address book counts as known, so its mail is sorted into the In Box rather
    // than left in Pre-Sort.
    void addBook(const std::string &email)
    {
        dd->EMbook->insert();
        dd->EMbook->setField("EMAIL", email);
        dd->EMbook->post();
    }
};

}  // namespace

TEST_F(CheckMailTest, KnownSendersGoToTheInBoxAndTheRestAreCounted)
{
    addBook("known@example.org");
    // The known sender comes with a display name and in upper case, and the test still expects it
    // in the In Box, so matching ignores both.
    FakeServer server({mailbox({"Known <KNOWN@example.org>", "x@example.org", "y@example.org"})});
    addAccount(server);
    // Dialogs are queued before the click because they appear while click() is still running the
    // check.
    dialogs.message("2 unrecognised emails have arrived in the Presort Box.");
    f1->emailsPage().downloadButton()->click();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(f1->preSortPage().model()->rowCount(), 2);
    EXPECT_EQ(f1->emailsPage().model()->rowCount(), 1);
    // The window is given back.
    EXPECT_FALSE(f1->checking());
    EXPECT_TRUE(f1->notebook()->isEnabled());
    EXPECT_TRUE(f1->headerSection(TF1::BoxPreSort)->isEnabled());
    // The busy indicator passes if either it or its label is hidden.
    EXPECT_FALSE(f1->busy()->isVisibleTo(f1) && f1->busy()->label()->isVisibleTo(f1));
    EXPECT_FALSE(f1->busy()->stopButton()->isVisibleTo(f1));
}

TEST_F(CheckMailTest, FailedHostsAreListedWithTheirReason)
{
    // This server turns down the password, and the script ends there.
    FakeServer refusing({"S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: -ERR bad password\nEOF"});
    FakeServer empty({Login + "C: STAT\nS: +OK 0 0\n" + Logout});
    // The host is given as "localhost" so that the failure list names this account and not the one
    // on 127.0.0.1.
    addAccount(refusing, "localhost");
    addAccount(empty);
    dialogs.list("Error: Failed to connect to following...");
    f1->emailsPage().downloadButton()->click();
    EXPECT_EQ(refusing.finish(), "");
    EXPECT_EQ(empty.finish(), "");
    // The empty mailbox is not a failure, so only the refusing host is listed, with the server's
    // reply quoted as the reason.
    EXPECT_EQ(dialogs.lastList, QStringList{"localhost  (the server answered \"-ERR bad password\")"});
}

TEST_F(CheckMailTest, NoAccountSaysHowToSetOneUp)
{
    dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
    // Each click uses up one queued message, so both buttons must give the same text when no
    // account exists.
    f1->emailsPage().downloadButton()->click();
    dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
    f1->emailsPage().downloadOneButton()->click();
}

TEST_F(CheckMailTest, StopEndsAWaitingCheckAndKeepsTheWindowUsable)
{
    // The server greets and then says nothing; STOP is pressed while the
    // check waits, and the window ends the check at the next heartbeat.
    FakeServer silent({"S: +OK ready\nC: CAPA\nSLEEP 3000\nEOF"});
    addAccount(silent);
    // The timer fires 700 ms into the server's 3000 ms silence. The check runs inside click(), so
    // the event loop that fires the timer is the one the check is waiting in.
    QTimer::singleShot(700, f1, [this] {
        EXPECT_TRUE(f1->checking());
        EXPECT_FALSE(f1->notebook()->isEnabled());
        EXPECT_TRUE(f1->busy()->stopButton()->isVisible());
        f1->busy()->stopButton()->click();
    });
    dialogs.list("Error: Failed to connect to following...");
    f1->emailsPage().downloadButton()->click();
    EXPECT_FALSE(f1->checking());
    EXPECT_EQ(silent.finish(), "");
    // The stopped host is reported in the same failure list as any other.
    ASSERT_EQ(dialogs.lastList.size(), 1);
}

TEST_F(CheckMailTest, AFullDiskIsToldOnceAndTheStoredMailWaitsInPreSort)
{
    // A known sender's 50 small messages are committed, then the 51st, far
    // larger, finds the disk full; the In Box's file is full as well, so a
    // sort after the check would fail on it too and say so a second time.
    addBook("known@example.org");
    // The number of messages the download commits at a time. The script sends one batch, then one
    // message more.
    const int small = int(mail::Download::kBatchMessages);
    std::string script = Login + "C: STAT\nS: +OK 51 5000000\nC: UIDL\nS: +OK\n";
    for (int n = 1; n <= small + 1; ++n) script += "S: " + std::to_string(n) + " uid" + std::to_string(n) + "\n";
    script += "S: .\n";
    // LIST gives each message's exact size, so its row is written in place.
    auto fetch = [&](int n) {
        const std::string num = std::to_string(n), head = "From: known@example.org\r\nSubject: message " + num;
        // The large one: 4 MB in lines of 1,000.
        const std::vector<std::string> body(n > small ? 4000 : 1, n > small ? std::string(1000, 'x') : "text");
        size_t size = head.size() + 4;
        std::string lines;
        for (const std::string &l : body) {
            size += l.size() + 2;
            lines += "S: " + l + "\n";
        }
        return "C: LIST " + num + "\nS: +OK " + num + " " + std::to_string(size) + "\nC: RETR " + num +
               "\nS: +OK\nS: From: known@example.org\nS: Subject: message " + num + "\nS: \n" + lines + "S: .\n";
    };
    // The first batch is fetched and then deleted on the server before the large message is sent.
    // The script ends right after that message's RETR, with no DELE or QUIT for it.
    for (int n = 1; n <= small; ++n) script += fetch(n);
    for (int n = 1; n <= small; ++n) script += "C: DELE " + std::to_string(n) + "\nS: +OK\n";
    FakeServer server({script + fetch(small + 1) + "EOF"});
    addAccount(server);
    // Each database file is capped through max_page_count. Pre-Sort gets its current pages plus 2
    // MiB more; with 4096-byte pages that is 2,097,152 / 4096 = 512 pages. The In Box file gets no
    // room at all.
    for (const char *file : {"EMpresort", "EMemails"}) {
        const std::string schema = dd->mailDb().schemaName(file);
        Statement pages = dd->mailDb().prepare("PRAGMA " + schema + ".page_count");
        pages.step();
        Statement page = dd->mailDb().prepare("PRAGMA " + schema + ".page_size");
        page.step();
        // Room for the small ones in Pre-Sort (2 MB), none for the large one.
        const int64_t room = std::string(file) == "EMpresort" ? (2 << 20) / page.columnInt(0) : 0;
        dd->mailDb().exec("PRAGMA " + schema + ".max_page_count = " + std::to_string(pages.columnInt(0) + room));
    }

    dialogs.list("Error: Failed to connect to following...");
    f1->emailsPage().downloadButton()->click();
    EXPECT_EQ(server.finish(), "");
    // The full disk is reported once, as this host's entry in the failure list.
    EXPECT_EQ(dialogs.lastList,
              QStringList{"127.0.0.1  (the disk is full: 50 new messages were stored, the others stay on the server)"});
    EXPECT_EQ(dd->EMpresort->recordCount(), small);
    // The known sender's mail stays in Pre-Sort, because the In Box file has no room for it.
    EXPECT_EQ(dd->EMemails->recordCount(), 0);
    EXPECT_FALSE(f1->checking());
}

TEST_F(CheckMailTest, PreSortMenuMovesDeletesAndShowsRaw)
{
    // Writes a Pre-Sort row directly, with a raw message in the EML blob, so no server is needed.
    auto add = [&](const std::string &from, const std::string &subject) {
        auto &p = *dd->EMpresort;
        p.insert();
        p.setField("ADDRESS", from);
        p.setField("SUBJECT", subject);
        p.writeBlob("EML", "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
        p.post();
    };
    add("a@example.org", "first");
    add("b@example.org", "second");
    add("c@example.org", "third");
    PreSortPage &page = f1->preSortPage();
    // Clicking the header brings the Pre-Sort page forward, so its actions work on its current
    // row.
    f1->headerSection(TF1::BoxPreSort)->click();

    dialogs.modal("VIEWRAW", [](QDialog &d) {
        auto &raw = static_cast<TVIEWRAW &>(d);
        EXPECT_TRUE(raw.memo()->toPlainText().startsWith("From: "));
        d.reject();
    });
    // The raw view shows the stored EML text, which begins with the From header.
    page.viewRawAction()->trigger();

    // Moving takes the current row out of Pre-Sort (3 → 2) and adds it to the In Box (0 → 1).
    page.moveToInBoxAction()->trigger();
    EXPECT_EQ(page.model()->rowCount(), 2);
    EXPECT_EQ(f1->emailsPage().model()->rowCount(), 1);

    // When the answer is no, the row stays; when it is yes, the row goes.
    dialogs.question("Are you sure you want to delete this email?", false, "DELETE FROM PRESORT BOX");
    page.deleteAction()->trigger();
    EXPECT_EQ(page.model()->rowCount(), 2);
    dialogs.question("Are you sure you want to delete this email?", true, "DELETE FROM PRESORT BOX");
    page.deleteAction()->trigger();
    EXPECT_EQ(page.model()->rowCount(), 1);

    dialogs.question("This will delete ALL emails from the Presort Box.  Are you sure", true, "DELETE ALL PRESORT BOX");
    page.deleteAllButton()->click();
    EXPECT_EQ(page.model()->rowCount(), 0);
    // An empty box: nothing happens, nothing is asked.
    page.deleteAllButton()->click();
    page.deleteAction()->trigger();
    page.viewRawAction()->trigger();
    page.moveToInBoxAction()->trigger();
}
