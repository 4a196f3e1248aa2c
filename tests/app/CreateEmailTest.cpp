// "CREATE EMAIL" on the Out Box page: the compose window over the started
// program, and the Out Box sent as soon as a message was stored.
#include "AppFixture.h"
#include "net/FakeServer.h"

#include "ui/CursorModel.h"
#include "ui/main/OutPage.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

using namespace wm;
using wm::net::test::FakeServer;
using wm::test::AppTest;

namespace {

// Tests CREATE EMAIL on the Out Box page. SetUp starts the program, takes its main window and
// store from it, and brings the Out Box page forward. addAccount writes a default account that has
// only SMTP settings. The tests cover three cases: with no account, a message is shown; cancelling
// the compose window stores nothing; and a stored message is sent straight away. In the last case
// the scripted SMTP server refuses the recipient, so the message stays in the Out Box and its kept
// copy is found in the emails table marked outgoing and pending. The last test checks that a start
// with the converter library path set ends with one message and an unopened store.
class CreateEmailTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Program &p = start();
        f1 = p.F1.get();
        dd = p.DD.get();
        f1->headerSection(TF1::BoxOut)->click();
    }
    void addAccount(int port)
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField(fld::TITLE, "acc");
        a.setField(fld::FROM, "me@example.org");
        a.setField(fld::SMTPHOST, "127.0.0.1");
        a.setField(fld::SMTPPORT, port);
        a.setField(fld::DEFAULT, 1);
        a.post();
    }
    QPushButton *create() { return f1->outPage().createButton(); }
};

}  // namespace

TEST_F(CreateEmailTest, NeedsAnAccount)
{
    dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
    create()->click();
}

TEST_F(CreateEmailTest, CancelSendsNothing)
{
    // Port 1 has no server behind it; cancelling must not connect.
    addAccount(1);
    dialogs.modal("NEWMAIL", [this](QDialog &d) {
        auto &w = dynamic_cast<TNEWMAIL &>(d);
        EXPECT_EQ(w.EditFROM->text(), "me@example.org");
        w.EditTO->setText("bob@example.net");
        // The question is queued inside the handler, because TO is filled in only there and
        // cancelling with input asks it.
        dialogs.question("Discard this message?", true);
        w.ButtonCANCEL->click();
    });
    create()->click();
    EXPECT_EQ(f1->outPage().model()->rowCount(), 0);
}

TEST_F(CreateEmailTest, StoredMessageIsSentAtOnce)
{
    // The server refuses the recipient with 550, and the client is then expected to QUIT.
    FakeServer server({"S: 220 mx.test ESMTP\nC~ EHLO \nS: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\n"
                       "C: RCPT TO:<bob@example.net>\nS: 550 5.1.1 unknown\nC: QUIT\nS: 221 bye\nEOF"});
    addAccount(std::stoi(server.port()));
    dialogs.modal("NEWMAIL", [](QDialog &d) {
        auto &w = dynamic_cast<TNEWMAIL &>(d);
        // The recipient is given with a display name, but the Out Box row keeps only the bare
        // address.
        w.EditTO->setText("\"Bob\" <bob@example.net>");
        w.EditSUBJECT->setText("Hello");
        w.RE1->setPlainText("A first message.");
        w.SendToPending1->trigger();
    });
    dialogs.list("Error: One or more emails errors...");
    create()->click();
    EXPECT_EQ(server.finish(), "");
    // Refused by the server: it waits in the Out Box, its kept copy in Pending.
    ASSERT_EQ(f1->outPage().model()->rowCount(), 1);
    Cursor &out = *dd->EMout;
    out.first();
    EXPECT_EQ(out.asString(fld::ADDRESS), "bob@example.net");
    // A second cursor, opened on the emails table's emrec index, finds the kept copy by the Out
    // Box row's EMREC without moving dd->EMemails.
    Cursor kept(dd->mailDb(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({out.asInt(fld::EMREC)}));
    EXPECT_EQ(kept.asString(fld::WAY), way::Out);
    EXPECT_EQ(kept.asInt(fld::BOX), box::Pending);
}

TEST_F(AppTest, MissingConverterLibraryEndsWithOneMessage)
{
    options.converterLibrary = QString::fromStdString(folder + "/librhconv.so");
    dialogs.message("System files missing - please re-install WendriskMail.");
    Program &p = start(Program::Start::MissingFiles);
    EXPECT_FALSE(p.storeOpened());
}
