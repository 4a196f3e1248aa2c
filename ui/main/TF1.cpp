#include "ui/main/TF1.h"

#include "store/StoreError.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TCONFIGDLG.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStatusBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <fstream>

namespace wm {

namespace {

const std::vector<GridColumn> kPresortColumns{{"ADDRESS", 321}, {"SUBJECT", 540}, {"DATE", 60}, {"SIZE", 61}};
const std::vector<GridColumn> kEmailColumns{
    {"DATE", 60}, {"WAY", 30, Qt::AlignCenter}, {"ANS", 30, Qt::AlignCenter}, {"ADDRESS", 320}, {"SUBJECT", 451},
    {"SIZE", 61}, {"ATT", 30, Qt::AlignCenter}};
const std::vector<GridColumn> kOutColumns{{"ADDRESS", 320}, {"SUBJECT", 540}, {"DATE", 60}, {"SIZE", 61}};

struct Section {
    const char *caption;
    int width;
    QStyle::StandardPixmap icon;
};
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
    LastSaveFolder = LastAttachFolder = "c:\\";

    auto *central = new QWidget;
    auto *vbox = new QVBoxLayout(central);
    vbox->setContentsMargins(0, 0, 0, 0);
    vbox->setSpacing(0);

    // Top bar: box header, busy indicator, Tools.
    topBar = new QWidget;
    topBar->setFixedHeight(37);
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    OvcButtonHeader1 = new QButtonGroup(this);
    OvcButtonHeader1->setExclusive(true);
    for (int i = 0; i < 7; ++i) {
        auto *b = new QToolButton;
        b->setText(kSections[i].caption);
        b->setCheckable(true);
        b->setFixedSize(kSections[i].width, 37);
        if (i < 5) {
            b->setIcon(style()->standardIcon(kSections[i].icon));
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else {
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
        headerSections[i] = b;
        OvcButtonHeader1->addButton(b, i);
        top->addWidget(b);
    }
    connect(OvcButtonHeader1, &QButtonGroup::idClicked, this,
            [this](int id) { guarded([&] { OvcButtonHeader1Click(id); }); });
    top->addStretch(1);
    auto *busy = new QWidget;
    auto *busyLay = new QVBoxLayout(busy);
    busyLay->setContentsMargins(4, 3, 8, 2);
    busyLay->setSpacing(1);
    VrScanner1 = new VrScanner(6);
    LabelBUSY = new QLabel("WORKING");
    LabelBUSY->setStyleSheet("color: blue;");
    busyLay->addWidget(VrScanner1, 0, Qt::AlignHCenter);
    busyLay->addWidget(LabelBUSY, 0, Qt::AlignHCenter);
    VrScanner1->hide();
    LabelBUSY->hide();
    top->addWidget(busy);
    OvcButtonHeader2 = new QToolButton;
    OvcButtonHeader2->setText("Tools");
    OvcButtonHeader2->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    OvcButtonHeader2->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    OvcButtonHeader2->setFixedSize(80, 37);
    top->addWidget(OvcButtonHeader2);
    // Each item is connected where it is made; the items whose windows are
    // not built yet stay disabled.
    PopTOOLS = new QMenu(this);
    auto item = [this](const char *caption, void (TF1::*handler)()) {
        QAction *a = PopTOOLS->addAction(caption);
        if (handler) connect(a, &QAction::triggered, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
        else a->setEnabled(false);
        return a;
    };
    AddressBook1 = item("Address Book", nullptr);
    EmailAccounts1 = item("Email Accounts", &TF1::EmailAccounts1Click);
    BrowseFiles1 = item("Browse Files", nullptr);
    ProgramConfig1 = item("Configure", &TF1::ProgramConfig1Click);
    BackUp1 = item("BackUp", nullptr);
    FileMaintenance1 = item("Maintenance", nullptr);
    PopTOOLS->addSeparator();
    Help1 = item("Help", &TF1::Help1Click);
    WebSite1 = item("Web Site", &TF1::WebSite1Click);
    About1 = item("About", &TF1::About1Click);
    connect(OvcButtonHeader2, &QToolButton::clicked, this,
            [this] { PopTOOLS->popup(OvcButtonHeader2->mapToGlobal(QPoint(0, 37))); });
    vbox->addWidget(topBar);

    // Pages of the notebook; its tabs are never shown.
    OvcNotebook1 = new QStackedWidget;
    vbox->addWidget(OvcNotebook1, 1);
    QHBoxLayout *bar = nullptr;

    presortModel = new CursorModel(kPresortColumns, this);
    emailsModel = new CursorModel(kEmailColumns, this);
    outModel = new CursorModel(kOutColumns, this);
    sqlModel = new QueryModel(kEmailColumns, this);

    QWidget *p0 = makePage("Pre-Sort", &bar);
    ButtonDELETEALL = new QPushButton("DELETE ALL");
    bar->addWidget(ButtonDELETEALL);
    OvcDbTable1 = new DbGrid(presortModel, kPresortColumns);
    p0->layout()->addWidget(OvcDbTable1);

    QWidget *p1 = makePage("In Box", &bar);
    OvcLabel4 = p1->findChild<QLabel *>("title");
    ButtonDOWNLOAD = new QPushButton("CHECK NEW");
    ButtonDOWNLOAD2 = new QPushButton;
    ButtonDOWNLOAD2->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    ButtonDOWNLOAD2->setToolTip("Check one account");
    ButtonFILTER = new QPushButton("FILTER");
    ButtonFILTER->hide();
    bar->addWidget(ButtonDOWNLOAD);
    bar->addWidget(ButtonDOWNLOAD2);
    bar->addWidget(ButtonFILTER);
    OvcDbTable2 = new DbGrid(emailsModel, kEmailColumns);
    p1->layout()->addWidget(OvcDbTable2);
    connect(OvcDbTable2, &DbGrid::rowActivated, this, [this] { guarded([this] { OvcDbTable2DblClick(); }); });

    QWidget *p2 = makePage("Out Box", &bar);
    ButtonCREATE = new QPushButton("CREATE EMAIL");
    ButtonSENDALL = new QPushButton("SEND ALL");
    bar->addWidget(ButtonCREATE);
    bar->addWidget(ButtonSENDALL);
    OvcDbTable3 = new DbGrid(outModel, kOutColumns);
    p2->layout()->addWidget(OvcDbTable3);

    emailViewPage = new QWidget;
    emailViewPage->setObjectName("EmailView");
    new QVBoxLayout(emailViewPage);

    QWidget *p4 = makePage("Found", &bar);
    ButtonSHOWALL = new QPushButton("SHOW ALL");
    bar->addWidget(ButtonSHOWALL);
    OvcDbTable4 = new DbGrid(sqlModel, kEmailColumns);
    p4->layout()->addWidget(OvcDbTable4);
    connect(OvcDbTable4, &DbGrid::rowActivated, this, [this] { guarded([this] { OvcDbTable4DblClick(); }); });

    QWidget *p5 = makePage("Calendar", &bar);
    ButtonTODAY = new QPushButton("Go To TODAY");
    ComboMINS = new QComboBox;
    ComboMINS->addItems({"5 mins", "10 mins", "15 mins", "20 mins", "30 mins"});
    bar->addWidget(ButtonTODAY);
    bar->addWidget(ComboMINS);
    auto *cal = new QWidget;
    auto *calLay = new QHBoxLayout(cal);
    calLay->setContentsMargins(0, 0, 0, 0);
    monthView = new QCalendarWidget;
    dayView = new QWidget;
    calLay->addWidget(monthView, 1);
    calLay->addWidget(dayView, 1);
    p5->layout()->addWidget(cal);

    QWidget *p6 = makePage("TO-DO List", &bar);
    ButtonADDTODO = new QPushButton("Add New Entry");
    ButtonDELTODO = new QPushButton("Delete Entry");
    bar->addWidget(ButtonADDTODO);
    bar->addWidget(ButtonDELTODO);
    static_cast<QVBoxLayout *>(p6->layout())->addStretch(1);

    for (QWidget *p : {p0, p1, p2, emailViewPage, p4, p5, p6}) OvcNotebook1->addWidget(p);
    p0->setObjectName("PreSort");
    p1->setObjectName("InPendCab");
    p2->setObjectName("Out");
    p4->setObjectName("SQLView");
    p5->setObjectName("Calendar");
    p6->setObjectName("TODO");

    // Menus of the lists and of the open message.
    PopPRESORT = makeMenu({"Move email to IN BOX", "Delete email", "View Raw Message"});
    PopINBOX = makeMenu({"Move email directly to PENDING", "Move email directly to CABINET", "-",
                         "Attach email to Existing To-Do Item", "Attach email to New To-Do Item", "-", "Delete email"});
    PopPENDING = makeMenu({"Move email directly to CABINET", "Export message as Text file", "-",
                           "Attach email to Existing To-Do Item", "Attach email to New To-Do Item", "-",
                           "Delete email attachments", "Delete email"});
    PopCABINET = makeMenu({"Export message as Text file", "-", "Attach email to Existing To-Do Item",
                           "Attach email to New To-Do Item", "-", "Delete email attachments", "Delete email"});
    PopOUT = makeMenu({"Cancel and Delete this email"});
    PopFILTER = makeMenu({"Export message as Text file", "-", "Attach email to Existing To-Do Item",
                          "Attach email to New To-Do Item", "-", "Delete email attachments", "Delete email"});
    PopEMAIL = makeMenu({"Print", "Copy selection to Clipboard", "Export Embedded Images", "Re-Display"});
    PopEMCLOSE =
        makeMenu({"Close To Pending (to continue conversation)", "Close To Cabinet (for finished conversation)"});
    OvcDbTable1->setPopupMenu(PopPRESORT);
    OvcDbTable2->setPopupMenu(PopINBOX);
    OvcDbTable3->setPopupMenu(PopOUT);
    OvcDbTable4->setPopupMenu(PopFILTER);

    setCentralWidget(central);
    statusPanel1 = new QLabel;
    statusPanel1->setFixedWidth(50);
    statusPanel2 = new QLabel(" Double click email to open");
    statusBar()->addWidget(statusPanel1);
    statusBar()->addWidget(statusPanel2, 1);
    statusBar()->setSizeGripEnabled(false);

    headerSections[BoxIn]->setChecked(true);
    OvcNotebook1->setCurrentIndex(PageInPendCab);
    // The window sees every key before the focused control does.
    qApp->installEventFilter(this);
}

TF1::~TF1()
{
    if (qApp) qApp->removeEventFilter(this);
}

QWidget *TF1::makePage(const QString &title, QHBoxLayout **bar)
{
    auto *page = new QWidget;
    auto *lay = new QVBoxLayout(page);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto *titleBar = new QWidget;
    titleBar->setFixedHeight(41);
    titleBar->setAutoFillBackground(true);
    auto *h = new QHBoxLayout(titleBar);
    h->setContentsMargins(8, 4, 8, 4);
    auto *label = new QLabel(title);
    label->setObjectName("title");
    QFont f = label->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    label->setFont(f);
    label->setMinimumWidth(120);
    h->addWidget(label);
    h->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    h->addLayout(buttons);
    h->addStretch(1);
    lay->addWidget(titleBar);
    *bar = buttons;
    return page;
}

QMenu *TF1::makeMenu(const QStringList &items)
{
    auto *m = new QMenu(this);
    for (const QString &t : items) {
        if (t == "-") m->addSeparator();
        else m->addAction(t);
    }
    return m;
}

void TF1::guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        Dialogs.message(QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
    }
}

void TF1::OKtoCreate()
{
    FilterActive = false;
    presortModel->setCursor(DD.EMpresort.get());
    emailsModel->setCursor(DD.EMemails.get());
    outModel->setCursor(DD.EMout.get());
    sqlModel->setQuery(DD.EMsql.get());
    headerSections[BoxIn]->setChecked(true);
    selectedBox_ = BoxIn;
    OvcNotebook1->setCurrentIndex(PageInPendCab);
    OvcDbTable2->setFocus();
}

void TF1::OvcButtonHeader1Click(int index)
{
    if (DD.TODO1 && DD.TODO1->active() &&
        (DD.TODO1->state() == Cursor::State::Edit || DD.TODO1->state() == Cursor::State::Insert))
        DD.TODO1->post();
    selectedBox_ = index;
    headerSections[index]->setChecked(true);
    OvcButtonHeader1DOIT(index);
}

void TF1::OvcButtonHeader1DOIT(int index)
{
    selectedBox_ = index;
    headerSections[index]->setChecked(true);
    SetStatusBarText(index);
    switch (index) {
    case BoxPreSort:
        OvcNotebook1->setCurrentIndex(PagePreSort);
        break;
    case BoxIn:
        SetEmailsView(1);
        ButtonDOWNLOAD->show();
        ButtonDOWNLOAD2->show();
        ButtonFILTER->hide();
        OvcLabel4->setText("In Box");
        OvcDbTable2->setPopupMenu(PopINBOX);
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxPending:
        SetEmailsView(2);
        ButtonDOWNLOAD->hide();
        ButtonDOWNLOAD2->hide();
        ButtonFILTER->hide();
        OvcLabel4->setText("Pending");
        OvcDbTable2->setPopupMenu(PopPENDING);
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxOut:
        OvcNotebook1->setCurrentIndex(PageOut);
        break;
    case BoxCabinet:
        SetEmailsView(4);
        if (FilterActive) {
            OvcNotebook1->setCurrentIndex(PageSQLView);
            break;
        }
        ButtonDOWNLOAD->hide();
        ButtonDOWNLOAD2->hide();
        ButtonFILTER->show();
        OvcLabel4->setText("Cabinet");
        OvcDbTable2->setPopupMenu(PopCABINET);
        OvcNotebook1->setCurrentIndex(PageInPendCab);
        break;
    case BoxCalendar:
        dayView->setFixedWidth(OvcNotebook1->width() / 2);
        if (DD.Config && DD.Config->active() && DD.Config->findKey({"AUTOTODAY"}) &&
            DD.Config->asString("Value") == "YES")
            monthView->setSelectedDate(QDate::currentDate());
        OvcNotebook1->setCurrentIndex(PageCalendar);
        break;
    case BoxTodo:
        SetEmailsView(6);
        OvcNotebook1->setCurrentIndex(PageTodo);
        break;
    default:
        break;
    }
    DoNoteBookFocus();
}

void TF1::OvcButtonHeader1NoClick()
{
    SetStatusBarText(selectedBox_);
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

void TF1::SetEmailsView(int view)
{
    Cursor *em = DD.EMemails.get();
    if (!em || !em->active()) return;
    auto use = [em](const char *index) {
        if (em->indexName() != index) em->setIndex(index);
    };
    switch (view) {
    case 1:
    case 2:
        use("box");
        em->setRange({view});
        em->first();
        break;
    case 4:
        use("date");
        if (em->hasRange()) em->cancelRange();
        em->first();
        break;
    case 6:
        use("emrec");
        if (em->hasRange()) em->cancelRange();
        em->first();
        break;
    default:
        break;
    }
}

void TF1::SetStatusBarText(int code)
{
    switch (code) {
    case 0:
        statusPanel2->setText(" Right-click email to move to IN BOX or Delete");
        break;
    case 1:
    case 2:
    case 4:
        statusPanel2->setText(" Double-click email to open");
        break;
    case 3:
        statusPanel2->setText(" Right-click email to Delete");
        break;
    case 5:
        statusPanel2->setText(" Double-click a slot on the right to create/edit an event");
        break;
    case 6:
        statusPanel2->setText(" Double-click a task to edit it");
        break;
    case 99:
        statusPanel2->setText("");
        break;
    default:
        break;
    }
}

void TF1::ProgramConfig1Click()
{
    if (!CONFIGDLG) return;
    if (passwordGate && !passwordGate()) return;
    CONFIGDLG->SetUp();
    centreOnScreen(*CONFIGDLG);
    Dialogs.showModal(*CONFIGDLG);
    repaint();
    if (CONFIGDLG->Tag == 1) Dialogs.message("Some changes may not appear until program is re-started.");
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
    acc.setIndex("accid");
    if (!acc.findKey({accid})) {
        acc.setIndex("default");
        acc.first();
    }
    try {
        if (!acc.isEmpty() && acc.asBool("GOTLOGO")) {
            std::string path = DD.ImagesFolder + "logo.jpg";
            std::filesystem::remove(path);
            std::string bytes = acc.readBlob("LOGO");
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.close();
            if (!out) throw std::runtime_error("Cannot write " + path);
        }
    } catch (...) {
        acc.setIndex("default");
        throw;
    }
    acc.setIndex("default");
}

void TF1::DoNoteBookFocus()
{
    switch (selectedBox_) {
    case BoxPreSort:
        OvcDbTable1->setFocus();
        break;
    case BoxIn:
    case BoxPending:
        OvcDbTable2->setFocus();
        break;
    case BoxOut:
        OvcDbTable3->setFocus();
        break;
    case BoxCabinet:
        (FilterActive ? OvcDbTable4 : OvcDbTable2)->setFocus();
        break;
    case BoxCalendar:
        monthView->setFocus();
        break;
    case BoxTodo:
        OvcNotebook1->widget(PageTodo)->setFocus();
        break;
    default:
        break;
    }
}

void TF1::BusyON()
{
    VrScanner1->start();
    VrScanner1->show();
    LabelBUSY->setText("WORKING");
    LabelBUSY->show();
}

void TF1::BusyOFF()
{
    VrScanner1->stop();
    VrScanner1->hide();
    LabelBUSY->hide();
}

void TF1::EmptyImagesFolder()
{
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(DD.ImagesFolder, ec))
        if (e.is_regular_file(ec) || e.is_symlink(ec)) std::filesystem::remove(e.path(), ec);
}

void TF1::Help1Click()
{
    QString file = QString::fromLocal8Bit(DD.ProgramFolder.c_str()) + "WendriskMail Help.chm";
    if (!QFileInfo::exists(file)) {
        Dialogs.message("Error: Help file is missing.");
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void TF1::WebSite1Click() { QDesktopServices::openUrl(QUrl(kWebSite)); }

void TF1::About1Click()
{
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

void TF1::ButtonCLOSEClick()
{
    // The open message is closed; the lists keep their rows and position.
    topBar->setEnabled(true);
    OvcButtonHeader1NoClick();
}

void TF1::OvcDbTable2DblClick() {}
void TF1::OvcDbTable4DblClick() {}

bool TF1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && (w == this || isAncestorOf(w))) {
            auto *k = static_cast<QKeyEvent *>(event);
            if (k->key() == Qt::Key_Escape && OvcNotebook1->currentIndex() == PageEmailView) {
                guarded([this] { ButtonCLOSEClick(); });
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
    if (onClose) onClose();
    QMainWindow::closeEvent(e);
}

void TF1::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (!isMaximized()) setMaximumSize(1032, 776);
}

}  // namespace wm
