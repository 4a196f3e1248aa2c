#pragma once
// The main window: the box header across the top, the notebook with one page
// per box, the status line, the busy indicator and the Tools menu. The pages
// are classes of their own (PreSortPage ... TodoPage) that own their lists,
// buttons and menus; this window switches between them.
#include "mail/Book.h"
#include "mail/NewMailNotice.h"
#include "store/TDD.h"
#include "ui/main/MailTransfer.h"
#include "ui/UserDialogs.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QDialog;
class QUrl;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace wm {

class BusyIndicator;
class HtmlView;
class CalendarPage;
class EmailViewPage;
class EmailsPage;
class OutPage;
class PreSortPage;
class SqlPage;
class TACCMINI;
class TACCOUNTS;
class TADDRESS;
class TATTACHED;
class TATTACHED2;
class TNEWMAIL;
class TCONFIGDLG;
class TEMAILTODO;
class TFILTER;
class TPACKING;
class TVIEWRAW;
class TodoPage;

class TF1 : public QMainWindow {
    Q_OBJECT
public:
    // Box header sections and notebook pages. A section's number is no box
    // code of the store (box::): they agree only for the In Box, Pending and
    // the Cabinet.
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
    // The count of unread messages beside the In Box's, Pending's and the
    // Cabinet's names.
    void ShowUnreadCounts();
    // The window's keys: Ctrl+N, F5, Ctrl+F and Ctrl+1 to Ctrl+7.
    const std::vector<QAction *> &keyActions() const { return keyActions_; }
    void OvcButtonHeader1DOIT(int index);
    void OvcButtonHeader1NoClick();
    // How EMemails stands under the lists: one box's range (In Box,
    // Pending), every message by date (the Cabinet), or every message by
    // EMREC (the to-do list's references).
    enum class EmailsView { InBox, Pending, Cabinet, ByEmrec };
    void SetEmailsView(EmailsView view);
    // The status line's hint, one per kind of page; None while a message shows.
    enum class Status { PreSort, Lists, OutBox, Calendar, Todo, None };
    void SetStatusBarText(Status status);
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
    // "Address Book": the address book in "EDIT" mode.
    void AddressBook1Click();
    // "Email Accounts": the accounts window in "EDIT" mode.
    void EmailAccounts1Click();
    // "Browse Files": every stored file and image, by name.
    void BrowseFiles1Click();
    // ATTACHMENTS of the message view: the attachments of received message
    // emrec, or the file paths a sent one carried.
    void ButtonATTACHEDClick(int64_t emrec, bool received);
    // "Export Embedded Images" of the message view's menu: saves one of the
    // shown message's image files where the user chooses.
    void EmbeddedImages1Click();
    // "Delete email attachments" of the Pending and Cabinet lists: after the
    // user agrees, strips the current received message of its attachments.
    void Deleteemailattachments1Click();
    // "Maintenance" and "BackUp": the packing window; the program ends after.
    void FileMaintenance1Click();
    void BackUp1Click();

    // "CHECK NEW": fetches new mail of every account that takes part into
    // Pre-Sort, sorts known senders into the In Box and reports the rest.
    void ButtonDOWNLOADClick();
    // The small button beside it: the same for one account picked first.
    void ButtonDOWNLOAD2Click();
    // The check for the account on which EMaccounts stands.
    void DoDOWNLOAD2();
    // True while a check or a sending run goes on (the window then refuses
    // to close).
    bool checking() const { return checking_; }
    // Fetches the whole messages of the screened Pre-Sort rows among recs,
    // the window busy meanwhile and failures listed; returns, for each rec,
    // the REC of the row holding its whole message, or 0.
    std::vector<int64_t> fetchScreened(const std::vector<int64_t> &recs);

