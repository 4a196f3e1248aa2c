#pragma once
// Page 5 of the main window: the calendar, a month view and a day view side
// by side and joined, with "Go To TODAY", the time-division list ComboMINS
// and the iCalendar import and export in the title bar. The page also holds
// the event dialog and the alarms' reminder window.
#include "calendar/Calendar.h"
#include "ui/main/TitledPage.h"

#include <QDateTime>

class QComboBox;
class QPushButton;

namespace wm {

class ControlLink;
class DayView;
class MonthView;
class TEVENTDLG;
class TF1;
class TREMINDER;

class CalendarPage : public TitledPage {
    Q_OBJECT
public:
    explicit CalendarPage(TF1 &f1, QWidget *parent = nullptr);
    ~CalendarPage() override;

    // The day view takes the integer part of half the panel's width; the
    // month view the rest.
    void fitDayView();
    // The month view moves to today's date (the day view follows).
    void goToToday();
    // Start-up: ComboMINS to "30 mins", then to the setting TIMEDIV when it
    // names one of the items exactly, with the day view's division to match.
    void SetTimeDivision();
    // ComboMINS changed: the day view's division follows and takes the focus.
    void ComboMINSChange();
    void ButtonTODAYClick() { goToToday(); }
    // Title bar: events from an .ics file, and all events to one.
    void ButtonIMPORTClick();
    void ButtonEXPORTClick();

    // The event dialog for a new event at start, or for the event id.
    void NewEvent(const QDateTime &start, int minutes);
    void EditEvent(int64_t id);
    // Deletes the event after a question.
    void DeleteEvent(int64_t id);
    // Shutdown: the alarm timer stops and an event being edited in the
    // dialog is stored (when it can be) and the dialog closes, before the
    // store disconnects.
    void PostEdits();
    // The alarm timer, once the program runs.
    void startAlarms();

    MonthView *monthView() const { return VpMonthView1; }
    DayView *dayView() const { return VpDayView1; }
    ControlLink *link() const { return VpControlLink1; }
    QPushButton *todayButton() const { return ButtonTODAY; }
    QComboBox *minutesList() const { return ComboMINS; }
    QPushButton *importButton() const { return ButtonIMPORT; }
    QPushButton *exportButton() const { return ButtonEXPORT; }
    TEVENTDLG *eventDialog() const { return EVENTDLG; }
    TREMINDER *reminder() const { return REMINDER; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void runEventDialog(const cal::CalEvent &e);
    void refreshViews();
    cal::CalendarStore &store() const;

    TF1 &F1;
    QPushButton *ButtonTODAY, *ButtonIMPORT, *ButtonEXPORT;
    QComboBox *ComboMINS;
    QWidget *panel_;
    MonthView *VpMonthView1;
    DayView *VpDayView1;
    ControlLink *VpControlLink1;
    TEVENTDLG *EVENTDLG;
    TREMINDER *REMINDER;
    bool editing_ = false;
};

}  // namespace wm
