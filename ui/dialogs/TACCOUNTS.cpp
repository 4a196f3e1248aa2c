#include "ui/dialogs/TACCOUNTS.h"
#include "mail/Domains.h"
#include "store/Names.h"

#include "ui/FieldValidator.h"
#include "ui/PictureFiles.h"
#include "ui/StartFolder.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace wm {

namespace {

const std::vector<GridColumn> kAccountColumns{{"TITLE", 152}, {"FROM", 215}, {"DEFAULT", 56, Qt::AlignCenter}};
const std::vector<GridColumn> kTitleColumn{{"TITLE", 200}};


QLineEdit *textBox(int limit, bool lower = false, bool password = false)
{
    auto *e = new QLineEdit;
    e->setMaxLength(limit);
    e->setValidator(new FieldValidator(limit, lower, e));
    if (password) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet("lineedit-password-character: 42;");  // "*"
    }
    return e;
}

// A numeric box taking a TCP port, 0 to 65535 (0 and empty are refused on
// saving); a keystroke that would go past 65535 is not taken.
QLineEdit *portBox()
{
    auto *e = new QLineEdit;
    e->setValidator(new QRegularExpressionValidator(
        QRegularExpression("[0-9]{0,4}|[0-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]"), e));
    e->setMaxLength(5);
    e->setFixedWidth(60);
    return e;
}

int portOf(const QLineEdit *e) { return e->text().toInt(); }

void preview(QLabel *box, const QByteArray &jpeg)
{
    box->clear();
    if (jpeg.isEmpty()) return;
    QImage img = QImage::fromData(jpeg, "JPEG");
    if (!img.isNull()) box->setPixmap(QPixmap::fromImage(img));
}

}  // namespace

