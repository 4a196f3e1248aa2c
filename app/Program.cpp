#include "app/Program.h"

#include "calendar/Calendar.h"
#include "mail/Mailto.h"
#include "store/Backup.h"
#include "store/StoreError.h"
#include "ui/main/CalendarPage.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/TodoPage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QScreen>

#include <dlfcn.h>
#include <filesystem>

namespace wm {

namespace {
// How long after the main window shows the viewer's engine starts.
constexpr int kViewerIdleMs = 1500;
}  // namespace

QStringList missingLibraries(const QStringList &names)
{
    QStringList missing;
    for (const QString &n : names) {  // every one is looked up before deciding
        void *h = dlopen(n.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
        if (h) dlclose(h);
        else missing << n;
    }
    return missing;
}

Program::Program(ProgramOptions options, UserDialogs &dialogs) : options_(std::move(options)), dialogs_(dialogs) {}

Program::~Program() { Shutdown(); }

Program::Start Program::start()
{
    // The guard runs while the data module is set up: a second copy brings the
    // first to the front and ends before it touches anything.
    guard = std::make_unique<SingleInstance>(options_.instanceName);
    if (!guard->acquire()) {
        guard->signalRunningCopy(options_.mailto);
        guard.reset();
        return Start::SecondCopy;
    }
    std::string folder = QDir(options_.programFolder).absolutePath().toLocal8Bit().toStdString();
    DD = std::make_unique<TDD>(folder);
    cal::attachCalendar(*DD);

    // The windows, created once, in their order.
    F1 = std::make_unique<TF1>(*DD, dialogs_);
    NEWMAIL = std::make_unique<TNEWMAIL>(*DD, dialogs_, converterPath().toLocal8Bit().toStdString(), F1.get());
    ACCOUNTS = std::make_unique<TACCOUNTS>(*DD, dialogs_, F1.get());
    VIEWRAW = std::make_unique<TVIEWRAW>(F1.get());
    ATTACHED = std::make_unique<TATTACHED>(*DD, dialogs_, F1.get());
    ATTACHVIEW = std::make_unique<TATTACHVIEW>(*DD, dialogs_, F1.get());
    ADDRESS = std::make_unique<TADDRESS>(*DD, dialogs_, F1.get());
    ATTACHED2 = std::make_unique<TATTACHED2>(*DD, F1.get());
    ATTACH = std::make_unique<TATTACH>(dialogs_, F1.get());
    ACCMINI = std::make_unique<TACCMINI>(*DD, F1.get());
    PACKING = std::make_unique<TPACKING>(*DD, dialogs_, F1.get());
    CONFIGDLG = std::make_unique<TCONFIGDLG>(*DD, dialogs_, F1.get());
    PASSWORD = std::make_unique<TPASSWORD>(*DD, F1.get());
    FILTER = std::make_unique<TFILTER>(dialogs_, F1.get());
    EMAILTODO = std::make_unique<TEMAILTODO>(*DD, F1.get());
    FILTER->ADDRESS = ADDRESS.get();
    F1->FILTER = FILTER.get();
    F1->EMAILTODO = EMAILTODO.get();
    F1->ACCOUNTS = ACCOUNTS.get();
    F1->ADDRESS = ADDRESS.get();
    F1->ATTACHED = ATTACHED.get();
    F1->ATTACHED2 = ATTACHED2.get();
    ATTACHED->ADDRESS = ADDRESS.get();
    ATTACHED->ATTACHVIEW = ATTACHVIEW.get();
    F1->CONFIGDLG = CONFIGDLG.get();
    F1->VIEWRAW = VIEWRAW.get();
    F1->ACCMINI = ACCMINI.get();
    F1->PACKING = PACKING.get();
    // The message view reaches the attachments windows through the main window.
    EmailViewPage &view = F1->emailViewPage();
    view.onAttachmentsShown = [this](int64_t emrec) { ATTACHED->SetUp(emrec); };
    view.onAttachments = [this](int64_t emrec, bool received) { F1->ButtonATTACHEDClick(emrec, received); };
    view.onExportEmbeddedImages = [this] { F1->EmbeddedImages1Click(); };
    F1->NEWMAIL = NEWMAIL.get();
    NEWMAIL->ACCOUNTS = ACCOUNTS.get();
    NEWMAIL->ADDRESS = ADDRESS.get();
    NEWMAIL->ATTACH = ATTACH.get();
    F1->passwordGate = [this] { return passwordGate(); };
    guard->listen([this](const QString &link) {
        if (!F1) return;
        if (F1->isMinimized()) F1->showMaximized();
        F1->raise();
        F1->activateWindow();
        if (!link.isEmpty()) openMailto(link);
    });
    if (!options_.helpFile.isEmpty()) F1->HelpFile = options_.helpFile;
    notifier = std::make_unique<DesktopNotifier>();
    F1->onNewMail = [this](const std::vector<mail::Arrival> &arrived) {
        // A person looking at the window sees the mail arrive.
        if (F1->isActiveWindow()) return;
        notifier->notify(arrived, !PASSWORD->NeedPassword());
    };
    F1->onClose = [this] { Shutdown(); };

    if (!options_.restoreArchive.isEmpty()) RestoreBackup(options_.restoreArchive);
    if (!DDOKtoCreate()) {
        if (!storeOpened_ && missingLibraries(requiredFiles()).isEmpty()) return Start::Run;
        return Start::MissingFiles;
    }
    F1->OKtoCreate();
    if (!passwordGate()) return Start::PasswordRefused;
    F1->calendarPage().startAlarms();
    return Start::Run;
}

void Program::RestoreBackup(const QString &archive)
{
    const QString name = QFileInfo(archive).fileName();
    if (!dialogs_.warningQuestion("RESTORE BACKUP", "Restore WendriskMail from " + name +
                                                        "?  The mail, to-do list and calendar stored now are "
                                                        "replaced by the backup's."))
        return;
    const std::vector<BackupEntry> files = TPACKING::BackupContents(*DD, true);
    try {
        const std::vector<std::string> restored = RestoreFiles(archive.toLocal8Bit().toStdString(), files);
        dialogs_.message(restored.size() == files.size()
                             ? "Restored from " + name + "."
                             : "The mail was restored from " + name +
                                   ".  The backup was made by an older version: the to-do list and the calendar "
                                   "are as they were.",
                         UserDialogs::Icon::Information);
    } catch (const std::exception &e) {
        dialogs_.message("Error:  " + QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
    }
}

QString Program::converterPath() const
{
    if (!options_.converterLibrary.isEmpty()) return options_.converterLibrary;
    return QDir(options_.programFolder).absoluteFilePath(kConverterLibrary);
}

QStringList Program::requiredFiles() const { return options_.requiredLibraries + QStringList{converterPath()}; }

bool Program::passwordGate()
{
    if (!PASSWORD->NeedPassword()) return true;
    PASSWORD->SetUp();
    dialogs_.showModal(*PASSWORD);
    return PASSWORD->accepted();
}

bool Program::DDOKtoCreate()
{
    if (!missingLibraries(requiredFiles()).isEmpty()) {
        dialogs_.message("System files missing - please re-install WendriskMail.", UserDialogs::Icon::Error);
        return false;
    }
    // A damaged calendar store is told, and leaves the calendar empty; the
    // mail store opens all the same.
    DD->VpFF2DataStore1->setLocation(DD->DataFolder);
    try {
        DD->VpFF2DataStore1->connect();
    } catch (const std::exception &e) {
        dialogs_.message(QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
    }
    DD->VpFF2DataStore1->selectResource(1);
    // An older store gets its search index on this opening, which can take
    // minutes: a small window tells how far it is.
    std::unique_ptr<QLabel> indexing;
    DD->onIndexBuild = [&indexing](int64_t done, int64_t total) {
        if (!indexing) {
            indexing = std::make_unique<QLabel>();
            indexing->setWindowTitle("WendriskMail");
            indexing->setMinimumWidth(360);
            indexing->setAlignment(Qt::AlignCenter);
            indexing->setMargin(24);
            indexing->show();
        }
        indexing->setText(QString("INDEXING EMAIL %1 OF %2").arg(done).arg(total));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    try {
        DD->openStore([this] { DD->PullConfig(); });
        DD->onIndexBuild = nullptr;
        storeOpened_ = true;
        // A damaged file found by the opening's check: what can be read still
        // is, nothing more is written to it, and the person is told at once.
        for (Database *db : {&DD->mailDb(), &DD->sideDb()})
            if (!db->damageReport().empty())
                dialogs_.message(QString::fromLocal8Bit(db->damageReport().c_str()), UserDialogs::Icon::Error);
    } catch (const std::exception &e) {
        DD->onIndexBuild = nullptr;
        // The store's own error; the main window comes up with the store closed.
        dialogs_.message(QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
        return false;
    }
    return true;
}

void Program::showMain()
{
    F1->showMaximized();
    // Without a window manager (a virtual display) nothing maximises the
    // window for us.
    if (QScreen *screen = F1->screen(); screen && F1->width() < screen->availableGeometry().width() * 9 / 10)
        F1->setGeometry(screen->availableGeometry());
    // A sort cut short runs once the window and its lists are up, so the
    // lists show its outcome.
    QTimer::singleShot(0, F1.get(), [f = F1.get()] { f->resumeSort(); });
    // After the lists have filled and the window has settled.
    if (options_.prepareViewer)
        QTimer::singleShot(kViewerIdleMs, F1.get(), [f = F1.get()] { f->emailViewPage().prepareViewer(); });
}

void Program::openMailto(const QString &link)
{
    if (!F1 || !storeOpened_) return;  // a closed store was told already
    const auto parsed = mail::ParseMailto(link.toUtf8().toStdString());
    if (!parsed) {
        dialogs_.message("This mail link cannot be opened: it is not a mailto: link, or it is too long.",
                         UserDialogs::Icon::Error);
        return;
    }
    // Words typed in an open window are never replaced by a link.
    if (QWidget *open = QApplication::activeModalWidget()) {
        open->raise();
        open->activateWindow();
        dialogs_.message("Close the open window first, then open the mail link again.");
        return;
    }
    if (F1->checking()) {
        dialogs_.message("Mail is being fetched or sent - open the mail link again when it is done.");
        return;
    }
    auto joined = [](const std::vector<std::string> &list) {
        QStringList items;
        for (const std::string &a : list) items << QString::fromUtf8(a.c_str());
        return items.join(", ");
    };
    F1->CreateEmail([&](TNEWMAIL &w) {
        w.Prefill(joined(parsed->to), QString::fromUtf8(parsed->subject.c_str()),
                  QString::fromUtf8(parsed->body.c_str()), joined(parsed->cc));
    });
}

void Program::Shutdown()
{
    if (shutDown_ || !DD) return;
    shutDown_ = true;
    try {
        // An open cell of the to-do grid is stored with the rest.
        if (F1 && DD->TODO1 && DD->TODO1->active()) F1->todoPage().postEdits();
        if (DD->TODO1 && DD->TODO1->active() &&
            (DD->TODO1->state() == Cursor::State::Edit || DD->TODO1->state() == Cursor::State::Insert))
            DD->TODO1->post();
        if (DD->EMsql) DD->EMsql->close();
        DD->closeAllCursors();
        if (F1) F1->calendarPage().PostEdits();
        DD->VpFF2DataStore1->disconnect();
        DD->closeConnection();
    } catch (const std::exception &e) {
        dialogs_.message(QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
    }
    std::error_code ec;
    std::filesystem::remove(DD->ReposFolder + "email.htm", ec);
    for (const auto &e : std::filesystem::directory_iterator(DD->ImagesFolder, ec))
        if (e.is_regular_file(ec) || e.is_symlink(ec)) std::filesystem::remove(e.path(), ec);
    guard.reset();  // the lock goes last
}

}  // namespace wm
