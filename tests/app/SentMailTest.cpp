// Mail that leaves the program, against real Postfix and Dovecot on
// loopback: the inline reply beside an open message (sent at once, the
// conversation filed, refusals, a gone account, attachments, a failed send),
// and a message written in the compose window that comes back by CHECK NEW
// with its formatting and attachment intact.
#include "TryStoreFixture.h"
#include "../support/Files.h"

#include "mail/Compose.h"
#include "mail/OutBox.h"
#include "mail/Send.h"
#include "store/Schema.h"
#include "text/TextRoutines.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/RichEditor.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"
#include "ui/main/ReplyPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace wm;
using wm::test::TryStoreTest;

namespace fs = std::filesystem;

using wm::test::readFile;

namespace {

const std::string SourceDir = std::string(WM_FIXTURES) + "/../..";
// The try mode's account (wm-try-setup) and its one known correspondent.
const std::string Me = "you@wendrisk.test";
const std::string Alice = "alice@archer.example";
// Non-Latin text typed into the compose window; the round-trip test expects it back as numeric
// character references in the HTML and as single bytes in the text part.
const QString Greek = QString::fromUtf8("\xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1 \xCF\x83\xCE\xBF\xCF\x85");

class SentMailTest : public TryStoreTest {
protected:
    void SetUp() override
    {
        TryStoreTest::SetUp();
        // Without a working base fixture there are no servers, so nothing below may run.
        if (HasFatalFailure() || IsSkipped()) return;
        // Each test finds its own mail: what earlier tests delivered goes.
        for (const char *sub : {"new", "cur"})
            for (const auto &e : fs::directory_iterator(fs::path((*servers)["MAILDIR"]) / sub)) fs::remove(e.path());
        startShown();
        // ACCID of the current account record; tests compare each kept copy's ACCID with it.
        accid = dd->EMaccounts->asInt(fld::ACCID);
        // Alice's address-book entry, or 0 when the book has none; store() stamps it on each
        // message.
        alice = bookEntry(Alice);
    }

    EmailViewPage &view() { return f1->emailViewPage(); }
    ReplyPanel &panel() { return *view().replyPanel(); }