    // "CREATE EMAIL": the compose window for a new message; the Out Box is
    // sent once it stored one.
    void VrHyperButton5Click();
    // The same, with fill run on the cleared window before it shows (a
    // mail link's recipient, subject and body). False when it could not
    // open: accounts not set up (said), or mail work going on.
    bool CreateEmail(const std::function<void(TNEWMAIL &)> &fill);
    // Finishes a sort cut short (the program killed mid-way): mail of known
    // senders left in Pre-Sort is sorted, and the lists shown read again.
    // Queued once the window and its lists are up at start-up.
    void resumeSort();

    // "SEND ALL": sends the Out Box when it holds a message.
    void ButtonSENDALLClick();
    // Sends every message of the Out Box and lists the failed steps at the end.
    void DoEmailSend();
    // Out Box menu, "Cancel and Delete this email": after the user agrees,
    // removes the current Out Box row with its kept copy and the copy's rows.
    void CancelandDelete1Click();

    // The search filter: "FILTER" on the Cabinet list sets a filter and runs
    // it (DoSQLfilter), showing the Found page in place of the Cabinet until
    // "SHOW ALL" (ButtonUNFILTERClick).
    void ButtonFILTERClick();
    void DoSQLfilter();
    void ButtonUNFILTERClick();
    // Puts EMemails on the message of the current Found row; false when there
    // is none or it is gone. EMemails is left on its date index.
    bool SQLgetRealEmail();
    // Runs the search again (after a found message was deleted).
    void FilterRepull();
    // A heading of the Found list clicked: the search runs again in that
    // order, which is remembered for the searches that follow.
    void sortFound(const QString &field, bool descending);
    // Opens the current EMemails row in the message view, as a double-click
    // on the list does: the one way the Found list and the to-do references
    // open a message.
    void openCurrentEmail();

    // Writes the logo of account accid (of the default account when accid is
    // gone) to "logo.jpg" in ImagesFolder when the account has one.
    void PullAccountLogoOut(int64_t accid);

    int selectedBox() const { return selectedBox_; }
    // After a move out of Pre-Sort: the status line says whose mail is now
    // trusted, with an Undo that takes the move back (until the next move).
    void offerTrustUndo(mail::TrustUndo undo);
    void UndoTrustClick();
    bool trustUndoOffered() const { return !trustUndo_.empty(); }

    int currentPage() const;
    // The list on show and its selected messages, for Export Mail.
    MailTransfer::ListInView listInView() const;
    QString statusText() const;

    // The frame.
    QToolButton *headerSection(int box) const { return headerSections_[box]; }
    QWidget *topBar() const { return topBar_; }
    QStackedWidget *notebook() const { return OvcNotebook1; }
    BusyIndicator *busy() const { return busy_; }
    QMenu *toolsMenu() const { return PopTOOLS; }
    // The pages.
    PreSortPage &preSortPage() const { return *preSortPage_; }
    EmailsPage &emailsPage() const { return *emailsPage_; }
    OutPage &outPage() const { return *outPage_; }
    EmailViewPage &emailViewPage() const { return *emailViewPage_; }
    SqlPage &sqlPage() const { return *sqlPage_; }
    CalendarPage &calendarPage() const { return *calendarPage_; }
    TodoPage &todoPage() const { return *todoPage_; }

    // Runs a handler through the windows' one error edge (ui/Guard.h): a
    // store or file error it raises is shown and the program carries on. A
    // handler that needs the store is not run when the store could not be
    // opened at start-up (its cursors were never made): kStoreClosed is shown
    // instead.
    void guarded(const std::function<void()> &fn, bool needsStore = true);
    // guarded as a runner for a page's GuardedSlots.
    std::function<void(const std::function<void()> &)> edge()
    {
        return [this](const std::function<void()> &fn) { guarded(fn); };
    }
    static constexpr const char *kStoreClosed =
        "The mail store is not open (see the error at start-up), so this cannot be done. Restore the store "
        "from a backup or repair the named file, then start WendriskMail again.";

