#include "ui/dialogs/TEVENTDLG.h"

#include "ui/calendar/CalendarLook.h"
#include "ui/Guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <exception>

namespace wm {

namespace {

const char *const kRepeatNames[cal::kRepeatCount] = {"Does not repeat", "Every day", "Every week",
                                                     "Every month on this date", "Every year on this date"};

QIcon swatch(int category)
{
    QPixmap pm(14, 14);
    pm.fill(categoryColour(category));
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 13, 13);
    return QIcon(pm);
}

cal::Minutes minutesOf(const QDate &d, const QTime &t) { return cal::minutesOf(dayOfDate(d), t.hour(), t.minute()); }

QTime timeOf(cal::Minutes m)
{
    const cal::Minutes tod = m - cal::minutesOf(cal::dayOfMinutes(m));
    return QTime(int(tod / 60), int(tod % 60));
}

}  // namespace

TEVENTDLG::TEVENTDLG(cal::CalendarStore &store, UserDialogs &dialogs, QWidget *parent)
    : QDialog(parent), store_(store), dialogs_(dialogs)
{
    setObjectName("EVENTDLG");
    setWindowTitle("  Event");
    auto *form = new QFormLayout;
    EditDESCRIPTION = new QLineEdit;
    EditDESCRIPTION->setMaxLength(int(cal::kDescriptionWidth));
    form->addRow("Description", EditDESCRIPTION);

    auto dateEdit = [] {
        auto *d = new QDateEdit;
        d->setDisplayFormat("ddd dd MMM yyyy");
        d->setCalendarPopup(true);
        d->setMinimumDate(QDate(1, 1, 1));
        d->setMaximumDate(QDate(9999, 12, 31));
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance("Wed 30 Sep 2026") + 48);
        return d;
    };
    auto timeEdit = [] {
        auto *t = new QTimeEdit;
        t->setDisplayFormat("HH:mm");  // 24-hour
        return t;
    };
    DateSTART = dateEdit();
    TimeSTART = timeEdit();
    DateEND = dateEdit();
    TimeEND = timeEdit();
    CheckALLDAY = new QCheckBox("All day");
    auto *startRow = new QHBoxLayout;
    startRow->addWidget(DateSTART);
    startRow->addWidget(TimeSTART);
    startRow->addWidget(CheckALLDAY);
    startRow->addStretch(1);
    form->addRow("Starts", startRow);
    auto *endRow = new QHBoxLayout;
    endRow->addWidget(DateEND);
    endRow->addWidget(TimeEND);
    endRow->addStretch(1);
    form->addRow("Ends", endRow);

    ComboCATEGORY = new QComboBox;
    for (int i = 0; i < cal::kCategoryCount; ++i) ComboCATEGORY->addItem(swatch(i), QString());
    form->addRow("Category", ComboCATEGORY);

    CheckALARM = new QCheckBox("Alarm");
    SpinADVANCE = new QSpinBox;
    SpinADVANCE->setRange(0, 60 * 24 * 28);
    SpinADVANCE->setSuffix(" minutes before");
    ComboSOUND = new QComboBox;
    ComboSOUND->addItem("Default sound", QString());
    for (const char *f : cal::kSoundFiles) ComboSOUND->addItem(QString(f).mid(3).chopped(4), QString(f));
    auto *alarmRow = new QHBoxLayout;
    alarmRow->addWidget(CheckALARM);
    alarmRow->addWidget(SpinADVANCE);
    alarmRow->addWidget(ComboSOUND);
    alarmRow->addStretch(1);
    form->addRow("Reminder", alarmRow);

    ComboREPEAT = new QComboBox;
    for (const char *r : kRepeatNames) ComboREPEAT->addItem(r);
    CheckUNTIL = new QCheckBox("until");
    DateUNTIL = dateEdit();
    auto *repeatRow = new QHBoxLayout;
    repeatRow->addWidget(ComboREPEAT);
    repeatRow->addWidget(CheckUNTIL);
    repeatRow->addWidget(DateUNTIL);
    repeatRow->addStretch(1);
    form->addRow("Repeats", repeatRow);

    MemoNOTES = new QPlainTextEdit;
    MemoNOTES->setTabChangesFocus(true);
    form->addRow("Notes", MemoNOTES);

    ButtonOK = new QPushButton("OK");
    ButtonOK->setDefault(true);
    ButtonCANCEL = new QPushButton("Cancel");
    ButtonDELETE = new QPushButton("Delete");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ButtonDELETE);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCANCEL);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(form);
    lay->addLayout(buttons);
    resize(560, 440);

    connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ButtonCANCEL, &QPushButton::clicked, this, [this] { ButtonCANCELClick(); });
    connect(ButtonDELETE, &QPushButton::clicked, this, [this] { ButtonDELETEClick(); });
    for (QCheckBox *c : {CheckALLDAY, CheckALARM, CheckUNTIL})
        connect(c, &QCheckBox::toggled, this, [this] { syncEnabled(); });
    connect(ComboREPEAT, &QComboBox::currentIndexChanged, this, [this] { syncEnabled(); });
    // Moving the start keeps the length.
    connect(DateSTART, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        const QDate old = DateSTART->property("was").toDate();
        if (old.isValid()) DateEND->setDate(DateEND->date().addDays(old.daysTo(d)));
        DateSTART->setProperty("was", d);
    });
}