TACCOUNTS::TACCOUNTS(TDD &dd, UserDialogs &dialogs, QWidget *parent) : QDialog(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("ACCOUNTS");
    setWindowTitle("  Email Accounts");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *outer = new QVBoxLayout(this);
    panels_ = new QStackedWidget;
    outer->addWidget(panels_);

    // List panel.
    auto *list = new QWidget;
    auto *ll = new QVBoxLayout(list);
    listModel = new CursorModel(kAccountColumns, this);
    OvcDbTable1 = new DbGrid(listModel, kAccountColumns);
    ll->addWidget(OvcDbTable1, 1);
    auto *lb = new QHBoxLayout;
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonEDIT = new QPushButton("Edit");
    ButtonNEW = new QPushButton("New");
    ButtonDELETE = new QPushButton("Delete");
    for (auto *b : {ButtonCLOSE, ButtonEDIT, ButtonNEW, ButtonDELETE}) lb->addWidget(b);
    ll->addLayout(lb);
    panels_->addWidget(list);

    // Editor panel.
    auto *editor = new QWidget;
    auto *el = new QVBoxLayout(editor);
    OvcNotebook1 = new QTabWidget;
    el->addWidget(OvcNotebook1, 1);

    auto *account = new QWidget;
    auto *g = new QGridLayout(account);
    int row = 0;
    auto add = [&](const QString &caption, QWidget *w, QWidget *extra = nullptr, QLabel **label = nullptr) {
        auto *l = new QLabel(caption);
        if (label) *label = l;
        g->addWidget(l, row, 0);
        g->addWidget(w, row, 1);
        if (extra) g->addWidget(extra, row, 2);
        ++row;
    };
    EditTITLE = textBox(25);
    EditFROM = textBox(50);
    CheckDEFAULT = new QCheckBox("Default Account for sending?");
    CheckPOP3AUTO = new QCheckBox("Include in CHECK NEW");
    EditPOP3HOST = textBox(50, true);
    EditPOP3PORT = portBox();
    CheckPOP3TLS = new QCheckBox("Enable TLS/SSL");
    EditPOP3USER = textBox(50);
    EditPOP3PW = textBox(50, false, true);
    CheckDELETEIN = new QCheckBox("Leave Emails on Server");
    CheckSCREEN = new QCheckBox("Screen unknown senders");
    CheckSCREEN->setToolTip("Mail from senders not in your address book comes as headers only and waits on the "
                            "server until you move it to a box or view it raw.");
    EditSMTPHOST = textBox(50);
    EditSMTPPORT = portBox();
    CheckSMTPTLS = new QCheckBox("Enable TLS/SSL");
    ComboSMTPTLSMODE = new QComboBox;
    ComboSMTPTLSMODE->addItems({"Normal", "Alternative"});
    CheckSMTPAUTH = new QCheckBox("SMTP authentication needed?");
    EditSMTPUSER = textBox(50);
    EditSMTPPW = textBox(50, false, true);
    add("Name of Account", EditTITLE, CheckDEFAULT);
    add("Your Email Address", EditFROM, CheckPOP3AUTO);
    add("POP3 Host Address", EditPOP3HOST);
    add("POP3 Port", EditPOP3PORT, CheckPOP3TLS);
    add("POP3 User ID", EditPOP3USER, CheckDELETEIN);
    add("POP3 Password", EditPOP3PW);
    // The id in the server's Authentication-Results; empty means the POP3
    // host's registrable domain, which the box shows greyed.
    EditAUTHID = textBox(100, true);
    EditAUTHID->setToolTip("The name your mail server writes in the Authentication-Results header of mail it "
                           "checked. Only its results count.");
    add("Server's Check Id", EditAUTHID, CheckSCREEN);
    add("SMTP Host Address", EditSMTPHOST);
    auto *smtpTls = new QWidget;
    auto *st = new QHBoxLayout(smtpTls);
    st->setContentsMargins(0, 0, 0, 0);
    st->addWidget(CheckSMTPTLS);
    st->addWidget(new QLabel("Mode"));
    st->addWidget(ComboSMTPTLSMODE);
    add("SMTP Port", EditSMTPPORT, smtpTls);
    g->addWidget(CheckSMTPAUTH, row++, 1);
    add("SMTP User ID", EditSMTPUSER, nullptr, &LabelSMTPUSER);
    add("SMTP Password", EditSMTPPW, nullptr, &LabelSMTPPW);
    g->setRowStretch(row, 1);
    // Tab goes down the boxes on the left first, then the options on the right.
    QWidget *order[] = {EditTITLE,     EditFROM,    EditPOP3HOST, EditPOP3PORT,    EditPOP3USER,
                        EditPOP3PW,    EditAUTHID,  EditSMTPHOST, EditSMTPPORT,    CheckSMTPAUTH,
                        EditSMTPUSER,  EditSMTPPW,  CheckDEFAULT, CheckPOP3AUTO,   CheckPOP3TLS,
                        CheckDELETEIN, CheckSCREEN, CheckSMTPTLS, ComboSMTPTLSMODE};
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    OvcNotebook1->addTab(account, "Account");

    auto *sig = new QWidget;
    auto *sl = new QVBoxLayout(sig);
    LabelSIGNATURE = new QLabel("SIGNATURE");
    sl->addWidget(LabelSIGNATURE);
    auto *sf = new QFormLayout;
    EditNAME = textBox(25);
    EditPOSITION = textBox(25);
    sf->addRow("YOUR NAME", EditNAME);
    sf->addRow("YOUR POSITION (optional)", EditPOSITION);
    sl->addLayout(sf);
    sl->addWidget(new QLabel("YOUR LOGO (optional)"));
    ImageLOGO = new QLabel;
    ImageLOGO->setFixedSize(300, 100);
    ImageLOGO->setFrameShape(QFrame::Box);
    sl->addWidget(ImageLOGO);
    auto *logoButtons = new QHBoxLayout;
    ButtonSELECTLOGO = new QPushButton("Select Logo");
    ButtonCLEARLOGO = new QPushButton("Clear Logo");
    logoButtons->addWidget(ButtonSELECTLOGO);
    logoButtons->addWidget(ButtonCLEARLOGO);
    logoButtons->addStretch(1);
    sl->addLayout(logoButtons);
    auto *hint = new QLabel("HINT:  The logo should not be too large for an email.  Preferably it should be smaller "
                            "than the box size above.");
    hint->setWordWrap(true);
    sl->addWidget(hint);
    CheckSIGNATURE = new QCheckBox("Add details to outgoing emails by default");
    sl->addWidget(CheckSIGNATURE);
    sl->addStretch(1);
    OvcNotebook1->addTab(sig, "Signature");

    auto *eb = new QHBoxLayout;
    ButtonSAVE = new QPushButton("SAVE");
    ButtonCANCEL = new QPushButton("Cancel");
    eb->addStretch(1);
    eb->addWidget(ButtonSAVE);
    eb->addWidget(ButtonCANCEL);
    el->addLayout(eb);
    panels_->addWidget(editor);

    // Enter in a box must not press a button of the window.
    for (auto *b : findChildren<QPushButton *>()) b->setAutoDefault(false);
    // A failure drops an unposted change of the accounts table.
    const GuardedSlots slot(Dialogs, this, [this] { cancelEdit(DD.EMaccounts.get()); });
    connect(OvcDbTable1, &DbGrid::rowActivated, this, slot(&TACCOUNTS::GridDblClick));
    connect(ButtonCLOSE, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonCLOSEClick));
    connect(ButtonNEW, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonNEWClick));
    connect(ButtonEDIT, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonEDITClick));
    connect(ButtonDELETE, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonDELETEClick));
    connect(ButtonSAVE, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonSAVEClick));
    connect(ButtonCANCEL, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonCANCELClick));
    connect(ButtonSELECTLOGO, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonSELECTLOGOClick));
    connect(ButtonCLEARLOGO, &QPushButton::clicked, this, slot(&TACCOUNTS::ButtonCLEARLOGOClick));
    // Only the user's ticking resets a port; loading a row does not.
    connect(EditPOP3HOST, &QLineEdit::textChanged, this, [this](const QString &host) {
        EditAUTHID->setPlaceholderText(fromStore(mail::RegistrableDomain(mail::AsciiHost(toStore(host)))));
    });
    connect(CheckPOP3TLS, &QCheckBox::clicked, this, [this](bool on) { EditPOP3PORT->setText(on ? "995" : "110"); });
    connect(CheckSMTPTLS, &QCheckBox::clicked, this, [this](bool on) { EditSMTPPORT->setText(on ? "465" : "25"); });
    connect(CheckSMTPAUTH, &QCheckBox::toggled, this, [this](bool on) { setAuthVisible(on); });
    resize(470, 420);
}

