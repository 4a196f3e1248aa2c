#include "ui/dialogs/TCONFIGDLG.h"

#include "store/Names.h"
#include "store/Secrets.h"
#include "ui/StoreText.h"
#include "ui/Guard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace wm {

namespace {

struct Item {
    const char *caption;
    TCONFIGDLG::ItemKind kind;
    const char *setting;  // null for headings
};

const QStringList kNoYes{"NO", "YES"};
const QStringList kTimeDivs{"5 mins", "10 mins", "15 mins", "20 mins", "30 mins"};
const QStringList kSounds{"SNDbeep.wav",  "SNDblip.wav",    "SNDclock.wav", "SNDcow.wav",  "SNDcuckooclock.wav",
                          "SNDknock.wav", "SNDrooster.wav", "SNDtone.wav",  "SNDwhip.wav", "SNDwolfwhistle.wav"};

const Item kItems[TCONFIGDLG::kItemCount] = {
    {"WENDRISKMAIL PROGRAM", TCONFIGDLG::Heading, nullptr},
    {"    - Password to run the program", TCONFIGDLG::Text, "PWORD"},
    {"ADDRESS BOOK", TCONFIGDLG::Heading, nullptr},
    {"    - Select Favourites by default", TCONFIGDLG::List, "FAVAUTO"},
    {"CALENDAR", TCONFIGDLG::Heading, nullptr},
    {"    - Select Today automatically", TCONFIGDLG::List, "AUTOTODAY"},
    {"    - Initial Time Divisions", TCONFIGDLG::List, "TIMEDIV"},
    {"    - Default Alarm Sound", TCONFIGDLG::List, "ALARMSND"},
    {"CALENDAR CATEGORY NAMES", TCONFIGDLG::Heading, nullptr},
    {"    - Category 0", TCONFIGDLG::Text, "CalCateg0"},
    {"    - Category 1", TCONFIGDLG::Text, "CalCateg1"},
    {"    - Category 2", TCONFIGDLG::Text, "CalCateg2"},
    {"    - Category 3", TCONFIGDLG::Text, "CalCateg3"},
    {"    - Category 4", TCONFIGDLG::Text, "CalCateg4"},
    {"    - Category 5", TCONFIGDLG::Text, "CalCateg5"},
    {"    - Category 6", TCONFIGDLG::Text, "CalCateg6"},
    {"    - Category 7", TCONFIGDLG::Text, "CalCateg7"},
    {"    - Category 8", TCONFIGDLG::Text, "CalCateg8"},
    {"    - Category 9", TCONFIGDLG::Text, "CalCateg9"},
    {"EMAIL REPLIES", TCONFIGDLG::Heading, nullptr},
    {"    - Quote the answered message", TCONFIGDLG::List, setting::REPLYQUOTE},
};


// A setting a store made before it existed lacks: its row is added.
void writeAdded(TDD &dd, const char *name, const std::string &value)
{
    Cursor &config = *dd.Config;
    if (!config.active()) return;
    if (config.findKey({std::string(name)})) {
        dd.CONFIGwrite(name, value);
        return;
    }
    int64_t id = 1;
    {
        IndexFor byId(config, idx::ID);
        config.last();
        if (!config.isEmpty()) id = config.asInt(fld::ID) + 1;
    }
    config.insert();
    config.setField(fld::ID, id);
    config.setField(fld::Name, std::string(name));
    config.setField(fld::Value, value);
    config.post();
}

}  // namespace

QString TCONFIGDLG::itemCaption(int index) { return kItems[index].caption; }
TCONFIGDLG::ItemKind TCONFIGDLG::itemKind(int index) { return kItems[index].kind; }

QStringList TCONFIGDLG::itemList(int index)
{
    switch (index) {
    case 3:
    case 5:
    case kQuoteItem:
        return kNoYes;
    case 6:
        return kTimeDivs;
    case 7:
        return kSounds;
    default:
        return {};
    }
}

