#include "ui/dialogs/TNEWMAIL.h"

#include "mail/Compose.h"
#include "mail/RtfConverter.h"
#include "store/StoreError.h"
#include "ui/FieldValidator.h"
#include "ui/RichEditor.h"
#include "ui/RtfWriter.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace wm {

namespace {

constexpr int kSubjectLimit = 100;


// The subject takes letters, digits, blanks and a few marks; any other
// character typed (or pasted) is refused.
class SubjectValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        static const QString kAccepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789.,-!?()+";
        for (QChar c : input)
            if (!kAccepted.contains(c)) return Invalid;
        return Acceptable;
    }
};

}  // namespace

TNEWMAIL::TNEWMAIL(TDD &dd, UserDialogs &dialogs, const std::string &converterPath, QWidget *parent)
    : QDialog(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("NEWMAIL");
    setWindowTitle("  Create New Email");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto *lay = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    auto boxWithButton = [&](int row, const char *caption, QLineEdit *&edit, QToolButton *&button) {
        auto *label = new QLabel(caption);
        edit = new QLineEdit;
        button = new QToolButton;
        button->setText("...");
        button->setToolTip("Pick (F9)");
        button->setFocusPolicy(Qt::NoFocus);
        auto *h = new QHBoxLayout;
        h->setSpacing(2);
        h->addWidget(edit, 1);
        h->addWidget(button);
        grid->addWidget(label, row, 0);
        grid->addLayout(h, row, 1);
        edit->installEventFilter(this);
    };
    boxWithButton(0, "FROM:", EditFROM, ButtonFROM);
    EditFROM->setReadOnly(true);
    EditFROM->setFocusPolicy(Qt::ClickFocus);  // skipped by Tab
    boxWithButton(1, "TO:", EditTO, ButtonTO);
    boxWithButton(2, "CC:", EditCC, ButtonCC);
    boxWithButton(3, "BCC:", EditBCC, ButtonBCC);
    // Names keep the case they are written in.
    for (QLineEdit *line : {EditTO, EditCC, EditBCC}) {
        line->setMaxLength(kListLimit);
        line->setValidator(new FieldValidator(kListLimit, false, line));
        line->setPlaceholderText("name@example.org, Ann Example <ann@example.org>");
    }
    EditCC->setPlaceholderText("copies to (optional)");
    EditBCC->setPlaceholderText("hidden copies to (optional, never shown to the others)");
    grid->addWidget(new QLabel("SUBJECT:"), 4, 0);
    auto *subjectRow = new QHBoxLayout;
    EditSUBJECT = new QLineEdit;
    EditSUBJECT->setMaxLength(kSubjectLimit);
    EditSUBJECT->setValidator(new SubjectValidator(EditSUBJECT));
    ButtonATTACH = new QPushButton("Attachments");
    ButtonATTACH->setMinimumWidth(120);
    subjectRow->addWidget(EditSUBJECT, 1);
    subjectRow->addWidget(ButtonATTACH);
    grid->addLayout(subjectRow, 4, 1);
    grid->setColumnStretch(1, 1);
    lay->addLayout(grid);

    Editor = new RichEditor;
    ButtonBOLD = Editor->ButtonBOLD;
    ButtonITALIC = Editor->ButtonITALIC;
    ButtonUNDERLINE = Editor->ButtonUNDERLINE;
    ButtonBULLET = Editor->ButtonBULLET;
    ComboFONT = Editor->ComboFONT;
    ComboSIZE = Editor->ComboSIZE;
    ComboCOLOUR = Editor->ComboCOLOUR;
    RE1 = Editor->RE1;
    lay->addWidget(Editor, 1);

    auto *bottom = new QHBoxLayout;
    CheckADDSIGN = new QCheckBox("Auto add name, position and logo at bottom of email");
    ButtonSEND = new QPushButton("SEND");
    ButtonSEND->setToolTip("SEND (Ctrl+Enter: SEND and put in Pending)");
    ButtonCANCEL = new QPushButton("Cancel");
    ButtonSEND->setMinimumWidth(90);
    bottom->addWidget(CheckADDSIGN);
    bottom->addStretch(1);
    bottom->addWidget(ButtonSEND);
    bottom->addWidget(ButtonCANCEL);
    lay->addLayout(bottom);
    for (auto *b : findChildren<QPushButton *>()) b->setAutoDefault(false);

    PopSEND = new QMenu(this);
    SendToPending1 = PopSEND->addAction("SEND and put in Pending (to continue conversation)");
    SendToCabinet1 = PopSEND->addAction("SEND and put in Cabinet (for finished conversation)");

    const GuardedSlots slot(Dialogs, this);
    auto on = [this, slot](auto *sender, auto signal, void (TNEWMAIL::*handler)()) {
        connect(sender, signal, this, slot(handler));
    };
    on(ButtonFROM, &QToolButton::clicked, &TNEWMAIL::EditFROMButtonClick);
    on(ButtonTO, &QToolButton::clicked, &TNEWMAIL::EditTOButtonClick);
    connect(ButtonCC, &QToolButton::clicked, this, [this] { guarded(Dialogs, [this] { PickInto(EditCC); }); });
    connect(ButtonBCC, &QToolButton::clicked, this, [this] { guarded(Dialogs, [this] { PickInto(EditBCC); }); });
    for (QKeySequence keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *send = new QShortcut(keys, this);
        connect(send, &QShortcut::activated, this, slot(&TNEWMAIL::SendToPending1Click));
    }
    on(ButtonATTACH, &QPushButton::clicked, &TNEWMAIL::ButtonATTACHClick);
    on(ButtonSEND, &QPushButton::clicked, &TNEWMAIL::ButtonSENDClick);
    on(ButtonCANCEL, &QPushButton::clicked, &TNEWMAIL::VrHyperButton2Click);
    on(SendToPending1, &QAction::triggered, &TNEWMAIL::SendToPending1Click);
    on(SendToCabinet1, &QAction::triggered, &TNEWMAIL::SendToCabinet1Click);
    on(CheckADDSIGN, &QCheckBox::clicked, &TNEWMAIL::CheckADDSIGNClick);

    // The converter is loaded once, for the whole run.
    converter_ = std::make_unique<mail::RtfConverter>(converterPath);
    resize(700, 560);
}

