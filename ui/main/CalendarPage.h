#pragma once
// Page 5 of the main window: the calendar, a month view and a day
// view side by side, with "Go To TODAY" and the time-division list ComboMINS.
#include "ui/main/TitledPage.h"

class QCalendarWidget;
class QComboBox;
class QPushButton;

namespace wm {

class TF1;

class CalendarPage : public TitledPage {
    Q_OBJECT
public:
    explicit CalendarPage(TF1 &f1, QWidget *parent = nullptr);

    // The day view takes this width; the month view the rest.
    void setDayViewWidth(int width);
    // The month view moves to today's date (the day view follows).
    void goToToday();

    QCalendarWidget *monthView() const { return VpMonthView1; }
    QWidget *dayView() const { return VpDayView1; }
    QPushButton *todayButton() const { return ButtonTODAY; }
    QComboBox *minutesList() const { return ComboMINS; }

private:
    TF1 &F1;
    QPushButton *ButtonTODAY;
    QComboBox *ComboMINS;
    QCalendarWidget *VpMonthView1;
    QWidget *VpDayView1;
};

}  // namespace wm
