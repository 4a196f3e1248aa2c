#include "ui/dialogs/TNEWMAIL.h"

#include "mail/Compose.h"
#include "mail/RtfConverter.h"
#include "store/StoreError.h"
#include "ui/FieldValidator.h"
#include "ui/RtfWriter.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TATTACH.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace wm {

const QRgb TNEWMAIL::kColours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
                                     0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

namespace {

const char *const kColourNames[16] = {"Black",  "Maroon", "Green", "Olive",  "Navy", "Purple",  "Teal", "Gray",
                                      "Silver", "Red",    "Lime",  "Yellow", "Blue", "Fuchsia", "Aqua", "White"};
const char *const kFonts[] = {"Arial",  "Comic Sans MS",   "Courier New", "Georgia",
                              "Tahoma", "Times New Roman", "Verdana"};
const char *const kSizes[] = {"8", "10", "12", "14", "16", "20"};
constexpr int kSubjectLimit = 100;
constexpr int kToLimit = 100;

QString fromStore(const std::string &s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
std::string toStore(const QString &s) { return s.toLocal8Bit().toStdString(); }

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

QToolButton *styleButton(const QString &text, const QString &tip)
{
    auto *b = new QToolButton;
    b->setText(text);
    b->setToolTip(tip);
    b->setCheckable(true);
    b->setFixedSize(26, 24);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The points of a character format, whole, as the size list writes them.
int wholePoints(const QFont &f)
{
    if (f.pointSizeF() > 0) return int(std::lround(f.pointSizeF()));
    if (f.pixelSize() > 0) return int(std::lround(f.pixelSize() * 0.75));
    return 0;
}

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
    EditTO->setMaxLength(kToLimit);
    EditTO->setValidator(new FieldValidator(kToLimit, true, EditTO));
    grid->addWidget(new QLabel("SUBJECT:"), 2, 0);
    auto *subjectRow = new QHBoxLayout;
    EditSUBJECT = new QLineEdit;
    EditSUBJECT->setMaxLength(kSubjectLimit);
    EditSUBJECT->setValidator(new SubjectValidator(EditSUBJECT));
    ButtonATTACH = new QPushButton("Attachments");
    ButtonATTACH->setMinimumWidth(120);
    subjectRow->addWidget(EditSUBJECT, 1);
    subjectRow->addWidget(ButtonATTACH);
    grid->addLayout(subjectRow, 2, 1);
    grid->setColumnStretch(1, 1);
    lay->addLayout(grid);

    // Formatting toolbar.
    auto *bar = new QHBoxLayout;
    bar->setSpacing(2);
    ButtonBOLD = styleButton("B", "Bold");
    ButtonITALIC = styleButton("I", "Italic");
    ButtonUNDERLINE = styleButton("U", "Underline");
    ButtonBULLET = styleButton(QString(QChar(0x2022)), "Bullet");
    {
        QFont f = ButtonBOLD->font();
        f.setBold(true);
        ButtonBOLD->setFont(f);
        f = ButtonITALIC->font();
        f.setItalic(true);
        ButtonITALIC->setFont(f);
        f = ButtonUNDERLINE->font();
        f.setUnderline(true);
        ButtonUNDERLINE->setFont(f);
    }
    ComboFONT = new QComboBox;
    for (const char *name : kFonts) ComboFONT->addItem(name);
    ComboFONT->setMinimumWidth(150);
    ComboSIZE = new QComboBox;
    for (const char *s : kSizes) ComboSIZE->addItem(s);
    ComboCOLOUR = new QComboBox;
    for (int i = 0; i < 16; ++i) {
        QPixmap swatch(14, 14);
        swatch.fill(QColor(kColours[i]));
        QPainter p(&swatch);
        p.setPen(Qt::gray);
        p.drawRect(0, 0, 13, 13);
        p.end();
        ComboCOLOUR->addItem(QIcon(swatch), kColourNames[i]);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{ButtonBOLD, ButtonITALIC, ButtonUNDERLINE, ButtonBULLET})
        bar->addWidget(w);
    bar->addSpacing(10);
    bar->addWidget(ComboFONT);
    bar->addWidget(ComboSIZE);
    bar->addWidget(ComboCOLOUR);
    bar->addStretch(1);
    lay->addLayout(bar);

    RE1 = new QTextEdit;
    RE1->setAcceptRichText(true);
    RE1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont body("Arial");
    body.setPixelSize(13);
    RE1->document()->setDefaultFont(body);
    RE1->setTabChangesFocus(false);
    lay->addWidget(RE1, 1);
    // The selection stays marked while the toolbar has the focus.
    QPalette pal = RE1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    RE1->setPalette(pal);

    auto *bottom = new QHBoxLayout;
    CheckADDSIGN = new QCheckBox("Auto add name, position and logo at bottom of email");
    ButtonSEND = new QPushButton("SEND");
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

    auto on = [this](auto *sender, auto signal, void (TNEWMAIL::*handler)()) {
        connect(sender, signal, this, [this, handler] { guarded(handler); });
    };
    on(ButtonFROM, &QToolButton::clicked, &TNEWMAIL::EditFROMButtonClick);
    on(ButtonTO, &QToolButton::clicked, &TNEWMAIL::EditTOButtonClick);
    on(ButtonATTACH, &QPushButton::clicked, &TNEWMAIL::ButtonATTACHClick);
    on(ButtonSEND, &QPushButton::clicked, &TNEWMAIL::ButtonSENDClick);
    on(ButtonCANCEL, &QPushButton::clicked, &TNEWMAIL::VrHyperButton2Click);
    on(SendToPending1, &QAction::triggered, &TNEWMAIL::SendToPending1Click);
    on(SendToCabinet1, &QAction::triggered, &TNEWMAIL::SendToCabinet1Click);
    on(CheckADDSIGN, &QCheckBox::clicked, &TNEWMAIL::CheckADDSIGNClick);
    on(ButtonBOLD, &QToolButton::clicked, &TNEWMAIL::ButtonBOLDClick);
    on(ButtonITALIC, &QToolButton::clicked, &TNEWMAIL::ButtonITALICClick);
    on(ButtonUNDERLINE, &QToolButton::clicked, &TNEWMAIL::ButtonUNDERLINEClick);
    on(ButtonBULLET, &QToolButton::clicked, &TNEWMAIL::ButtonBULLETClick);
    on(ComboFONT, &QComboBox::activated, &TNEWMAIL::ComboFONTChange);
    on(ComboSIZE, &QComboBox::activated, &TNEWMAIL::ComboSIZEChange);
    on(ComboCOLOUR, &QComboBox::activated, &TNEWMAIL::ComboCOLOURChange);
    on(RE1, &QTextEdit::cursorPositionChanged, &TNEWMAIL::RE1SelectionChange);
    on(RE1, &QTextEdit::selectionChanged, &TNEWMAIL::RE1SelectionChange);
    on(RE1, &QTextEdit::currentCharFormatChanged, &TNEWMAIL::RE1SelectionChange);

    // The converter is loaded once, for the whole run.
    converter_ = std::make_unique<mail::RtfConverter>(converterPath);
    ComboFONT->setCurrentText("Arial");
    ComboSIZE->setCurrentText("12");
    resize(700, 560);
}

TNEWMAIL::~TNEWMAIL() = default;

void TNEWMAIL::guarded(void (TNEWMAIL::*handler)())
{
    try {
        (this->*handler)();
    } catch (const std::exception &e) {
        Dialogs.message(QString::fromLocal8Bit(e.what()), UserDialogs::Icon::Error);
    }
}

bool TNEWMAIL::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F9) {
        if (watched == EditFROM) {
            guarded(&TNEWMAIL::EditFROMButtonClick);
            return true;
        }
        if (watched == EditTO) {
            guarded(&TNEWMAIL::EditTOButtonClick);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TNEWMAIL::SetUp()
{
    Tag = 0;
    if (!DD.EMaccounts || !DD.EMaccounts->active()) throw StoreError("The mail store is not open");
    DD.EMaccounts->first();
    PullAccount();
    EditTO->clear();
    EditSUBJECT->clear();
    ResetRE1();
    ButtonATTACH->setText("Attachments");
    if (ATTACH) ATTACH->Clear();
    EditTO->setFocus();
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

void TNEWMAIL::ResetRE1()
{
    RE1->clear();
    RE1->setCurrentCharFormat(QTextCharFormat());
    UpdatingToolbar = true;
    for (QToolButton *b : {ButtonBOLD, ButtonITALIC, ButtonUNDERLINE, ButtonBULLET}) b->setChecked(false);
    ComboFONT->setCurrentText("Arial");
    ComboSIZE->setCurrentText("12");
    ComboCOLOUR->setCurrentIndex(0);
    UpdatingToolbar = false;
}

void TNEWMAIL::EditFROMButtonClick()
{
    if (!ACCOUNTS) return;
    ACCOUNTS->SetUp("SELECT");
    centreOnScreen(*ACCOUNTS);
    Dialogs.showModal(*ACCOUNTS);
    if (ACCOUNTS->Tag == 1) PullAccount();
}

void TNEWMAIL::EditTOButtonClick()
{
    if (!ADDRESS) return;
    ADDRESS->SetUp("SELECT");
    centreOnScreen(*ADDRESS);
    Dialogs.showModal(*ADDRESS);
    if (ADDRESS->Tag != 1) return;
    // A quoted name with a long address may not fit the box; cut, it would
    // name another address, so the bare address goes in instead.
    QString picked = ADDRESS->SelectedAddress;
    if (picked.toLocal8Bit().size() > kToLimit) picked = ADDRESS->SelectedEmail;
    EditTO->setText(picked);
}

void TNEWMAIL::showAttachCount()
{
    const qsizetype n = ATTACH ? ATTACH->files().size() : 0;
    ButtonATTACH->setText(n == 0 ? QString("Attachments") : "Attachments (" + QString::number(n) + ")");
}

void TNEWMAIL::ButtonATTACHClick()
{
    if (!ATTACH) return;
    ATTACH->SetUp();
    centreOnScreen(*ATTACH);
    Dialogs.showModal(*ATTACH);
    showAttachCount();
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

void TNEWMAIL::VrHyperButton2Click()
{
    ResetRE1();
    reject();
}

void TNEWMAIL::CheckADDSIGNClick() { RE1->setFocus(); }

int64_t TNEWMAIL::GetAddressNum(const std::string &address) { return mail::GetAddressNum(DD, address); }

void TNEWMAIL::DoSend()
{
    mail::Outgoing m;
    m.from = toStore(EditFROM->text());
    m.accid = FromTag;
    m.to = toStore(EditTO->text());
    m.subject = toStore(EditSUBJECT->text());
    m.bodyEmpty = RE1->document()->isEmpty();
    m.addSignature = CheckADDSIGN->isChecked();
    m.box = SendTag;
    if (ATTACH)
        for (const QString &f : ATTACH->files()) m.attachments.push_back(f.toLocal8Bit().toStdString());

    mail::SendResult r;
    if (auto refused = mail::CheckOutgoing(m)) {
        r = *refused;
    } else {
        m.rtf = DocumentToRtf(*RE1->document());
        m.text = toStore(RE1->toPlainText());
        r = mail::DoSend(DD, *converter_, m);
    }
    if (!r.to.empty()) EditTO->setText(fromStore(r.to));
    if (!r.stored) {
        Dialogs.message(fromStore(r.message), UserDialogs::Icon::Error);
        switch (r.field) {
        case mail::Field::From:
            EditFROM->setFocus();
            break;
        case mail::Field::To:
            EditTO->setFocus();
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
    Tag = 1;
    std::error_code ec;
    std::filesystem::remove(DD.ImagesFolder + "logo.jpg", ec);
    accept();
}

// The toolbar follows the text under the cursor.
void TNEWMAIL::RE1SelectionChange()
{
    UpdatingToolbar = true;
    const QTextCharFormat fmt = RE1->currentCharFormat();
    const QFont f = fmt.font().resolve(RE1->document()->defaultFont());
    ButtonBOLD->setChecked(f.bold());
    ButtonITALIC->setChecked(f.italic());
    ButtonUNDERLINE->setChecked(f.underline());
    ButtonBULLET->setChecked(RE1->textCursor().currentList() != nullptr);
    ComboFONT->setCurrentIndex(ComboFONT->findText(f.family()));
    ComboSIZE->setCurrentIndex(ComboSIZE->findText(QString::number(wholePoints(f))));
    ComboCOLOUR->setCurrentIndex(0);
    if (fmt.foreground().style() != Qt::NoBrush) {
        const QRgb c = fmt.foreground().color().rgb() & 0xFFFFFF;
        for (int i = 0; i < 16; ++i)
            if (kColours[i] == c) ComboCOLOUR->setCurrentIndex(i);
    }
    UpdatingToolbar = false;
}

void TNEWMAIL::applyToBody(const QTextCharFormat &format) { RE1->mergeCurrentCharFormat(format); }

// Bold, italic and underline act only on selected text; with nothing
// selected the button pops back up.
void TNEWMAIL::toggleStyle(QToolButton *button, void (*apply)(QTextCharFormat &, bool))
{
    if (UpdatingToolbar) return;
    if (!RE1->textCursor().hasSelection()) {
        button->setChecked(false);
        return;
    }
    QTextCharFormat f;
    apply(f, button->isChecked());
    applyToBody(f);
}

void TNEWMAIL::ButtonBOLDClick()
{
    toggleStyle(ButtonBOLD, [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
}

void TNEWMAIL::ButtonITALICClick()
{
    toggleStyle(ButtonITALIC, [](QTextCharFormat &f, bool on) { f.setFontItalic(on); });
}

void TNEWMAIL::ButtonUNDERLINEClick()
{
    toggleStyle(ButtonUNDERLINE, [](QTextCharFormat &f, bool on) { f.setFontUnderline(on); });
}

void TNEWMAIL::ButtonBULLETClick()
{
    if (UpdatingToolbar) return;
    QTextCursor c = RE1->textCursor();
    if (!c.hasSelection()) {
        ButtonBULLET->setChecked(false);
        return;
    }
    c.beginEditBlock();
    if (ButtonBULLET->isChecked()) {
        QTextListFormat list;
        list.setStyle(QTextListFormat::ListDisc);
        c.createList(list);
    } else {
        // Every paragraph touched by the selection leaves its list.
        QTextDocument *doc = RE1->document();
        QTextBlock block = doc->findBlock(c.selectionStart());
        const QTextBlock last = doc->findBlock(c.selectionEnd());
        while (block.isValid()) {
            if (QTextList *l = block.textList()) {
                l->remove(block);
                QTextCursor bc(block);
                QTextBlockFormat bf = block.blockFormat();
                bf.setIndent(0);
                bc.setBlockFormat(bf);
            }
            if (block == last) break;
            block = block.next();
        }
    }
    c.endEditBlock();
}

void TNEWMAIL::ComboFONTChange()
{
    if (UpdatingToolbar) return;
    const QString name = ComboFONT->currentText();
    if (!name.isEmpty()) {
        QTextCharFormat f;
        f.setFontFamilies(QStringList{name});
        applyToBody(f);
    }
    RE1->setFocus();
}

void TNEWMAIL::ComboSIZEChange()
{
    if (UpdatingToolbar) return;
    bool ok = false;
    const int points = ComboSIZE->currentText().toInt(&ok);
    if (ok && points > 0) {
        QTextCharFormat f;
        f.setFontPointSize(points);
        applyToBody(f);
    }
    RE1->setFocus();
}

void TNEWMAIL::ComboCOLOURChange()
{
    if (UpdatingToolbar) return;
    const int i = ComboCOLOUR->currentIndex();
    if (i >= 0 && i < 16) {
        QTextCharFormat f;
        f.setForeground(QColor(kColours[i]));
        applyToBody(f);
    }
    RE1->setFocus();
}

}  // namespace wm
