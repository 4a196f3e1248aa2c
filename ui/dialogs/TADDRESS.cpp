#include "ui/dialogs/TADDRESS.h"

#include "mail/Book.h"
#include "store/StoreError.h"
#include "ui/FieldValidator.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace wm {

namespace {

const std::vector<GridColumn> kBookColumns{{"NAME", 171}, {"EMAIL", 290}};


QLineEdit *textBox(int limit, bool lower)
{
    auto *e = new QLineEdit;
    e->setMaxLength(limit);
    e->setValidator(new FieldValidator(limit, lower, e));
    return e;
}

}  // namespace

QString addressLine(const QString &name, const QString &email)
{
    if (name == email) return email;
    return "\"" + name + "\" <" + email + ">";
}

QString originLine(const std::string &how, const std::string &since)
{
    const QString way = QString::fromStdString(mail::ArrivalText(how));
    // The list's date form, which shows the minute.
    const QString when = since.size() < 16 ? QString() : displayDate(since);
    if (way.isEmpty() && when.isEmpty()) return {};
    if (when.isEmpty()) return way;
    return (way.isEmpty() ? QString("In the book") : way) + " on " + when;
}

TADDRESS::TADDRESS(TDD &dd, UserDialogs &dialogs, QWidget *parent) : QDialog(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("ADDRESS");
    setWindowTitle("  Addresses");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    panels_ = new QStackedWidget;
    outer->addWidget(panels_);

    // List panel.
    auto *list = new QWidget;
    auto *ll = new QVBoxLayout(list);
    auto *top = new QHBoxLayout;
    CheckFAV = new QCheckBox("Show Favourites Only");
    top->addWidget(CheckFAV);
    top->addStretch(1);
    top->addWidget(new QLabel("FIND:"));
    EditFIND = new QLineEdit;
    EditFIND->setFixedWidth(170);
    top->addWidget(EditFIND);
    ll->addLayout(top);
    LabelHEADING = new QLabel("  Names");
    QFont bold = LabelHEADING->font();
    bold.setBold(true);
    LabelHEADING->setFont(bold);
    ll->addWidget(LabelHEADING);
    listModel = new CursorModel(kBookColumns, this);
    OvcDbTable1 = new DbGrid(listModel, kBookColumns);
    // Wide enough for both columns beside the scroll bar, so no address is
    // hidden under it.
    OvcDbTable1->setMinimumWidth(kBookColumns[0].width + kBookColumns[1].width +
                                 OvcDbTable1->verticalScrollBar()->sizeHint().width() + 2 * OvcDbTable1->frameWidth() +
                                 2);
    ll->addWidget(OvcDbTable1, 1);
    LabelORIGIN = new QLabel;
    LabelORIGIN->setObjectName("origin");
    ll->addWidget(LabelORIGIN);
    auto *lb = new QHBoxLayout;
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonEDIT = new QPushButton("Edit");
    ButtonNEW = new QPushButton("New");
    ButtonDELETE = new QPushButton("Delete");
    lb->addWidget(ButtonCLOSE);
    lb->addStretch(1);
    lb->addWidget(ButtonDELETE);
    lb->addWidget(ButtonEDIT);
    lb->addWidget(ButtonNEW);
    ll->addLayout(lb);
    panels_->addWidget(list);

    // Edit panel.
    PanelEDIT = new QWidget;
    auto *el = new QVBoxLayout(PanelEDIT);
    LabelMODE = new QLabel("Edit");
    QFont large = LabelMODE->font();
    large.setPointSize(large.pointSize() * 2);
    large.setBold(true);
    LabelMODE->setFont(large);
    LabelMODE->setStyleSheet("color: blue;");
    el->addWidget(LabelMODE);
    el->addSpacing(10);
    EditNAME = textBox(25, false);
    EditNAME->setMaximumWidth(EditNAME->fontMetrics().horizontalAdvance(QString(25, 'n')) + 12);
    EditEMAIL = textBox(100, true);
    CheckFAVOURITE = new QCheckBox("FAVOURITE");
    el->addWidget(new QLabel("NAME"));
    el->addWidget(EditNAME);
    el->addSpacing(6);
    el->addWidget(new QLabel("EMAIL ADDRESS"));
    el->addWidget(EditEMAIL);
    el->addSpacing(6);
    el->addWidget(CheckFAVOURITE);
    el->addStretch(1);
    auto *eb = new QHBoxLayout;
    ButtonSAVE = new QPushButton("SAVE");
    ButtonCANCEL = new QPushButton("Cancel");
    eb->addStretch(1);
    eb->addWidget(ButtonSAVE);
    eb->addWidget(ButtonCANCEL);
    el->addLayout(eb);
    panels_->addWidget(PanelEDIT);

    // Enter in a box must not press a button of the window.
    for (auto *b : findChildren<QPushButton *>()) b->setAutoDefault(false);
    // A failure drops an unposted change of the address book.
    const GuardedSlots slot(Dialogs, this, [this] { cancelEdit(DD.EMbook2.get()); });
    connect(OvcDbTable1, &DbGrid::rowActivated, this, slot(&TADDRESS::OvcDbTable1DblClick));
    connect(ButtonCLOSE, &QPushButton::clicked, this, slot(&TADDRESS::ButtonCLOSEClick));
    connect(ButtonEDIT, &QPushButton::clicked, this, slot(&TADDRESS::ButtonEDITClick));
    connect(ButtonNEW, &QPushButton::clicked, this, slot(&TADDRESS::ButtonNEWClick));
    connect(ButtonDELETE, &QPushButton::clicked, this, slot(&TADDRESS::ButtonDELETEClick));
    connect(listModel, &CursorModel::cursorRowChanged, this, slot(&TADDRESS::showOrigin));
    connect(OvcDbTable1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, slot(&TADDRESS::showOrigin));
    connect(ButtonSAVE, &QPushButton::clicked, this, slot(&TADDRESS::ButtonSAVEClick));
    connect(ButtonCANCEL, &QPushButton::clicked, this, slot(&TADDRESS::ButtonCANCELClick));
    // Only the user's click filters; SetUp ticks the box itself.
    connect(CheckFAV, &QCheckBox::clicked, this, slot(&TADDRESS::CheckFAVClick));
    connect(EditFIND, &QLineEdit::textChanged, this, slot(&TADDRESS::EditFINDChange));
    resize(std::max(500, minimumSizeHint().width()), 420);
}

