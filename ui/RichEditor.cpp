#include "ui/RichEditor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace wm {

const QRgb RichEditor::kColours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
                                       0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

namespace {

const char *const kColourNames[16] = {"Black",  "Maroon", "Green", "Olive",  "Navy", "Purple",  "Teal", "Gray",
                                      "Silver", "Red",    "Lime",  "Yellow", "Blue", "Fuchsia", "Aqua", "White"};
const char *const kFonts[] = {"Arial",  "Comic Sans MS",   "Courier New", "Georgia",
                              "Tahoma", "Times New Roman", "Verdana"};
const char *const kSizes[] = {"8", "10", "12", "14", "16", "20"};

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

RichEditor::RichEditor(QWidget *parent) : QWidget(parent)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);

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

    // The handlers only change the editor's own formats; nothing in them can
    // fail in a way the user could mend.
    auto on = [this](auto *sender, auto signal, void (RichEditor::*handler)()) {
        connect(sender, signal, this, [this, handler] { (this->*handler)(); });
    };
    on(ButtonBOLD, &QToolButton::clicked, &RichEditor::ButtonBOLDClick);
    on(ButtonITALIC, &QToolButton::clicked, &RichEditor::ButtonITALICClick);
    on(ButtonUNDERLINE, &QToolButton::clicked, &RichEditor::ButtonUNDERLINEClick);
    on(ButtonBULLET, &QToolButton::clicked, &RichEditor::ButtonBULLETClick);
    on(ComboFONT, &QComboBox::activated, &RichEditor::ComboFONTChange);
    on(ComboSIZE, &QComboBox::activated, &RichEditor::ComboSIZEChange);
    on(ComboCOLOUR, &QComboBox::activated, &RichEditor::ComboCOLOURChange);
    on(RE1, &QTextEdit::cursorPositionChanged, &RichEditor::RE1SelectionChange);
    on(RE1, &QTextEdit::selectionChanged, &RichEditor::RE1SelectionChange);
    on(RE1, &QTextEdit::currentCharFormatChanged, &RichEditor::RE1SelectionChange);

    ComboFONT->setCurrentText("Arial");
    ComboSIZE->setCurrentText("12");
}

void RichEditor::ResetRE1()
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

void RichEditor::setContent(const QTextDocument &doc)
{
    RE1->clear();
    QTextCursor(RE1->document()).insertFragment(QTextDocumentFragment(&doc));
}

bool RichEditor::isEmpty() const { return RE1->document()->isEmpty(); }

// The toolbar follows the text under the cursor.
void RichEditor::RE1SelectionChange()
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

// Bold, italic and underline act only on selected text; with nothing
// selected the button pops back up.
void RichEditor::toggleStyle(QToolButton *button, void (*apply)(QTextCharFormat &, bool))
{
    if (UpdatingToolbar) return;
    if (!RE1->textCursor().hasSelection()) {
        button->setChecked(false);
        return;
    }
    QTextCharFormat f;
    apply(f, button->isChecked());
    RE1->mergeCurrentCharFormat(f);
}

void RichEditor::ButtonBOLDClick()
{
    toggleStyle(ButtonBOLD, [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
}

void RichEditor::ButtonITALICClick()
{
    toggleStyle(ButtonITALIC, [](QTextCharFormat &f, bool on) { f.setFontItalic(on); });
}

void RichEditor::ButtonUNDERLINEClick()
{
    toggleStyle(ButtonUNDERLINE, [](QTextCharFormat &f, bool on) { f.setFontUnderline(on); });
}

void RichEditor::ButtonBULLETClick()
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

void RichEditor::ComboFONTChange()
{
    if (UpdatingToolbar) return;
    const QString name = ComboFONT->currentText();
    if (!name.isEmpty()) {
        QTextCharFormat f;
        f.setFontFamilies(QStringList{name});
        RE1->mergeCurrentCharFormat(f);
    }
    RE1->setFocus();
}

void RichEditor::ComboSIZEChange()
{
    if (UpdatingToolbar) return;
    bool ok = false;
    const int points = ComboSIZE->currentText().toInt(&ok);
    if (ok && points > 0) {
        QTextCharFormat f;
        f.setFontPointSize(points);
        RE1->mergeCurrentCharFormat(f);
    }
    RE1->setFocus();
}

void RichEditor::ComboCOLOURChange()
{
    if (UpdatingToolbar) return;
    const int i = ComboCOLOUR->currentIndex();
    if (i >= 0 && i < 16) {
        QTextCharFormat f;
        f.setForeground(QColor(kColours[i]));
        RE1->mergeCurrentCharFormat(f);
    }
    RE1->setFocus();
}

}  // namespace wm