    int64_t bookEntry(const std::string &email)
    {
        Cursor &b = *dd->EMbook;
        // Looks up by the email index, then sets the name index again, so the shared cursor is
        // left in name order whether or not the address was found.
        b.setIndex(idx::email);
        const bool found = b.findKey({email});
        b.setIndex(idx::name);
        return found ? b.asInt(fld::BOOKREC) : 0;
    }
    // Defaults describe a received In Box message from Alice; callers override only what matters,
    // e.g. {box::Pending, subject}.
    struct Received {
        int box = box::InBox;
        std::string subject = "Sunday ride";
        std::string way = way::In;
        int64_t accid = -1;  // -1: the account's own
    };
    int64_t store(const Received &r)
    {
        // Inserts through a cursor of its own rather than dd->EMemails; every message gets the
        // same date, sender and body, and open() reloads the list to show it.
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField(fld::DATE, "2026-12-10 09:00:00.000");
        c.setField(fld::WAY, r.way);
        c.setField(fld::ADDRESS, Alice);
        c.setField(fld::SUBJECT, r.subject);
        c.setField(fld::BOX, r.box);
        c.setField(fld::BOOKREC, alice);
        c.setField(fld::ACCID, r.accid == -1 ? accid : r.accid);
        // The later check for the quoted line "> Shall we ride on Sunday?" depends on this body.
        c.writeBlob(fld::HTML, "<html><body><p>Shall we ride on Sunday?</p></body></html>");
        c.writeBlob(fld::TEXT, "Shall we ride on Sunday?");
        c.post();
        return c.asInt(fld::EMREC);
    }
    // Opens message emrec from its box as a double-click does, and waits until it shows.
    void open(int box, int64_t emrec)
    {
        f1->headerSection(box)->click();
        CursorModel *m = f1->emailsPage().model();
        // Reloading picks up rows that store() wrote through its own cursor.
        m->reload();
        bool listed = false;
        // Selecting a row moves dd->EMemails to it, so the loop stops on the first row whose EMREC
        // matches.
        for (int r = 0; r < m->rowCount() && !listed; ++r) {
            f1->emailsPage().grid()->selectRow(r);
            listed = dd->EMemails->asInt(fld::EMREC) == emrec;
        }
        // A failed ASSERT here ends only this helper; the calling test goes on.
        ASSERT_TRUE(listed) << "message " << emrec << " is not listed";
        // The spy exists before the signal is emitted, so an immediate emailShown is still caught;
        // the wait allows 30 s for the message to load.
        QSignalSpy shown(&view(), &EmailViewPage::emailShown);
        emit f1->emailsPage().grid()->rowActivated();
        ASSERT_TRUE(shown.wait(30000)) << "the message was never shown";
    }
    // REPLY, then the text typed into the panel's editor.
    void reply(const QString &text)
    {
        // REPLY opens the panel; the keys then go into its editor as typed text.
        view().replyButton()->click();
        ASSERT_FALSE(panel().isHidden());
        QTest::keyClicks(panel().Editor->RE1, text);
    }
    struct Row {
        int box = 0;
        std::string ans;
        int64_t accid = 0;
        std::string att;
        bool found = false;
    };
    Row row(int64_t emrec)
    {
        // Reads through its own cursor on the emrec index; a missing EMREC gives found == false
        // with every other field at its default.
        Cursor c(dd->mailDb(), *findTable("EMemails"), "check", idx::emrec);
        c.open();
        Row r;
        if (!c.findKey({emrec})) return r;
        return {int(c.asInt(fld::BOX)), c.asString(fld::ANS), c.asInt(fld::ACCID), c.asString(fld::ATT), true};
    }
    // The ANS cell of the listed message with this subject.
    QString ansShown(const QString &subject)
    {
        // Columns 4 and 1 are matched as subject and way, and column 2 is returned; only OUT rows
        // count, so the received message with the same subject is passed over.
        CursorModel &m = *f1->emailsPage().model();
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.index(r, 4).data().toString() == subject && m.index(r, 1).data().toString() == "OUT")
                return m.index(r, 2).data().toString();
        return "not listed";
    }
    // The kept copy of the message sent last.
    int64_t lastKept()
    {
        // The highest OUT EMREC is the newest kept copy only while each insert gets a larger
        // EMREC.
        Statement st = dd->mailDb().prepare("select max(EMREC) from EMemails where WAY = 'OUT'");
        EXPECT_TRUE(st.step());
        return st.columnInt(0);
    }
    int64_t count(const std::string &table)
    {
        // The table name is pasted into the SQL, so only fixed names are passed.
        Statement st = dd->mailDb().prepare("select count(*) from " + table);
        EXPECT_TRUE(st.step());
        return st.columnInt(0);
    }
    // The delivered message that holds needle, waiting for Postfix to deliver it.
    std::string delivered(const std::string &needle)
    {
        // Polls new and cur every 100 ms for up to 30 s, because Postfix delivers after the send
        // returns; the first file holding needle is returned.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            for (const char *sub : {"new", "cur"})
                for (const auto &e : fs::directory_iterator(fs::path((*servers)["MAILDIR"]) / sub))
                    if (std::string m = readFile(e.path()); m.find(needle) != std::string::npos) return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < until);
        // Records a failure without stopping the test; the empty result then fails whatever search
        // follows.
        ADD_FAILURE() << "no delivered message holds \"" << needle << "\"";
        return {};
    }
    std::string file(const std::string &name, const std::string &bytes)
    {
        const std::string path = folder + "/" + name;
        // Written in binary mode so the bytes land unchanged, including the NUL in route.bin.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The attachment window as the user works it: each file added, then CLOSE.
    void attach(const std::vector<std::string> &paths)
    {
        // Only registers the handler; the caller must then press the button that opens ATTACH.
        // Each path is queued as the file-open answer just before ADD is pressed.
        dialogs.modal("ATTACH", [this, paths](QDialog &d) {
            auto &w = dynamic_cast<TATTACH &>(d);
            for (const std::string &p : paths) {
                dialogs.openFile(QString::fromStdString(p));
                w.ButtonADD->click();
            }
            w.ButtonCLOSE->click();
        });
    }

    int64_t accid = 0, alice = 0;
};

}  // namespace