TNEWMAIL::~TNEWMAIL() = default;

bool TNEWMAIL::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F9) {
        if (watched == EditFROM) {
            guarded(Dialogs, [this] { EditFROMButtonClick(); });
            return true;
        }
        for (QLineEdit *line : {EditTO, EditCC, EditBCC})
            if (watched == line) {
                guarded(Dialogs, [this, line] { PickInto(line); });
                return true;
            }
    }
    return QDialog::eventFilter(watched, event);
}

void TNEWMAIL::SetUp()
{
    Tag = NotStored;
    if (!DD.EMaccounts || !DD.EMaccounts->active()) throw StoreError("The mail store is not open");
    DD.EMaccounts->first();
    PullAccount();
    for (QLineEdit *line : {EditTO, EditCC, EditBCC, EditSUBJECT}) line->clear();
    ResetRE1();
    ButtonATTACH->setText("Attachments");
    if (ATTACH) ATTACH->Clear();
    EditTO->setFocus();
}

void TNEWMAIL::Prefill(const QString &to, const QString &subject, const QString &body, const QString &cc)
{
    if (to.size() <= kListLimit) EditTO->setText(to);
    if (cc.size() <= kListLimit) EditCC->setText(cc);
    EditSUBJECT->setText(subject);
    // Typed in the body's default font, as if the person had written it.
    if (!body.isEmpty()) RE1->textCursor().insertText(body);
    if (to.isEmpty() || EditTO->text().isEmpty()) EditTO->setFocus();
    else if (subject.isEmpty()) EditSUBJECT->setFocus();
    else RE1->setFocus();
}

void TNEWMAIL::PullAccount()
{
    Cursor &acc = *DD.EMaccounts;
    CheckADDSIGN->setVisible(false);
    CheckADDSIGN->setChecked(false);
    if (acc.isEmpty()) {
        FromTag = 0;
        EditFROM->clear();
        return;
    }
    if (!acc.asString(fld::NAME).empty()) {
        CheckADDSIGN->setVisible(true);
        CheckADDSIGN->setChecked(acc.asBool(fld::SIGNATURE));
    }
    FromTag = acc.asInt(fld::ACCID);
    EditFROM->setText(fromStore(acc.asString(fld::FROM)).toLower());
}

void TNEWMAIL::ResetRE1() { Editor->ResetRE1(); }

void TNEWMAIL::EditFROMButtonClick()
{
    if (!ACCOUNTS) return;
    ACCOUNTS->SetUp("SELECT");
    centreOnScreen(*ACCOUNTS);
    Dialogs.showModal(*ACCOUNTS);
    if (ACCOUNTS->Tag == TACCOUNTS::Picked) PullAccount();
}