bool TADDRESS::editing() const { return panels_->currentIndex() == 1; }

int TADDRESS::editMode() const { return PanelEDIT->property("tag").toInt(); }

bool TADDRESS::listEmpty() const { return !DD.EMbook2 || !DD.EMbook2->active() || DD.EMbook2->isEmpty(); }

void TADDRESS::SetUp(const QString &mode)
{
    Tag = NonePicked;
    EditFIND->clear();
    CheckFAV->setChecked(false);
    if (!DD.EMbook2) throw StoreError("The mail store is not open");
    auto &book = *DD.EMbook2;
    if (!book.active()) book.open();
    book.setIndex(idx::name);
    if (DD.CONFIGread("FAVAUTO") == "YES") {
        book.setIndex(idx::show);
        book.setRange({Value(true)});
        CheckFAV->setChecked(true);
    }
    book.first();
    // Bound afresh each time: the store may have been reopened since.
    listModel->setCursor(&book);
    AddressMode = mode;
    LabelHEADING->setText(mode == "SELECT" ? "  Double Click to Select" : "  Names");
    ButtonDELETE->setVisible(mode != "SELECT");
    ShowMain();
    showOrigin();
}

void TADDRESS::showOrigin()
{
    if (listEmpty()) {
        LabelORIGIN->clear();
        return;
    }
    auto &book = *DD.EMbook2;
    LabelORIGIN->setText(originLine(book.asString(fld::HOW), book.asString(fld::SINCE)));
}

void TADDRESS::ButtonDELETEClick()
{
    if (listEmpty()) return;
    auto &book = *DD.EMbook2;
    const QString line = addressLine(fromStore(book.asString(fld::NAME)), fromStore(book.asString(fld::EMAIL)));
    if (!Dialogs.question("Delete Address",
                          "Delete " + line +
                              " from the address book?\n\nMail already stored stays where it is; later mail "
                              "from this address goes to Pre-Sort."))
        return;
    mail::ForgetContact(DD, book.asInt(fld::BOOKREC));
    showOrigin();
    OvcDbTable1->setFocus();
}

bool TADDRESS::Pick()
{
    SetUp("SELECT");
    centreOnScreen(*this);
    Dialogs.showModal(*this);
    return Tag == Picked;
}

