// The clock in force: local date and time at an offset, the fixed clock for
// tests, the override that restores, and the system clock's offset.
#include "text/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace wm {

using namespace std::chrono;

TEST(Clock, LocalDateAndTimeAtAnOffset)
{
    struct Row {
        const char *name;
        TimePoint utc;
        int offset;
        int year, month, day, hour, minute, second, ms, weekday;
    } rows[] = {
        {"UTC itself", sys_days{1970y / 1 / 1}, 0, 1970, 1, 1, 0, 0, 0, 0, 4},
        {"east: past midnight local, still the day before in UTC", sys_days{2026y / 3 / 1} + 23h + 30min, 120, 2026, 3,
         2, 1, 30, 0, 0, 1},
        {"west: the evening before local, past midnight in UTC", sys_days{2026y / 3 / 2} + 1h + 30min, -300, 2026, 3, 1,
         20, 30, 0, 0, 0},
        {"half-hour offset west across midnight", sys_days{2026y / 7 / 1} + 2h + 15min + 7s, -210, 2026, 6, 30, 22, 45,
         7, 0, 2},
        {"into the next year", sys_days{2026y / 12 / 31} + 22h + 59min + 59s + 999ms, 180, 2027, 1, 1, 1, 59, 59, 999,
         5},
        {"quarter-hour offset east", sys_days{2026y / 2 / 28} + 20h, 345, 2026, 3, 1, 1, 45, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        LocalTime l = localTimeAt(r.utc, r.offset);
        EXPECT_EQ(l.utc, r.utc);
        EXPECT_EQ(l.offsetMinutes, r.offset);
        EXPECT_EQ(l.year, r.year);
        EXPECT_EQ(l.month, r.month);
        EXPECT_EQ(l.day, r.day);
        EXPECT_EQ(l.hour, r.hour);
        EXPECT_EQ(l.minute, r.minute);
        EXPECT_EQ(l.second, r.second);
        EXPECT_EQ(l.millisecond, r.ms);
        EXPECT_EQ(l.weekday, r.weekday);
    }
}

TEST(Clock, FixedClockStandsStillAndTicksOnAtEveryReading)
{
    FixedClock c = FixedClock::atLocal(2026, 3, 2, 1, 30, 0, 120);
    EXPECT_EQ(c.now(), sys_days{2026y / 3 / 1} + 23h + 30min);
    EXPECT_EQ(c.now(), c.now());
    LocalTime l = c.localNow();
    EXPECT_EQ(l.day, 2);
    EXPECT_EQ(l.hour, 1);
    EXPECT_EQ(l.offsetMinutes, 120);
    int64_t t = c.tickMs();
    EXPECT_EQ(c.tickMs(), t + 1);
    c.advance(25h);
    EXPECT_EQ(c.localNow().day, 3);
    c.setOffset(-60);  // 00:30 UTC on the 3rd
    EXPECT_EQ(c.localNow().hour, 23);
    EXPECT_EQ(c.localNow().day, 2);
    // The same clock made again gives the same ticks.
    EXPECT_EQ(FixedClock::atLocal(2026, 3, 2, 1, 30, 0, 120).tickMs(), t);
}

TEST(Clock, OverrideNestsAndRestores)
{
    Clock *system = &currentClock();
    EXPECT_LT(abs(duration_cast<seconds>(currentClock().now() - system_clock::now()).count()), 5);
    FixedClock a(sys_days{2026y / 1 / 1}, 0), b(sys_days{2027y / 1 / 1}, 0);
    {
        ClockOverride first(a);
        EXPECT_EQ(&currentClock(), &a);
        {
            ClockOverride second(b);
            EXPECT_EQ(currentClock().localNow().year, 2027);
        }
        EXPECT_EQ(currentClock().localNow().year, 2026);
    }
    EXPECT_EQ(&currentClock(), system);
}

TEST(Clock, SystemClockTakesTheOffsetOfTheTimeZone)
{
    // POSIX zone texts need no zone database; their sign is west-positive.
    struct Row {
        const char *tz;
        int offset;
    } rows[] = {{"UTC0", 0}, {"XYZ+3:30", -210}, {"ABC-5:45", 345}, {"EST5", -300}};
    const char *old = std::getenv("TZ");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    SystemClock c;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.tz);
        setenv("TZ", r.tz, 1);
        tzset();
        EXPECT_EQ(c.offsetMinutes(c.now()), r.offset);
        EXPECT_EQ(c.localNow().offsetMinutes, r.offset);
    }
    if (saved) setenv("TZ", saved->c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace wm