void TNEWMAIL::PrefillForward(const QString &subject, const QString &body, const QStringList &files)
{
    EditSUBJECT->setText(subject.left(kSubjectLimit));
    if (!body.isEmpty()) {
        QTextCursor c = RE1->textCursor();
        c.insertText("\n\n" + body);
        c.movePosition(QTextCursor::Start);
        RE1->setTextCursor(c);
    }
    if (ATTACH) {
        ATTACH->AddFiles(files);
        ButtonATTACH->setText(ATTACH->CountCaption());
    }
    EditTO->setFocus();
}

void TNEWMAIL::EditTOButtonClick() { PickInto(EditTO); }

void TNEWMAIL::PickInto(QLineEdit *line)
{
    if (!ADDRESS) return;
    ADDRESS->SetUp("SELECT");
    centreOnScreen(*ADDRESS);
    Dialogs.showModal(*ADDRESS);
    if (ADDRESS->Tag != TADDRESS::Picked) return;
    // A name with a long address would not fit the store's field; cut, it
    // would name another address, so the bare address goes in instead.
    QString picked = ADDRESS->SelectedAddress;
    if (toStore(picked).size() > kToLimit) picked = ADDRESS->SelectedEmail;
    QString text = line->text().trimmed();
    while (text.endsWith(',') || text.endsWith(';')) text.chop(1);
    text = text.trimmed();
    text = text.isEmpty() ? picked : text + ", " + picked;
    if (text.size() > kListLimit) {
        QApplication::beep();
        return;
    }
    line->setText(text);
    line->setFocus();
}

void TNEWMAIL::ButtonATTACHClick()
{
    if (!ATTACH) return;
    ATTACH->SetUp();
    centreOnScreen(*ATTACH);
    Dialogs.showModal(*ATTACH);
    ButtonATTACH->setText(ATTACH->CountCaption());
}

void TNEWMAIL::ButtonSENDClick() { PopSEND->popup(ButtonSEND->mapToGlobal(QPoint(0, 21))); }

void TNEWMAIL::SendToPending1Click()
{
    SendTag = box::Pending;
    DoSend();
}

void TNEWMAIL::SendToCabinet1Click()
{
    SendTag = box::Cabinet;
    DoSend();
}

void TNEWMAIL::VrHyperButton2Click() { reject(); }

bool TNEWMAIL::hasInput() const
{
    return !EditTO->text().isEmpty() || !EditSUBJECT->text().isEmpty() || !RE1->document()->isEmpty() ||
           (ATTACH && !ATTACH->files().isEmpty());
}

void TNEWMAIL::reject()
{
    if (hasInput() && !Dialogs.question("Discard", "Discard this message?")) {
        RE1->setFocus();
        return;
    }
    ResetRE1();
    QDialog::reject();
}

void TNEWMAIL::CheckADDSIGNClick() { RE1->setFocus(); }

int64_t TNEWMAIL::GetAddressNum(const std::string &address) { return mail::GetAddressNum(DD, address); }

mail::SendResult TNEWMAIL::Assemble(mail::Outgoing m, const QTextDocument &body)
{
    m.bodyEmpty = body.isEmpty();
    if (ATTACH)
        for (const QString &f : ATTACH->files()) m.attachments.push_back(f.toLocal8Bit().toStdString());
    if (auto refused = mail::CheckOutgoing(m)) return *refused;
    m.rtf = DocumentToRtf(body);
    m.text = toStore(body.toPlainText());
    mail::SendResult r = mail::DoSend(DD, *converter_, m);
    if (r.stored) {
        std::error_code ec;
        std::filesystem::remove(DD.ImagesFolder + "logo.jpg", ec);
    }
    return r;
}

void TNEWMAIL::DoSend()
{
    mail::Outgoing m;
    m.from = toStore(EditFROM->text());
    m.accid = FromTag;
    m.to = toStore(EditTO->text());
    m.cc = toStore(EditCC->text());
    m.bcc = toStore(EditBCC->text());
    m.subject = toStore(EditSUBJECT->text());
    m.addSignature = CheckADDSIGN->isChecked();
    m.box = SendTag;
    const mail::SendResult r = Assemble(m, *RE1->document());
    if (!r.stored) {
        Dialogs.message(fromStore(r.message), UserDialogs::Icon::Error);
        switch (r.field) {
        case mail::Field::From:
            EditFROM->setFocus();
            break;
        case mail::Field::To:
            EditTO->setFocus();
            break;
        case mail::Field::Cc:
            EditCC->setFocus();
            break;
        case mail::Field::Bcc:
            EditBCC->setFocus();
            break;
        case mail::Field::Subject:
            EditSUBJECT->setFocus();
            break;
        case mail::Field::Body:
            RE1->setFocus();
            break;
        case mail::Field::None:
            break;
        }
        return;
    }
    Tag = Stored;
    accept();
}

}  // namespace wm
