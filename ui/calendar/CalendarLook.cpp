#include "ui/calendar/CalendarLook.h"

#include <algorithm>

namespace wm {

namespace {

const QColor kColours[10] = {QColor(0, 0, 128),   QColor(255, 0, 0),   QColor(255, 255, 0), QColor(0, 255, 0),
                             QColor(128, 0, 128), QColor(0, 128, 128), QColor(255, 0, 255), QColor(128, 128, 0),
                             QColor(0, 255, 255), QColor(128, 0, 0)};

}  // namespace

QColor categoryColour(int category) { return kColours[std::clamp(category, 0, 9)]; }

QColor categoryTextColour(int category)
{
    const QColor c = categoryColour(category);
    return c.red() * 299 + c.green() * 587 + c.blue() * 114 > 140000 ? Qt::black : Qt::white;
}

}  // namespace wm
