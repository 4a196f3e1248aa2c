#pragma once
// What the calendar views share: the category colours, the days' headings
// and the link that keeps both views on one date.
#include "calendar/CalDate.h"

#include <QColor>
#include <QDate>
#include <QObject>

namespace wm {

// Category i's colour: navy, red, yellow, lime, purple, teal, fuchsia,
// olive, aqua, maroon.
QColor categoryColour(int category);
// Black on the light colours, white on the dark ones.
QColor categoryTextColour(int category);

// The diary's days and the view's dates.
inline QDate dateOfDay(cal::Day d)
{
    cal::Ymd y = cal::ymdOf(d);
    return QDate(y.year, y.month, y.day);
}
inline cal::Day dayOfDate(const QDate &d) { return cal::dayOf(d.year(), d.month(), d.day()); }

// The views' own colours.
inline const QColor kOutsideDayColour{192, 192, 192};  // silver
inline const QColor kSelectedDayColour{255, 0, 0};     // red
inline const QColor kActiveHoursColour{255, 255, 232};
inline const QColor kInactiveHoursColour{232, 232, 232};
inline constexpr int kActiveFromHour = 8, kActiveToHour = 18;

// VpControlLink1: a date chosen in either view shows in the other.
class ControlLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QDate date() const { return date_; }
    void setDate(const QDate &d)
    {
        if (!d.isValid() || d == date_) return;
        date_ = d;
        emit dateChanged(d);
    }

signals:
    void dateChanged(const QDate &date);

private:
    QDate date_;
};

}  // namespace wm