void TACCOUNTS::setAuthVisible(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{LabelSMTPUSER, EditSMTPUSER, LabelSMTPPW, EditSMTPPW})
        w->setVisible(on);
}

void TACCOUNTS::showLogo(const QByteArray &jpeg) { preview(ImageLOGO, jpeg); }

bool TACCOUNTS::SettingsOK() { return DD.EMaccounts && DD.EMaccounts->active() && DD.EMaccounts->recordCount() > 0; }

bool TACCOUNTS::editing() const { return panels_->currentIndex() == 1; }

void TACCOUNTS::SetUp(const QString &mode)
{
    Tag = NonePicked;
    mode_ = mode;
    // Bound afresh each time: the store may have been reopened since, with
    // new cursors.
    listModel->setCursor(DD.EMaccounts.get());
    DD.EMaccounts->first();
    ShowMain();
}

void TACCOUNTS::ShowMain()
{
    panels_->setCurrentIndex(0);
    OvcDbTable1->setFocus();
}

void TACCOUNTS::ShowEdit()
{
    panels_->setCurrentIndex(1);
    OvcNotebook1->setCurrentIndex(0);
    EditTITLE->setFocus();
}

void TACCOUNTS::GridDblClick()
{
    if (!SettingsOK()) return;
    if (mode_ == "SELECT") {
        Tag = Picked;
        accept();
    }
}

void TACCOUNTS::ButtonCLOSEClick() { reject(); }

void TACCOUNTS::ButtonNEWClick()
{
    NewOrEdit = 1;
    ShowEdit();
    for (QLineEdit *e : {EditTITLE, EditFROM, EditPOP3HOST, EditPOP3USER, EditPOP3PW, EditSMTPHOST, EditSMTPUSER,
                         EditSMTPPW, EditNAME, EditPOSITION, EditAUTHID})
        e->clear();
    CheckDEFAULT->setChecked(false);
    CheckPOP3AUTO->setChecked(true);
    EditPOP3PORT->setText("110");
    CheckPOP3TLS->setChecked(false);
    CheckDELETEIN->setChecked(false);
    CheckSCREEN->setChecked(false);
    EditSMTPPORT->setText("25");
    CheckSMTPTLS->setChecked(false);
    ComboSMTPTLSMODE->setCurrentIndex(0);
    CheckSMTPAUTH->setChecked(false);
    setAuthVisible(false);
    LabelSIGNATURE->setText("SIGNATURE");
    CheckSIGNATURE->setChecked(false);
    ImageLOGO->clear();
    PendingLogo.clear();
    LogoCleared = false;
}

