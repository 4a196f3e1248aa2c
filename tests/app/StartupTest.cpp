// Start-up, the password window, the single-instance guard and shutdown.
#include "AppFixture.h"
#include "../support/KillChild.h"

#include "store/Backup.h"
#include "mail/PreSort.h"
#include "store/Secrets.h"
#include "ui/dialogs/TPACKING.h"
#include "ui/DbGrid.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"
#include "ui/main/PreSortPage.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TodoPage.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QPushButton>
#include <QToolButton>
#include <fstream>
#include <unistd.h>
#include <set>
#include <random>
#include <csignal>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace wm;
using wm::test::AppTest;
using wm::test::ScriptedDialogs;

namespace {

// Types into the password window as a person would, then presses key.
std::function<void(QDialog &)> typePassword(const QString &text, Qt::Key key, bool expectOpen = false)
{
    // The script runs on the modal password window: it checks the title, types text, then presses
    // key, and the box is expected to hold the typed letters upper-cased.
    return [=](QDialog &d) {
        auto &pw = dynamic_cast<TPASSWORD &>(d);
        EXPECT_EQ(pw.windowTitle(), "  WendriskMail");
        QTest::keyClicks(pw.input(), text);
        EXPECT_EQ(pw.input()->text(), text.toUpper());
        QTest::keyClick(pw.input(), key);
        // For keys that must leave the window open, it checks that nothing was accepted and then
        // presses Escape so the modal call can return.
        if (expectOpen) {
            EXPECT_FALSE(pw.accepted());
            EXPECT_EQ(pw.input()->text(), text.toUpper());  // the box keeps its text
            QTest::keyClick(pw.input(), Qt::Key_Escape);
        }
    };
}

}  // namespace

