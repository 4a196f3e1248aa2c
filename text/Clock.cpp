/*
 * Keeps the clock in force as one atomic pointer that starts at a static SystemClock.
 * ClockOverride swaps in another clock and puts the earlier pointer back when destroyed, so
 * overrides nest. localTimeAt splits a UTC moment plus an offset into calendar fields. SystemClock
 * takes the offset from the TZ rules through localtime_r, and FixedClock can be built from local
 * fields.
 */
#include "text/Clock.h"

#include <atomic>
#include <ctime>

namespace wm {

using namespace std::chrono;

namespace {

SystemClock systemClock;
std::atomic<Clock *> inForce{&systemClock};

}  // namespace

LocalTime localTimeAt(TimePoint utc, int offsetMinutes)
{
    LocalTime l;
    l.utc = utc;
    l.offsetMinutes = offsetMinutes;
    // The offset is added before the day is split off, so 23:30 UTC at +60 gives 00:30 on the next
    // day.
    const auto local = time_point_cast<milliseconds>(utc) + minutes(offsetMinutes);
    // floor rounds down, so a moment before 1970 still falls on the right day.
    const auto day = floor<days>(local);
    const year_month_day ymd(day);
    l.year = int(ymd.year());
    l.month = int(unsigned(ymd.month()));
    l.day = int(unsigned(ymd.day()));
    l.weekday = int(weekday(day).c_encoding());
    const hh_mm_ss<milliseconds> hms(local - day);
    l.hour = int(hms.hours().count());
    l.minute = int(hms.minutes().count());
    l.second = int(hms.seconds().count());
    l.millisecond = int(hms.subseconds().count());
    return l;
}

TimePoint SystemClock::now() const { return system_clock::now(); }

int SystemClock::offsetMinutes(TimePoint t) const
{
    std::time_t s = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    // tm_gmtoff counts seconds east of UTC, so 3600 gives 60.
    return int(tm.tm_gmtoff / 60);
}

int64_t SystemClock::tickMs() { return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(); }

// The tick starts at the moment's milliseconds since the epoch.
FixedClock::FixedClock(TimePoint utc, int offsetMinutes)
    : utc_(utc), offset_(offsetMinutes), tick_(duration_cast<milliseconds>(utc.time_since_epoch()).count())
{
}

FixedClock FixedClock::atLocal(int y, int mo, int d, int h, int mi, int s, int offsetMinutes)
{
    const sys_days day{year(y) / month(unsigned(mo)) / d};
    // The offset is subtracted to reach UTC: 12:00 local at +120 is 10:00 UTC.
    return FixedClock(day + hours(h) + minutes(mi) + seconds(s) - minutes(offsetMinutes), offsetMinutes);
}

Clock &currentClock() { return *inForce.load(); }

ClockOverride::ClockOverride(Clock &clock) : previous_(inForce.exchange(&clock)) {}

ClockOverride::~ClockOverride() { inForce.store(previous_); }

}  // namespace wm