TCONFIGDLG::TCONFIGDLG(TDD &dd, UserDialogs &dialogs, QWidget *parent) : QDialog(parent), DD(dd), Dialogs(dialogs)
{
    setObjectName("CONFIGDLG");
    setWindowTitle("  WendriskMail Configuration");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto *lay = new QVBoxLayout(this);
    OvcPropertyGrid1 = new QTableWidget(kItemCount, 2);
    OvcPropertyGrid1->horizontalHeader()->hide();
    OvcPropertyGrid1->verticalHeader()->hide();
    OvcPropertyGrid1->setColumnWidth(0, 189);
    OvcPropertyGrid1->setColumnWidth(1, 189);
    OvcPropertyGrid1->setWordWrap(false);
    // Two fixed 189-pixel columns: a compact font so the captions fit.
    QFont small = OvcPropertyGrid1->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    OvcPropertyGrid1->setFont(small);
    OvcPropertyGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    OvcPropertyGrid1->verticalHeader()->setDefaultSectionSize(22);
    OvcPropertyGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OvcPropertyGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Both columns whole, every item in view.
    const int frame = 2 * OvcPropertyGrid1->frameWidth();
    OvcPropertyGrid1->setMinimumSize(2 * 189 + frame, kItemCount * 22 + frame);
    OvcPropertyGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    OvcPropertyGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < kItemCount; ++i) {
        auto *cap = new QTableWidgetItem(kItems[i].caption);
        cap->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        cap->setToolTip(QString(kItems[i].caption).trimmed());  // the column may cut it
        if (kItems[i].kind == Heading) {
            QFont f = cap->font();
            f.setBold(true);
            cap->setFont(f);
        }
        OvcPropertyGrid1->setItem(i, 0, cap);
        auto *val = new QTableWidgetItem;
        val->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        OvcPropertyGrid1->setItem(i, 1, val);
        if (kItems[i].kind == Text) {
            auto *e = new QLineEdit;
            e->setFrame(false);
            if (i == kPasswordItem) e->setEchoMode(QLineEdit::Password);
            OvcPropertyGrid1->setCellWidget(i, 1, e);
        } else if (kItems[i].kind == List) {
            auto *c = new QComboBox;
            c->setFrame(false);
            OvcPropertyGrid1->setCellWidget(i, 1, c);
        }
    }
    lay->addWidget(OvcPropertyGrid1, 1);
    auto *buttons = new QHBoxLayout;
    ButtonSAVE = new QPushButton("SAVE");
    ButtonCANCEL = new QPushButton("Cancel");
    buttons->addStretch(1);
    buttons->addWidget(ButtonSAVE);
    buttons->addWidget(ButtonCANCEL);
    lay->addLayout(buttons);
    // Enter ends an item's edit; it does not save.
    ButtonSAVE->setAutoDefault(false);
    ButtonCANCEL->setAutoDefault(false);
    connect(ButtonSAVE, &QPushButton::clicked, this, [this] { guarded(Dialogs, [this] { ButtonSAVEClick(); }); });
    connect(ButtonCANCEL, &QPushButton::clicked, this, [this] { ButtonCANCELClick(); });
    adjustSize();
}

QWidget *TCONFIGDLG::itemEditor(int index) const { return OvcPropertyGrid1->cellWidget(index, 1); }

QString TCONFIGDLG::itemValue(int index) const
{
    QWidget *w = itemEditor(index);
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *c = qobject_cast<QComboBox *>(w)) return c->currentText();
    return OvcPropertyGrid1->item(index, 1)->text();
}

void TCONFIGDLG::setItemValue(int index, const QString &value)
{
    QWidget *w = itemEditor(index);
    if (auto *e = qobject_cast<QLineEdit *>(w)) {
        e->setText(value);
    } else if (auto *c = qobject_cast<QComboBox *>(w)) {
        int at = c->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at < 0 && !value.isEmpty()) {  // a stored value outside the list is kept as it is
            c->addItem(value);
            at = c->count() - 1;
        }
        c->setCurrentIndex(at);
    } else {
        OvcPropertyGrid1->item(index, 1)->setText(value);
    }
}

void TCONFIGDLG::SetUp()
{
    Tag = NotSaved;
    for (int i = 0; i < kItemCount; ++i) {
        if (auto *c = qobject_cast<QComboBox *>(itemEditor(i))) {
            c->clear();
            c->addItems(itemList(i));
            c->setCurrentIndex(-1);
        } else {
            setItemValue(i, QString());
        }
    }
    for (int i = 0; i < kItemCount; ++i) {
        if (!kItems[i].setting) continue;
        std::string v = DD.CONFIGread(kItems[i].setting);
        if (i == kPasswordItem) {
            passwordSet_ = !v.empty();
            setItemValue(i, passwordSet_ ? kPasswordMask : QString());
        } else if (i == kQuoteItem) {
            setItemValue(i, v == "NO" ? "NO" : "YES");  // quoting is on until turned off
        } else {
            setItemValue(i, fromStore(v));
        }
    }
    OvcPropertyGrid1->setCurrentCell(0, 0);
    OvcPropertyGrid1->setFocus();
}

void TCONFIGDLG::ButtonSAVEClick()
{
    OvcPropertyGrid1->setCurrentCell(0, 0);
    OvcPropertyGrid1->setFocus();
    bool tooLong = itemValue(kPasswordItem).size() > 25;
    bool blank = false;
    for (int i = kFirstCategoryItem; i <= kLastCategoryItem; ++i) {
        tooLong = tooLong || itemValue(i).size() > 25;
        blank = blank || itemValue(i).isEmpty();
    }
    if (tooLong) {
        Dialogs.message("Error: entries cannot be longer than 25 characters.");
        return;
    }
    if (blank) {
        Dialogs.message("Error: category names cannot be blank");
        return;
    }
    const QString pw = itemValue(kPasswordItem);
    if (pw.isEmpty()) DD.CONFIGwrite("PWORD", "");
    else if (!(passwordSet_ && pw == kPasswordMask)) DD.CONFIGwrite("PWORD", hashPassword(toStore(pw)));
    for (int i : {3, 5, 6, 7}) DD.CONFIGwrite(kItems[i].setting, toStore(itemValue(i)));
    for (int i = kFirstCategoryItem; i <= kLastCategoryItem; ++i)
        DD.CONFIGwrite(kItems[i].setting, toStore(itemValue(i)));
    writeAdded(DD, setting::REPLYQUOTE, toStore(itemValue(kQuoteItem)));
    passwordSet_ = !DD.CONFIGread("PWORD").empty();
    DD.PullConfig();
    Tag = Saved;
    accept();
}

void TCONFIGDLG::ButtonCANCELClick() { reject(); }

}  // namespace wm
