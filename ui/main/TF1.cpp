/*
 * The main window. A bar of seven exclusive section buttons picks the page shown in a stacked
 * widget, a Tools menu opens the settings windows, and the status bar carries hints and the offer
 * to undo a trust move. Handlers go through guarded, which refuses store-bound work while the
 * store's cursors are missing and reports faults. OKtoCreate must run once the store is open: it
 * binds each page to its cursor and hooks the unread counts to changes of EMemails. Mail checks,
 * fetches, sends and the resumed sort each take the token from beginMailWork, which allows one run
 * at a time and disables the window until the token goes.
 */
#include "ui/main/TF1.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"
#include "store/Names.h"

#include "store/StoreError.h"
#include "ui/DbGrid.h"
#include "ui/StartFolder.h"
#include "ui/Today.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TCONFIGDLG.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/dialogs/TEMAILTODO.h"
#include "ui/dialogs/TPACKING.h"
#include "mail/Download.h"
#include "mail/OutBox.h"
#include "mail/Send.h"
#include "mail/PreSort.h"
#include "text/TextRoutines.h"
#include "ui/main/MailTransfer.h"
#include "ui/main/WindowProgress.h"
#include "ui/main/BusyIndicator.h"
#include "ui/calendar/MonthView.h"
#include "ui/main/CalendarPage.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/ReplyPanel.h"
#include "ui/HtmlView.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/OutPage.h"
#include "ui/main/PreSortPage.h"
#include "ui/main/SqlPage.h"
#include "ui/main/TodoPage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QKeySequence>
#include <QAction>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <fstream>

namespace wm {

namespace {

// A sort cut short (the program killed, the machine down) leaves mail of
// known senders in Pre-Sort; it is finished before each check. A message that cannot be decoded stays put: the sort
// after the check, or moving it by hand, tells why.
int finishEarlierSort(TDD &dd, mail::Progress &progress)
{
    // When Pre-Sort is empty nothing is left over, and 0 tells the caller that no lists changed.
    if (dd.EMpresort->recordCount() == 0) return 0;
    try {
        // SpamSort's result is passed back unchanged. resumeSort re-shows the box only when it is
        // above zero.
        return mail::SpamSort(dd, progress);
    } catch (const mail::MoveError &) {
        return 1;  // it ran: the lists are set up again
    }
}

struct Section {
    const char *caption;
    int width;
    QStyle::StandardPixmap icon;
};
// The table is indexed by section number. The first five entries carry a standard icon beside the
// caption, and the last two show text only in a narrower button, so their SP_CustomBase is never
// used. ShowUnreadCounts also reads the captions and widths here.
const Section kSections[7] = {{"Pre-Sort", 100, QStyle::SP_FileDialogDetailedView},
                              {"IN BOX", 100, QStyle::SP_ArrowDown},
                              {"PENDING", 100, QStyle::SP_BrowserReload},
                              {"OUT BOX", 100, QStyle::SP_ArrowUp},
                              {"Cabinet", 100, QStyle::SP_DirIcon},
                              {"Calendar", 66, QStyle::SP_CustomBase},
                              {"To-Do List", 66, QStyle::SP_CustomBase}};

}  // namespace

TF1::TF1(TDD &dd, UserDialogs &dialogs, QWidget *parent) : QMainWindow(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("F1");
    setWindowTitle("  WendriskMail");
    setMinimumSize(800, 550);
    LastSaveFolder = LastAttachFolder = startFolder();
    // openUrl is a replaceable member, and Help, help-page links and the web site all go through
    // it.
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

    auto *central = new QWidget;
    auto *vbox = new QVBoxLayout(central);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);