TEST_F(SentMailTest, AReplyGoesOutAtOnceAndFilesTheConversation)
{
    struct Case {
        const char *what;
        int from;  // the answered message's box
        bool pressCabinet;
        bool olderPending;  // another Pending message of the same conversation
        int keptBox;
    } cases[] = {
        {"In Box, SEND (and put in Pending)", box::InBox, false, false, box::Pending},
        {"Pending, SEND (and put in Cabinet), another Pending of the conversation", box::Pending, true, true,
         box::Cabinet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string subject = std::string("Ride ") + (c.pressCabinet ? "cabinet" : "pending");
        // Only the second case stores an older Pending message with the same subject; otherwise
        // older stays 0 and its check is skipped.
        const int64_t older = c.olderPending ? store({box::Pending, subject}) : 0;
        const int64_t answered = store({c.from, subject});
        // A Pending message about something else, which the filing must leave alone.
        const int64_t unrelated = store({box::Pending, "Another matter"});
        open(c.from, answered);
        EXPECT_EQ(panel().LabelREPLYSUBJECT->text().toStdString(), "Re: " + subject);
        EXPECT_TRUE(panel().CheckADDSIGN->isVisibleTo(&panel())) << "the account has a name";
        EXPECT_TRUE(panel().CheckADDSIGN->isChecked()) << "and signs by default";
        const QString typed = QString("Count me in for %1, Sunday at ten.").arg(c.pressCabinet ? "cabinet" : "pending");
        reply(typed);
        (c.pressCabinet ? panel().ButtonSENDCABINET : panel().ButtonSENDPENDING)->click();

        // With either button, the view closes back to the box list.
        EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab) << "the view closed";
        EXPECT_TRUE(f1->topBar()->isEnabled());
        EXPECT_EQ(count("EMout"), 0) << "sent at once";
        const Row a = row(answered);
        // The answered message always goes to the Cabinet marked A; the button only decides where
        // the kept copy goes.
        EXPECT_EQ(a.box, box::Cabinet);
        EXPECT_EQ(a.ans, "A");
        const Row kept = row(lastKept());
        EXPECT_EQ(kept.box, c.keptBox);
        EXPECT_EQ(kept.accid, accid);
        if (older) EXPECT_EQ(row(older).box, box::Cabinet);
        EXPECT_EQ(row(unrelated).box, box::Pending);
        EXPECT_EQ(row(unrelated).ans, "");

        // Waits for Postfix to deliver the text typed in this case.
        const std::string mail = delivered(typed.toStdString());
        // The message says "Re:" (the ':' makes it an encoded word); the kept copy files by the subject.
        EXPECT_NE(mail.find("Subject: =?ISO-8859-1?Q?Re=3A_" + ReplaceNoCase(subject, " ", "_") + "?=\n"),
                  std::string::npos)
            << mail;
        EXPECT_NE(mail.find("> Shall we ride on Sunday?\n"), std::string::npos) << "quoted below the reply";
        EXPECT_NE(mail.find("To: " + Alice), std::string::npos);
        EXPECT_NE(mail.find("Return-Path: <" + Me + ">"), std::string::npos);
        EXPECT_NE(mail.find("Robin Newcomer"), std::string::npos) << "signed";
    }
}

