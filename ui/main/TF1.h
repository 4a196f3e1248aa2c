#pragma once
// The main window: the box header across the top, one page per box, the
// status line, the busy indicator and the Tools menu.
#include "store/TDD.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/QueryModel.h"
#include "ui/UserDialogs.h"
#include "ui/VrScanner.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>

class QCalendarWidget;
class QHBoxLayout;

namespace wm {

class TACCOUNTS;
class TCONFIGDLG;

class TF1 : public QMainWindow {
    Q_OBJECT
public:
    // Box header sections and notebook pages.
    enum Box { BoxPreSort = 0, BoxIn = 1, BoxPending = 2, BoxOut = 3, BoxCabinet = 4, BoxCalendar = 5, BoxTodo = 6 };
    enum Page {
        PagePreSort = 0,
        PageInPendCab = 1,
        PageOut = 2,
        PageEmailView = 3,
        PageSQLView = 4,
        PageCalendar = 5,
        PageTodo = 6
    };

    TF1(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);
    ~TF1() override;

    // Start-up: binds the lists to the opened store and selects the In Box.
    void OKtoCreate();

    void OvcButtonHeader1Click(int index);
    void OvcButtonHeader1DOIT(int index);
    void OvcButtonHeader1NoClick();
    void SetEmailsView(int view);
    void SetStatusBarText(int code);
    void DoNoteBookFocus();
    void BusyON();
    void BusyOFF();
    // Deletes the image files written out for the message on display.
    void EmptyImagesFolder();

    // Tools menu items that work in this window itself.
    void Help1Click();
    void WebSite1Click();
    void About1Click();
    // "Configure": the settings dialog, behind the start-up password.
    void ProgramConfig1Click();
    // "Email Accounts": the accounts window in "EDIT" mode.
    void EmailAccounts1Click();
    // Writes the logo of account accid (of the default account when accid is
    // gone) to "logo.jpg" in ImagesFolder when the account has one.
    void PullAccountLogoOut(int64_t accid);

    // The message view's close (Esc while a message is shown).
    void ButtonCLOSEClick();
    // Opening the current row of the message or search result list.
    void OvcDbTable2DblClick();
    void OvcDbTable4DblClick();

    int selectedBox() const { return selectedBox_; }
    QMenu *toolsMenu() const { return PopTOOLS; }
    int currentPage() const { return OvcNotebook1->currentIndex(); }
    QString statusText() const { return statusPanel2->text(); }

    // Runs a handler; a store or file error it raises is shown by the general
    // error handler and the program carries on.
    void guarded(const std::function<void()> &fn);

    // Asks for the start-up password when one is set; true when the user may
    // go on. Unset: no password is asked.
    std::function<bool()> passwordGate;
    // Windows created at start-up and handed to this window.
    TCONFIGDLG *CONFIGDLG = nullptr;
    TACCOUNTS *ACCOUNTS = nullptr;

    // Called when the window closes (the program's shutdown).
    std::function<void()> onClose;

    bool FilterActive = false;
    QString LastSaveFolder, LastAttachFolder;

    TDD &DD;
    UserDialogs &Dialogs;

    // Top bar.
    QWidget *topBar;
    QButtonGroup *OvcButtonHeader1;
    QToolButton *headerSections[7];
    VrScanner *VrScanner1;
    QLabel *LabelBUSY;
    QToolButton *OvcButtonHeader2;  // "Tools"
    // Body.
    QStackedWidget *OvcNotebook1;
    QLabel *statusPanel1, *statusPanel2;
    // Pages.
    QPushButton *ButtonDELETEALL;
    QLabel *OvcLabel4;
    QPushButton *ButtonDOWNLOAD, *ButtonDOWNLOAD2, *ButtonFILTER;
    QPushButton *ButtonCREATE, *ButtonSENDALL, *ButtonSHOWALL;
    QPushButton *ButtonTODAY, *ButtonADDTODO, *ButtonDELTODO;
    QComboBox *ComboMINS;
    QCalendarWidget *monthView;
    QWidget *dayView;
    QWidget *emailViewPage;
    CursorModel *presortModel, *emailsModel, *outModel;
    QueryModel *sqlModel;
    DbGrid *OvcDbTable1, *OvcDbTable2, *OvcDbTable3, *OvcDbTable4;
    QMenu *PopPRESORT, *PopINBOX, *PopPENDING, *PopCABINET, *PopOUT, *PopFILTER, *PopEMAIL, *PopEMCLOSE;

    static constexpr const char *kWebSite = "https://www.wendriskmail.example/";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    QWidget *makePage(const QString &title, QHBoxLayout **bar);
    QMenu *makeMenu(const QStringList &items);

    int selectedBox_ = BoxIn;
    QMenu *PopTOOLS;
    QAction *AddressBook1, *EmailAccounts1, *BrowseFiles1, *ProgramConfig1, *BackUp1, *FileMaintenance1;
    QAction *Help1, *WebSite1, *About1;
};

}  // namespace wm
