#include "ui/calendar/TREMINDER.h"

#include "ui/UserDialogs.h"
#include "ui/calendar/CalendarLook.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSoundEffect>
#include <QUrl>
#include <QVBoxLayout>

namespace wm {

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedKingdom);

QString clock(cal::Minutes m)
{
    const cal::Minutes tod = m - cal::minutesOf(cal::dayOfMinutes(m));
    return QString("%1:%2").arg(tod / 60, 2, 10, QChar('0')).arg(tod % 60, 2, 10, QChar('0'));
}

}  // namespace

SoundEffectPlayer::SoundEffectPlayer() = default;
SoundEffectPlayer::~SoundEffectPlayer() = default;

void SoundEffectPlayer::play(const QString &path)
{
    if (!effect_) effect_ = std::make_unique<QSoundEffect>();
    effect_->stop();
    effect_->setSource(QUrl::fromLocalFile(path));
    effect_->setVolume(1.0);
    effect_->play();
}

QString reminderTime(const cal::CalEvent &e, cal::Minutes occurrence)
{
    QString s = kEnglish.toString(dateOfDay(cal::dayOfMinutes(occurrence)), "ddd, MMM dd, yyyy");
    if (!e.allDay) s += " " + clock(occurrence) + " - " + clock(occurrence + e.timing.length());
    return s;
}

TREMINDER::TREMINDER(cal::CalendarStore &store, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::WindowStaysOnTopHint), store_(store)
{
    setObjectName("REMINDER");
    setWindowTitle("  Reminder");
    setModal(false);
    auto *lay = new QVBoxLayout(this);
    ListREMINDERS = new QListWidget;
    ListREMINDERS->setMaximumHeight(110);
    LabelWHAT = new QLabel;
    QFont f = LabelWHAT->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    LabelWHAT->setFont(f);
    LabelWHAT->setWordWrap(true);
    LabelWHEN = new QLabel;
    LabelNOTES = new QLabel;
    LabelNOTES->setWordWrap(true);
    LabelNOTES->setTextFormat(Qt::PlainText);
    LabelWHAT->setTextFormat(Qt::PlainText);
    lay->addWidget(LabelWHAT);
    lay->addWidget(LabelWHEN);
    lay->addWidget(LabelNOTES, 1);
    lay->addWidget(ListREMINDERS);
    ComboSNOOZE = new QComboBox;
    for (int m : {5, 10, 15, 30, 60}) ComboSNOOZE->addItem(m < 60 ? QString("%1 minutes").arg(m) : "1 hour", m);
    ButtonSNOOZE = new QPushButton("Snooze");
    ButtonDISMISS = new QPushButton("Dismiss");
    ButtonDISMISSALL = new QPushButton("Dismiss All");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ComboSNOOZE);
    buttons->addWidget(ButtonSNOOZE);
    buttons->addStretch(1);
    buttons->addWidget(ButtonDISMISS);
    buttons->addWidget(ButtonDISMISSALL);
    lay->addLayout(buttons);
    resize(420, 300);

    connect(ListREMINDERS, &QListWidget::currentRowChanged, this, [this] { showCurrent(); });
    connect(ButtonSNOOZE, &QPushButton::clicked, this, [this] { ButtonSNOOZEClick(); });
    connect(ButtonDISMISS, &QPushButton::clicked, this, [this] { ButtonDISMISSClick(); });
    connect(ButtonDISMISSALL, &QPushButton::clicked, this, [this] { ButtonDISMISSALLClick(); });
    timer_.setInterval(kCheckMs);
    connect(&timer_, &QTimer::timeout, this, [this] { check(); });
    player_ = std::make_unique<SoundEffectPlayer>();
}

TREMINDER::~TREMINDER() = default;

void TREMINDER::start()
{
    firstCheck_ = true;
    startedAt_ = cal::nowMinutes();
    check();
    timer_.start();
}

void TREMINDER::stop() { timer_.stop(); }

