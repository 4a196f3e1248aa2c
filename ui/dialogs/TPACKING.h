#pragma once
// The packing and backup window: one panel to pack the four large tables,
// one to write the zip backup. Both close the store and end the program
// afterwards, also after a failure, so the next start opens the store afresh.
#include "store/Backup.h"
#include "store/TDD.h"
#include "ui/UserDialogs.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace wm {

class TPACKING : public QDialog {
    Q_OBJECT
public:
    TPACKING(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    // The Tools menu's "Maintenance" and "BackUp". With no account
    // (settingsOK false) nothing happens. Once packing or a backup has run,
    // or failed, the user is told and closeMain ends the program. today names
    // the offered backup file.
    void FileMaintenance1Click(bool settingsOK, const std::function<void()> &closeMain);
    void BackUp1Click(bool settingsOK, const QDate &today, const std::function<void()> &closeMain);

    // What a backup of dd holds, in the archive's order: the ten mail files,
    // the to-do tables, then the calendar's store as "Data/Calendar.FF2"
    // (when it has been made; always when restoring). A restore puts the
    // same files back.
    static std::vector<BackupEntry> BackupContents(const TDD &dd, bool restoring = false);

    // Handlers.
    void ButtonPACKClick();
    void ButtonBACKUPClick();
    void ButtonCANCEL1Click();
    void ButtonCANCEL2Click();

    // How the window ended: Done once packing or backing up has run, Failed
    // when it failed (the error has been shown; the program must end all
    // the same).
    enum Result { Untouched = 0, Done = 1, Failed = 2 };
    Result Tag = Untouched;
    // The folder of the last backup chosen in this run; empty: home.
    QString LastBackupFolder;
    QDate Today;

    QWidget *PanelPACK, *PanelBACKUP;
    QWidget *ButtonBar1, *ButtonBar2;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QLabel *LabelPACKING, *LabelBACKUP;
    QProgressBar *Progress1, *Progress2;
    QPushButton *ButtonPACK, *ButtonCANCEL1, *ButtonBACKUP, *ButtonCANCEL2;

public slots:
    // Left only through its buttons: Esc and the window manager's close do nothing.
    void reject() override {}

private:
    void showPanel(bool packing);
    void showProgress(QProgressBar *bar, int64_t done, int64_t total);
    void failed(const std::exception &e);

    TDD &DD;
    UserDialogs &Dialogs;
};

}  // namespace wm
