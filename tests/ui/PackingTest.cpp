// The packing and backup window over a real store, with scripted dialogs.
#include "QtApp.h"
#include "../support/Files.h"
#include "store/StoreFixture.h"
#include "support/Rows.h"
#include "support/ScriptedDialogs.h"

#include "store/Backup.h"
#include "ui/dialogs/TPACKING.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

namespace wm::test {

using wm::test::readFile;

namespace {

namespace fs = std::filesystem;

const char *kCloseDown = "WendriskMail must now close down.";

// The entry names of a zip archive, one a line, as unzip lists them.
std::string entriesOf(const std::string &zip)
{
    std::string out;
    FILE *p = popen(("unzip -Z1 " + zip + " 2>&1").c_str(), "r");
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// Counts how often pending events were handled while the window was at work
// (its working label up, no result yet).
struct BusyEvents {
    BusyEvents(TPACKING &w, QLabel *working)
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&w, working, this] {
            if (working->isVisibleTo(&w) && w.Tag == 0) ++count;
        });
        timer.start();
    }
    QTimer timer;
    int count = 0;
};

}  // namespace

class PackingTest : public StoreTest {
protected:
    void SetUp() override
    {
        ensureQtApp();
        StoreTest::SetUp();
        qputenv("HOME", QByteArray::fromStdString(home.path()));
        w = std::make_unique<TPACKING>(*dd, dialogs);
    }
    QString q(const std::string &s) { return QString::fromStdString(s); }
    bool shown(QWidget *x) { return x->isVisibleTo(w.get()); }
    void addEmails(int n, int bytes)
    {
        for (int i = 0; i < n; ++i) addMessage(*dd, {{"HTML", std::string(bytes, 'h')}, {"BOX", 1}});
    }
    // Plays the user: opens the backup panel on 27 December 2009 and does act.
    void backup(std::function<void()> act)
    {
        dialogs.modal("PACKING", [act](QDialog &) { act(); });
        w->BackUp1Click(true, QDate(2009, 12, 27), closeMain);
    }

    TempFolder home, out;
    ScriptedDialogs dialogs;
    std::unique_ptr<TPACKING> w;
    int closed = 0;
    std::function<void()> closeMain = [this] { ++closed; };
};

TEST_F(PackingTest, WithoutAnAccountNothingHappens)
{
    w->FileMaintenance1Click(false, closeMain);
    w->BackUp1Click(false, QDate(2009, 12, 27), closeMain);
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(dd->EMemails->active());
}

TEST_F(PackingTest, PackingAfterDeletingReportsTheBytesRecoveredAndEnds)
{
    addEmails(60, 10000);
    dd->EMemails->first();
    for (int i = 0; i < 50; ++i) dd->EMemails->remove();

    dialogs.modal("PACKING", [&](QDialog &) {
        EXPECT_EQ(w->windowTitle(), "  PACK DATA FILES");
        EXPECT_TRUE(shown(w->PanelPACK));
        EXPECT_FALSE(shown(w->PanelBACKUP));
        EXPECT_EQ(w->size(), QSize(305, 269));
        EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(w->Label1->text().startsWith("This will 'pack' the data files"));
        EXPECT_FALSE(shown(w->LabelPACKING));
        EXPECT_EQ(w->Tag, 0);
        w->reject();  // Esc: left only through the buttons
        EXPECT_EQ(w->Tag, 0);

        BusyEvents busy(*w, w->LabelPACKING);
        w->ButtonPACK->click();
        EXPECT_GT(busy.count, 1) << "the window did not repaint while packing";
        EXPECT_EQ(w->Tag, 1);
        EXPECT_FALSE(shown(w->ButtonPACK));
        EXPECT_FALSE(shown(w->ButtonCANCEL1));
        EXPECT_TRUE(shown(w->LabelPACKING));
        EXPECT_EQ(w->LabelPACKING->text(), "PACKING...");
        EXPECT_EQ(w->Progress1->value(), w->Progress1->maximum());
        EXPECT_GT(dd->BytesFreed, 40 * 10000);
        dialogs.message("Total bytes recovered:  " + QString::number(dd->BytesFreed));
    });
    w->FileMaintenance1Click(true, closeMain);
    EXPECT_EQ(closed, 1);

    dd->closeConnection();
    dd->openStore();
    dd->EMemails->cancelRange();
    EXPECT_EQ(dd->EMemails->recordCount(), 10);
}

