// The road of a message through the whole program, against real Dovecot and
// Postfix on loopback: the try mode's mailbox is fetched with CHECK NEW, sorted,
// moved in by hand, read (an attachment saved, a deceiving link clicked), noted
// on the to-do list, answered from the reply panel (the reply going out through
// Postfix and coming back by CHECK NEW), filed, found again, backed up and
// restored into a new folder, where the program opens with every message and
// takes in mail exported from it and from elsewhere. Each step checks what a
// person would see.
#include "TryStoreFixture.h"
#include "../support/Files.h"
#include "support/Menus.h"

#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "mail/MessagePage.h"
#include "ui/HtmlView.h"
#include "ui/RichEditor.h"
#include "ui/QueryModel.h"
#include "ui/dialogs/TATTACHED.h"
#include "ui/dialogs/TEMAILTODO.h"
#include "ui/dialogs/TFILTER.h"
#include "ui/dialogs/TLINKSHOW.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/dialogs/TPACKING.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"
#include "ui/main/PreSortPage.h"
#include "ui/main/ReplyPanel.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TodoGrid.h"
#include "ui/main/TodoPage.h"

#include <QAction>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace wm;
using wm::test::TryStoreTest;

namespace fs = std::filesystem;

using wm::test::readFile;

namespace {

const std::string SourceDir = std::string(WM_FIXTURES) + "/../..";

int run(const std::string &command) { return std::system(command.c_str()); }

// Where the viewer paints a link's underline, in its default colour; null
// until the page is laid out.
QPoint linkPixel(QWidget *viewer)
{
    const QImage img = viewer->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == qRgb(0, 0, 238)) return QPoint(x, y);
    return {};
}

// What a list shows: one column of every row, top to bottom.
std::vector<std::string> column(CursorModel *m, int col)
{
    std::vector<std::string> v;
    for (int r = 0; r < m->rowCount(); ++r)
        v.push_back(m->data(m->index(r, col), Qt::DisplayRole).toString().toStdString());
    return v;
}

class RoadTest : public TryStoreTest {
protected:
    void SetUp() override
    {
        TryStoreTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The try mode's mailbox on the server.
        ASSERT_EQ(run("python3 '" + SourceDir + "/scripts/try/mailbox.py' '" + (*servers)["MAILDIR"] +
                      "' $(id -u nobody) $(id -g nobody) >/dev/null"),
                  0);
    }

    // As a person starts it: the viewer's engine starts once the window is idle.
    void startProgram()
    {
        options.prepareViewer = true;
        startShown();
    }
    // Puts the list of page on the row whose column col reads text.
    void pick(DbGrid *grid, CursorModel *m, int col, const std::string &text)
    {
        const auto rows = column(m, col);
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r] == text) return grid->selectRow(int(r));
        FAIL() << "no row reads \"" << text << "\"";
    }
    std::vector<std::string> subjects(int box)
    {
        f1->headerSection(box)->click();
        return column(f1->emailsPage().model(), SubjectColumn);
    }
    // Puts a dialog's list on the row whose first column reads text.
    void pick(DbGrid *grid, const QString &text)
    {
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->model()->index(row, 0).data().toString() == text) return grid->selectRow(row);
        FAIL() << "not listed: " << text.toStdString();
    }
    // Clicks the shown message's link with the mouse, once it is laid out,
    // until done reports that the click was taken.
    void clickLink(EmailViewPage &view, const bool &done)
    {
        QWidget *w = view.viewer()->widget();
        QWidget *target = w->focusProxy() ? w->focusProxy() : w;
        QTest::qWaitFor(
            [&] {
                const QPoint at = linkPixel(w);
                if (!at.isNull()) QTest::mouseClick(target, Qt::LeftButton, {}, at);
                return QTest::qWaitFor([&] { return done; }, 1000);
            },
            15000);
    }
    size_t maildirCount()
    {
        size_t n = 0;
        for (const char *sub : {"new", "cur"})
            for ([[maybe_unused]] const auto &e : fs::directory_iterator(fs::path((*servers)["MAILDIR"]) / sub)) ++n;
        return n;
    }

    static constexpr int WayColumn = 1;  // DATE, WAY, ANS, ADDRESS, SUBJECT, ...
    static constexpr int AnsColumn = 2;
    static constexpr int SubjectColumn = 4;
    static constexpr int PreSortSubject = 1;  // ADDRESS, SUBJECT, DATE, SIZE, TRUST, SENT, SERVERUID
    static constexpr int PreSortWhy = 4;
    static constexpr int PreSortWhere = 6;
};

}  // namespace

