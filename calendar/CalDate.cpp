#include "calendar/CalDate.h"

#include "text/Clock.h"

#include <algorithm>
#include <cstdio>

namespace wm::cal {

namespace {

constexpr Minutes kWeekMinutes = 7 * kDayMinutes;

Minutes floorDiv(Minutes a, Minutes b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

Minutes timeOfDay(Minutes m) { return m - minutesOf(dayOfMinutes(m)); }

// The start in month (y, m) of an event on day d of each month, or kNoTime.
Minutes inMonth(int y, int m, int d, Minutes tod)
{
    if (d > daysInMonth(y, m)) return kNoTime;
    return minutesOf(dayOf(y, m, d)) + tod;
}

void nextMonth(int &y, int &m)
{
    if (++m > 12) m = 1, ++y;
}
void prevMonth(int &y, int &m)
{
    if (--m < 1) m = 12, --y;
}

}  // namespace

Day dayOf(int year, int month, int day)
{
    // Days from civil, after H. Hinnant's well-known algorithm.
    const int64_t y = int64_t(year) - (month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Ymd ymdOf(Day z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return {int(yoe + era * 400 + (m <= 2)), m, d};
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

int weekdayOf(Day day)
{
    // 1970-01-01 was a Thursday (3 counted from Monday).
    int64_t w = (day + 3) % 7;
    return int(w < 0 ? w + 7 : w);
}

bool validDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

Minutes nowMinutes()
{
    LocalTime t = currentClock().localNow();
    return minutesOf(dayOf(t.year, t.month, t.day), t.hour, t.minute);
}

std::string formatMinutes(Minutes m)
{
    Ymd d = ymdOf(dayOfMinutes(m));
    Minutes tod = timeOfDay(m);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, int(tod / 60), int(tod % 60));
    return buf;
}

Minutes shortestPeriod(Repeat r)
{
    switch (r) {
    case Repeat::Daily:
        return kDayMinutes;
    case Repeat::Weekly:
        return kWeekMinutes;
    case Repeat::MonthlyByDate:
        return 28 * kDayMinutes;
    case Repeat::Yearly:
        return 365 * kDayMinutes;
    case Repeat::None:
        break;
    }
    return 0;
}

Minutes Timing::lastStartBy(Minutes t) const
{
    Minutes limit = t;
    if (until != kNoEnd && repeat != Repeat::None) limit = std::min(limit, minutesOf(until + 1) - 1);
    if (limit < start) return kNoTime;
    const Minutes tod = timeOfDay(start);
    const Ymd first = ymdOf(dayOfMinutes(start));
    switch (repeat) {
    case Repeat::None:
        return start;
    case Repeat::Daily:
        return start + floorDiv(limit - start, kDayMinutes) * kDayMinutes;
    case Repeat::Weekly:
        return start + floorDiv(limit - start, kWeekMinutes) * kWeekMinutes;
    case Repeat::MonthlyByDate: {
        Ymd at = ymdOf(dayOfMinutes(limit));
        int y = at.year, m = at.month;
        // A day of the month turns up again within two months.
        for (int i = 0; i < 3 && (y > first.year || (y == first.year && m >= first.month)); ++i, prevMonth(y, m)) {
            Minutes c = inMonth(y, m, first.day, tod);
            if (c != kNoTime && c >= start && c <= limit) return c;
        }
        return kNoTime;
    }
    case Repeat::Yearly: {
        // 29 February comes back within eight years.
        for (int y = ymdOf(dayOfMinutes(limit)).year, i = 0; i < 9 && y >= first.year; ++i, --y) {
            Minutes c = inMonth(y, first.month, first.day, tod);
            if (c != kNoTime && c >= start && c <= limit) return c;
        }
        return kNoTime;
    }
    }
    return kNoTime;
}

Minutes Timing::firstStartFrom(Minutes t) const
{
    Minutes c = kNoTime;
    const Minutes tod = timeOfDay(start);
    const Ymd first = ymdOf(dayOfMinutes(start));
    if (t <= start) {
        c = start;
    } else {
        switch (repeat) {
        case Repeat::None:
            return kNoTime;
        case Repeat::Daily:
            c = start + floorDiv(t - start + kDayMinutes - 1, kDayMinutes) * kDayMinutes;
            break;
        case Repeat::Weekly:
            c = start + floorDiv(t - start + kWeekMinutes - 1, kWeekMinutes) * kWeekMinutes;
            break;
        case Repeat::MonthlyByDate: {
            Ymd at = ymdOf(dayOfMinutes(t));
            int y = at.year, m = at.month;
            for (int i = 0; i < 3 && c == kNoTime; ++i, nextMonth(y, m)) {
                Minutes x = inMonth(y, m, first.day, tod);
                if (x != kNoTime && x >= t) c = x;
            }
            break;
        }
        case Repeat::Yearly: {
            for (int y = ymdOf(dayOfMinutes(t)).year, i = 0; i < 9 && c == kNoTime && y <= 9999; ++i, ++y) {
                Minutes x = inMonth(y, first.month, first.day, tod);
                if (x != kNoTime && x >= t) c = x;
            }
            break;
        }
        }
    }
    if (c == kNoTime) return kNoTime;
    if (c > start && until != kNoEnd && dayOfMinutes(c) > until) return kNoTime;
    return c;
}

}  // namespace wm::cal