    // Top bar: box header, busy indicator, Tools.
    topBar_ = new QWidget;
    topBar_->setFixedHeight(37);
    auto *top = new QHBoxLayout(topBar_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    OvcButtonHeader1 = new QButtonGroup(this);
    OvcButtonHeader1->setExclusive(true);
    for (int i = 0; i < 7; ++i) {
        auto *b = new QToolButton;
        b->setText(kSections[i].caption);
        b->setCheckable(true);
        // All section buttons share the bar's height of 37.
        b->setFixedSize(kSections[i].width, 37);
        if (i < 5) {
            b->setIcon(style()->standardIcon(kSections[i].icon));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else {
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
        headerSections_[i] = b;
        OvcButtonHeader1->addButton(b, i);
        top->addWidget(b);
    }
    // The group's ids are the section indices given in addButton, so a click passes the section
    // number on.
    connect(OvcButtonHeader1, &QButtonGroup::idClicked, this,
            [this](int id) { guarded([&] { OvcButtonHeader1Click(id); }); });
    top->addStretch(1);
    busy_ = new BusyIndicator;
    top->addWidget(busy_);
    OvcButtonHeader2 = new QToolButton;
    OvcButtonHeader2->setText("Tools");
    OvcButtonHeader2->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    OvcButtonHeader2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    OvcButtonHeader2->setFixedSize(80, 37);
    top->addWidget(OvcButtonHeader2);
    // Each item is connected where it is made; the items whose windows are
    // not built yet stay disabled.
    PopTOOLS = new QMenu(this);
    // needsStore false lets Help, Web Site and About work even when the store never opened. An
    // item made without a handler is shown disabled.
    auto item = [this](const char *caption, void (TF1::*handler)(), bool needsStore = true) {
        QAction *a = PopTOOLS->addAction(caption);
        if (handler)
            connect(a, &QAction::triggered, this,
                    [this, handler, needsStore] { guarded([&] { (this->*handler)(); }, needsStore); });
        else a->setEnabled(false);
        return a;
    };
    AddressBook1 = item("Address Book", &TF1::AddressBook1Click);
    EmailAccounts1 = item("Email Accounts", &TF1::EmailAccounts1Click);
    BrowseFiles1 = item("Browse Files", &TF1::BrowseFiles1Click);
    ProgramConfig1 = item("Configure", &TF1::ProgramConfig1Click);
    BackUp1 = item("BackUp", &TF1::BackUp1Click);
    FileMaintenance1 = item("Maintenance", &TF1::FileMaintenance1Click);
    PopTOOLS->addSeparator();
    // This callback runs after an import. It drops any pending undo offer, rereads the cursors
    // from the mail database and shows the In Box.
    auto *transfer = new MailTransfer(DD, Dialogs, this, [this] {
        offerTrustUndo({});  // an import sorts by the address book, as a check does
        DD.rereadCursors(DD.mailDb());
        SetEmailsView(EmailsView::InBox);
    });
    transfer->listInView = [this] { return listInView(); };
    // The transfer items sit between the separators and run through the same guard, with the store
    // required.
    transfer->addItems(PopTOOLS, [this](const std::function<void()> &fn) { guarded(fn); });
    PopTOOLS->addSeparator();
    Help1 = item("Help", &TF1::Help1Click, false);
    WebSite1 = item("Web Site", &TF1::WebSite1Click, false);
    About1 = item("About", &TF1::About1Click, false);
    connect(OvcButtonHeader2, &QToolButton::clicked, this,
            [this] { PopTOOLS->popup(OvcButtonHeader2->mapToGlobal(QPoint(0, 37))); });
    vbox->addWidget(topBar_);

    // The pages of the notebook, in page order; its tabs are never shown.
    OvcNotebook1 = new QStackedWidget;
    vbox->addWidget(OvcNotebook1, 1);
    preSortPage_ = new PreSortPage(*this);
    emailsPage_ = new EmailsPage(*this);
    outPage_ = new OutPage(*this);
    emailViewPage_ = new EmailViewPage(*this);
    sqlPage_ = new SqlPage(*this);
    calendarPage_ = new CalendarPage(*this);
    todoPage_ = new TodoPage(*this);
    // The order of addWidget gives each page its index in the stack, and the Page constants used
    // with setCurrentIndex rely on it.
    for (QWidget *p : std::initializer_list<QWidget *>{preSortPage_, emailsPage_, outPage_, emailViewPage_, sqlPage_,
                                                       calendarPage_, todoPage_})
        OvcNotebook1->addWidget(p);

    setCentralWidget(central);
    statusPanel1 = new QLabel;
    statusPanel1->setFixedWidth(50);
    statusPanel2 = new QLabel(" Double click email to open");
    statusBar()->addWidget(statusPanel1);
    statusBar()->addWidget(statusPanel2, 1);
    trustNote_ = new QLabel;
    trustNote_->setObjectName("trustNote");
    ButtonUNDOTRUST = new QToolButton;
    ButtonUNDOTRUST->setObjectName("undoTrust");
    ButtonUNDOTRUST->setText("Undo");
    ButtonUNDOTRUST->setAutoRaise(false);
    statusBar()->addPermanentWidget(trustNote_);
    statusBar()->addPermanentWidget(ButtonUNDOTRUST);
    // Both stay hidden until offerTrustUndo has something to offer.
    trustNote_->hide();
    ButtonUNDOTRUST->hide();
    connect(ButtonUNDOTRUST, &QToolButton::clicked, this, [this] { guarded([this] { UndoTrustClick(); }); });
    statusBar()->setSizeGripEnabled(false);

    // The window starts on the In Box section and page, before any store is bound.
    headerSections_[BoxIn]->setChecked(true);
    OvcNotebook1->setCurrentIndex(PageInPendCab);
    addKeys();
    // The window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

TF1::~TF1()
{
    // The listener is removed only while EMemails is still the cursor it was added to.
    if (counted_ && DD.EMemails.get() == counted_) counted_->removeListener(countListener_);
    if (qApp) qApp->removeEventFilter(this);
}

int TF1::currentPage() const { return OvcNotebook1->currentIndex(); }

void TF1::offerTrustUndo(mail::TrustUndo undo)
{
    // A new offer replaces any earlier one, which can then no longer be taken back.
    trustUndo_ = std::move(undo);
    if (trustUndo_.empty()) {
        trustNote_->hide();
        ButtonUNDOTRUST->hide();
        return;
    }
    const auto &who = trustUndo_.senders;
    const int n = int(trustUndo_.moved.size());
    QString text;
    // Example: one new sender is named in the note; three give "3 senders are now trusted…"; no
    // new senders and two moved messages give "2 messages moved to the In Box…".
    if (who.size() == 1)
        text = fromStore(who.front()) + " is now trusted: later mail from this address goes to the In Box.";
    else if (who.size() > 1)
        text = QString("%1 senders are now trusted: their later mail goes to the In Box.").arg(who.size());
    else
        text = n == 1 ? QString("Moved to the In Box (the sender was trusted already).")
                      : QString("%1 messages moved to the In Box (their senders were trusted already).").arg(n);
    SetStatusBarText(Status::PreSort);  // an earlier "Undone" goes
    trustNote_->setText(" " + text);
    trustNote_->show();
    // The tooltip follows the count of moved messages, not of senders.
    ButtonUNDOTRUST->setToolTip(n == 1 ? "Return the message to Pre-Sort and forget the sender"
                                       : "Return the messages to Pre-Sort and forget the senders");
    ButtonUNDOTRUST->show();
}

void TF1::UndoTrustClick()
{
    if (trustUndo_.empty()) return;
    // The offer is taken and cleared before the undo runs. A second click then finds it empty, and
    // a fault in UndoTrust does not leave the button showing.
    const mail::TrustUndo undo = std::move(trustUndo_);
    offerTrustUndo({});
    const int n = mail::UndoTrust(DD, undo);
    DD.EMemails->refresh();
    OvcButtonHeader1DOIT(BoxPreSort);
    // This text is set after OvcButtonHeader1DOIT, which puts the section's hint on the same
    // label. Example: two messages and one sender give "Undone: 2 messages back in Pre-Sort; the
    // sender is no longer trusted."
    statusPanel2->setText(
        QString(" Undone: %1 back in Pre-Sort").arg(n == 1 ? QString("1 message") : QString("%1 messages").arg(n)) +
        (undo.senders.empty() ? QString(".") : QString("; the sender is no longer trusted.")));
}

MailTransfer::ListInView TF1::listInView() const
{
    MailTransfer::ListInView v;
    v.found = FilterActive && DD.EMsql && DD.EMsql->active();
    DbGrid *grid = nullptr;
    switch (currentPage()) {
    case PagePreSort:
        // Only Pre-Sort, the e-mail lists and the Found list have a selection to hand over. Any
        // other page returns v with none.
        grid = preSortPage_->grid(), v.name = "Pre-Sort";
        break;
    case PageInPendCab:
        grid = emailsPage_->grid();
        v.name = selectedBox_ == BoxIn ? "In Box" : selectedBox_ == BoxPending ? "Pending" : "Cabinet";
        break;
    case PageSQLView:
        grid = sqlPage_->grid(), v.name = "the Found list";
        break;
    default:
        return v;
    }
    if (!grid->selectionModel()) return v;
    QModelIndexList rows = grid->selectionModel()->selectedRows();
    // Selected rows come in the order they were picked, so sorting by row number restores list
    // order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : rows) {
        // A cursor-backed list gives each row's record id, and a row with id 0 is left out. The
        // first member marks rows from Pre-Sort.
        if (auto *m = qobject_cast<CursorModel *>(grid->model())) {
            if (int64_t id = m->rowIdAt(i.row())) v.selected.push_back({currentPage() == PagePreSort, id});
        } else if (v.found) {
            // The Found list's query model has no row ids, so the EMREC column of the same row is
            // read, and only while the search is active.
            v.selected.push_back({false, DD.EMsql->cell(size_t(i.row()), fld::EMREC).toInt()});
        }
    }
    return v;
}

QString TF1::statusText() const { return statusPanel2->text(); }

void TF1::guarded(const std::function<void()> &fn, bool needsStore)
{
    // After a failed start the store's cursors do not exist: say so rather
    // than run a handler that reaches for them.
    if (needsStore && !DD.EMemails) {
        Dialogs.message(kStoreClosed, UserDialogs::Icon::Error);
        return;
    }
    // Otherwise the shared guard runs fn and shows any fault through Dialogs.
    wm::guarded(Dialogs, fn);
}

void TF1::addKeys()
{
    auto key = [this](const QKeySequence &keys, const std::function<void()> &fn) {
        auto *a = new QAction(this);
        a->setShortcut(keys);
        // With WindowShortcut, the keys work anywhere in this window, whichever control has focus.
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this, [this, fn] {
            // The boxes' keys wait while a message is open, as the boxes do.
            if (topBar_->isEnabled()) guarded(fn);
        });
        keyActions_.push_back(a);
        return a;
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { VrHyperButton5Click(); });
    key(QKeySequence(Qt::Key_F5), [this] { ButtonDOWNLOADClick(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        OvcButtonHeader1Click(BoxCabinet);
        // Ctrl+F first switches to the Cabinet, so the search starts from there.
        ButtonFILTERClick();
    });
    for (int i = 0; i < 7; ++i) {
        // Ctrl+1 to Ctrl+7 pick sections 0 to 6, and the tooltips show the same numbering.
        key(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), [this, i] { OvcButtonHeader1Click(i); });
        headerSections_[i]->setToolTip(QString("%1 (Ctrl+%2)").arg(kSections[i].caption).arg(i + 1));
    }
    emailsPage_->downloadButton()->setToolTip("Check every account for new mail (F5)");
    emailsPage_->filterButton()->setToolTip("Search the Cabinet (Ctrl+F)");
}

void TF1::ShowUnreadCounts()
{
    // The flag is cleared first, so a change during or after this run schedules a new count.
    countsDue_ = false;
    // No counts are taken while the mail database is lent elsewhere; the buttons keep their last
    // text.
    if (!DD.EMemails || !DD.EMemails->active() || DD.mailDb().lentElsewhere()) return;
    int64_t count[5] = {};
    Statement st = DD.mailDb().prepare("SELECT BOX, count(*) FROM EMemails WHERE UNREAD = 1 GROUP BY BOX");
    while (st.step()) {
        const int64_t b = st.columnInt(0);
        // A BOX value outside 1 to 4 adds to no box of its own.
        if (b >= 1 && b <= 4) count[b] += st.columnInt(1);
        // Example: unread groups of 3 in the In Box, 2 in Pending and 5 in the Cabinet give In Box
        // (3), Pending (2) and Cabinet (10).
        count[BoxCabinet] += b == BoxCabinet ? 0 : st.columnInt(1);  // the Cabinet lists every message
    }
    for (int b : {int(BoxIn), int(BoxPending), int(BoxCabinet)}) {
        QToolButton *button = headerSections_[b];
        button->setText(count[b] > 0 ? QString("%1 (%2)").arg(kSections[b].caption).arg(count[b])
                                     : QString(kSections[b].caption));
        // A button grows to fit its count but never shrinks below its section width.
        button->setFixedWidth(std::max(kSections[b].width, button->sizeHint().width()));
    }
}

void TF1::OKtoCreate()
{
    // A newly opened store starts unfiltered, so the Cabinet shows its own list.
    FilterActive = false;
    // Every change of the message list brings the unread counts up to date,
    // once the window is idle again.
    if (counted_ != DD.EMemails.get()) {
        if (counted_) counted_->removeListener(countListener_);
        counted_ = DD.EMemails.get();
        countListener_ = counted_->addListener([this](const Cursor::Change &c) {
            // Cursor moves leave the counts alone. For other changes, only the first since the
            // last count schedules one, and the zero timer runs it once, when control is back in
            // the event loop, however many changes came in between.
            if (c.kind == Cursor::Change::Moved || countsDue_) return;
            countsDue_ = true;
            QTimer::singleShot(0, this, [this] { guarded([this] { ShowUnreadCounts(); }); });
        });
    }
    ShowUnreadCounts();
    // Each page binds now because the cursors exist only once the store is open.
    preSortPage_->bindStore();
    emailsPage_->bindStore();
    outPage_->bindStore();
    sqlPage_->bindStore();
    calendarPage_->SetTimeDivision();
    todoPage_->bindStore();
    if (EMAILTODO) EMAILTODO->bindStore();
    headerSections_[BoxIn]->setChecked(true);
    selectedBox_ = BoxIn;
    OvcNotebook1->setCurrentIndex(PageInPendCab);
    emailsPage_->grid()->setFocus();
}

void TF1::OvcButtonHeader1Click(int index)
{
    // Open To-Do edits are posted before the section changes, so leaving the page does not drop
    // them.
    todoPage_->postEdits();
    if (DD.TODO1 && DD.TODO1->active() &&
        (DD.TODO1->state() == Cursor::State::Edit || DD.TODO1->state() == Cursor::State::Insert))
        DD.TODO1->post();
    selectedBox_ = index;
    headerSections_[index]->setChecked(true);
    OvcButtonHeader1DOIT(index);
}

void TF1::OvcButtonHeader1DOIT(int index)
{
    // This also runs without a click, after an undo or a resumed sort. It sets the selection and
    // the checked button itself, so the bar always matches the page.
    ShowUnreadCounts();
    selectedBox_ = index;
    headerSections_[index]->setChecked(true);
    SetStatusBarText(statusOf(index));
    switch (index) {
    case BoxPreSort:
        OvcNotebook1->setCurrentIndex(PagePreSort);
        break;
    case BoxIn:
    case BoxPending:
        SetEmailsView(index == BoxIn ? EmailsView::InBox : EmailsView::Pending);
        emailsPage_->showBox(index);
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxOut:
        OvcNotebook1->setCurrentIndex(PageOut);
        break;
    case BoxCabinet:
        SetEmailsView(EmailsView::Cabinet);
        // While a search is active, the Cabinet section shows the Found page instead of the list.
        if (FilterActive) {
            OvcNotebook1->setCurrentIndex(PageSQLView);
            break;
        }
        emailsPage_->showBox(index);
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxCalendar:
        calendarPage_->fitDayView();
        // The calendar jumps to today only when AUTOTODAY exists and reads "YES". fitDayView runs
        // either way.
        if (DD.Config && DD.Config->active() && DD.Config->findKey({"AUTOTODAY"}) &&
            DD.Config->asString(fld::Value) == "YES")
            calendarPage_->goToToday();
        OvcNotebook1->setCurrentIndex(PageCalendar);
        break;
    case BoxTodo:
        // For To-Do, the message list is put in record order without a range.
        SetEmailsView(EmailsView::ByEmrec);
        OvcNotebook1->setCurrentIndex(PageTodo);
        break;
    default:
        break;
    }
    DoNoteBookFocus();
}

void TF1::OvcButtonHeader1NoClick()
{
    // Unlike DOIT, this re-shows the selected section's page without touching EMemails or the
    // counts. With the Calendar selected, the page stays as it is.
    SetStatusBarText(statusOf(selectedBox_));
    switch (selectedBox_) {
    case BoxPreSort:
        OvcNotebook1->setCurrentIndex(PagePreSort);
        break;
    case BoxIn:
    case BoxPending:
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxOut:
        OvcNotebook1->setCurrentIndex(PageOut);
        break;
    case BoxCabinet:
        OvcNotebook1->setCurrentIndex(FilterActive ? PageSQLView : PageInPendCab);
        break;
    case BoxTodo:
        OvcNotebook1->setCurrentIndex(PageTodo);
        break;
    default:
        break;
    }
    DoNoteBookFocus();
}

void TF1::SetEmailsView(EmailsView view)
{
    Cursor *em = DD.EMemails.get();
    // Without an active message cursor, no view is set.
    if (!em || !em->active()) return;
    auto use = [em](const char *index) {
        // The index is changed only when another one is on.
        if (em->indexName() != index) em->setIndex(index);
    };
    switch (view) {
    case EmailsView::InBox:
    case EmailsView::Pending:
        use(idx::box);
        // In Box and Pending use the box index limited to one box value. The Cabinet and record
        // views drop any range, so every message is listed.
        em->setRange({view == EmailsView::InBox ? box::InBox : box::Pending});
        em->first();
        break;
    case EmailsView::Cabinet:
        use(idx::date);
        if (em->hasRange()) em->cancelRange();
        em->first();
        break;
    case EmailsView::ByEmrec:
        use(idx::emrec);
        if (em->hasRange()) em->cancelRange();
        em->first();
        break;
    }
}

TF1::Status TF1::statusOf(int section)
{
    switch (section) {
    case BoxPreSort:
        return Status::PreSort;
    case BoxOut:
        return Status::OutBox;
    case BoxCalendar:
        return Status::Calendar;
    case BoxTodo:
        return Status::Todo;
    default:
        // In Box, Pending and the Cabinet share one hint.
        return Status::Lists;
    }
}

void TF1::SetStatusBarText(Status status)
{
    switch (status) {
    case Status::PreSort:
        statusPanel2->setText(" Right-click email to move to IN BOX or Delete");
        break;
    case Status::Lists:
        statusPanel2->setText(" Double-click email to open");
        break;
    case Status::OutBox:
        statusPanel2->setText(" Right-click email to Delete");
        break;
    case Status::Calendar:
        statusPanel2->setText(" Double-click a slot on the right to create/edit an event");
        break;
    case Status::Todo:
        statusPanel2->setText(" Double-click a task to edit it");
        break;
    case Status::None:
        statusPanel2->setText("");
        break;
    }
}

void TF1::ProgramConfig1Click()
{
    if (!CONFIGDLG) return;
    // passwordGate, when set, can refuse the dialog before it opens.
    if (passwordGate && !passwordGate()) return;
    CONFIGDLG->SetUp();
    centreOnScreen(*CONFIGDLG);
    Dialogs.showModal(*CONFIGDLG);
    repaint();
    // Tag records how the dialog ended, and only a save brings the restart note.
    if (CONFIGDLG->Tag == TCONFIGDLG::Saved)
        Dialogs.message("Some changes may not appear until program is re-started.");
}

void TF1::AddressBook1Click()
{
    if (!ADDRESS) return;
    ADDRESS->SetUp("EDIT");
    centreOnScreen(*ADDRESS);
    Dialogs.showModal(*ADDRESS);
}

void TF1::EmailAccounts1Click()
{
    if (!ACCOUNTS) return;
    DoNoteBookFocus();
    ACCOUNTS->SetUp("EDIT");
    centreOnScreen(*ACCOUNTS);
    Dialogs.showModal(*ACCOUNTS);
}

void TF1::PullAccountLogoOut(int64_t accid)
{
    auto &acc = *DD.EMaccounts;
    acc.setIndex(idx::accid);
    // A missing account falls back to the first account in default order.
    if (!acc.findKey({accid})) {
        acc.setIndex(idx::default_);
        acc.first();
    }
    try {
        if (!acc.isEmpty() && acc.asBool(fld::GOTLOGO)) {
            // The logo is written to logo.jpg in the images folder, replacing any earlier one.
            // remove without an error code throws when it fails, and a failed write throws after
            // the file is closed.
            std::string path = DD.ImagesFolder + "logo.jpg";
            std::filesystem::remove(path);
            std::string bytes = acc.readBlob(fld::LOGO);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.close();
            if (!out) throw std::runtime_error("Cannot write " + path);
        }
    } catch (...) {
        // The default index is put back on both paths before the fault goes on.
        acc.setIndex(idx::default_);
        throw;
    }
    acc.setIndex(idx::default_);
}

void TF1::DoNoteBookFocus()
{
    switch (selectedBox_) {
    case BoxPreSort:
        preSortPage_->grid()->setFocus();
        break;
    case BoxIn:
    case BoxPending:
        emailsPage_->grid()->setFocus();
        break;
    case BoxOut:
        outPage_->grid()->setFocus();
        break;
    case BoxCabinet:
        if (FilterActive) sqlPage_->grid()->setFocus();
        else emailsPage_->grid()->setFocus();
        break;
    case BoxCalendar:
        calendarPage_->monthView()->setFocus();
        break;
    case BoxTodo:
        todoPage_->setFocus();
        break;
    default:
        break;
    }
}

void TF1::BusyON() { busy_->start(); }

void TF1::BusyOFF() { busy_->stop(); }

void TF1::EmptyImagesFolder()
{
    // The error-code overloads keep a missing folder or an undeletable entry from throwing; such
    // entries are left. Only files and links are removed, and subfolders stay.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(DD.ImagesFolder, ec))
        if (e.is_regular_file(ec) || e.is_symlink(ec)) std::filesystem::remove(e.path(), ec);
}

void TF1::Help1Click()
{
    // HelpFile, when set, overrides the file beside the program.
    QString file =
        HelpFile.isEmpty() ? QString::fromLocal8Bit(DD.ProgramFolder.c_str()) + "WendriskMail Help.html" : HelpFile;
    if (!QFileInfo::exists(file)) {
        Dialogs.message("Error: Help file is missing.");
        return;
    }
    // openUrl returns false when nothing on the desktop takes the file; only then is the built-in
    // viewer used.
    if (openUrl(QUrl::fromLocalFile(file))) return;
    // No browser on this machine: the guide is a local page the message
    // viewer shows safely.
    showHelpInViewer(QFileInfo(file).absoluteFilePath());
}

void TF1::showHelpInViewer(const QString &file)
{
    // The window is built once and reused by later calls.
    if (!helpWindow_) {
        auto *w = new QDialog(this, Qt::Window);
        w->setObjectName("HELP");
        w->setWindowTitle("  WendriskMail Help");
        auto *lay = new QVBoxLayout(w);
        lay->setContentsMargins(0, 0, 0, 0);
        QString why;
        std::unique_ptr<HtmlView> view = createHtmlView(w, &why);
        if (!view) {
            // Without a view, the half-built window is deleted, so the next call tries again from
            // the start.
            delete w;
            throw std::runtime_error("Help cannot be shown: " + why.toLocal8Bit().toStdString());
        }
        lay->addWidget(view->widget());
        // The contents' links jump within the guide; any other goes to the desktop, if it can.
        view->onLinkClick = [this, file](const QString &target, const QString &, bool) {
            const QUrl url(target);
            // The comparison is made with the file this window was first built for. Another file
            // or a non-web scheme is ignored.
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()) == QFileInfo(file)) {
                if (url.hasFragment()) helpView_->scrollToAnchor(url.fragment(QUrl::FullyDecoded));
                return;
            }
            if (url.scheme() == "http" || url.scheme() == "https") openUrl(url);
        };
        w->resize(820, 700);
        helpWindow_ = w;
        helpView_ = std::move(view);
    }
    helpView_->loadFile(file, QFileInfo(file).absolutePath());
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void TF1::WebSite1Click() { openUrl(QUrl(kWebSite)); }

void TF1::About1Click()
{
    // A local modal dialog, destroyed when the function returns.
    QDialog box(this);
    box.setWindowTitle("About");
    auto *lay = new QVBoxLayout(&box);
    auto *name = new QLabel("WendriskMail");
    QFont f = name->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    name->setFont(f);
    lay->addWidget(name);
    lay->addWidget(new QLabel("Version 2.11"));
    lay->addWidget(new QLabel("A desktop e-mail client for one person and one machine."));
    lay->addWidget(new QLabel("Written by the WendriskMail developers."));
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton("OK");
    connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    centreOnScreen(box);
    Dialogs.showModal(box);
}

bool TF1::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses made while this window is active, and aimed at it or one of its children,
    // are looked at.
    if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && (w == this || isAncestorOf(w))) {
            auto *k = static_cast<QKeyEvent *>(event);
            // Escape on the open message closes it, as the CLOSE button does, and the key is
            // consumed.
            if (k->key() == Qt::Key_Escape && OvcNotebook1->currentIndex() == PageEmailView) {
                guarded([this] { emailViewPage_->ButtonCLOSEEMAILClick(); });
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TF1::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::WindowStateChange) {
        // Size limits hold only for a window that is not maximised.
        if (isMaximized()) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        else setMaximumSize(1032, 776);
    }
    QMainWindow::changeEvent(e);
}