TEST_F(SentMailTest, ARefusedReplyChangesNothingAndKeepsItsText)
{
    struct Case {
        const char *what;
        std::string subject;
        QString typed;
        QString message;
    } cases[] = {
        {"nothing typed", "Sunday ride", "", mail::kNoMessage},
        {"the answered message has no subject", "", "Fine by me.", mail::kNoSubject},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t answered = store({box::InBox, c.subject});
        // Counted after storing, so any row the refused send adds would show up.
        const int64_t stored = count("EMemails");
        open(box::InBox, answered);
        reply(c.typed);
        // The refusal is expected before the click; dialogs.empty() afterwards shows it was shown.
        dialogs.message(c.message);
        panel().ButtonSENDPENDING->click();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(f1->currentPage(), TF1::PageEmailView) << "the view stays open";
        EXPECT_FALSE(panel().isHidden());
        EXPECT_EQ(panel().Editor->RE1->toPlainText(), c.typed);
        EXPECT_EQ(count("EMemails"), stored);
        EXPECT_EQ(count("EMout"), 0);
        const Row a = row(answered);
        EXPECT_EQ(a.box, box::InBox);
        EXPECT_EQ(a.ans, "");
        // Closes the view so the next case opens its own message.
        view().DoCloseEmail();
    }
}

TEST_F(SentMailTest, AReplyForAGoneAccountGoesOutThroughTheDefaultAccount)
{
    // An ACCID different from the try account's; the answered message is stored with it.
    const int64_t gone = accid + 41;
    const int64_t answered = store({box::InBox, "Old account", way::In, gone});
    open(box::InBox, answered);
    EXPECT_TRUE(panel().CheckADDSIGN->isChecked()) << "the default account's signature option";
    reply("Sent through the default account.");
    panel().ButtonSENDCABINET->click();

    const std::string mail = delivered("Sent through the default account.");
    EXPECT_NE(mail.find("Return-Path: <" + Me + ">"), std::string::npos) << mail;
    EXPECT_NE(mail.find("From: \"Robin Newcomer\" <" + Me + ">"), std::string::npos) << "the account's name";
    EXPECT_NE(mail.find("Robin Newcomer"), std::string::npos) << "signed by the account that stood in";
    // The kept copy keeps the answered message's ACCID even though the default account sent it.
    EXPECT_EQ(row(lastKept()).accid, gone) << "the stored account number stays";
    EXPECT_EQ(row(lastKept()).box, box::Cabinet);
    EXPECT_EQ(row(answered).box, box::Cabinet);
    EXPECT_EQ(count("EMout"), 0);
}

TEST_F(SentMailTest, ReplyShowsForReceivedMailOnlyAndHidesWithoutLosingText)
{
    const int64_t sent = store({box::Cabinet, "My own words", way::Out});
    open(box::Cabinet, sent);
    // A message whose WAY is Out offers no REPLY, and the caption marks it as out.
    EXPECT_FALSE(view().replyButton()->isVisibleTo(&view()));
    EXPECT_EQ(view().captionLabel()->text(), "EMAIL out");
    view().DoCloseEmail();

    const int64_t received = store({box::Cabinet, "Your words"});
    open(box::Cabinet, received);
    EXPECT_TRUE(view().replyButton()->isVisible());
    EXPECT_TRUE(panel().isHidden());
    reply("Half a thought");
    // The panel takes half the view's width, and its editor has the focus.
    EXPECT_EQ(panel().width(), view().width() / 2);
    EXPECT_TRUE(panel().Editor->RE1->hasFocus());
    // A second click hides the panel and a third shows it again, with the text as it was left.
    view().replyButton()->click();
    EXPECT_TRUE(panel().isHidden());
    view().replyButton()->click();
    EXPECT_FALSE(panel().isHidden());
    EXPECT_EQ(panel().Editor->RE1->toPlainText(), "Half a thought");

    // Another message starts a new reply; this one's waits for it.
    view().DoCloseEmail();
    open(box::Cabinet, store({box::Cabinet, "Other words"}));
    EXPECT_TRUE(panel().isHidden());
    EXPECT_TRUE(panel().Editor->isEmpty());
    view().DoCloseEmail();
    open(box::Cabinet, received);
    EXPECT_FALSE(panel().isHidden());
    EXPECT_EQ(panel().Editor->RE1->toPlainText(), "Half a thought");
}

