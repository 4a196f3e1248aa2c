#pragma once
// Today's local date from the clock in force (tests fix it).
#include "text/Clock.h"

#include <QDate>

namespace wm {

inline QDate today()
{
    LocalTime t = currentClock().localNow();
    return QDate(t.year, t.month, t.day);
}

}  // namespace wm