void TF1::closeEvent(QCloseEvent *e)
{
    // The store stays open under a running check: closing waits for its end,
    // and asking to close asks it to stop.
    if (checking_) {
        // The stop button asks the running check to stop, and this close is ignored. Closing can
        // be asked for again afterwards.
        busy_->stopButton()->click();
        e->ignore();
        return;
    }
    // closeAgreed_ is set by maintenance and backup, which have asked already.
    if (!closeAgreed_ && !mayDropReplies()) {
        e->ignore();
        return;
    }
    // onClose, when set, runs just before the base close handling.
    if (onClose) onClose();
    QMainWindow::closeEvent(e);
}

bool TF1::mayDropReplies()
{
    // Replies are kept only while the program runs: none goes unasked.
    const int n = emailViewPage_->replyPanel()->unsentReplies();
    // Example: one kept draft and an empty panel give the one-reply wording; three give "3 replies
    // you wrote…".
    if (n == 0) return true;
    return Dialogs.question("Discard", n == 1 ? QString("A reply you wrote has not been sent. Discard it and close?")
                                              : QString("%1 replies you wrote have not been sent. Discard them and "
                                                        "close?")
                                                    .arg(n));
}

void TF1::FileMaintenance1Click()
{
    if (!PACKING || !ACCOUNTS) return;
    // The program ends after packing, with its tables closed: ask before, not then.
    const bool ok = ACCOUNTS->SettingsOK();
    // Replies are asked about only when SettingsOK holds. A refusal ends the click before packing
    // starts.
    if (ok && !mayDropReplies()) return;
    PACKING->FileMaintenance1Click(ok, [this] {
        // The close that follows packing skips the reply question, since it has been answered.
        closeAgreed_ = true;
        close();
    });
}