TEST_F(RoadTest, FetchedSortedFiledBackedUpAndRestored)
{
    startProgram();

    // CHECK NEW: the known correspondent's mail lands in the In Box, the rest
    // waits in Pre-Sort, and the server keeps nothing that was stored.
    dialogs.message("23 unrecognised emails have arrived in the Presort Box.");
    f1->emailsPage().downloadButton()->click();
    ASSERT_TRUE(dialogs.empty()) << "the count message was not shown";
    const auto inBox = subjects(TF1::BoxIn);
    EXPECT_EQ(inBox.size(), 7u);
    EXPECT_EQ(std::set<std::string>(inBox.begin(), inBox.end()).count("Welcome to the team!"), 1u);
    EXPECT_EQ(maildirCount(), 0u);
    f1->headerSection(TF1::BoxPreSort)->click();
    PreSortPage &pre = f1->preSortPage();
    EXPECT_EQ(pre.model()->rowCount(), 23);
    // Each says why it waits: a stranger, or one who only looks like Alice.
    {
        const auto subject = column(pre.model(), PreSortSubject), why = column(pre.model(), PreSortWhy);
        for (size_t r = 0; r < subject.size(); ++r) {
            if (subject[r] == "Spring plan: the invoice")
                EXPECT_EQ(why[r], "\u26A0 looks like your contact alice@archer.example");
            if (subject[r] == "Sunday ride: route and times") EXPECT_EQ(why[r], "\u2713 unknown sender, verified");
            if (subject[r] == "Action required: confirm your account") EXPECT_EQ(why[r], "\u26A0 failed verification");
        }
    }

    // One message moved in by hand: its sender joins the address book, as the
    // status line says. Its Undo takes the move back whole; moved again, it stays.
    pick(pre.grid(), pre.model(), PreSortSubject, "Sunday ride: route and times");
    pre.moveToInBoxAction()->trigger();
    auto *trusted = f1->findChild<QLabel *>("trustNote");
    auto *undo = f1->findChild<QToolButton *>("undoTrust");
    ASSERT_TRUE(trusted && undo);
    EXPECT_TRUE(trusted->isVisible() && undo->isVisible());
    EXPECT_TRUE(trusted->text().contains("is now trusted")) << trusted->text().toStdString();
    EXPECT_EQ(dd->EMbook->recordCount(), 2);
    undo->click();
    EXPECT_FALSE(undo->isVisible());
    EXPECT_EQ(dd->EMbook->recordCount(), 1);
    EXPECT_EQ(f1->currentPage(), TF1::PagePreSort);
    EXPECT_EQ(pre.model()->rowCount(), 23);
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 7u);
    f1->headerSection(TF1::BoxPreSort)->click();
    pick(pre.grid(), pre.model(), PreSortSubject, "Sunday ride: route and times");
    pre.moveToInBoxAction()->trigger();
    EXPECT_EQ(pre.model()->rowCount(), 22);
    const auto moved = subjects(TF1::BoxIn);
    EXPECT_EQ(moved.size(), 8u);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), "Sunday ride: route and times"), 1);
    EXPECT_EQ(dd->EMbook->recordCount(), 2);

    // Read: the welcome message opens with its picture and its attachment,
    // which is saved where the user chose, byte for byte.
    EmailsPage &list = f1->emailsPage();
    EmailViewPage &view = f1->emailViewPage();
    pick(list.grid(), list.model(), SubjectColumn, "Welcome to the team!");
    list.OvcDbTable2DblClick();
    ASSERT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_TRUE(fs::exists(fs::path(dd->ImagesFolder) / "team.png"));
    EXPECT_TRUE(view.attachmentsButton()->isVisible());
    EXPECT_TRUE(view.trustLabel()->isHidden()) << "no server's findings, nothing said";
    const std::string saved = folder + "/saved/Spring plan.csv";
    fs::create_directories(folder + "/saved");
    dialogs.modal("ATTACHED", [&](QDialog &d) {
        auto &w = static_cast<TATTACHED &>(d);
        pick(w.OvcDbTable1, "Spring plan.csv");
        dialogs.saveFile(QString::fromStdString(saved));
        emit w.OvcDbTable1->rowActivated();
        EXPECT_EQ(dialogs.lastFileName, "Spring plan.csv");
        w.reject();
    });
    view.attachmentsButton()->click();
    EXPECT_EQ(readFile(saved), "week,task,owner\n1,kick-off,Alice\n2,design review,Boris\n3,first build,Robin\n");
    view.DoCloseEmail();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);

    // A to-do item made from it refers to it.
    pick(list.grid(), list.model(), SubjectColumn, "Welcome to the team!");
    dialogs.modal("EMAILTODO", [](QDialog &d) {
        auto &w = static_cast<TEMAILTODO &>(d);
        EXPECT_EQ(w.MemoTASK->toPlainText(), "Welcome to the team!");
        w.MemoTASK->setPlainText("Read the spring plan");
        w.ButtonSAVE->click();
    });
    test::menuItem(list.inBoxMenu(), "Attach email to New To-Do Item")->trigger();
    f1->headerSection(TF1::BoxTodo)->click();
    TodoPage &todo = f1->todoPage();
    ASSERT_EQ(todo.model()->rowCount(), 1);
    EXPECT_EQ(todo.refGrid()->model()->rowCount(), 1);

    // A link whose text names another address than the one it leads to: the
    // click shows where it leads, with the warning, and nothing is followed.
    f1->headerSection(TF1::BoxPreSort)->click();
    pick(pre.grid(), pre.model(), PreSortSubject, "Action required: confirm your account");
    pre.moveToInBoxAction()->trigger();
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 9u);
    pick(list.grid(), list.model(), SubjectColumn, "Action required: confirm your account");
    list.OvcDbTable2DblClick();
    ASSERT_EQ(f1->currentPage(), TF1::PageEmailView);
    // The sender's domain failed the server's check: said in words.
    EXPECT_FALSE(view.trustLabel()->isHidden());
    EXPECT_TRUE(view.trustLabel()->text().contains(
        "This message claims to come from secure-bank-alerts.example but secure-bank-alerts.example's mail "
        "servers did not send it."))
        << view.trustLabel()->text().toStdString();
    bool warned = false;
    dialogs.modal("LINKSHOW", [&](QDialog &d) {
        auto &w = static_cast<TLINKSHOW &>(d);
        EXPECT_EQ(w.messageLabel()->text(), TLINKSHOW::kAlert);
        EXPECT_EQ(w.linkLabel()->text(), "https://www.mybank.example/login");
        EXPECT_EQ(w.targetMemo()->text(), "http://203.0.113.77/secure/login.php");
        warned = true;
    });
    clickLink(view, warned);
    EXPECT_TRUE(warned) << "the link window did not show";
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView) << "the link was followed";
    view.CloseToCabinet1Click();
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 8u);

    // Answered from the reply panel beside the open message: the reply goes
    // out at once, its kept copy waits in Pending, and the answered message is
    // marked and filed in the Cabinet.
    const QString typed = "Thanks Alice, I will read the plan before Monday.";
    pick(list.grid(), list.model(), SubjectColumn, "Welcome to the team!");
    list.OvcDbTable2DblClick();
    ASSERT_EQ(f1->currentPage(), TF1::PageEmailView);
    view.replyButton()->click();
    ReplyPanel &panel = *view.replyPanel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.LabelREPLYSUBJECT->text(), "Re: Welcome to the team!");
    QTest::keyClicks(panel.Editor->RE1, typed);
    panel.ButtonSENDPENDING->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    f1->headerSection(TF1::BoxOut)->click();
    EXPECT_EQ(f1->outPage().model()->rowCount(), 0) << "sent at once";
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 7u);
    EXPECT_EQ(subjects(TF1::BoxPending), std::vector<std::string>{"Welcome to the team!"});
    EXPECT_EQ(column(list.model(), WayColumn), std::vector<std::string>{"OUT"});
    // The Cabinet lists every message: the kept copy and the answered one.
    const auto cabinet = subjects(TF1::BoxCabinet);
    const auto ways = column(list.model(), WayColumn), answers = column(list.model(), AnsColumn);
    std::vector<std::string> welcome;
    for (size_t r = 0; r < cabinet.size(); ++r)
        if (cabinet[r] == "Welcome to the team!") welcome.push_back(ways[r] + " " + answers[r]);
    EXPECT_EQ(welcome, (std::vector<std::string>{"OUT A", "IN A"}));

    // The reply went through Postfix to the account's own mailbox, and comes
    // back with the next CHECK NEW, its text whole.
    EXPECT_TRUE(QTest::qWaitFor([&] { return maildirCount() == 1; }, 30000)) << "not delivered";
    // The same check sorts Pre-Sort again: the club's older mail follows its
    // sender, moved in by hand before, into the In Box. The reply, from an
    // address not in the book, is the one new message left in Pre-Sort.
    f1->headerSection(TF1::BoxIn)->click();
    dialogs.message("1 unrecognised emails have arrived in the Presort Box.");
    list.downloadButton()->click();
    EXPECT_EQ(maildirCount(), 0u);
    const auto followed = subjects(TF1::BoxIn);
    EXPECT_EQ(followed.size(), 10u);
    EXPECT_EQ(std::count(followed.begin(), followed.end(), "Notes 15: schedule"), 1);
    f1->headerSection(TF1::BoxPreSort)->click();
    pick(pre.grid(), pre.model(), PreSortSubject, "Welcome to the team!");
    pre.moveToInBoxAction()->trigger();
    pick(list.grid(), list.model(), SubjectColumn, "Welcome to the team!");
    list.OvcDbTable2DblClick();
    ASSERT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_EQ(view.addressLabel()->text(), "\"Robin Newcomer\" <you@wendrisk.test>") << "sent under the account's name";
    EXPECT_NE(readFile(mail::EmailPageFile(*dd)).find(typed.toStdString()), std::string::npos);
    view.CloseToCabinet1Click();
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 10u);

    // The conversation is finished: its kept copy goes from Pending to the
    // Cabinet.
    f1->headerSection(TF1::BoxPending)->click();
    pick(list.grid(), list.model(), SubjectColumn, "Welcome to the team!");
    list.pendingToCabinetAction()->trigger();
    EXPECT_TRUE(subjects(TF1::BoxPending).empty());
    EXPECT_EQ(subjects(TF1::BoxCabinet).size(), 14u);

    // The to-do item still leads to the message, now in the Cabinet.
    f1->headerSection(TF1::BoxTodo)->click();
    todo.refGrid()->selectRow(0);
    todo.OvcDbTable6DblClick();
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_EQ(view.subjectLabel()->text(), "Welcome to the team!");
    view.DoCloseEmail();

    // Read: a newsletter moved in from Pre-Sort opens in the message view
    // with its embedded images; closing it to the Cabinet files it.
    f1->headerSection(TF1::BoxPreSort)->click();
    pick(pre.grid(), pre.model(), PreSortSubject, "Garden & Home Weekly, issue 143");
    pre.moveToInBoxAction()->trigger();
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 11u);
    pick(list.grid(), list.model(), SubjectColumn, "Garden & Home Weekly, issue 143");
    list.OvcDbTable2DblClick();
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_EQ(view.captionLabel()->text(), "EMAIL in");
    EXPECT_EQ(view.subjectLabel()->text(), "Garden & Home Weekly, issue 143");
    size_t pictures = 0;
    for (const auto &e : fs::directory_iterator(dd->ImagesFolder)) pictures += e.path().extension() == ".png";
    EXPECT_EQ(pictures, 4u);
    // Passed on whole to Alice: FORWARD's second choice attaches the message
    // itself, and the compose window sends it at once.
    dialogs.modal("NEWMAIL", [&](QDialog &d) {
        auto &w = static_cast<TNEWMAIL &>(d);
        EXPECT_EQ(w.EditSUBJECT->text(), "Fwd: Garden & Home Weekly, issue 143");
        EXPECT_EQ(w.ButtonATTACH->text(), "Attachments (1)");
        w.EditTO->setText("Alice Archer <alice@archer.example>");
        w.RE1->setPlainText("For your garden.");
        w.SendToCabinet1Click();
    });
    view.forwardAttachedAction()->trigger();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(dd->EMout->recordCount(), 0) << "sent at once";
    view.CloseToCabinet1Click();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 10u);
    EXPECT_EQ(subjects(TF1::BoxCabinet).size(), 16u) << "the newsletter and the forward's kept copy";

    // Found again from the Cabinet's FILTER, then the whole Cabinet back.
    dialogs.modal("FILTER", [](QDialog &d) {
        auto &w = static_cast<TFILTER &>(d);
        w.EditSUBJECT->setText("welcome");
        w.ButtonSET->click();
    });
    f1->emailsPage().filterButton()->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    EXPECT_EQ(f1->sqlPage().model()->rowCount(), 3) << "the message, the reply's kept copy and its copy back";
    f1->sqlPage().showAllButton()->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);

    // Backed up from the Tools menu; the program closes down afterwards.
    const int64_t tasks = dd->TODO1->recordCount();
    ASSERT_GT(tasks, 0);
    const std::string archive = folder + "/road-backup.zip";
    dialogs.modal("PACKING", [&](QDialog &) {
        dialogs.saveFile(QString::fromStdString(archive));
        f1->PACKING->ButtonBACKUP->click();
        dialogs.message("WendriskMail must now close down.");
    });
    f1->BackUp1Click();
    ASSERT_TRUE(fs::exists(archive));
    program.reset();

    // Restored into a new folder with --restore: a fresh store takes the
    // archive's mail, to-do list and calendar. The program opens there with
    // every message and every task.
    const std::string restored = folder + "/restored";
    fs::create_directories(restored);
    cal::installProgramStores(restored);
    options.programFolder = QString::fromStdString(restored);
    options.restoreArchive = QString::fromStdString(archive);
    dialogs.question("Restore WendriskMail from road-backup.zip?  The mail, to-do list and calendar stored now are "
                     "replaced by the backup's.",
                     true);
    dialogs.message("Restored from road-backup.zip.");
    startProgram();
    EXPECT_EQ(dd->TODO1->recordCount(), tasks);
    // Started again, the program finishes the sort: the newsletter's three
    // other issues, waiting in Pre-Sort since its sender was moved in by
    // hand, follow it into the In Box.
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 13u);
    EXPECT_EQ(subjects(TF1::BoxCabinet).size(), 19u);
    f1->headerSection(TF1::BoxPreSort)->click();
    EXPECT_EQ(f1->preSortPage().model()->rowCount(), 14);
    EXPECT_EQ(dd->EMbook->recordCount(), 5);

    // Mail from another program: a Pre-Sort message exported by selection to
    // an mbox, a new message added to the file, the file imported into the In
    // Box. The message fetched before is known by its bytes and skipped; the
    // new one's sender joins the address book, marked as imported.
    PreSortPage &again = f1->preSortPage();
    again.grid()->selectRow(0);
    const std::string mbox = folder + "/other-program.mbox";
    dialogs.modal("CHOICE", [](QDialog &d) {
        auto &c = static_cast<QInputDialog &>(d);
        EXPECT_EQ(c.comboBoxItems().front(), "The selected message of Pre-Sort");
        c.setTextValue(c.comboBoxItems().front());
        c.accept();
    });
    dialogs.saveFile(QString::fromStdString(mbox));
    dialogs.message(QString::fromStdString("1 messages written to " + mbox + "."));
    test::menuItem(f1->toolsMenu(), "Export Mail...")->trigger();
    std::ofstream(mbox, std::ios::app) << "From pat@elsewhere.example Mon Dec 14 09:00:00 2026\n"
                                          "From: Pat <pat@elsewhere.example>\nSubject: Photos from the trip\n"
                                          "Date: Mon, 14 Dec 2026 09:00:00 +0100\n\nHere they are.\n\n";
    dialogs.openFile(QString::fromStdString(mbox));
    dialogs.modal("CHOICE", [](QDialog &d) {
        static_cast<QInputDialog &>(d).setTextValue("In Box");
        d.accept();
    });
    dialogs.list("Import Mail");
    test::menuItem(f1->toolsMenu(), "Import Mail...")->trigger();
    ASSERT_FALSE(dialogs.lastList.isEmpty());
    EXPECT_EQ(dialogs.lastList.front(), "2 messages read: 1 imported, 1 already stored, 0 with problems.");
    const auto imported = subjects(TF1::BoxIn);
    EXPECT_EQ(imported.size(), 14u);
    EXPECT_EQ(std::count(imported.begin(), imported.end(), "Photos from the trip"), 1);
    EXPECT_EQ(f1->preSortPage().model()->rowCount(), 14);
    auto &book = *dd->EMbook;
    ASSERT_TRUE(book.findKey({"pat@elsewhere.example"}));
    EXPECT_EQ(book.asString("HOW"), "imported");
}