TEST_F(SentMailTest, AttachmentsChosenInThePanelGoOutAndTheNextMessageStartsWithNone)
{
    const std::string notes = file("ride-notes.txt", "Bring a spare tube.\n");
    // Built with an explicit length of 10, so the leading NUL and the bytes after it stay in the
    // string; from the literal alone, the string would end at the NUL.
    const std::string map = file("route.bin", std::string("\x00\x01\xff\xfe route", 10));
    const int64_t answered = store({box::InBox, "Route"});
    const int64_t next = store({box::InBox, "Next one"});
    open(box::InBox, answered);
    reply("The route is attached.");
    attach({notes, map});
    // attach() only registered the handler; this click opens the window it works.
    panel().ButtonATTACH->click();
    EXPECT_EQ(panel().ButtonATTACH->text(), "Attachments (2)");
    panel().ButtonSENDPENDING->click();

    const std::string mail = delivered("The route is attached.");
    EXPECT_NE(mail.find("ride-notes.txt"), std::string::npos) << mail;
    EXPECT_NE(mail.find("route.bin"), std::string::npos);
    EXPECT_NE(mail.find("QnJpbmcgYSBzcGFyZSB0dWJlLgo="), std::string::npos) << "the file's bytes, in base64";
    const int64_t kept = lastKept();
    // ATT marks a kept copy that has attachments; their paths are kept in EMfilesout in the order
    // they were added.
    EXPECT_EQ(row(kept).att, "ATT");
    Statement st = dd->mailDb().prepare("select FILEPATH from EMfilesout where EMREC = ? order by ID");
    st.bindInt(1, kept);
    std::vector<std::string> listed;
    while (st.step()) listed.push_back(st.columnText(0));
    EXPECT_EQ(listed, (std::vector<std::string>{notes, map}));

    open(box::InBox, next);
    // The next message starts with an empty attachment list and a button without a count.
    EXPECT_TRUE(f1->NEWMAIL->ATTACH->files().isEmpty());
    EXPECT_EQ(panel().ButtonATTACH->text(), "Attachments");
}

TEST_F(SentMailTest, AFailedSendStillFilesAndLeavesTheReplyQueued)
{
    Cursor &a = *dd->EMaccounts;
    // The real password is saved to put back later; the wrong one is stored in PWencode's form, as
    // the real one is.
    const std::string password = a.asString(fld::SMTPPW);
    a.edit();
    a.setField(fld::SMTPPW, dd->PWencode("not the password"));
    a.post();
    const int64_t answered = store({box::InBox, "Refused"});
    open(box::InBox, answered);
    reply("This one waits in the Out Box.");
    dialogs.list(mail::Send::ErrorCaption);
    panel().ButtonSENDPENDING->click();

    ASSERT_FALSE(dialogs.lastList.isEmpty());
    EXPECT_TRUE(dialogs.lastList.front().startsWith("SMTP ERROR:")) << dialogs.lastList.front().toStdString();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    // The answered message is filed even though the send failed.
    EXPECT_EQ(row(answered).box, box::Cabinet);
    EXPECT_EQ(row(answered).ans, "A");
    const int64_t kept = lastKept();
    EXPECT_EQ(row(kept).box, box::Pending);
    ASSERT_EQ(count("EMout"), 1);
    Cursor &out = *dd->EMout;
    out.first();
    EXPECT_EQ(out.asInt(fld::EMREC), kept);

    // Pending marks the kept copy failed, not sent, until the server takes it.
    f1->headerSection(TF1::BoxPending)->click();
    EXPECT_EQ(row(kept).ans, mail::kFailedMark);
    EXPECT_EQ(ansShown("Refused"), QString(mail::kFailedMark));
    // With the right password back, SEND ALL from the Out Box delivers the queued reply, and the
    // kept copy's mark turns A.
    a.edit();
    a.setField(fld::SMTPPW, password);
    a.post();
    f1->headerSection(TF1::BoxOut)->click();
    f1->outPage().sendAllButton()->click();
    delivered("This one waits in the Out Box.");
    EXPECT_EQ(count("EMout"), 0);
    EXPECT_EQ(row(kept).ans, "A");
    f1->headerSection(TF1::BoxPending)->click();
    EXPECT_EQ(ansShown("Refused"), "A");
}