void TF1::BackUp1Click()
{
    if (!PACKING || !ACCOUNTS) return;
    const bool ok = ACCOUNTS->SettingsOK();
    if (ok && !mayDropReplies()) return;
    PACKING->BackUp1Click(ok, wm::today(), [this] {
        closeAgreed_ = true;
        close();
    });
}

void TF1::setWorking(bool working)
{
    // Nothing else may start while a check runs.
    for (QToolButton *b : headerSections_) b->setEnabled(!working);
    OvcButtonHeader2->setEnabled(!working);
    OvcNotebook1->setEnabled(!working);
}

void TF1::ButtonDOWNLOADClick() { checkMail(true); }

void TF1::DoDOWNLOAD2() { checkMail(false); }

void TF1::ButtonDOWNLOAD2Click()
{
    // Without any account there is nothing to pick from.
    if (DD.EMaccounts->recordCount() == 0) {
        Dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
        return;
    }
    if (!ACCMINI) return;
    DD.EMaccounts->first();
    ACCMINI->SetUp();
    QWidget *b = emailsPage_->downloadButton();
    // The picker opens just below the download button.
    ACCMINI->move(b->mapToGlobal(QPoint(0, 24)));
    Dialogs.showModal(*ACCMINI);
    // Only a picked account starts a one-account check.
    if (ACCMINI->Tag != TACCMINI::Picked) return;
    repaint();
    DoDOWNLOAD2();
}