void TACCOUNTS::ButtonEDITClick()
{
    if (!SettingsOK()) return;
    const mail::AccountInput a = mail::ReadAccount(DD, *DD.EMaccounts);
    NewOrEdit = 0;
    editRow_ = a.accid;
    ShowEdit();
    EditTITLE->setText(fromStore(a.title));
    EditFROM->setText(fromStore(a.from));
    CheckDEFAULT->setChecked(a.makeDefault);
    CheckPOP3AUTO->setChecked(a.pop3Auto);
    EditPOP3HOST->setText(fromStore(a.pop3Host));
    EditPOP3PORT->setText(QString::number(a.pop3Port));
    CheckPOP3TLS->setChecked(a.pop3Tls);
    EditPOP3USER->setText(fromStore(a.pop3User));
    EditPOP3PW->setText(fromStore(a.pop3Password));
    CheckDELETEIN->setChecked(a.leaveOnServer);
    CheckSCREEN->setChecked(a.screen);
    EditSMTPHOST->setText(fromStore(a.smtpHost));
    EditSMTPPORT->setText(QString::number(a.smtpPort));
    CheckSMTPTLS->setChecked(a.smtpTls);
    ComboSMTPTLSMODE->setCurrentIndex(a.smtpStartTls ? 1 : 0);
    CheckSMTPAUTH->setChecked(a.smtpAuth);
    EditSMTPUSER->setText(fromStore(a.smtpUser));
    EditSMTPPW->setText(fromStore(a.smtpPassword));
    setAuthVisible(a.smtpAuth);
    EditNAME->setText(fromStore(a.name));
    EditPOSITION->setText(fromStore(a.position));
    EditAUTHID->setText(fromStore(a.authId));
    CheckSIGNATURE->setChecked(a.signature);
    LabelSIGNATURE->setText("SIGNATURE  for " + fromStore(a.title));
    PendingLogo.clear();
    LogoCleared = false;
    showLogo(QByteArray(a.logoJpeg.data(), qsizetype(a.logoJpeg.size())));
}

void TACCOUNTS::ButtonDELETEClick()
{
    if (!SettingsOK()) return;
    auto &acc = *DD.EMaccounts;
    if (acc.recordCount() > 1 && acc.asInt(fld::DEFAULT) == account::IsDefault) {
        Dialogs.message("You cannot delete the default account.  Reassign default to another account first.");
        return;
    }
    if (Dialogs.warningQuestion("Email Account", "Delete this account - are you sure?")) acc.remove();
}

mail::AccountInput TACCOUNTS::input() const
{
    mail::AccountInput in;
    in.accid = NewOrEdit == 1 ? 0 : editRow_;
    in.title = toStore(EditTITLE->text());
    in.from = toStore(EditFROM->text());
    in.makeDefault = CheckDEFAULT->isChecked();
    in.pop3Auto = CheckPOP3AUTO->isChecked();
    in.pop3Host = toStore(EditPOP3HOST->text());
    in.pop3Port = portOf(EditPOP3PORT);
    in.pop3Tls = CheckPOP3TLS->isChecked();
    in.pop3User = toStore(EditPOP3USER->text());
    in.pop3Password = toStore(EditPOP3PW->text());
    in.leaveOnServer = CheckDELETEIN->isChecked();
    in.screen = CheckSCREEN->isChecked();
    in.smtpHost = toStore(EditSMTPHOST->text());
    in.smtpPort = portOf(EditSMTPPORT);
    in.smtpTls = CheckSMTPTLS->isChecked();
    in.smtpStartTls = ComboSMTPTLSMODE->currentIndex() == 1;
    in.smtpAuth = CheckSMTPAUTH->isChecked();
    in.smtpUser = toStore(EditSMTPUSER->text());
    in.smtpPassword = toStore(EditSMTPPW->text());
    in.name = toStore(EditNAME->text());
    in.position = toStore(EditPOSITION->text());
    in.authId = toStore(EditAUTHID->text().trimmed());
    in.signature = CheckSIGNATURE->isChecked();
    if (LogoCleared) in.logo = mail::AccountInput::Logo::Clear;
    else if (!PendingLogo.isEmpty()) in.logo = mail::AccountInput::Logo::Replace;
    return in;
}

