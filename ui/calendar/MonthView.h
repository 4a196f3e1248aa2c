#pragma once
// VpMonthView1: one month of the diary, six weeks from Monday, with each
// day's events listed without their times in their category's colour. Days
// with events have their number in bold, days of other months are silver,
// the selected day is red. The arrow keys move the selected day, Page Up and
// Page Down the month.
#include "calendar/Calendar.h"

#include <QDate>
#include <QWidget>

#include <vector>

namespace wm {

class MonthView : public QWidget {
    Q_OBJECT
public:
    explicit MonthView(cal::CalendarStore &store, QWidget *parent = nullptr);

    QDate date() const { return date_; }
    // Moves to d (and its month); emits dateChanged when it changes.
    void setDate(const QDate &d);
    // The heading, "mmmm yyyy".
    QString heading() const;
    // The first day shown (a Monday).
    QDate firstShown() const;
    // Whether day d shows in bold (it has events).
    bool isBold(const QDate &d);
    // The descriptions listed under day d, in order.
    QStringList eventsOn(const QDate &d);
    // The day under a point, invalid outside the days.
    QDate dateAt(const QPoint &p) const;
    QRect cellRect(const QDate &d) const;

    QSize sizeHint() const override { return {420, 360}; }

signals:
    void dateChanged(const QDate &date);
    // A day was double-clicked.
    void dayActivated(const QDate &date);

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    struct DayItems {
        std::vector<std::pair<QString, int>> events;  // description, category
    };
    void load();
    int headingHeight() const;
    int namesHeight() const;
    QRect arrowRect(bool next) const;

    cal::CalendarStore &store_;
    QDate date_;
    // The six weeks loaded, and the store's state they were loaded at.
    cal::Day loadedFrom_ = 0;
    uint64_t loadedGeneration_ = 0;
    std::vector<DayItems> days_;
};

}  // namespace wm