std::shared_ptr<void> TF1::beginMailWork(QWidget *focusAfter, std::function<void()> onEnd)
{
    // A second run while one holds the window gets a null token and must not start.
    if (checking_) return nullptr;
    checking_ = true;
    setWorking(true);
    BusyON();
    busy_->offerStop(true);
    // The token owns nothing; its deleter runs when the last copy goes. It turns the busy
    // indicator off, runs onEnd (dropping its faults, so the window is always given back),
    // re-enables the controls, clears checking_ and moves focus.
    return std::shared_ptr<void>(static_cast<void *>(this), [this, focusAfter, onEnd](void *) {
        BusyOFF();
        try {
            if (onEnd) onEnd();
        } catch (...) {
        }
        setWorking(false);
        checking_ = false;
        if (focusAfter) focusAfter->setFocus();
    });
}

void TF1::checkMail(bool allAccounts)
{
    if (checking_) return;
    // Focus leaves the lists before they are disabled.
    topBar_->setFocus();
    if (DD.EMaccounts->recordCount() == 0) {
        Dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
        return;
    }
    // The check sorts by the address book as it stands: a move before it
    // is no longer taken back alone.
    offerTrustUndo({});
    // However the check ends, the window is given back.
    auto work = beginMailWork(emailsPage_->grid(), [this] {
        // When the run ends, both lists are put back on their first rows.
        DD.EMemails->first();
        DD.EMpresort->first();
    });

    // Progress is reported through the busy indicator.
    WindowProgress progress(*busy_);
    finishEarlierSort(DD, progress);
    mail::Download download(DD, progress);
    // Extra trusted certificates live beside the program, with its store.
    download.certsFolder = DD.ProgramFolder + "certs";
    // F5 and the download button check every account; DoDOWNLOAD2 checks only the account chosen
    // in the picker.
    if (allAccounts) download.PullAutoPRESORT();
    else download.PullOnePRESORT();
    if (!download.failedHosts().empty()) {
        QStringList lines;
        for (const auto &l : download.failedLines()) lines << fromStore(l);
        const auto &skipped = download.skippedMessages();
        if (skipped.empty()) {
            Dialogs.showList("Error: Failed to connect to following...", lines);
        } else {
            // A skipped message is not asked for again until the person says.
            const int choice = Dialogs.showListChoice(
                "Error: Failed to connect to following...", lines,
                QString::number(skipped.size()) +
                    (skipped.size() == 1 ? " message was skipped and stays" : " messages were skipped and stay") +
                    " on the server. At the next check:",
                {"Try again", "Delete it on the server"});
            // A choice below zero means the person closed without choosing, and nothing is
            // recorded for the skipped messages.
            if (choice >= 0)
                for (const auto &m : skipped)
                    mail::ChooseForSkipped(DD, m,
                                           choice == 0 ? mail::SkipChoice::TryAgain : mail::SkipChoice::DeleteOnServer);
        }
    }
    // After a full disk the mail stored so far waits in Pre-Sort: the next
    // check or start sorts it, and the failed list has said why.
    if (download.stored() > 0 && !download.storeFailed()) {
        std::vector<mail::Arrival> arrived;
        // arrived collects what the sort moved. onNewMail is called only when something arrived
        // and the hook is set.
        mail::SpamSort(DD, progress, &arrived);
        SetEmailsView(EmailsView::InBox);
        if (!arrived.empty() && onNewMail) onNewMail(arrived);
        // This check's messages that stayed: older Pre-Sort mail the sort
        // took out must not hide them.
        const int stayed = download.stillInPreSort();
        if (stayed > 0)
            Dialogs.message(QString::number(stayed) + " unrecognised emails have arrived in the Presort Box.");
        DD.EMpresort->first();
    }
}

