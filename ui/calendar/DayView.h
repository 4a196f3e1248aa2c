#pragma once
// VpDayView1: one day of the diary in rows of 5 to 30 minutes with 24-hour
// times, 08:00 to 18:00 coloured as working hours, the events as blocks in
// their category's colour showing their description only. A double-click
// on a slot or an event asks for the event dialog; the day's all-day events
// stand in a strip above the rows.
#include "calendar/Calendar.h"

#include <QDate>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;

namespace wm {

class DaySlots;

class DayView : public QWidget {
    Q_OBJECT
public:
    explicit DayView(cal::CalendarStore &store, QWidget *parent = nullptr);

    QDate date() const { return date_; }
    void setDate(const QDate &d);
    // Reads the day's events again after they changed, and shows them.
    void refresh();
    // The heading, "ddd, mmm dd, yyyy".
    QString heading() const;

    // The time division in minutes: 5, 10, 15, 20 or 30 (anything else is
    // ignored). The rows are laid out again at once, the same time of day
    // kept at the top.
    void setGranularity(int minutes);
    int granularity() const;
    int rowCount() const;
    // The time of day (minutes) of the row at the top of the visible part.
    int topTime() const;
    void scrollToTime(int minutes);

    // The rows of the day (DaySlots tells the event and the time of day at a
    // point), the scroller around them and the all-day strip.
    DaySlots *rows() const { return slots_; }
    QScrollArea *scroller() const { return scroll_; }
    QWidget *allDayStrip() const { return allDay_; }

    // The events shown, for the all-day strip and the rows alike: the day
    // is read from the store when the date changes, on refresh() and when
    // the view is shown, never while painting.
    struct Item {
        int64_t id;
        QString text;
        int category;
        cal::Minutes start, end;  // clipped to the day
        bool allDay;
        int column = 0, columns = 1;
    };
    const std::vector<Item> &items() const;

signals:
    void dateChanged(const QDate &date);
    // A double-click on an empty slot (its start) or on an event.
    void slotActivated(const QDateTime &start, int minutes);
    void eventActivated(int64_t id);
    // Delete pressed on a selected event.
    void eventDeleteAsked(int64_t id);

protected:
    void showEvent(QShowEvent *e) override;

private:
    friend class DaySlots;
    friend class AllDayStrip;
    void load();

    cal::CalendarStore &store_;
    QDate date_;
    QLabel *heading_;
    QToolButton *prev_, *next_;
    QWidget *allDay_;
    QScrollArea *scroll_;
    DaySlots *slots_;
    bool scrolledOnce_ = false;
    cal::Day loadedDay_ = INT64_MIN;
    uint64_t loadedGeneration_ = 0;
    std::vector<Item> items_;
};

// The rows of the day view.
class DaySlots : public QWidget {
    Q_OBJECT
public:
    explicit DaySlots(DayView &view);
    int granularity() const { return granularity_; }
    void setGranularity(int minutes);
    int rowHeight() const;
    int rowCount() const { return 24 * 60 / granularity_; }
    int timeAt(int y) const;
    int yOf(int minutes) const;
    // The id of the timed event at p, 0 for none.
    int64_t eventAt(const QPoint &p);
    QRect eventRect(const DayView::Item &item) const;
    int selectedTime() const { return selectedTime_; }
    int64_t selectedEvent() const { return selectedEvent_; }
    void selectTime(int minutes);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    // The selected slot shows only while the rows have the focus.
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    DayView &view_;
    int granularity_ = 30;
    int selectedTime_ = 8 * 60;
    int64_t selectedEvent_ = 0;
};

}  // namespace wm