    // Asks for the start-up password when one is set; true when the user may
    // go on. Unset: no password is asked.
    std::function<bool()> passwordGate;
    // Windows created at start-up and handed to this window.
    TCONFIGDLG *CONFIGDLG = nullptr;
    TACCOUNTS *ACCOUNTS = nullptr;
    TADDRESS *ADDRESS = nullptr;
    TATTACHED *ATTACHED = nullptr;
    TATTACHED2 *ATTACHED2 = nullptr;
    TACCMINI *ACCMINI = nullptr;
    TVIEWRAW *VIEWRAW = nullptr;
    TPACKING *PACKING = nullptr;
    TNEWMAIL *NEWMAIL = nullptr;
    TFILTER *FILTER = nullptr;
    TEMAILTODO *EMAILTODO = nullptr;

    // Called when the window closes (the program's shutdown).
    std::function<void()> onClose;
    // Called when a check moved mail into the In Box, with what it moved.
    std::function<void(const std::vector<mail::Arrival> &)> onNewMail;
    // The user guide; empty: "WendriskMail Help.html" in the program folder.
    QString HelpFile;
    // Hands url to the desktop; false when nothing could open it (no
    // browser, no desktop). Replaced by tests.
    std::function<bool(const QUrl &)> openUrl;
    // Help when the desktop cannot open the guide: the guide in a window of
    // the program's own viewer (made the first time it is needed).
    QDialog *helpWindow() const { return helpWindow_; }
    HtmlView *helpView() const { return helpView_.get(); }

    bool FilterActive = false;
    // The folders of the last saved and last attached file, for the run; at
    // first the home folder. Offer them through startFolder(), which falls
    // back to home when the folder has gone meanwhile.
    QString LastSaveFolder, LastAttachFolder;

    TDD &DD;
    UserDialogs &Dialogs;

    static constexpr const char *kWebSite = "https://www.wendriskmail.example/";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void addKeys();
    std::vector<QAction *> keyActions_;
    bool countsDue_ = false;
    Cursor *counted_ = nullptr;  // the cursor whose changes bring the counts up to date
    int countListener_ = 0;

    // The hint of a box header section's page.
    static Status statusOf(int section);
    void checkMail(bool allAccounts);
    void setWorking(bool working);
    // Takes the window for a mail operation: controls off, busy indicator
    // with STOP; gives it back when the returned guard goes, however the
    // operation ends, after onEnd (whose store errors are dropped there).
    // Null when an operation runs already.
    std::shared_ptr<void> beginMailWork(QWidget *focusAfter, std::function<void()> onEnd = {});
    void showSendErrors(const std::vector<std::string> &errors);
    void showHelpInViewer(const QString &file);
    // Asks before unsent replies are dropped by the program's end; true when
    // there are none or the person agrees.
    bool mayDropReplies();

    int selectedBox_ = BoxIn;
    bool checking_ = false;
    bool closeAgreed_ = false;  // the person agreed to drop unsent replies already
    QDialog *helpWindow_ = nullptr;
    std::unique_ptr<HtmlView> helpView_;

    // Top bar.
    QWidget *topBar_;
    QButtonGroup *OvcButtonHeader1;
    QToolButton *headerSections_[7];
    BusyIndicator *busy_;
    QToolButton *OvcButtonHeader2;  // "Tools"
    QMenu *PopTOOLS;
    QAction *AddressBook1, *EmailAccounts1, *BrowseFiles1, *ProgramConfig1, *BackUp1, *FileMaintenance1;
    QAction *Help1, *WebSite1, *About1;
    // Body.
    QStackedWidget *OvcNotebook1;
    PreSortPage *preSortPage_;
    EmailsPage *emailsPage_;
    OutPage *outPage_;
    EmailViewPage *emailViewPage_;
    SqlPage *sqlPage_;
    CalendarPage *calendarPage_;
    TodoPage *todoPage_;
    // Status line.
    QLabel *statusPanel1, *statusPanel2;
    QLabel *trustNote_;
    QToolButton *ButtonUNDOTRUST;
    mail::TrustUndo trustUndo_;
};

}  // namespace wm
