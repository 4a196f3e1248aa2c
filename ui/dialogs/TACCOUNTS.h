#pragma once
// The accounts window: a list of the mail accounts with CLOSE / Edit / New /
// Delete, and an editor with an "Account" and a "Signature" page. In "SELECT"
// mode it doubles as the compose window's account picker. While any account
// exists exactly one has DEFAULT 1; only SAVE's default moves change it.
#include "mail/Accounts.h"
#include "store/TDD.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/UserDialogs.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace wm {

class TACCOUNTS : public QDialog {
    Q_OBJECT
public:
    TACCOUNTS(TDD &dd, UserDialogs &dialogs, QWidget *parent = nullptr);

    // mode: "EDIT" or "SELECT". Puts EMaccounts on its first row (the default
    // account) and shows the list.
    void SetUp(const QString &mode);
    void ShowMain();
    void ShowEdit();
    // True when at least one account exists.
    bool SettingsOK();
    // The account password scrambler of this store.
    std::string PWencode(std::string_view clear) { return DD.PWencode(clear); }
    std::string PWdecode(std::string_view scrambled) { return DD.PWdecode(scrambled); }

    // Handlers.
    void GridDblClick();
    void ButtonCLOSEClick();
    void ButtonNEWClick();
    void ButtonEDITClick();
    void ButtonDELETEClick();
    void ButtonSAVEClick();
    void ButtonCANCELClick();
    void ButtonSELECTLOGOClick();
    void ButtonCLEARLOGOClick();

    enum Result { NonePicked = 0, Picked = 1 };
    Result Tag = NonePicked;  // Picked: an account was picked in "SELECT" mode
    QString mode() const { return mode_; }
    bool editing() const;  // the editor panel is shown
    int NewOrEdit = 0;     // 1 while a new account is entered
    QString PendingLogo;   // picked with "Select Logo", not yet saved
    bool LogoCleared = false;

    // List panel.
    CursorModel *listModel;
    DbGrid *OvcDbTable1;
    QPushButton *ButtonCLOSE, *ButtonEDIT, *ButtonNEW, *ButtonDELETE;
    // Editor panel.
    QTabWidget *OvcNotebook1;  // "Account", "Signature"
    QLineEdit *EditTITLE, *EditFROM, *EditPOP3HOST, *EditPOP3PORT, *EditPOP3USER, *EditPOP3PW;
    QCheckBox *CheckDEFAULT, *CheckPOP3AUTO, *CheckPOP3TLS, *CheckDELETEIN, *CheckSCREEN;
    QLineEdit *EditSMTPHOST, *EditSMTPPORT, *EditSMTPUSER, *EditSMTPPW;
    QCheckBox *CheckSMTPTLS, *CheckSMTPAUTH;
    QComboBox *ComboSMTPTLSMODE;
    QLabel *LabelSMTPUSER, *LabelSMTPPW;
    QLabel *LabelSIGNATURE;
    QLineEdit *EditNAME, *EditPOSITION;
    QLineEdit *EditAUTHID;
    QLabel *ImageLOGO;
    QPushButton *ButtonSELECTLOGO, *ButtonCLEARLOGO;
    QCheckBox *CheckSIGNATURE;
    QPushButton *ButtonSAVE, *ButtonCANCEL;

private:
    // The editor's values as a save takes them (the logo not yet read).
    mail::AccountInput input() const;
    // Shows each refusal as the editor always has; true when there was one.
    bool showRefusals(const std::vector<mail::AccountRefusal> &refused);
    void showLogo(const QByteArray &jpeg);
    void setAuthVisible(bool on);

    TDD &DD;
    UserDialogs &Dialogs;
    QString mode_;
    QStackedWidget *panels_;
    int64_t editRow_ = 0;  // the ACCID of the account being edited
};

// The small borderless account chooser for a one-account download.
class TACCMINI : public QDialog {
    Q_OBJECT
public:
    TACCMINI(TDD &dd, QWidget *parent = nullptr);
    // The caller puts EMaccounts on its first row first.
    void SetUp();
    void GridDblClick();
    void CancelClick();

    enum Result { NonePicked = 0, Picked = 1 };
    Result Tag = NonePicked;
    CursorModel *listModel;
    DbGrid *OvcDbTable1;
    QPushButton *LabelCANCEL;

private:
    TDD &DD;
};

}  // namespace wm
