#include "ui/dialogs/TPACKING.h"

#include "calendar/Calendar.h"
#include "store/Backup.h"
#include "ui/Guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace wm {

namespace {

constexpr int kBarSteps = 1000;

QLabel *text(const char *s)
{
    auto *l = new QLabel(QString::fromLatin1(s));
    l->setWordWrap(true);
    return l;
}

QLabel *workingLabel(const char *s)
{
    auto *l = new QLabel(QString::fromLatin1(s));
    QFont f = l->font();
    f.setPointSize(16);
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: blue;");
    l->setAlignment(Qt::AlignCenter);
    l->hide();
    return l;
}

// Repaints without taking user input: the window does not respond while it works.
void processPending() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace

TPACKING::TPACKING(TDD &dd, UserDialogs &dialogs, QWidget *parent) : QDialog(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("PACKING");
    setWindowTitle("  PACK DATA FILES");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(305, 269);

    auto panel = [](QWidget *&bar, std::initializer_list<QLabel *> texts, QLabel *working, QProgressBar *&progress,
                    QPushButton *&go, const char *goText, QPushButton *&cancel) {
        auto *p = new QWidget;
        auto *lay = new QVBoxLayout(p);
        for (QLabel *t : texts) lay->addWidget(t);
        lay->addStretch();
        lay->addWidget(working);
        progress = new QProgressBar;
        progress->setRange(0, kBarSteps);
        progress->setTextVisible(false);
        progress->hide();
        lay->addWidget(progress);
        bar = new QWidget;
        bar->setFocusPolicy(Qt::StrongFocus);
        auto *buttons = new QHBoxLayout(bar);
        buttons->setContentsMargins(0, 0, 0, 0);
        go = new QPushButton(goText);
        cancel = new QPushButton("Cancel");
        buttons->addWidget(go);
        buttons->addWidget(cancel);
        lay->addWidget(bar);
        return p;
    };
    Label1 = text("This will 'pack' the data files to recover unused space.  When packing is complete, WendriskMail "
                  "must close down automatically.  You can then re-start WendriskMail");
    Label2 = text("IMPORTANT:  You will only need to pack the files after deleting a lot of emails at one time.  In "
                  "normal usage there is no need to pack the files, even if occasional emails are deleted, because "
                  "the space is re-used.");
    Label3 = text("If you DO pack the files when not necessary, it is quite safe, but the file sizes could actually "
                  "increase slightly, which then defeats the purpose of packing.");
    Label4 = text("This will create a compressed 'zip' file of all your emails.  Although it is very rare for these "
                  "files to become corrupted, it is a good idea to create a backup, say, once a month at least.");
    Label5 = text("Compressing make take a while if your files are large.  When backup is complete, WendriskMail must "
                  "close down automatically.  You can then re-start WendriskMail");
    LabelPACKING = workingLabel("PACKING...");
    LabelBACKUP = workingLabel("CREATING BACKUP...");
    PanelPACK = panel(ButtonBar1, {Label1, Label2, Label3}, LabelPACKING, Progress1, ButtonPACK, "PACK", ButtonCANCEL1);
    PanelBACKUP = panel(ButtonBar2, {Label4, Label5}, LabelBACKUP, Progress2, ButtonBACKUP, "BACKUP", ButtonCANCEL2);
    // Both panels in the same place, one shown at a time.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(PanelPACK, 0, 0);
    grid->addWidget(PanelBACKUP, 0, 0);
    PanelBACKUP->hide();

    connect(ButtonPACK, &QPushButton::clicked, this, &TPACKING::ButtonPACKClick);
    connect(ButtonCANCEL1, &QPushButton::clicked, this, &TPACKING::ButtonCANCEL1Click);
    connect(ButtonBACKUP, &QPushButton::clicked, this, &TPACKING::ButtonBACKUPClick);
    connect(ButtonCANCEL2, &QPushButton::clicked, this, &TPACKING::ButtonCANCEL2Click);
}

void TPACKING::showPanel(bool packing)
{
    setWindowTitle(packing ? "  PACK DATA FILES" : "  BACKUP DATA FILES");
    PanelPACK->setVisible(packing);
    PanelBACKUP->setVisible(!packing);
    for (QWidget *w : {static_cast<QWidget *>(ButtonPACK), static_cast<QWidget *>(ButtonCANCEL1),
                       static_cast<QWidget *>(ButtonBACKUP), static_cast<QWidget *>(ButtonCANCEL2)})
        w->show();
    for (QWidget *w : {static_cast<QWidget *>(LabelPACKING), static_cast<QWidget *>(LabelBACKUP),
                       static_cast<QWidget *>(Progress1), static_cast<QWidget *>(Progress2)})
        w->hide();
    Progress1->setValue(0);
    Progress2->setValue(0);
    (packing ? ButtonBar1 : ButtonBar2)->setFocus();
    Tag = Untouched;
    centreOnScreen(*this);
}

void TPACKING::FileMaintenance1Click(bool settingsOK, const std::function<void()> &closeMain)
{
    if (!settingsOK) return;
    showPanel(true);
    Dialogs.showModal(*this);
    if (Tag == Untouched) return;
    if (Tag == Done)
        Dialogs.message("Total bytes recovered:  " + QString::number(DD.BytesFreed), UserDialogs::Icon::Information);
    else Dialogs.message("WendriskMail must now close down.", UserDialogs::Icon::Information);
    if (closeMain) closeMain();
}

void TPACKING::BackUp1Click(bool settingsOK, const QDate &today, const std::function<void()> &closeMain)
{
    if (!settingsOK) return;
    Today = today;
    showPanel(false);
    Dialogs.showModal(*this);
    if (Tag == Untouched) return;
    Dialogs.message("WendriskMail must now close down.", UserDialogs::Icon::Information);
    if (closeMain) closeMain();
}

void TPACKING::showProgress(QProgressBar *bar, int64_t done, int64_t total)
{
    int value = total > 0 ? int(double(done) / double(total) * kBarSteps) : 0;
    if (value != bar->value()) bar->setValue(value);
    processPending();
}

void TPACKING::failed(const std::exception &e)
{
    // The tables are closed by now; the program ends after the error, as it
    // does after success, so nothing runs on a half-closed store.
    Dialogs.message(errorText(e), UserDialogs::Icon::Error);
    Tag = Failed;
    done(QDialog::Rejected);
}

void TPACKING::ButtonPACKClick()
{
    ButtonBar1->setFocus();
    ButtonPACK->hide();
    ButtonCANCEL1->hide();
    LabelPACKING->show();
    Progress1->show();
    processPending();
    try {
        DD.closeAllCursors();
        DD.MainTablesPack([this](int64_t done, int64_t total) { showProgress(Progress1, done, total); });
    } catch (const std::exception &e) {
        failed(e);
        return;
    }
    Tag = Done;
    done(QDialog::Accepted);
}

std::vector<BackupEntry> TPACKING::BackupContents(const TDD &dd, bool restoring)
{
    std::string folder = dd.VpFF2DataStore1 ? dd.VpFF2DataStore1->location() : std::string();
    if (folder.empty()) folder = dd.DataFolder;
    const std::string calendar = folder + cal::CalendarStore::kFileName;
    std::vector<BackupEntry> extra;
    if (restoring || std::filesystem::exists(calendar))
        extra.push_back({std::string("Data/") + cal::CalendarStore::kFileName, calendar});
    return backupEntries(dd.MailFolder, extra);
}

void TPACKING::ButtonBACKUPClick()
{
    QString folder = LastBackupFolder;
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    const QString offered = "WendriskBAK-" + Today.toString("yyyy-MM-dd") + ".zip";
    QString path = Dialogs.saveFile("Create BackUp...", folder, offered, "zip files (*.zip)");
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) {
        // The dialog asked about the name as typed; ask again for the name
        // that will be written.
        path += ".zip";
        if (QFileInfo::exists(path) &&
            !Dialogs.question("CREATE BACKUP", QFileInfo(path).fileName() + " already exists.  Replace it?"))
            return;
    }
    LastBackupFolder = QFileInfo(path).absolutePath();

    ButtonBar2->setFocus();
    ButtonBACKUP->hide();
    ButtonCANCEL2->hide();
    LabelBACKUP->show();
    Progress2->show();
    processPending();
    try {
        DD.closeAllCursors();
        DD.closeConnection();
        // The calendar's store goes with the mail and the to-do list, so a
        // restore brings back everything.
        if (DD.VpFF2DataStore1) DD.VpFF2DataStore1->disconnect();
        BackupFiles(BackupContents(DD), path.toLocal8Bit().toStdString(),
                    [this](int64_t done, int64_t total) { showProgress(Progress2, done, total); });
    } catch (const std::exception &e) {
        failed(e);
        return;
    }
    Tag = Done;
    done(QDialog::Accepted);
}

void TPACKING::ButtonCANCEL1Click() { done(QDialog::Rejected); }
void TPACKING::ButtonCANCEL2Click() { done(QDialog::Rejected); }

}  // namespace wm