void TADDRESS::ShowMain()
{
    panels_->setCurrentIndex(0);
    OvcDbTable1->setFocus();
}

void TADDRESS::ShowEdit()
{
    panels_->setCurrentIndex(1);
    EditNAME->setFocus();
}

void TADDRESS::CheckFAVClick()
{
    auto &book = *DD.EMbook2;
    if (!CheckFAV->isChecked() && book.indexName() != idx::name) {
        book.setIndex(idx::name);
    } else if (CheckFAV->isChecked() && book.indexName() != idx::show) {
        book.setIndex(idx::show);
        book.setRange({Value(true)});
    }
    OvcDbTable1->setFocus();
}

void TADDRESS::EditFINDChange()
{
    const std::string text = toStore(EditFIND->text());
    if (text.empty()) return;
    auto &book = *DD.EMbook2;
    if (book.indexName() == idx::show) book.findNearest({Value(true), Value(text)});
    else book.findNearest({Value(text)});
}

void TADDRESS::ButtonCLOSEClick() { reject(); }

void TADDRESS::ButtonEDITClick()
{
    if (listEmpty()) return;
    auto &book = *DD.EMbook2;
    editRow_ = book.rowId();
    EditNAME->setText(fromStore(book.asString("NAME")));
    EditEMAIL->setText(fromStore(book.asString("EMAIL")));
    CheckFAVOURITE->setChecked(book.asBool("SHOW"));
    LabelMODE->setText("Edit");
    PanelEDIT->setProperty("tag", 0);
    ShowEdit();
}

void TADDRESS::ButtonNEWClick()
{
    EditNAME->clear();
    EditEMAIL->clear();
    CheckFAVOURITE->setChecked(true);
    LabelMODE->setText("New");
    PanelEDIT->setProperty("tag", 1);
    ShowEdit();
}

void TADDRESS::ButtonSAVEClick()
{
    const bool isNew = editMode() == 1;
    const std::string name = toStore(EditNAME->text()), email = toStore(EditEMAIL->text());
    if (!email.empty() && isNew) {
        auto &main = *DD.EMbook;  // stands on its email index, which ignores case
        if (main.findKey({Value(email)})) {
            Dialogs.message("Error:  That email address is already in the book.");
            return;
        }
    }
    if (name.empty() || email.empty()) return;
    auto &book = *DD.EMbook2;
    if (isNew) {
        book.insert();
    } else {
        if (!book.gotoRow(editRow_)) return;  // the entry is no longer listed
        book.edit();
    }
    book.setField("NAME", name);
    book.setField("EMAIL", email);
    book.setField("SHOW", CheckFAVOURITE->isChecked());
    if (isNew) mail::MarkArrival(book, mail::how::Typed);
    book.post();
    // A new entry that is no favourite is not listed among the favourites;
    // the cursor must not stay on it, or Edit and Enter would act on a row
    // the user cannot see.
    if (book.hasRange() && listModel->rowOf(book.rowId()) < 0) book.findNearest({Value(true), Value(name)});
    ShowMain();
}

void TADDRESS::ButtonCANCELClick() { ShowMain(); }

void TADDRESS::OvcDbTable1DblClick()
{
    if (listEmpty()) return;
    DoSelect();
}

void TADDRESS::DoSelect()
{
    if (AddressMode != "SELECT") return;
    auto &book = *DD.EMbook2;
    SelectedName = fromStore(book.asString("NAME"));
    SelectedEmail = fromStore(book.asString("EMAIL"));
    SelectedAddress = addressLine(SelectedName, SelectedEmail);
    SelectedBookRec = book.asInt("BOOKREC");
    Tag = Picked;
    accept();
}

void TADDRESS::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape && editing()) {
        guarded(
            Dialogs, [this] { ButtonCANCELClick(); }, [this] { cancelEdit(DD.EMbook2.get()); });
        return;
    }
    QDialog::keyPressEvent(e);
}

void TADDRESS::done(int r)
{
    if (auto *book = DD.EMbook2.get(); book && book->active()) {
        try {
            if (book->state() == Cursor::State::Edit || book->state() == Cursor::State::Insert) book->cancel();
            book->setIndex(idx::name);
            book->close();
        } catch (const std::exception &e) {
            Dialogs.message(errorText(e), UserDialogs::Icon::Error);
        }
    }
    QDialog::done(r);
}

}  // namespace wm
