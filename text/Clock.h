#pragma once
// "Now" for the whole core: the date, the time of day and the local offset
// from UTC all come from the clock in force, so a test can fix them (dates
// stored, the Date header of a message, the tick a boundary is made of).
// Waits and time limits are durations, not dates: they keep the steady clock.
#include <chrono>
#include <cstdint>

namespace wm {

using TimePoint = std::chrono::system_clock::time_point;

// A moment as the local wall clock shows it.
struct LocalTime {
    TimePoint utc;                        // the moment itself
    int offsetMinutes = 0;                // local time minus UTC: east of Greenwich positive, daylight saving included
    int year = 1970, month = 1, day = 1;  // month 1-12
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 4;  // 0 = Sunday
};

// The local date and time of a moment at the given offset.
[[nodiscard]] LocalTime localTimeAt(TimePoint utc, int offsetMinutes);

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // The local offset from UTC in force at moment t, in minutes.
    virtual int offsetMinutes(TimePoint t) const = 0;
    // A millisecond counter that never goes back: for telling moments apart
    // (boundaries), never for dates.
    virtual int64_t tickMs() = 0;

    [[nodiscard]] LocalTime localNow() const
    {
        TimePoint t = now();
        return localTimeAt(t, offsetMinutes(t));
    }
    [[nodiscard]] LocalTime local(TimePoint t) const { return localTimeAt(t, offsetMinutes(t)); }
};

// The system's clock and time zone (TZ), and its steady tick.
class SystemClock final : public Clock {
public:
    TimePoint now() const override;
    int offsetMinutes(TimePoint t) const override;
    int64_t tickMs() override;
};

// A clock that stands still until told otherwise, at a fixed offset. Its tick
// starts at the moment's milliseconds and moves on by one at every reading,
// so a wait for the next tick ends and a run gives the same ticks each time.
class FixedClock final : public Clock {
public:
    FixedClock(TimePoint utc, int offsetMinutes);
    // The moment whose local date and time at that offset are these.
    [[nodiscard]] static FixedClock atLocal(int year, int month, int day, int hour, int minute, int second,
                                            int offsetMinutes);

    TimePoint now() const override { return utc_; }
    int offsetMinutes(TimePoint) const override { return offset_; }
    int64_t tickMs() override { return tick_++; }

    void set(TimePoint utc) { utc_ = utc; }
    void setOffset(int minutes) { offset_ = minutes; }
    void advance(std::chrono::milliseconds d) { utc_ += d; }

private:
    TimePoint utc_;
    int offset_;
    int64_t tick_;
};

// The clock in force: the system's, unless a ClockOverride put another one.
[[nodiscard]] Clock &currentClock();

// Puts a clock in force for its own lifetime and then restores the one that
// was before (overrides nest). For tests; the clock must outlive it.
class ClockOverride {
public:
    explicit ClockOverride(Clock &clock);
    ~ClockOverride();
    ClockOverride(const ClockOverride &) = delete;
    ClockOverride &operator=(const ClockOverride &) = delete;

private:
    Clock *previous_;
};

}  // namespace wm