TEST_F(SentMailTest, AFilingThatFailsLeavesTheSentReplyStoredClosesTheViewAndSaysWhy)
{
    const int64_t answered = store({box::InBox, "Disk trouble"});
    open(box::InBox, answered);
    reply("Sent, but not filed.");
    // Only the answered message's mark fails: the kept copy's turns sent.
    dd->mailDb().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF ANS ON EMemails WHEN OLD.WAY = 'IN' "
                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    dialogs.message("Error:  disk full");
    panel().ButtonSENDPENDING->click();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab) << "no second press can send it again";
    delivered("Sent, but not filed.");
    EXPECT_EQ(count("EMout"), 0);
    EXPECT_EQ(row(lastKept()).box, box::Pending);
    EXPECT_EQ(row(answered).box, box::InBox) << "the filing is undone whole";
    EXPECT_EQ(row(answered).ans, "");
}

TEST_F(SentMailTest, AComposedMessageComesBackByCheckNewWhole)
{
    std::string binary;
    // 70000 bytes; since 7 is odd, i*7 mod 256 runs through all 256 byte values as i goes from 0
    // to 255, e.g. i = 1 gives 7 and i = 300 gives (2100 + 1) & 0xff = 53.
    for (int i = 0; i < 70000; ++i) binary += char((i * 7 + i / 256) & 0xff);
    const std::string chart = file("chart.dat", binary);

    // Registered before CREATE opens the compose window; everything in the handler runs inside
    // that window.
    dialogs.modal("NEWMAIL", [&](QDialog &d) {
        auto &w = dynamic_cast<TNEWMAIL &>(d);
        w.EditTO->setText(QString::fromStdString(Me));
        w.EditSUBJECT->setText("Round trip");
        QTextEdit *body = w.RE1;
        // Types a paragraph and selects it, as the user would before a toolbar button.
        auto paragraph = [&](const QString &text) {
            // Moves to the end, starts a new paragraph unless the document is empty, and notes
            // where the new text begins.
            QTextCursor c = body->textCursor();
            c.movePosition(QTextCursor::End);
            body->setTextCursor(c);
            if (!body->document()->isEmpty()) QTest::keyClick(body, Qt::Key_Return);
            const int start = body->textCursor().position();
            // Key by key, each bringing its text as a keyboard of its script would.
            for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, body, Qt::Key_unknown, QString(ch), {});
            c = body->textCursor();
            // Selecting back to start leaves the new paragraph selected for the toolbar control
            // that follows.
            c.setPosition(start, QTextCursor::KeepAnchor);
            body->setTextCursor(c);
        };
        paragraph("Strong words");
        w.ButtonBOLD->click();
        paragraph("Red words");
        w.ComboCOLOUR->setCurrentIndex(9);
        // setCurrentIndex does not emit activated, so the signal is emitted here; the check below
        // expects #FF0000 just before "Red words".
        emit w.ComboCOLOUR->activated(9);
        paragraph(Greek);
        paragraph("first point");
        w.ButtonBULLET->click();
        paragraph("second point");
        attach({chart});
        // As in the panel, attach() only registers the handler and the ATTACH button opens the
        // window.
        w.ButtonATTACH->click();
        // Sends to Pending from the compose window, which ends the modal handler.
        w.SendToPending1->trigger();
    });
    f1->headerSection(TF1::BoxOut)->click();
    // CREATE opens NEWMAIL, and the handler above runs before click() returns.
    f1->outPage().createButton()->click();
    EXPECT_EQ(count("EMout"), 0) << "sent at once";
    delivered("Subject: Round trip");

    f1->headerSection(TF1::BoxIn)->click();
    // CHECK NEW fetches the delivered copy back into the In Box.
    f1->emailsPage().downloadButton()->click();
    Statement st = dd->mailDb().prepare(
        "select EMREC, HTML, TEXT, ATT from EMemails where WAY = 'IN' and BOX = 1 and SUBJECT = 'Round trip'");
    ASSERT_TRUE(st.step()) << "the message is in the In Box";
    const int64_t emrec = st.columnInt(0);
    const std::string html = st.columnText(1), text = st.columnText(2);
    EXPECT_EQ(st.columnText(3), "ATT");
    EXPECT_FALSE(st.step());

    EXPECT_NE(html.find("<b>Strong words</b>"), std::string::npos) << html;
    const size_t red = html.find("color:#FF0000");
    ASSERT_NE(red, std::string::npos) << html;
    // Distance from the colour to the words: e.g. colour at 200 and words at 225 gives 25. A
    // missing "Red words" makes npos - red huge, so that case fails too.
    EXPECT_LT(html.find("Red words", red) - red, 40u) << "the red span holds the red words";
    EXPECT_NE(html.find("<li"), std::string::npos);
    EXPECT_NE(html.find("first point"), std::string::npos);
    EXPECT_NE(html.find("second point"), std::string::npos);
    // The same letters typed in the compose window, written as numeric character references.
    EXPECT_NE(html.find("&#915;&#949;&#953;&#945; &#963;&#959;&#965;"), std::string::npos) << "Greek, as references";
    EXPECT_NE(html.find("Robin Newcomer"), std::string::npos) << "the signature block";
    // The text part went out in the one charset that holds all of it (ISO
    // 8859-7 for Greek), and a body is kept in the bytes it came in.
    const std::string greekIso = "\xC3\xE5\xE9\xE1 \xF3\xEF\xF5";
    for (const char *line : {"Strong words", "Red words", greekIso.c_str(), "first point", "second point"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    Statement files = dd->mailDb().prepare("select ENTITY, FILE from EMfiles where EMREC = ?");
    files.bindInt(1, emrec);
    ASSERT_TRUE(files.step());
    EXPECT_EQ(files.columnText(0), "chart.dat");
    EXPECT_TRUE(files.columnText(1) == binary) << "the attachment arrives byte for byte";
    EXPECT_FALSE(files.step());
}

TEST_F(SentMailTest, AReplyToThreeWithOneRefusedReachesTheOtherTwoAndKeepsAllThree)
{
    const int64_t answered = store({box::InBox, "Team lunch"});
    open(box::InBox, answered);
    EXPECT_EQ(panel().EditTO->text().toStdString(), Alice) << "the reply goes to the answered sender";
    // By the assertions below, this Cc address is the one the server refuses.
    panel().EditCC->setText("Refused Person <refused@example.test>");
    panel().EditBCC->setText("Quiet Observer <quiet@example.test>");
    reply("Lunch on Thursday suits everyone?");
    // Saves a screenshot only when WM_SHOT_DIR is set.
    if (const char *shots = std::getenv("WM_SHOT_DIR")) f1->grab().save(QString(shots) + "/reply-cc-bcc.png");
    dialogs.list(mail::Send::ErrorCaption);
    panel().ButtonSENDPENDING->click();
    // One line for the refusal and one saying that the copy waits for that recipient alone.
    ASSERT_EQ(dialogs.lastList.size(), 2);
    EXPECT_TRUE(dialogs.lastList.front().contains("refused@example.test refused"))
        << dialogs.lastList.front().toStdString();
    EXPECT_TRUE(dialogs.lastList.back().contains("stays in the Out Box addressed to refused@example.test only"))
        << dialogs.lastList.back().toStdString();
    // Delivered to the others; the refused one's copy waits in the Out Box,
    // addressed to that one alone, and the kept copy shows the failure.
    ASSERT_EQ(count("EMout"), 1);
    Cursor &out = *dd->EMout;
    out.first();
    EXPECT_EQ(out.asString(fld::ADDRESS), "refused@example.test");
    // The queued copy's recipient header keeps only the refused Cc.
    EXPECT_EQ(out.readBlob(fld::RECIPS), "Cc: Refused Person <refused@example.test>");
    EXPECT_EQ(out.asInt(fld::EMREC), lastKept());

    // Two copies arrive, one for Alice and one for the hidden recipient;
    // neither names the hidden one (the trace header of its own copy aside).
    std::vector<std::string> copies;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Collected afresh on each pass, so no copy is counted twice while waiting for the second.
    while (copies.size() < 2 && std::chrono::steady_clock::now() < until) {
        copies.clear();
        for (const char *sub : {"new", "cur"})
            for (const auto &e : fs::directory_iterator(fs::path((*servers)["MAILDIR"]) / sub))
                if (std::string m = readFile(e.path()); m.find("Lunch on Thursday") != std::string::npos)
                    copies.push_back(m);
        if (copies.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> deliveredTo;
    for (const std::string &m : copies) {
        const size_t at = m.find("Delivered-To: ");
        ASSERT_NE(at, std::string::npos);
        // "Delivered-To: " is 14 characters, so the value runs from at + 14 to the end of its
        // line.
        deliveredTo.push_back(m.substr(at + 14, m.find('\n', at) - at - 14));
        // From the From header on, past the trace headers, the hidden address must not appear.
        const std::string message = m.substr(m.find("\nFrom: "));
        EXPECT_EQ(message.find("quiet@"), std::string::npos) << message;
        EXPECT_NE(message.find("CC: \"Refused Person\" <refused@example.test>"), std::string::npos) << message;
    }
    // Sorted so the comparison does not depend on the order the copies were delivered in.
    std::sort(deliveredTo.begin(), deliveredTo.end());
    EXPECT_EQ(deliveredTo, (std::vector<std::string>{Alice, "quiet@example.test"}));

    Cursor kept(dd->mailDb(), *findTable("EMemails"), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({lastKept()}));
    EXPECT_EQ(kept.asString(fld::ANS), mail::kFailedMark);
    EXPECT_EQ(kept.asString(fld::ADDRESS), Alice);
    // The kept copy holds all three recipient lines, Bcc included, joined by CRLF.
    EXPECT_EQ(kept.readBlob(fld::RECIPS), "To: " + Alice +
                                              "\r\nCc: Refused Person <refused@example.test>\r\nBcc: Quiet Observer "
                                              "<quiet@example.test>");

    // SEND ALL goes to the refused one alone: refused again, it stays.
    dialogs.list(mail::Send::ErrorCaption);
    // SEND ALL tries only the refused recipient, so there is one error line, naming MailTo.
    f1->ButtonSENDALLClick();
    ASSERT_EQ(dialogs.lastList.size(), 1);
    EXPECT_TRUE(dialogs.lastList.front().contains("MailTo")) << dialogs.lastList.front().toStdString();
    ASSERT_EQ(count("EMout"), 1);
    // Cancelled, the rest goes; the copy of what the others got stays.
    out.first();
    // Cancelling the last queued copy turns the kept copy's mark from failed to A.
    ASSERT_TRUE(mail::CancelandDelete(*dd, out.asInt(fld::ID)));
    EXPECT_EQ(count("EMout"), 0);
    // Read again so the cursor sees the change that CancelandDelete made.
    kept.refresh();
    ASSERT_TRUE(kept.findKey({lastKept()}));
    EXPECT_EQ(kept.asString(fld::ANS), "A");
}