std::vector<int64_t> TF1::fetchScreened(const std::vector<int64_t> &recs)
{
    auto work = beginMailWork(nullptr);
    // When another run is busy, every record comes back as 0, the mark for not fetched, which the
    // Pre-Sort page drops or stops on.
    if (!work) return std::vector<int64_t>(recs.size(), 0);
    WindowProgress progress(*busy_);
    mail::Download download(DD, progress);
    download.certsFolder = DD.ProgramFolder + "certs";
    // whole has one entry per rec, in the same order, with 0 for a message that could not be
    // fetched.
    std::vector<int64_t> whole = download.FetchWhole(recs);
    if (!download.failedHosts().empty()) {
        QStringList lines;
        for (const auto &l : download.failedLines()) lines << fromStore(l);
        // Failed servers are listed before returning, and the caller still gets whatever was
        // fetched.
        Dialogs.showList("Error: Failed to connect to following...", lines);
    }
    return whole;
}

void TF1::resumeSort()
{
    // After a failed start there is nothing to sort.
    if (!DD.EMemails || !DD.storeOpen() || DD.EMpresort->recordCount() == 0) return;
    auto work = beginMailWork(nullptr);
    if (!work) return;
    WindowProgress progress(*busy_);
    // The sort moved rows under the lists through cursors of its own and
    // left the In Box cursor without its range: the box shown is set up
    // again.
    if (finishEarlierSort(DD, progress) > 0 && selectedBox_ != BoxCalendar) OvcButtonHeader1DOIT(selectedBox_);
}

