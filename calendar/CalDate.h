#pragma once
// Dates and wall-clock times of the calendar, and the days on which a
// repeating event falls. A diary keeps local wall time without a zone: an
// event at 09:00 stays at 09:00 whatever the offset from UTC does, so times
// are minutes counted on the local wall clock from 1970-01-01 00:00.
#include <cstdint>
#include <climits>
#include <string>

namespace wm::cal {

// Days since 1970-01-01 in the proleptic Gregorian calendar.
using Day = int64_t;
// Wall-clock minutes since 1970-01-01 00:00.
using Minutes = int64_t;

inline constexpr Minutes kDayMinutes = 24 * 60;
// No moment at all (no occurrence found), and no last day of a repetition.
inline constexpr Minutes kNoTime = INT64_MIN;
inline constexpr Day kNoEnd = INT64_MAX;

struct Ymd {
    int year = 1970, month = 1, day = 1;
};

[[nodiscard]] Day dayOf(int year, int month, int day);
[[nodiscard]] Ymd ymdOf(Day day);
[[nodiscard]] bool isLeapYear(int year);
[[nodiscard]] int daysInMonth(int year, int month);
// 0 = Monday ... 6 = Sunday.
[[nodiscard]] int weekdayOf(Day day);
// A day that a valid date names (year 1 to 9999, month 1-12, day in range).
[[nodiscard]] bool validDate(int year, int month, int day);

[[nodiscard]] inline Day dayOfMinutes(Minutes m)
{
    return m >= 0 ? m / kDayMinutes : -((-m + kDayMinutes - 1) / kDayMinutes);
}
[[nodiscard]] inline Minutes minutesOf(Day day, int hour = 0, int minute = 0)
{
    return day * kDayMinutes + hour * 60 + minute;
}
// The wall clock of the clock in force, to the minute.
[[nodiscard]] Minutes nowMinutes();

// "2026-12-13 09:30", for messages and tests.
[[nodiscard]] std::string formatMinutes(Minutes m);

enum class Repeat { None = 0, Daily = 1, Weekly = 2, MonthlyByDate = 3, Yearly = 4 };
inline constexpr int kRepeatCount = 5;

// How an event falls in time: its first occurrence, its length and its
// repetition. Occurrences start on the first one's time of day; a monthly
// event on the 31st skips the months without one, a yearly one on 29
// February the years that are not leap years.
struct Timing {
    Minutes start = 0;
    Minutes end = 0;  // exclusive; end - start is every occurrence's length
    Repeat repeat = Repeat::None;
    Day until = kNoEnd;  // the last day an occurrence may start on

    Minutes length() const { return end - start; }

    // The start of the latest occurrence that starts at or before t, or
    // kNoTime when none does.
    [[nodiscard]] Minutes lastStartBy(Minutes t) const;
    // The start of the first occurrence that starts at or after t, or kNoTime.
    [[nodiscard]] Minutes firstStartFrom(Minutes t) const;
    // Calls f(start) for every occurrence that overlaps [from, to), in order.
    // An occurrence of no length counts when it starts inside the interval.
    template <class F>
    void forEach(Minutes from, Minutes to, F &&f) const
    {
        // Earlier occurrences may still run into the interval.
        Minutes s = firstStartFrom(from - length() + (length() > 0 ? 1 : 0));
        while (s != kNoTime && s < to) {
            if (s + length() > from || (length() == 0 && s >= from)) f(s);
            s = firstStartFrom(s + 1);
        }
    }
};

// The shortest gap between two starts of a repetition, in minutes (0 for
// none): an event must end before its next occurrence starts.
[[nodiscard]] Minutes shortestPeriod(Repeat r);

}  // namespace wm::cal
