#include "store/DateTime.h"

#include <cstdio>

namespace wm {

std::string formatDateTime(const LocalTime &t)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

std::string formatDateTime(TimePoint t) { return formatDateTime(currentClock().local(t)); }
std::string formatDate(TimePoint t) { return formatDateTime(t).substr(0, 10); }
std::string formatTime(TimePoint t) { return formatDateTime(t).substr(11, 8); }
std::string nowDateTime() { return formatDateTime(currentClock().localNow()); }
std::string todayDate() { return nowDateTime().substr(0, 10); }

}  // namespace wm
