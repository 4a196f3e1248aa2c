#pragma once
// The reminder window and the alarm timer behind it. The timer asks the
// calendar store for due reminders while the program runs, whatever page
// shows; each due reminder is listed in the window, which stays open beside
// the main window (it is not modal) until every reminder is snoozed or
// dismissed, and the event's sound (or the default one) plays. Reminders
// whose time passed while the program was closed come at the first check,
// marked as missed, once.
#include "calendar/Calendar.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSoundEffect;

namespace wm {

// Plays an alarm sound file (a full path).
class AlarmPlayer {
public:
    virtual ~AlarmPlayer() = default;
    virtual void play(const QString &path) = 0;
};

// Through Qt Multimedia's sound effect.
class SoundEffectPlayer : public AlarmPlayer {
public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;
    void play(const QString &path) override;

private:
    std::unique_ptr<QSoundEffect> effect_;
};

class TREMINDER : public QDialog {
    Q_OBJECT
public:
    TREMINDER(cal::CalendarStore &store, QWidget *parent = nullptr);
    ~TREMINDER() override;

    // The alarm timer: checks at once, then every few seconds.
    void start();
    void stop();
    bool running() const { return timer_.isActive(); }
    // One check of the alarm timer (the timer calls it; tests too).
    void check();
    void setPlayer(std::unique_ptr<AlarmPlayer> player) { player_ = std::move(player); }

    struct Reminder {
        cal::CalEvent event;
        cal::Minutes occurrence;
        bool missed;
    };
    const std::vector<Reminder> &reminders() const { return reminders_; }
    // The reminder shown in detail.
    int currentRow() const;
    void setCurrentRow(int row);

    void ButtonSNOOZEClick();
    void ButtonDISMISSClick();
    void ButtonDISMISSALLClick();

    QListWidget *ListREMINDERS;
    QLabel *LabelWHAT, *LabelWHEN, *LabelNOTES;
    QComboBox *ComboSNOOZE;
    QPushButton *ButtonSNOOZE, *ButtonDISMISS, *ButtonDISMISSALL;

    static constexpr int kCheckMs = 5000;

private:
    void showCurrent();
    void removeCurrent();
    void relist();

    cal::CalendarStore &store_;
    std::unique_ptr<AlarmPlayer> player_;
    QTimer timer_;
    bool firstCheck_ = true;
    cal::Minutes startedAt_ = 0;
    std::vector<Reminder> reminders_;
};

// "Sun, Dec 13, 2026 10:00" for a reminder's occurrence.
QString reminderTime(const cal::CalEvent &e, cal::Minutes occurrence);

}  // namespace wm