void TEVENTDLG::SetUp(const cal::CalEvent &e)
{
    Tag = Unchanged;
    event_ = e;
    setWindowTitle(e.id ? "  Edit Event" : "  New Event");
    for (int i = 0; i < cal::kCategoryCount; ++i)
        ComboCATEGORY->setItemText(i, QString::fromStdString(store_.categoryName(i)));
    EditDESCRIPTION->setText(QString::fromStdString(e.description));
    DateSTART->setProperty("was", QVariant());
    DateSTART->setDate(dateOfDay(cal::dayOfMinutes(e.timing.start)));
    DateSTART->setProperty("was", DateSTART->date());
    TimeSTART->setTime(timeOf(e.timing.start));
    // An all-day event's end is the next midnight; the dialog shows its last day.
    const cal::Minutes shownEnd = e.allDay ? e.timing.end - cal::kDayMinutes : e.timing.end;
    DateEND->setDate(dateOfDay(cal::dayOfMinutes(shownEnd)));
    TimeEND->setTime(timeOf(shownEnd));
    CheckALLDAY->setChecked(e.allDay);
    ComboCATEGORY->setCurrentIndex(e.category);
    CheckALARM->setChecked(e.alarmSet);
    SpinADVANCE->setValue(e.alarmAdvance);
    ComboSOUND->setCurrentIndex(std::max(0, ComboSOUND->findData(QString::fromStdString(e.alarmSound))));
    ComboREPEAT->setCurrentIndex(int(e.timing.repeat));
    CheckUNTIL->setChecked(e.timing.until != cal::kNoEnd);
    DateUNTIL->setDate(e.timing.until != cal::kNoEnd ? dateOfDay(e.timing.until) : DateSTART->date().addYears(1));
    MemoNOTES->setPlainText(QString::fromStdString(e.notes));
    ButtonDELETE->setVisible(e.id != 0);
    syncEnabled();
    EditDESCRIPTION->setFocus();
    EditDESCRIPTION->selectAll();
}

void TEVENTDLG::syncEnabled()
{
    TimeSTART->setEnabled(!CheckALLDAY->isChecked());
    TimeEND->setEnabled(!CheckALLDAY->isChecked());
    SpinADVANCE->setEnabled(CheckALARM->isChecked());
    ComboSOUND->setEnabled(CheckALARM->isChecked());
    const bool repeats = ComboREPEAT->currentIndex() != 0;
    CheckUNTIL->setEnabled(repeats);
    DateUNTIL->setEnabled(repeats && CheckUNTIL->isChecked());
}

cal::CalEvent TEVENTDLG::current() const
{
    cal::CalEvent e = event_;
    e.description = EditDESCRIPTION->text().trimmed().toStdString();
    e.allDay = CheckALLDAY->isChecked();
    if (e.allDay) {
        e.timing.start = cal::minutesOf(dayOfDate(DateSTART->date()));
        e.timing.end = cal::minutesOf(dayOfDate(DateEND->date()) + 1);
    } else {
        e.timing.start = minutesOf(DateSTART->date(), TimeSTART->time());
        e.timing.end = minutesOf(DateEND->date(), TimeEND->time());
    }
    e.category = ComboCATEGORY->currentIndex();
    e.alarmSet = CheckALARM->isChecked();
    e.alarmAdvance = SpinADVANCE->value();
    e.alarmSound = ComboSOUND->currentData().toString().toStdString();
    e.timing.repeat = cal::Repeat(ComboREPEAT->currentIndex());
    e.timing.until =
        e.timing.repeat != cal::Repeat::None && CheckUNTIL->isChecked() ? dayOfDate(DateUNTIL->date()) : cal::kNoEnd;
    e.notes = MemoNOTES->toPlainText().toStdString();
    return e;
}

bool TEVENTDLG::ButtonOKClick()
{
    cal::CalEvent e = current();
    if (e.description.empty()) {
        dialogs_.message("Error:  please enter a description.");
        EditDESCRIPTION->setFocus();
        return false;
    }
    if (std::string why = cal::checkEvent(e); !why.empty()) {
        dialogs_.message(QString::fromStdString("Error:  " + why));
        return false;
    }
    try {
        store_.save(e);
    } catch (const std::exception &x) {
        dialogs_.message(errorText(x), UserDialogs::Icon::Error);
        return false;
    }
    event_ = e;
    Tag = Stored;
    accept();
    return true;
}

void TEVENTDLG::ButtonCANCELClick() { reject(); }

void TEVENTDLG::ButtonDELETEClick()
{
    if (event_.id == 0) return;
    if (!dialogs_.question("DELETE EVENT", "Delete this event and every repeat of it?")) return;
    try {
        store_.remove(event_.id);
    } catch (const std::exception &x) {
        dialogs_.message(errorText(x), UserDialogs::Icon::Error);
        return;
    }
    Tag = Deleted;
    accept();
}

}  // namespace wm
