#include "ui/dialogs/TFILTER.h"
#include "ui/StoreText.h"

#include "ui/dialogs/TADDRESS.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace wm {

namespace {

std::string local8(const QString &s) { return toStore(s); }

}  // namespace

TFILTER::TFILTER(UserDialogs &dialogs, QWidget *parent) : QDialog(parent), Dialogs(dialogs)
{
    setObjectName("FILTER");
    setWindowTitle("  FILTER SEARCH");
    auto *lay = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    lay->addLayout(grid);
    auto row = [&](int r, const char *label, const char *relation, QWidget *control) {
        auto *l = new QLabel(label);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        grid->addWidget(l, r, 0);
        if (relation) grid->addWidget(new QLabel(relation), r, 1);
        grid->addWidget(control, r, 2);
    };
    EditTEXT = new QLineEdit;
    EditADDRESS = new QLineEdit;
    EditSUBJECT = new QLineEdit;
    for (QLineEdit *e : {EditTEXT, EditADDRESS, EditSUBJECT}) e->setMinimumWidth(300);
    addressButton_ =
        EditADDRESS->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::TrailingPosition);
    addressButton_->setToolTip("Pick from the address book (Alt+Down)");
    ComboWAY = new QComboBox;
    ComboWAY->addItems({"", "IN", "OUT"});
    ComboATTACH = new QComboBox;
    ComboATTACH->addItems({"", "ATT"});
    ComboORDER = new QComboBox;
    // The Found list sorts by the other lists' headings too.
    ComboORDER->addItems({"DATE", "ADDRESS", "SUBJECT", "SENT", "SIZE"});
    row(0, "TEXT", "Contains", EditTEXT);
    row(1, "ADDRESS", "Contains", EditADDRESS);
    row(2, "SUBJECT", "Contains", EditSUBJECT);
    row(3, "WAY", "Equals", ComboWAY);
    row(4, "ATTACH", "Equals", ComboATTACH);
    row(5, "Order by:", nullptr, ComboORDER);

    auto *buttons = new QHBoxLayout;
    ButtonSET = new QPushButton("SET");
    ButtonCANCEL = new QPushButton("Cancel");
    ButtonCLEAR = new QPushButton("Clear");
    ButtonSET->setDefault(true);
    buttons->addStretch(1);
    for (QPushButton *b : {ButtonSET, ButtonCANCEL, ButtonCLEAR}) buttons->addWidget(b);
    lay->addLayout(buttons);

    connect(ButtonSET, &QPushButton::clicked, this, &TFILTER::ButtonSETClick);
    connect(ButtonCANCEL, &QPushButton::clicked, this, &TFILTER::ButtonCANCELClick);
    connect(ButtonCLEAR, &QPushButton::clicked, this, &TFILTER::ButtonCLEARClick);
    connect(addressButton_, &QAction::triggered, this, &TFILTER::EditADDRESSButtonClick);
    auto *pick = new QAction(EditADDRESS);
    pick->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    pick->setShortcutContext(Qt::WidgetShortcut);
    EditADDRESS->addAction(pick);
    connect(pick, &QAction::triggered, this, &TFILTER::EditADDRESSButtonClick);
    // Letters typed into ADDRESS become lower case (A-Z only).
    connect(EditADDRESS, &QLineEdit::textEdited, this, [this](const QString &text) {
        QString lowered = text;
        for (QChar &c : lowered)
            if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
        if (lowered == text) return;
        const int pos = EditADDRESS->cursorPosition();
        EditADDRESS->setText(lowered);
        EditADDRESS->setCursorPosition(pos);
    });
    ClearAll();
}

void TFILTER::ClearAll()
{
    EditTEXT->clear();
    EditADDRESS->clear();
    EditSUBJECT->clear();
    ComboWAY->setCurrentIndex(0);
    ComboATTACH->setCurrentIndex(0);
    ComboORDER->setCurrentIndex(0);
    EditTEXT->setFocus();
}

mail::FilterInput TFILTER::input() const
{
    mail::FilterInput in;
    in.text = local8(EditTEXT->text());
    in.address = local8(EditADDRESS->text());
    in.subject = local8(EditSUBJECT->text());
    in.way = local8(ComboWAY->currentText());
    in.att = local8(ComboATTACH->currentText());
    in.order = local8(ComboORDER->currentText());
    return in;
}

void TFILTER::ButtonSETClick()
{
    if (!input().anyCondition()) return;
    Tag = FilterSet;
    accept();
}

void TFILTER::ButtonCANCELClick() { reject(); }

void TFILTER::EditADDRESSButtonClick()
{
    if (!ADDRESS) return;
    ADDRESS->SetUp("SELECT");
    centreOnScreen(*ADDRESS);
    Dialogs.showModal(*ADDRESS);
    if (ADDRESS->Tag == TADDRESS::Picked) EditADDRESS->setText(ADDRESS->SelectedEmail);
}

}  // namespace wm
