#include "ui/dialogs/TACCOUNTS.h"
#include "store/Names.h"

#include "ui/FieldValidator.h"
#include "ui/Guard.h"
#include "ui/PictureFiles.h"
#include "ui/StartFolder.h"
#include "ui/StoreText.h"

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

// A numeric box taking 0 to 9999; empty reads as 0.
QLineEdit *portBox()
{
    auto *e = new QLineEdit;
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), e));
    e->setMaxLength(4);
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
    QWidget *order[] = {EditTITLE,     EditFROM,     EditPOP3HOST,  EditPOP3PORT, EditPOP3USER,    EditPOP3PW,
                        EditSMTPHOST,  EditSMTPPORT, CheckSMTPAUTH, EditSMTPUSER, EditSMTPPW,      CheckDEFAULT,
                        CheckPOP3AUTO, CheckPOP3TLS, CheckDELETEIN, CheckSMTPTLS, ComboSMTPTLSMODE};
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
    Tag = 0;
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
        Tag = 1;
        accept();
    }
}

void TACCOUNTS::ButtonCLOSEClick() { reject(); }

void TACCOUNTS::ButtonNEWClick()
{
    NewOrEdit = 1;
    ShowEdit();
    for (QLineEdit *e : {EditTITLE, EditFROM, EditPOP3HOST, EditPOP3USER, EditPOP3PW, EditSMTPHOST, EditSMTPUSER,
                         EditSMTPPW, EditNAME, EditPOSITION})
        e->clear();
    CheckDEFAULT->setChecked(false);
    CheckPOP3AUTO->setChecked(true);
    EditPOP3PORT->setText("110");
    CheckPOP3TLS->setChecked(false);
    CheckDELETEIN->setChecked(false);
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
    auto &acc = *DD.EMaccounts;
    NewOrEdit = 0;
    editRow_ = acc.rowId();
    ShowEdit();
    EditTITLE->setText(fromStore(acc.asString(fld::TITLE)));
    EditFROM->setText(fromStore(acc.asString(fld::FROM)));
    CheckDEFAULT->setChecked(acc.asInt(fld::DEFAULT) == 1);
    CheckPOP3AUTO->setChecked(acc.asBool(fld::POP3AUTO));
    EditPOP3HOST->setText(fromStore(acc.asString(fld::POP3HOST)));
    EditPOP3PORT->setText(QString::number(acc.asInt(fld::POP3PORT)));
    CheckPOP3TLS->setChecked(acc.asBool(fld::POP3TLS));
    EditPOP3USER->setText(fromStore(acc.asString(fld::POP3USER)));
    EditPOP3PW->setText(fromStore(PWdecode(acc.asString(fld::POP3PW))));
    CheckDELETEIN->setChecked(acc.asInt(fld::DELETEIN) == -1);
    EditSMTPHOST->setText(fromStore(acc.asString(fld::SMTPHOST)));
    EditSMTPPORT->setText(QString::number(acc.asInt(fld::SMTPPORT)));
    CheckSMTPTLS->setChecked(acc.asBool(fld::SMTPTLS));
    ComboSMTPTLSMODE->setCurrentIndex(acc.asInt(fld::SMTPTLSMODE) == 1 ? 1 : 0);
    CheckSMTPAUTH->setChecked(acc.asBool(fld::SMTPAUTH));
    EditSMTPUSER->setText(fromStore(acc.asString(fld::SMTPUSER)));
    EditSMTPPW->clear();
    std::string smtpPw = acc.asString(fld::SMTPPW);
    if (!smtpPw.empty()) EditSMTPPW->setText(fromStore(PWdecode(smtpPw)));
    setAuthVisible(CheckSMTPAUTH->isChecked());
    EditNAME->setText(fromStore(acc.asString(fld::NAME)));
    EditPOSITION->setText(fromStore(acc.asString(fld::POSITION)));
    CheckSIGNATURE->setChecked(acc.asBool(fld::SIGNATURE));
    LabelSIGNATURE->setText("SIGNATURE  for " + fromStore(acc.asString(fld::TITLE)));
    PendingLogo.clear();
    LogoCleared = false;
    ImageLOGO->clear();
    if (acc.asBool(fld::GOTLOGO)) {
        std::string bytes = acc.readBlob(fld::LOGO);
        showLogo(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
}

void TACCOUNTS::ButtonDELETEClick()
{
    if (!SettingsOK()) return;
    auto &acc = *DD.EMaccounts;
    if (acc.recordCount() > 1 && acc.asInt(fld::DEFAULT) == 1) {
        Dialogs.message("You cannot delete the default account.  Reassign default "
                        "to another account first.");
        return;
    }
    if (Dialogs.warningQuestion("Email Account", "Delete this account - are you sure?")) acc.remove();
}

void TACCOUNTS::ButtonSAVEClick()
{
    auto &acc = *DD.EMaccounts;
    if (NewOrEdit == 0 && !acc.gotoRow(editRow_)) return;  // the row went away meanwhile
    const bool auth = CheckSMTPAUTH->isChecked();
    bool refused = false;
    bool complete = !EditTITLE->text().isEmpty() && !EditFROM->text().isEmpty() && !EditPOP3HOST->text().isEmpty() &&
                    !EditPOP3USER->text().isEmpty() && !EditPOP3PW->text().isEmpty() &&
                    !EditSMTPHOST->text().isEmpty() && portOf(EditPOP3PORT) != 0 && portOf(EditSMTPPORT) != 0 &&
                    (!auth || (!EditSMTPUSER->text().isEmpty() && !EditSMTPPW->text().isEmpty()));
    if (!complete) {
        OvcNotebook1->setCurrentIndex(0);
        EditTITLE->setFocus();
        Dialogs.message("ERROR:  You need to fill ALL the input boxes appropriately.");
        refused = true;
    }
    if (NewOrEdit == 0 && acc.asInt(fld::DEFAULT) == 1 && !CheckDEFAULT->isChecked()) {
        OvcNotebook1->setCurrentIndex(0);
        EditTITLE->setFocus();
        Dialogs.message("ERROR:  You must assign another account as default before "
                        "you can de-select this one.");
        refused = true;
    }
    if (refused) return;
    if (CheckSIGNATURE->isChecked() && EditNAME->text().isEmpty()) {
        OvcNotebook1->setCurrentIndex(1);
        EditNAME->setFocus();
        Dialogs.message("Error:  You must at least supply a name.");
        return;
    }
    // The logo is read before anything is written, so a file that went away
    // refuses the save instead of leaving half an account. It is kept as
    // JPEG (the message view and the mails sent refer to it as "logo.jpg"):
    // a JPEG file is copied whole, another picture converted.
    std::string logo;
    const bool newLogo = !LogoCleared && !PendingLogo.isEmpty();
    if (newLogo) {
        QFile f(PendingLogo);
        QByteArray jpeg;
        if (f.open(QIODevice::ReadOnly)) jpeg = pictureAsJpeg(f.readAll());
        if (jpeg.isEmpty()) {
            Dialogs.message("Error:  The logo file cannot be read.");
            return;
        }
        logo.assign(jpeg.constData(), size_t(jpeg.size()));
    }
    if (acc.recordCount() == 0) {
        CheckDEFAULT->setChecked(true);
        CheckPOP3AUTO->setChecked(true);
    }
    if (NewOrEdit == 1) acc.insert();
    else acc.edit();
    acc.setField(fld::TITLE, toStore(EditTITLE->text()));
    acc.setField(fld::FROM, toStore(EditFROM->text()));
    acc.setField(fld::POP3AUTO, CheckPOP3AUTO->isChecked());
    acc.setField(fld::POP3HOST, toStore(EditPOP3HOST->text()));
    acc.setField(fld::POP3PORT, portOf(EditPOP3PORT));
    acc.setField(fld::POP3TLS, CheckPOP3TLS->isChecked());
    acc.setField(fld::POP3USER, toStore(EditPOP3USER->text()));
    acc.setField(fld::POP3PW, PWencode(toStore(EditPOP3PW->text())));
    acc.setField(fld::DELETEIN, CheckDELETEIN->isChecked() ? -1 : 0);
    acc.setField(fld::SMTPHOST, toStore(EditSMTPHOST->text()));
    acc.setField(fld::SMTPPORT, portOf(EditSMTPPORT));
    acc.setField(fld::SMTPTLS, CheckSMTPTLS->isChecked());
    acc.setField(fld::SMTPTLSMODE, ComboSMTPTLSMODE->currentIndex() == 1 ? 1 : 0);
    acc.setField(fld::SMTPAUTH, auth);
    acc.setField(fld::SMTPUSER, "");
    acc.setField(fld::SMTPPW, "");
    if (auth) {
        acc.setField(fld::SMTPUSER, toStore(EditSMTPUSER->text()));
        acc.setField(fld::SMTPPW, PWencode(toStore(EditSMTPPW->text())));
    }
    acc.setField(fld::NAME, toStore(EditNAME->text()));
    acc.setField(fld::POSITION, toStore(EditPOSITION->text()));
    acc.setField(fld::SIGNATURE, CheckSIGNATURE->isChecked());
    if (LogoCleared) {
        acc.writeBlob(fld::LOGO, "");
        acc.setField(fld::GOTLOGO, false);
    } else if (newLogo) {
        acc.writeBlob(fld::LOGO, logo);
        acc.setField(fld::GOTLOGO, true);
    }
    const bool inserted = NewOrEdit == 1;
    acc.post();
    const int64_t savedDefault = inserted ? 0 : acc.asInt(fld::DEFAULT);
    const int64_t accid = acc.asInt(fld::ACCID);
    const int64_t rows = acc.recordCount();
    if (rows == 1) {
        acc.first();
        acc.edit();
        acc.setField(fld::DEFAULT, 1);
        acc.post();
    }
    if (rows > 1 && savedDefault == 0 && CheckDEFAULT->isChecked()) {
        acc.first();  // the current default account
        acc.edit();
        acc.setField(fld::DEFAULT, 0);
        acc.post();
        acc.first();
        while (!acc.eof() && acc.asInt(fld::ACCID) != accid) acc.next();
        if (acc.asInt(fld::ACCID) == accid) {
            acc.edit();
            acc.setField(fld::DEFAULT, 1);
            acc.post();
        }
    }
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
    Tag = 0;
    listModel->setCursor(DD.EMaccounts.get());
    OvcDbTable1->setFocus();
}

void TACCMINI::GridDblClick()
{
    if (!DD.EMaccounts || DD.EMaccounts->isEmpty()) return;
    Tag = 1;
    accept();
}

void TACCMINI::CancelClick() { reject(); }

}  // namespace wm