void TF1::VrHyperButton5Click() { CreateEmail({}); }

bool TF1::CreateEmail(const std::function<void(TNEWMAIL &)> &fill)
{
    // With no compose window, or while a run is in progress, the result is false and nothing
    // opens.
    if (!NEWMAIL || checking_) return false;
    // When the accounts window is built, its SettingsOK decides; without it, at least one account
    // row is enough.
    if (ACCOUNTS ? !ACCOUNTS->SettingsOK() : DD.EMaccounts->recordCount() == 0) {
        Dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
        return false;
    }
    NEWMAIL->SetUp();
    // fill runs after SetUp, on the prepared window.
    if (fill) fill(*NEWMAIL);
    // The window is placed from this window's position and size through FormPosLeft and
    // FormPosTop.
    NEWMAIL->move(FormPosLeft(x(), width(), NEWMAIL->width()), FormPosTop(y(), height(), NEWMAIL->height()));
    Dialogs.showModal(*NEWMAIL);
    repaint();
    // Only a message stored in the Out Box starts a send. true means the window was shown,
    // whatever the person did in it.
    if (NEWMAIL->Tag == TNEWMAIL::Stored) DoEmailSend();
    return true;
}

void TF1::ButtonSENDALLClick()
{
    if (DD.EMout->recordCount() == 0) return;
    DoEmailSend();
}