// No PWORD is set here, so no password window is scripted and start-up goes straight to the In box
// with its default folders.
TEST_F(AppTest, StartsOnTheInBoxWithoutPassword)
{
    Program &p = start();
    EXPECT_TRUE(p.storeOpened());
    EXPECT_EQ(p.F1->windowTitle(), "  WendriskMail");
    EXPECT_EQ(p.F1->selectedBox(), TF1::BoxIn);
    EXPECT_EQ(p.F1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(p.F1->statusText(), " Double click email to open");
    EXPECT_FALSE(p.F1->FilterActive);
    EXPECT_EQ(p.F1->LastSaveFolder, QDir::homePath());
    EXPECT_EQ(p.F1->LastAttachFolder, QDir::homePath());
    p.showMain();
    // The maximised state is checked only after showMain has shown the window.
    EXPECT_TRUE(p.F1->isMaximized());
}

TEST_F(AppTest, PasswordWindow)
{
    // Each case pairs a script for the password window with the Start result that start() must
    // report after it.
    struct Case {
        const char *what;
        std::function<void(QDialog &)> script;
        Program::Start result;
    };
    // The first case types lower case against a hash of the lower-case password; because the box
    // upper-cases input, Run shows that the check accepts what the box holds.
    const Case cases[] = {
        {"right password typed in lower case", typePassword("secret", Qt::Key_Return), Program::Start::Run},
        {"Esc ends the program", typePassword("sec", Qt::Key_Escape), Program::Start::PasswordRefused},
        {"wrong password: nothing happens", typePassword("wrong", Qt::Key_Return, true),
         Program::Start::PasswordRefused},
        {"Enter on an empty box: nothing happens", typePassword("", Qt::Key_Return, true),
         Program::Start::PasswordRefused},
        {"at most 25 characters, each shown as *",
         [](QDialog &d) {
             auto &pw = dynamic_cast<TPASSWORD &>(d);
             // Thirty characters are typed so that the 25-character limit drops five; text keeps
             // the letters while displayText shows only asterisks.
             QTest::keyClicks(pw.input(), QString(30, 'a'));
             EXPECT_EQ(pw.input()->text().size(), 25);
             EXPECT_EQ(pw.input()->displayText(), QString(25, '*'));
             QTest::keyClick(pw.input(), Qt::Key_Escape);
         },
         Program::Start::PasswordRefused},
    };
    // The config holds the hash, not the password text, and it is set once for all cases.
    setConfig("PWORD", hashPassword("secret"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One modal script is queued under PASSWORD for each case; dialogs.empty afterwards shows
        // that the window was shown and used it.
        dialogs.modal("PASSWORD", c.script);
        start(c.result);
        EXPECT_TRUE(dialogs.empty());
        // Resetting the program lets the next case start again against the same store and config.
        program.reset();
    }
}

TEST_F(AppTest, MissingRunTimeLibraryEndsWithOneMessage)
{
    // The last library name is one the system does not provide, so the check fails; the scripted
    // message must be the only dialog and the store stays unopened.
    options.requiredLibraries = {"libssl.so.3", "libcrypto.so.3", "libwendrisk-zip-missing.so.9"};
    dialogs.message("System files missing - please re-install WendriskMail.");
    Program &p = start(Program::Start::MissingFiles);
    EXPECT_FALSE(p.storeOpened());
}

namespace {

// A store missing one table file: start-up shows why and comes up closed.
class BrokenStoreTest : public AppTest {
protected:
    Program &startBroken()
    {
        // Removing one table file before start makes opening the store fail; the expected message
        // quotes the full path and the system error text.
        fs::remove(folder + "/MAIL/EMbook.FF2");
        dialogs.message(
            QString::fromStdString("Cannot open table file " + folder + "/MAIL/EMbook.FF2: No such file or directory"));
        // Start still reports Run: the failure leaves the program running with a closed store.
        return start(Program::Start::Run);
    }
};

}  // namespace

TEST_F(BrokenStoreTest, BrokenStoreShowsItsErrorAndComesUpClosed)
{
    Program &p = startBroken();
    EXPECT_FALSE(p.storeOpened());
    // Start-up does not recreate the missing file.
    EXPECT_FALSE(fs::exists(folder + "/MAIL/EMbook.FF2"));
}

TEST_F(BrokenStoreTest, EveryMainActionOnAClosedStoreSaysSoAndNothingCrashes)
{
    Program &p = startBroken();
    ASSERT_FALSE(p.storeOpened());
    TF1 &f = *p.F1;
    p.showMain();
    std::vector<std::pair<QString, std::function<void()>>> actions;
    // clickOn captures the button now and clicks it only when the action is run.
    auto clickOn = [](QAbstractButton *b) { return [b] { QTest::mouseClick(b, Qt::LeftButton); }; };
    // The boxes are the header sections 0 to 6.
    for (int box = 0; box < 7; ++box)
        actions.emplace_back("box " + QString::number(box), clickOn(f.headerSection(box)));
    actions.emplace_back("CHECK NEW", clickOn(f.emailsPage().downloadButton()));
    actions.emplace_back("one account", clickOn(f.emailsPage().downloadOneButton()));
    actions.emplace_back("filter", clickOn(f.emailsPage().filterButton()));
    actions.emplace_back("CREATE", clickOn(f.outPage().createButton()));
    actions.emplace_back("SEND ALL", clickOn(f.outPage().sendAllButton()));
    actions.emplace_back("DELETE ALL", clickOn(f.preSortPage().deleteAllButton()));
    // The lists where Enter (as a double-click on a row) opens something.
    const std::pair<QWidget *, DbGrid *> lists[] = {{&f.emailsPage(), f.emailsPage().grid()},
                                                    {&f.sqlPage(), f.sqlPage().grid()},
                                                    {&f.emailViewPage(), f.emailViewPage().historyGrid()},
                                                    {&f.todoPage(), f.todoPage().refGrid()}};
    // The grid's page is made current first, so the grid is on the shown page when Enter reaches
    // it.
    for (auto [page, grid] : lists)
        actions.emplace_back("Enter on the list of " + QString(page->metaObject()->className()), [&f, page, grid] {
            f.notebook()->setCurrentWidget(page);
            QTest::keyClick(grid, Qt::Key_Return);
        });
    // Every enabled Tools entry that is not a separator is triggered, except Help, Web Site and
    // About.
    for (QAction *a : f.toolsMenu()->actions())
        if (!a->isSeparator() && a->isEnabled() && !QStringList{"Help", "Web Site", "About"}.contains(a->text()))
            actions.emplace_back("Tools: " + a->text(), [a] { a->trigger(); });
    // One store-closed message is queued per action; dialogs.empty afterwards shows that the
    // action raised it.
    for (const auto &[what, act] : actions) {
        SCOPED_TRACE(what.toStdString());
        dialogs.message(TF1::kStoreClosed);
        act();
        EXPECT_TRUE(dialogs.empty());
    }
    // A double-click on an empty list opens nothing and asks nothing.
    QTest::mouseDClick(f.emailsPage().grid()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(AppTest, ASortKilledMidwayIsFinishedOnceTheWindowIsUp)
{
    // Mail of a known sender in Pre-Sort beside a stranger's; a sort of it
    // killed at a step the child reports, after its first commit.
    constexpr int kKnown = mail::kSortBatch + 100;
    {
        TDD dd(folder);
        dd.openStore();
        // A row in EMbook with the known address lets the sort recognise that sender.
        dd.EMbook->insert();
        dd.EMbook->setField("NAME", "Known");
        dd.EMbook->setField("EMAIL", "known@example.test");
        dd.EMbook->post();
        // All Pre-Sort rows are written in one transaction and committed once.
        TDD::Transaction tx(dd);
        for (int i = 0; i <= kKnown; ++i) {
            const std::string from = i == kKnown ? "stranger@example.test" : "Known <known@example.test>";
            const std::string subject = "m" + std::to_string(i);
            dd.EMpresort->insert();
            dd.EMpresort->setField("ADDRESS", from);
            dd.EMpresort->setField("SUBJECT", subject);
            dd.EMpresort->writeBlob("EML", "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
            dd.EMpresort->post();
        }
        tx.commit();
    }
    // step lies in [kSortBatch, kKnown): if kSortBatch were 500, kKnown would be 600 and step 500
    // to 599, so the kill comes after the first batch is committed and before the last known
    // message moves.
    const int step = mail::kSortBatch + int(std::random_device()() % (kKnown - mail::kSortBatch));
    // The child opens its own store and runs SpamSort with a callback for each moved count; at
    // step it gives one sign and then waits in pause until the parent kills it.
    const test::KilledChild child = test::KillAfterSigns(1, [&](int fd) {
        TDD dd(folder);
        dd.openStore();
        mail::NoProgress none;
        mail::SpamSort(dd, none, nullptr, [&](int moved) {
            if (moved != step) return;
            test::GiveSign(fd);
            for (;;) pause();
        });
    });
    // If the sort finished before reaching step, no sign came and the child was not killed.
    ASSERT_TRUE(child.signs == 1 && child.killed()) << "the sort ended before step " << step;
    int64_t left = 0;
    {
        TDD dd(folder);
        dd.openStore();
        left = dd.EMpresort->recordCount();
    }
    // More than one row left means not every known message had moved, and fewer than kKnown + 1
    // means some moves were committed before the kill.
    ASSERT_GT(left, 1) << "the kill fell after the sort";
    ASSERT_LT(left, kKnown + 1) << "the kill fell before the sort";

    // The new start must finish the sort; the wait allows up to 20 seconds for Pre-Sort to hold
    // only the stranger and for checking to end.
    Program &p = start();
    p.showMain();
    TF1 &f = *p.F1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.DD->EMpresort->recordCount() == 1 && !f.checking(); }, 20000))
        << p.DD->EMpresort->recordCount() << " left in Pre-Sort";
    p.DD->EMpresort->first();
    EXPECT_EQ(p.DD->EMpresort->asString("ADDRESS"), "stranger@example.test");
    // Each list shows its own box's rows, each message once.
    EXPECT_EQ(f.selectedBox(), TF1::BoxIn);
    // kKnown rows in the In list, together with kKnown distinct subjects, show that no message was
    // lost or moved twice across the kill.
    EXPECT_EQ(f.emailsPage().grid()->model()->rowCount(), kKnown);
    EXPECT_EQ(f.preSortPage().grid()->model()->rowCount(), 1);
    std::set<std::string> subjects;
    auto &em = *p.DD->EMemails;
    // isEmpty is tested so that the loop ends at once on an empty table.
    for (em.first(); !em.isEmpty() && !em.eof(); em.next()) subjects.insert(em.asString("SUBJECT"));
    EXPECT_EQ(subjects.size(), size_t(kKnown));
}

TEST_F(AppTest, SecondCopyRaisesTheFirstAndEndsSilently)
{
    Program &first = start();
    first.showMain();
    // The first copy is minimised so the test can see the second copy bring it back.
    first.F1->showMinimized();
    QCoreApplication::processEvents();

    ScriptedDialogs secondDialogs;
    // The second Program shares the options, and so the instance name, but has its own dialog
    // script.
    Program second(options, secondDialogs);
    EXPECT_EQ(second.start(), Program::Start::SecondCopy);
    EXPECT_EQ(second.DD, nullptr);  // no store touched, no window made
    EXPECT_EQ(second.F1, nullptr);
    // The raise reaches the first copy through the event loop, so the check retries for up to five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!first.F1->isMinimized(), 5000);
}

TEST_F(AppTest, CrashedCopyDoesNotBlockTheNextStart)
{
    // A lock left by a process that no longer exists.
    pid_t child = fork();
    // The child takes the single-instance lock and leaves through _exit without releasing it, so
    // the lock is left as a crash would leave it.
    if (child == 0) {
        SingleInstance guard(options.instanceName);
        _exit(guard.acquire() ? 0 : 1);  // ends without letting go
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 confirms the child did take the lock, and the start that follows must still reach
    // Run.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    start(Program::Start::Run);
}

TEST_F(AppTest, ShutdownTidiesWorkingFilesAndSavesTheTodoInEdit)
{
    Program &p = start();
    // The working files in ReposFolder and ImagesFolder are expected gone after close, while the
    // folders themselves remain.
    std::ofstream(p.DD->ReposFolder + "email.htm") << "<html></html>";
    std::ofstream(p.DD->ImagesFolder + "a.png") << "png";
    std::ofstream(p.DD->ImagesFolder + "b.jpg") << "jpg";
    // The to-do row is inserted but never posted, so it is still in edit when the window closes.
    p.DD->TODO1->insert();
    p.DD->TODO1->setField("TASK", "left in edit");
    p.F1->close();
    EXPECT_FALSE(fs::exists(p.DD->ReposFolder + "email.htm"));
    EXPECT_TRUE(fs::is_empty(p.DD->ImagesFolder));
    EXPECT_TRUE(fs::is_directory(p.DD->ReposFolder));
    EXPECT_FALSE(p.DD->storeOpen());
    // The program is reset before a separate TDD opens the store, so the check reads what close
    // wrote to disk.
    program.reset();

    TDD dd(folder);
    dd.openStore();
    EXPECT_EQ(dd.TODO1->recordCount(), 1);
    EXPECT_EQ(dd.TODO1->asString("TASK"), "left in edit");
}

// --restore: after the question, the backup's mail, to-do list and calendar
// take the place of the store's before it opens; an older archive restores
// the mail alone; No changes nothing.
TEST_F(AppTest, RestoreOnTheCommandLinePutsBackMailToDoAndCalendar)
{
    {
        Program &p = start();
        Cursor &em = *p.DD->EMemails;
        em.insert();
        em.setField("SUBJECT", "Kept letter");
        em.setField("WAY", "IN");
        em.setField("BOX", 1);
        em.post();
        p.DD->TODO1->insert();
        p.DD->TODO1->setField("TASK", "Renew the passport");
        p.DD->TODO1->post();
        cal::CalEvent e;
        // Only the number of events is checked after restore, not their timing or text.
        e.timing = {600, 660};
        e.description = "Dentist";
        p.DD->VpFF2DataStore1->save(e);
        p.F1->close();
        program.reset();
    }
    const std::string full = folder + "/full.zip", older = folder + "/older.zip";
    {
        TDD dd(folder);
        // full is built from BackupContents, while older holds only MailFolder, which the program
        // reports as an older version's archive.
        BackupFiles(TPACKING::BackupContents(dd), full);
        BackupFiles(dd.MailFolder, older);
    }
    struct Case {
        const char *what;
        std::string archive;
        bool yes;
        QString told;
        int mail, todo, events;
    } cases[] = {
        {"No", full, false, "", 0, 0, 0},
        {"this version's archive", full, true, "Restored from full.zip.", 1, 1, 1},
        {"an older version's archive", older, true,
         "The mail was restored from older.zip.  The backup was made by an older version: the to-do list and the "
         "calendar are as they were.",
         1, 0, 0},
    };
    // Each case starts from a new store, made by removing MAIL and Data and reinstalling the
    // program stores, so every row counted comes from the archive.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new store in place of the one backed up.
        fs::remove_all(folder + "/MAIL");
        fs::remove_all(folder + "/Data");
        cal::installProgramStores(folder);
        options.restoreArchive = QString::fromStdString(c.archive);
        // The question names only the archive's file name; its scripted answer decides whether the
        // restore runs, and only then is a result message queued.
        dialogs.question("Restore WendriskMail from " + QFileInfo(options.restoreArchive).fileName() +
                             "?  The mail, to-do list and calendar stored now are replaced by the backup's.",
                         c.yes);
        if (c.yes) dialogs.message(c.told);
        Program &p = start();
        EXPECT_TRUE(dialogs.empty());
        // cancelRange is called so that recordCount is taken over the table without a range.
        p.DD->EMemails->cancelRange();
        EXPECT_EQ(p.DD->EMemails->recordCount(), c.mail);
        EXPECT_EQ(p.DD->TODO1->recordCount(), c.todo);
        EXPECT_EQ(p.DD->VpFF2DataStore1->allEvents().size(), size_t(c.events));
        program.reset();
    }
}