TEST_F(PackingTest, BackupOffersTheDatedNameAndReplacesTheChosenFile)
{
    addEmails(5, 1000);
    std::string target = out / "WendriskBAK-2009-12-27.zip";
    std::ofstream(target) << "an older file";
    backup([&] {
        EXPECT_EQ(w->windowTitle(), "  BACKUP DATA FILES");
        EXPECT_TRUE(shown(w->PanelBACKUP));
        EXPECT_FALSE(shown(w->PanelPACK));
        EXPECT_EQ(w->Tag, 0);
        dialogs.saveFile(q(target));
        BusyEvents busy(*w, w->LabelBACKUP);
        w->ButtonBACKUP->click();
        EXPECT_GT(busy.count, 1) << "the window did not repaint while zipping";
        EXPECT_EQ(w->Tag, 1);
        EXPECT_FALSE(shown(w->ButtonBACKUP));
        EXPECT_TRUE(shown(w->LabelBACKUP));
        EXPECT_EQ(w->LabelBACKUP->text(), "CREATING BACKUP...");
        EXPECT_EQ(w->Progress2->value(), w->Progress2->maximum());
        dialogs.message(kCloseDown);
    });
    EXPECT_EQ(dialogs.lastFileName, "WendriskBAK-2009-12-27.zip");
    EXPECT_EQ(dialogs.lastTitle, "Create BackUp...");
    EXPECT_EQ(dialogs.lastFilter, "zip files (*.zip)");
    EXPECT_EQ(dialogs.lastFolder, q(home.path()));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(dd->storeOpen());
    // The ten mail files, then the to-do tables (this store has no calendar).
    std::string names;
    for (const auto &f : backupTableFiles()) names += f + "\n";
    for (const auto &f : backupTodoFiles()) names += f + "\n";
    EXPECT_EQ(entriesOf(target), names);
    EXPECT_EQ(w->LastBackupFolder, q(out.path()));
}

TEST_F(PackingTest, CancellingTheSaveDialogKeepsTheWindowThenCancelClosesIt)
{
    backup([&] {
        dialogs.saveFile("");
        w->ButtonBACKUP->click();
        EXPECT_TRUE(shown(w->ButtonBACKUP));
        EXPECT_TRUE(shown(w->ButtonCANCEL2));
        EXPECT_FALSE(shown(w->LabelBACKUP));
        w->ButtonCANCEL2->click();
    });
    EXPECT_EQ(w->Tag, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(dd->storeOpen());
    EXPECT_TRUE(dd->EMemails->active());
}

TEST_F(PackingTest, SaveDialogStartsInTheLastFolderWhileItExistsElseHome)
{
    std::string gone = out / "gone";
    fs::create_directory(gone);
    struct Case {
        const char *name;
        QString remembered, expected;
    } cases[] = {
        {"nothing chosen yet", "", q(home.path())},
        {"the last folder", q(out.path()), q(out.path())},
        {"the last folder, removed since", q(gone), q(home.path())},
    };
    fs::remove(gone);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w->LastBackupFolder = c.remembered;
        backup([&] {
            dialogs.saveFile("");
            w->ButtonBACKUP->click();
            w->ButtonCANCEL2->click();
        });
        EXPECT_EQ(dialogs.lastFolder, c.expected);
    }
}

TEST_F(PackingTest, NameWithoutExtensionGetsZipAndAsksBeforeReplacing)
{
    std::string existing = out / "mine.zip";
    std::ofstream(existing) << "keep me";
    backup([&] {
        dialogs.saveFile(q(out / "mine"));
        dialogs.question("mine.zip already exists.  Replace it?", false, "CREATE BACKUP");
        w->ButtonBACKUP->click();
        EXPECT_EQ(readFile(existing), "keep me");
        EXPECT_TRUE(shown(w->ButtonBACKUP));
        dialogs.saveFile(q(out / "mine"));
        dialogs.question("mine.zip already exists.  Replace it?", true);
        w->ButtonBACKUP->click();
        dialogs.message(kCloseDown);
    });
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(entriesOf(existing).substr(0, 11), "Config.FF2\n");
}

// After a failure the error is shown and the program ends as after success;
// an earlier archive of the chosen name is kept.
TEST_F(PackingTest, FailedBackupShowsTheErrorKeepsTheOldArchiveAndEnds)
{
    std::string target = out / "backup.zip";
    std::ofstream(target) << "the earlier backup";
    fs::remove(dd->MailFolder + "EMout.FF2");
    backup([&] {
        dialogs.saveFile(q(target));
        dialogs.message(
            q("Error:  Backup failed: cannot read " + dd->MailFolder + "EMout.FF2: No such file or directory"));
        w->ButtonBACKUP->click();
        EXPECT_EQ(w->Tag, 2);
        dialogs.message(kCloseDown);
    });
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(readFile(target), "the earlier backup");
}

TEST_F(PackingTest, FailedPackingShowsTheErrorAndEndsWithEveryRow)
{
    addEmails(60, 10000);
    dd->EMemails->first();
    for (int i = 0; i < 50; ++i) dd->EMemails->remove();
    const int64_t size = dd->GetPackingSize();
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    dialogs.modal("PACKING", [&](QDialog &) {
        // A disk that takes no more than a few KB more than is there.
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        dialogs.message("Error:  Packing EMemails: disk I/O error");
        w->ButtonPACK->click();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(w->Tag, 2);
        dialogs.message(kCloseDown);
    });
    w->FileMaintenance1Click(true, closeMain);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(dd->GetPackingSize(), size);
    dd->closeConnection();
    dd->openStore();
    dd->EMemails->cancelRange();
    EXPECT_EQ(dd->EMemails->recordCount(), 10);
}

}  // namespace wm::test