void TF1::DoEmailSend()
{
    // Controls are off during the run, as during a check: nothing may cancel
    // or add a message while it is being sent, nor start a check meanwhile.
    auto work = beginMailWork(outPage_->grid());
    // While another run is in progress nothing is sent, and the Out Box keeps its messages.
    if (!work) return;
    WindowProgress progress(*busy_);
    mail::Send send(DD, progress);
    send.certsFolder = DD.ProgramFolder + "certs";
    try {
        send.DoEmailSend();
    } catch (...) {
        // A fault ends the run; what failed before it is still shown, and the
        // general handler then tells the fault.
        work.reset();
        showSendErrors(send.errorLines());
        throw;
    }
    work.reset();
    showSendErrors(send.errorLines());
}

void TF1::showSendErrors(const std::vector<std::string> &errors)
{
    if (errors.empty()) return;
    QStringList lines;
    for (const auto &l : errors) lines << fromStore(l);
    Dialogs.showList(mail::Send::ErrorCaption, lines);
}

void TF1::CancelandDelete1Click()
{
    if (checking_ || DD.EMout->recordCount() == 0) return;
    // The kept copy goes too, and it may be the only copy of what was
    // written: ask first, as every deletion does.
    if (!Dialogs.question("CANCEL AND DELETE EMAIL", "Are you sure you want to cancel and delete this email?")) return;
    // The Out Box may have emptied while the question was open. In that case, or when
    // CancelandDelete reports false, nothing is refreshed.
    if (DD.EMout->isEmpty() || !mail::CancelandDelete(DD, DD.EMout->asInt(fld::ID))) return;
    // The kept copy left through a cursor of its own: the lists read again.
    DD.EMemails->refresh();
}

void TF1::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // A window shown unmaximised takes the fixed size limit at once.
    if (!isMaximized()) setMaximumSize(1032, 776);
}

}  // namespace wm