TEST_F(RoadTest, ScreenedStrangersWaitOnTheServerUntilMovedInOrDeleted)
{
    // Only the try mailbox: no mail an earlier test sent, delivered late.
    for (const char *sub : {"new", "cur"})
        for (const auto &e : fs::directory_iterator(fs::path((*servers)["MAILDIR"]) / sub)) fs::remove(e.path());
    ASSERT_EQ(run("python3 '" + SourceDir + "/scripts/try/mailbox.py' '" + (*servers)["MAILDIR"] +
                  "' $(id -u nobody) $(id -g nobody) >/dev/null"),
              0);
    startProgram();
    // The try account screens unknown senders.
    dd->EMaccounts->first();
    dd->EMaccounts->edit();
    dd->EMaccounts->setField("SCREEN", true);
    dd->EMaccounts->post();
    const size_t onServer = maildirCount();

    // CHECK NEW: the known correspondent's mail comes whole and goes from the
    // server; the strangers' headers wait in Pre-Sort, their mail on the server.
    dialogs.message("23 unrecognised emails have arrived in the Presort Box.");
    f1->emailsPage().downloadButton()->click();
    ASSERT_TRUE(dialogs.empty()) << "the count message was not shown";
    EXPECT_EQ(subjects(TF1::BoxIn).size(), 7u);
    EXPECT_EQ(maildirCount(), onServer - 7);
    f1->headerSection(TF1::BoxPreSort)->click();
    PreSortPage &pre = f1->preSortPage();
    ASSERT_EQ(pre.model()->rowCount(), 23);
    const auto where = column(pre.model(), PreSortWhere);
    EXPECT_EQ(std::count(where.begin(), where.end(), "on the server"), 23);
    if (const char *shots = std::getenv("WM_SHOT_DIR")) {
        f1->resize(1600, 700);  // wide enough for the last column
        QTest::qWait(100);
        f1->grab().save(QString(shots) + "/pre-sort-screened.png");
    }

    // Moved in: fetched whole first, then moved, then gone from the server.
    pick(pre.grid(), pre.model(), PreSortSubject, "Sunday ride: route and times");
    pre.moveToInBoxAction()->trigger();
    EXPECT_EQ(pre.model()->rowCount(), 22);
    const auto moved = subjects(TF1::BoxIn);
    EXPECT_EQ(std::count(moved.begin(), moved.end(), "Sunday ride: route and times"), 1);
    EXPECT_EQ(maildirCount(), onServer - 8);

    // Deleted here: deleted on the server by the next check, nothing fetched.
    f1->headerSection(TF1::BoxPreSort)->click();
    pick(pre.grid(), pre.model(), PreSortSubject, "Garden & Home Weekly, issue 143");
    dialogs.question("Are you sure you want to delete this email?", true);
    pre.deleteAction()->trigger();
    EXPECT_EQ(pre.model()->rowCount(), 21);
    f1->emailsPage().downloadButton()->click();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(maildirCount(), onServer - 9);
    f1->headerSection(TF1::BoxPreSort)->click();
    EXPECT_EQ(pre.model()->rowCount(), 21);
}