void TREMINDER::check()
{
    const cal::Minutes now = cal::nowMinutes();
    std::vector<cal::DueAlarm> due;
    try {
        due = store_.takeDueAlarms(now);
    } catch (const std::exception &) {
        // A busy or failing store: the next check tries again.
        return;
    }
    const bool first = firstCheck_;
    firstCheck_ = false;
    if (due.empty()) return;
    QString sound;
    for (auto &d : due) {
        // At the first check, an alarm time before the start was missed
        // while the program was closed.
        const bool missed = first && !d.snoozed && d.occurrence - d.event.alarmAdvance < startedAt_;
        if (sound.isEmpty() && !d.event.alarmSound.empty()) {
            const QString own = QString::fromStdString(store_.location() + d.event.alarmSound);
            if (QFileInfo::exists(own)) sound = own;
        }
        // A reminder already listed for the same event is replaced.
        std::erase_if(reminders_, [&](const Reminder &r) { return r.event.id == d.event.id; });
        reminders_.push_back({std::move(d.event), d.occurrence, missed});
    }
    if (sound.isEmpty()) sound = QString::fromStdString(store_.defaultSound());
    relist();
    setCurrentRow(int(reminders_.size()) - 1);
    if (!isVisible()) {
        // Over the main window; at start-up, before it shows, in the
        // middle of the screen.
        if (QWidget *w = parentWidget(); w && w->isVisible())
            move(w->geometry().center() - QPoint(width() / 2, height() / 2));
        else centreOnScreen(*this);
        show();
    }
    raise();
    if (player_ && !sound.isEmpty() && QFileInfo::exists(sound)) player_->play(sound);
}

void TREMINDER::relist()
{
    QSignalBlocker block(ListREMINDERS);
    ListREMINDERS->clear();
    for (const auto &r : reminders_) {
        QString line = reminderTime(r.event, r.occurrence) + "  " + QString::fromStdString(r.event.description);
        if (r.missed) line = "Missed: " + line;
        auto *item = new QListWidgetItem(line);
        item->setForeground(Qt::black);
        item->setBackground(categoryColour(r.event.category).lighter(170));
        ListREMINDERS->addItem(item);
    }
}

int TREMINDER::currentRow() const { return ListREMINDERS->currentRow(); }

void TREMINDER::setCurrentRow(int row)
{
    ListREMINDERS->setCurrentRow(row);
    showCurrent();
}

void TREMINDER::showCurrent()
{
    const int row = ListREMINDERS->currentRow();
    const bool any = row >= 0 && row < int(reminders_.size());
    ButtonSNOOZE->setEnabled(any);
    ButtonDISMISS->setEnabled(any);
    ButtonDISMISSALL->setEnabled(!reminders_.empty());
    if (!any) {
        LabelWHAT->clear();
        LabelWHEN->clear();
        LabelNOTES->clear();
        return;
    }
    const Reminder &r = reminders_[size_t(row)];
    LabelWHAT->setText(QString::fromStdString(r.event.description));
    QString when = reminderTime(r.event, r.occurrence);
    if (r.missed) when = "Missed while the program was closed: " + when;
    LabelWHEN->setText(when);
    LabelNOTES->setText(QString::fromStdString(r.event.notes));
}

void TREMINDER::removeCurrent()
{
    const int row = ListREMINDERS->currentRow();
    if (row < 0 || row >= int(reminders_.size())) return;
    reminders_.erase(reminders_.begin() + row);
    relist();
    if (reminders_.empty()) {
        showCurrent();
        hide();
        return;
    }
    setCurrentRow(std::min(row, int(reminders_.size()) - 1));
}

void TREMINDER::ButtonSNOOZEClick()
{
    const int row = ListREMINDERS->currentRow();
    if (row < 0 || row >= int(reminders_.size())) return;
    store_.snooze(reminders_[size_t(row)].event.id, cal::nowMinutes() + ComboSNOOZE->currentData().toInt());
    removeCurrent();
}

void TREMINDER::ButtonDISMISSClick()
{
    const int row = ListREMINDERS->currentRow();
    if (row < 0 || row >= int(reminders_.size())) return;
    store_.dismiss(reminders_[size_t(row)].event.id);
    removeCurrent();
}

void TREMINDER::ButtonDISMISSALLClick()
{
    for (const auto &r : reminders_) store_.dismiss(r.event.id);
    reminders_.clear();
    relist();
    showCurrent();
    hide();
}

}  // namespace wm
