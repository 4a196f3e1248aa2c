#pragma once
// The program's entry and exit: the single-instance guard, the data module,
// the windows in their order, the start-up sequence and shutdown.
#include "app/DesktopNotifier.h"
#include "app/SingleInstance.h"
#include "app/TPASSWORD.h"
#include "store/TDD.h"
#include "ui/UserDialogs.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TATTACHED.h"
#include "ui/dialogs/TATTACHVIEW.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TCONFIGDLG.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/dialogs/TEMAILTODO.h"
#include "ui/dialogs/TFILTER.h"
#include "ui/dialogs/TPACKING.h"
#include "ui/dialogs/TVIEWRAW.h"
#include "ui/main/TF1.h"

#include <QStringList>

#include <memory>

namespace wm {

struct ProgramOptions {
    QString programFolder;  // the folder of the program file
    // Libraries the program loads at run time; every one must be present.
    QStringList requiredLibraries{"libssl.so.3", "libcrypto.so.3", "libzip.so.4"};
    // The RTF-to-HTML converter, required too; empty: kConverterLibrary in
    // programFolder.
    QString converterLibrary;
    QString instanceName = "WendriskMail";  // the single-instance guard's name
    QString mailto;                         // a mailto: link to open (a second copy hands it over)
    QString helpFile;                       // the user guide; empty: in programFolder
    QString restoreArchive;                 // a backup to put back before the store opens
    // The message viewer's engine starts once the main window is idle, so
    // the first message opens at once.
    bool prepareViewer = true;
};

class Program {
public:
    enum class Start { Run, SecondCopy, MissingFiles, PasswordRefused };

    Program(ProgramOptions options, UserDialogs &dialogs);
    ~Program();

    // Start-up up to the main window being shown. Anything but Run: the
    // program ends (nothing was shown for a second copy).
    Start start();
    // Shows the main window maximised.
    void showMain();
    // A mailto: link: the compose window filled in from it, or a message
    // saying why not.
    void openMailto(const QString &link);
    // Tidies up when the main window closes (runs once).
    void Shutdown();

    // DD.OKtoCreate: run-time files, then the store.
    bool DDOKtoCreate();
    // Asks, then puts the backup archive's files back in place of the
    // store's (before anything is opened), and says how it went.
    void RestoreBackup(const QString &archive);
    bool storeOpened() const { return storeOpened_; }
    // The start-up password window when a password is set; true when the user
    // may go on.
    bool passwordGate();

    std::unique_ptr<SingleInstance> guard;
    std::unique_ptr<TDD> DD;
    std::unique_ptr<TF1> F1;
    std::unique_ptr<TNEWMAIL> NEWMAIL;
    std::unique_ptr<TPASSWORD> PASSWORD;
    std::unique_ptr<TACCOUNTS> ACCOUNTS;
    std::unique_ptr<TVIEWRAW> VIEWRAW;
    std::unique_ptr<TATTACHED> ATTACHED;
    std::unique_ptr<TATTACHVIEW> ATTACHVIEW;
    std::unique_ptr<TADDRESS> ADDRESS;
    std::unique_ptr<TATTACHED2> ATTACHED2;
    std::unique_ptr<TATTACH> ATTACH;
    std::unique_ptr<TACCMINI> ACCMINI;
    std::unique_ptr<TPACKING> PACKING;
    std::unique_ptr<TCONFIGDLG> CONFIGDLG;
    std::unique_ptr<TFILTER> FILTER;
    std::unique_ptr<TEMAILTODO> EMAILTODO;
    std::unique_ptr<DesktopNotifier> notifier;

private:
    QString converterPath() const;
    QStringList requiredFiles() const;

    ProgramOptions options_;
    UserDialogs &dialogs_;
    bool storeOpened_ = false;
    bool shutDown_ = false;
};

// The converter library's file name in the program's folder.
inline constexpr char kConverterLibrary[] = "librhconv.so";

// Names of the libraries among names that cannot be loaded.
QStringList missingLibraries(const QStringList &names);

}  // namespace wm