bool TACCOUNTS::showRefusals(const std::vector<mail::AccountRefusal> &refused)
{
    for (mail::AccountRefusal r : refused) {
        switch (r) {
        case mail::AccountRefusal::Gone:  // the row went away meanwhile
            break;
        case mail::AccountRefusal::Incomplete:
            OvcNotebook1->setCurrentIndex(0);
            EditTITLE->setFocus();
            Dialogs.message("ERROR:  You need to fill ALL the input boxes appropriately.");
            break;
        case mail::AccountRefusal::DefaultUnticked:
            OvcNotebook1->setCurrentIndex(0);
            EditTITLE->setFocus();
            Dialogs.message("ERROR:  You must assign another account as default before you can de-select this one.");
            break;
        case mail::AccountRefusal::NoSignatureName:
            OvcNotebook1->setCurrentIndex(1);
            EditNAME->setFocus();
            Dialogs.message("Error:  You must at least supply a name.");
            break;
        }
    }
    return !refused.empty();
}

void TACCOUNTS::ButtonSAVEClick()
{
    mail::AccountInput in = input();
    if (showRefusals(mail::CheckAccount(DD, in))) return;
    // The logo is read before anything is written, so a file that went away
    // refuses the save instead of leaving half an account. It is kept as
    // JPEG (the message view and the mails sent refer to it as "logo.jpg"):
    // a JPEG file is copied whole, another picture converted.
    if (in.logo == mail::AccountInput::Logo::Replace) {
        QFile f(PendingLogo);
        QByteArray jpeg;
        if (f.open(QIODevice::ReadOnly)) jpeg = pictureAsJpeg(f.readAll());
        if (jpeg.isEmpty()) {
            Dialogs.message("Error:  The logo file cannot be read.");
            return;
        }
        in.logoJpeg.assign(jpeg.constData(), size_t(jpeg.size()));
    }
    if (showRefusals(mail::SaveAccount(DD, in).refused)) return;
    ShowMain();
}

void TACCOUNTS::ButtonCANCELClick()
{
    ImageLOGO->clear();
    ShowMain();
}

void TACCOUNTS::ButtonSELECTLOGOClick()
{
    // Any picture Qt reads; it is stored as JPEG on saving.
    QString path = Dialogs.openFile("Select Logo...", startFolder(), pictureFilter());
    if (path.isEmpty()) return;
    QFile f(path);
    QByteArray jpeg;
    if (f.open(QIODevice::ReadOnly)) jpeg = pictureAsJpeg(f.readAll());
    if (jpeg.isEmpty()) {
        Dialogs.message("Error:  The logo must be a readable picture.");
        return;
    }
    showLogo(jpeg);  // as it will be stored
    PendingLogo = path;
    LogoCleared = false;
}

void TACCOUNTS::ButtonCLEARLOGOClick()
{
    ImageLOGO->clear();
    PendingLogo.clear();
    LogoCleared = true;
}

// ---- TACCMINI ----

TACCMINI::TACCMINI(TDD &dd, QWidget *parent) : QDialog(parent), DD(dd)
{
    setObjectName("ACCMINI");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(1, 1, 1, 1);
    lay->setSpacing(0);
    listModel = new CursorModel(kTitleColumn, this);
    OvcDbTable1 = new DbGrid(listModel, kTitleColumn);
    OvcDbTable1->horizontalHeader()->hide();
    OvcDbTable1->horizontalHeader()->setStretchLastSection(true);
    OvcDbTable1->verticalHeader()->setDefaultSectionSize(18);
    lay->addWidget(OvcDbTable1, 1);
    LabelCANCEL = new QPushButton("Cancel");
    LabelCANCEL->setFlat(true);
    lay->addWidget(LabelCANCEL);
    connect(OvcDbTable1, &DbGrid::rowActivated, this, [this] { GridDblClick(); });
    connect(LabelCANCEL, &QPushButton::clicked, this, [this] { CancelClick(); });
    resize(200, 120);
}

void TACCMINI::SetUp()
{
    Tag = NonePicked;
    listModel->setCursor(DD.EMaccounts.get());
    OvcDbTable1->setFocus();
}

void TACCMINI::GridDblClick()
{
    if (!DD.EMaccounts || DD.EMaccounts->isEmpty()) return;
    Tag = Picked;
    accept();
}

void TACCMINI::CancelClick() { reject(); }

}  // namespace wm
