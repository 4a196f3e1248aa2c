// The calendar's store: repetition, the store file, alarms on a fixed clock,
// the installer's sounds and iCalendar in and out.
#include "../store/StoreFixture.h"

#include "calendar/AlarmSounds.h"
#include "calendar/Calendar.h"
#include "calendar/ICalendar.h"
#include "store/StoreError.h"
#include "text/Clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace wm::test {

using namespace wm::cal;

namespace {

Minutes at(int y, int mo, int d, int h = 0, int mi = 0) { return minutesOf(dayOf(y, mo, d), h, mi); }

CalEvent event(const char *what, Minutes start, Minutes length, Repeat repeat = Repeat::None)
{
    CalEvent e;
    e.description = what;
    e.timing.start = start;
    e.timing.end = start + length;
    e.timing.repeat = repeat;
    return e;
}

// The days of month (y, m) on which an occurrence of timing starts.
std::vector<int> startDays(const Timing &t, int y, int m)
{
    std::vector<int> days;
    t.forEach(at(y, m, 1), at(y, m, daysInMonth(y, m)) + kDayMinutes, [&](Minutes s) {
        Ymd d = ymdOf(dayOfMinutes(s));
        if (d.month == m) days.push_back(d.day);
    });
    return days;
}

}  // namespace

TEST(CalDateTest, DaysAndWeekdays)
{
    for (Day d = dayOf(1, 1, 1); d < dayOf(9999, 12, 31); d += 997) {
        Ymd y = ymdOf(d);
        EXPECT_EQ(dayOf(y.year, y.month, y.day), d);
    }
    EXPECT_EQ(dayOf(1970, 1, 1), 0);
    EXPECT_EQ(weekdayOf(dayOf(2026, 12, 13)), 6);  // a Sunday
    EXPECT_EQ(weekdayOf(dayOf(1969, 12, 29)), 0);  // a Monday before the epoch
    EXPECT_TRUE(isLeapYear(2000));
    EXPECT_FALSE(isLeapYear(2100));
    EXPECT_EQ(daysInMonth(2028, 2), 29);
    EXPECT_FALSE(validDate(2027, 2, 29));
}

TEST(CalDateTest, RepeatsFallOnTheRightDaysOfAMonth)
{
    struct Row {
        const char *label;
        Minutes start;
        Repeat repeat;
        Day until;
        int year, month;
        std::vector<int> days;
    } rows[] = {
        {"daily from mid-month", at(2027, 3, 28, 9), Repeat::Daily, kNoEnd, 2027, 3, {28, 29, 30, 31}},
        {"daily with an end", at(2027, 4, 1, 9), Repeat::Daily, dayOf(2027, 4, 3), 2027, 4, {1, 2, 3}},
        {"weekly on Mondays", at(2027, 1, 4, 18), Repeat::Weekly, kNoEnd, 2027, 2, {1, 8, 15, 22}},
        {"monthly on the 31st skips short months", at(2027, 1, 31, 8), Repeat::MonthlyByDate, kNoEnd, 2027, 4, {}},
        {"monthly on the 31st in May", at(2027, 1, 31, 8), Repeat::MonthlyByDate, kNoEnd, 2027, 5, {31}},
        {"monthly on the 30th skips February", at(2027, 1, 30), Repeat::MonthlyByDate, kNoEnd, 2028, 2, {}},
        {"yearly on 29 February in a leap year", at(2024, 2, 29, 12), Repeat::Yearly, kNoEnd, 2028, 2, {29}},
        {"yearly on 29 February, not in 2027", at(2024, 2, 29, 12), Repeat::Yearly, kNoEnd, 2027, 2, {}},
        {"yearly on 29 February, not in 2100", at(2096, 2, 29), Repeat::Yearly, kNoEnd, 2100, 2, {}},
        {"yearly on 29 February in 2104", at(2096, 2, 29), Repeat::Yearly, kNoEnd, 2104, 2, {29}},
        {"nothing before the first", at(2027, 6, 15), Repeat::Daily, kNoEnd, 2027, 5, {}},
        {"a single event once", at(2027, 6, 15), Repeat::None, kNoEnd, 2027, 6, {15}},
    };
    for (const auto &r : rows) {
        Timing t{r.start, r.start + 60, r.repeat, r.until};
        EXPECT_EQ(startDays(t, r.year, r.month), r.days) << r.label;
    }
}

TEST(CalDateTest, LatestAndNextStart)
{
    Timing monthly{at(2027, 1, 31, 8), at(2027, 1, 31, 9), Repeat::MonthlyByDate, kNoEnd};
    EXPECT_EQ(monthly.lastStartBy(at(2027, 4, 30, 23)), at(2027, 3, 31, 8));
    EXPECT_EQ(monthly.firstStartFrom(at(2027, 4, 1)), at(2027, 5, 31, 8));
    EXPECT_EQ(monthly.lastStartBy(at(2027, 1, 31, 7)), kNoTime);
    Timing daily{at(2027, 1, 1, 8), at(2027, 1, 1, 9), Repeat::Daily, dayOf(2027, 1, 10)};
    EXPECT_EQ(daily.lastStartBy(at(2030, 1, 1)), at(2027, 1, 10, 8));
    EXPECT_EQ(daily.firstStartFrom(at(2027, 1, 10, 9)), kNoTime);
}

class CalendarStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installCalendarStore(dir / "Data");
        open();
    }
    void open()
    {
        store = std::make_unique<CalendarStore>();
        store->setLocation(dir / "Data");
        store->connect();
        store->selectResource(1);
    }
    TempFolder dir;
    std::unique_ptr<CalendarStore> store;
};

TEST_F(CalendarStoreTest, EventsSurviveReconnectingAndShowInTheirRange)
{
    CalEvent e = event("Dentist", at(2027, 3, 2, 10, 30), 45);
    e.notes = "Bring the card\nsecond line";
    e.category = 3;
    e.alarmSet = true;
    e.alarmAdvance = 20;
    e.alarmSound = "SNDknock.wav";
    store->save(e);
    CalEvent walk = event("Walk", at(2027, 3, 1, 7), 30, Repeat::Daily);
    store->save(walk);
    CalEvent trip = event("Trip", at(2027, 2, 27), 4 * kDayMinutes);
    trip.allDay = true;
    store->save(trip);

    store->disconnect();
    open();
    auto got = store->find(e.id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->description, "Dentist");
    EXPECT_EQ(got->notes, "Bring the card\nsecond line");
    EXPECT_EQ(got->category, 3);
    EXPECT_EQ(got->alarmAdvance, 20);
    EXPECT_EQ(got->alarmSound, "SNDknock.wav");
    EXPECT_FALSE(got->uid.empty());

    // 2 March: the dentist, the walk, and the trip that began in February.
    EventRange r = store->range(dayOf(2027, 3, 2), dayOf(2027, 3, 3));
    std::set<std::string> names;
    for (const auto &o : r.occurrences) names.insert(r.events[o.event].description);
    EXPECT_EQ(names, (std::set<std::string>{"Dentist", "Walk", "Trip"}));
    EXPECT_EQ(store->range(dayOf(2027, 3, 3), dayOf(2027, 3, 4)).occurrences.size(), 1u);  // the walk alone

    store->remove(e.id);
    EXPECT_FALSE(store->find(e.id));
}

TEST_F(CalendarStoreTest, FaultyEventsAreRefusedWithAReason)
{
    struct Row {
        const char *label;
        CalEvent e;
    } rows[] = {
        {"ends before it starts", event("x", at(2027, 1, 1, 10), -30)},
        {"no length", event("x", at(2027, 1, 1, 10), 0)},
        {"daily event longer than a day", event("x", at(2027, 1, 1, 10), 2 * kDayMinutes, Repeat::Daily)},
    };
    for (auto &r : rows) {
        EXPECT_FALSE(checkEvent(r.e).empty()) << r.label;
        EXPECT_THROW(store->save(r.e), StoreError) << r.label;
    }
    EXPECT_TRUE(store->allEvents().empty());
}

TEST_F(CalendarStoreTest, ALongDescriptionIsCutBetweenWholeCharacters)
{
    // The field holds 255 characters whatever their bytes: two-byte Cyrillic
    // and three-byte CJK letters are kept whole, the description as typed up
    // to the limit.
    for (const char *letter : {"\u0436", "\u65e5", "a"}) {
        for (const size_t typed : {200u, 300u}) {
            std::string text;
            for (size_t i = 0; i < typed; ++i) text += letter;
            CalEvent e = event(text.c_str(), at(2027, 1, 1, 10), 30);
            store->save(e);
            std::string kept;
            for (size_t i = 0; i < std::min<size_t>(typed, 255); ++i) kept += letter;
            EXPECT_EQ(store->find(e.id)->description, kept) << letter << " x" << typed;
        }
    }
}

TEST(CalendarNoTablesTest, AFolderWithoutTheStoreGivesAnEmptyCalendar)
{
    TempFolder dir;
    CalendarStore s;
    s.setLocation(dir / "Data");
    s.connect();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Data"));  // the folder is made, no table
    EXPECT_TRUE(s.connected());
    EXPECT_FALSE(s.hasTables());
    EXPECT_FALSE(std::filesystem::exists(dir / "Data/Calendar.FF2"));
    EXPECT_TRUE(s.range(0, 100000).occurrences.empty());
    CalEvent e = event("x", at(2027, 1, 1, 10), 30);
    EXPECT_THROW(s.save(e), StoreError);
}

TEST_F(CalendarStoreTest, AlarmRingsAtItsAdvanceTimeOnceAndComesBackAfterASnooze)
{
    FixedClock clock = FixedClock::atLocal(2027, 3, 2, 9, 0, 0, 60);
    ClockOverride use(clock);
    CalEvent e = event("Meeting", at(2027, 3, 2, 10, 0), 60);
    e.alarmSet = true;
    e.alarmAdvance = 15;
    store->save(e);

    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 2, 9, 44)).empty());
    auto due = store->takeDueAlarms(at(2027, 3, 2, 9, 45));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].occurrence, at(2027, 3, 2, 10, 0));
    EXPECT_FALSE(due[0].snoozed);
    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 2, 9, 46)).empty()) << "shown once";

    store->snooze(e.id, at(2027, 3, 2, 9, 51));
    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 2, 9, 50)).empty());
    due = store->takeDueAlarms(at(2027, 3, 2, 9, 51));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(due[0].snoozed);
    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 2, 9, 55)).empty());
}

TEST_F(CalendarStoreTest, AnAlarmStartsFromNowAndARepeatRingsForEachOccurrence)
{
    FixedClock clock = FixedClock::atLocal(2027, 3, 10, 12, 0, 0, 0);
    ClockOverride use(clock);
    // Begun long ago: the past days ring no more, tomorrow's does.
    CalEvent e = event("Pills", at(2027, 1, 1, 8, 0), 10, Repeat::Daily);
    e.alarmSet = true;
    e.alarmAdvance = 5;
    store->save(e);
    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 10, 12, 0)).empty());
    auto due = store->takeDueAlarms(at(2027, 3, 11, 7, 55));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].occurrence, at(2027, 3, 11, 8, 0));

    // Three days closed: one reminder, for the latest occurrence, once.
    store->disconnect();
    open();
    due = store->takeDueAlarms(at(2027, 3, 14, 9, 0));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].occurrence, at(2027, 3, 14, 8, 0));
    store->disconnect();
    open();
    EXPECT_TRUE(store->takeDueAlarms(at(2027, 3, 14, 9, 1)).empty());
}

TEST(AlarmSoundsTest, TheInstallerLaysDownTenDistinctSounds)
{
    TempFolder dir;
    installCalendarStore(dir / "Data");
    std::set<std::string> seen;
    for (const char *name : kSoundFiles) {
        std::ifstream in(dir / "Data/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 44u) << name;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF") << name;
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ") << name;
        uint32_t riff =
            uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
        EXPECT_EQ(riff + 8, bytes.size()) << name;
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), kSoundFiles.size());
    EXPECT_TRUE(alarmSoundWav("../etc/passwd").empty());
    // A second run leaves the store and its events alone.
    CalendarStore s;
    s.setLocation(dir / "Data");
    s.connect();
    CalEvent e = event("kept", at(2027, 1, 1, 10), 30);
    s.save(e);
    s.disconnect();
    installCalendarStore(dir / "Data");
    s.connect();
    EXPECT_EQ(s.allEvents().size(), 1u);
}

class ICalendarTest : public CalendarStoreTest {
protected:
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(ICalendarTest, ExportThenImportGivesTheSameEvents)
{
    FixedClock clock = FixedClock::atLocal(2027, 1, 1, 12, 0, 0, 60);
    ClockOverride use(clock);
    store->setCategoryName(3, "Work");
    std::vector<CalEvent> made;
    auto add = [&](CalEvent e) {
        store->save(e);
        made.push_back(e);
    };
    CalEvent a = event("Dentist; \"check-up\", room 4", at(2027, 3, 2, 10, 30), 45);
    a.notes = "Line one\nLine two, with a comma; and a semicolon\\";
    a.category = 3;
    a.alarmSet = true;
    a.alarmAdvance = 90;
    a.alarmSound = "SNDcow.wav";
    add(a);
    CalEvent b = event("Holiday", at(2027, 7, 1), 3 * kDayMinutes);
    b.allDay = true;
    add(b);
    CalEvent c = event("Rent", at(2027, 1, 31, 9), 30, Repeat::MonthlyByDate);
    c.timing.until = dayOf(2027, 12, 31);
    add(c);
    CalEvent d = event("Birthday", at(2028, 2, 29), kDayMinutes, Repeat::Yearly);
    d.allDay = true;
    add(d);
    add(event("Gym", at(2027, 1, 4, 18), 60, Repeat::Weekly));
    add(event("Späť domov — 東京", at(2027, 1, 5, 23, 30), 60, Repeat::Daily));

    const std::string file = dir / "diary.ics";
    EXPECT_EQ(exportICalendarFile(*store, file), made.size());

    TempFolder other;
    installCalendarStore(other / "Data");
    CalendarStore fresh;
    fresh.setLocation(other / "Data");
    fresh.connect();
    fresh.setCategoryName(3, "Work");
    ImportSummary s = importICalendarFile(fresh, file);
    EXPECT_EQ(s.read, made.size());
    EXPECT_EQ(s.added, made.size());
    EXPECT_EQ(s.approximated, 0u);
    auto back = fresh.allEvents();
    ASSERT_EQ(back.size(), made.size());
    for (const CalEvent &m : made) {
        auto it = std::find_if(back.begin(), back.end(), [&](const CalEvent &x) { return x.uid == m.uid; });
        ASSERT_NE(it, back.end()) << m.description;
        EXPECT_EQ(it->description, m.description);
        EXPECT_EQ(it->notes, m.notes);
        EXPECT_EQ(it->timing.start, m.timing.start) << m.description;
        EXPECT_EQ(it->timing.end, m.timing.end) << m.description;
        EXPECT_EQ(it->timing.repeat, m.timing.repeat) << m.description;
        EXPECT_EQ(it->timing.until, m.timing.until) << m.description;
        EXPECT_EQ(it->allDay, m.allDay);
        EXPECT_EQ(it->category, m.category);
        EXPECT_EQ(it->alarmSet, m.alarmSet);
        if (m.alarmSet) {
            EXPECT_EQ(it->alarmAdvance, m.alarmAdvance);
        }
        EXPECT_EQ(it->alarmSound, m.alarmSound);
    }
    // The same file again adds nothing twice.
    EXPECT_EQ(importICalendarFile(fresh, file).added, 0u);
    EXPECT_EQ(fresh.allEvents().size(), made.size());
}

TEST_F(ICalendarTest, ZonedTimesAndOtherProgramsRulesAreRead)
{
    FixedClock clock = FixedClock::atLocal(2027, 1, 1, 12, 0, 0, 60);  // an hour east of UTC
    ClockOverride use(clock);
    const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\n"
                             "BEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20270302T090000Z\r\nDURATION:PT1H30M\r\n"
                             "SUMMARY:Call\r\nCATEGORIES:work,other\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"
                             "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT10M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:u2\r\nDTSTART;VALUE=DATE:20270401\r\nSUMMARY:Every other day\r\n"
                             "RRULE:FREQ=DAILY;INTERVAL=2\r\nX-WENDRISKMAIL-SOUND:/etc/passwd\r\nEND:VEVENT\r\n"
                             "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:not an event\r\nEND:VTODO\r\n"
                             "END:VCALENDAR\r\n";
    CategoryNames names;
    names[5] = "Work";
    ICalendarRead r = readICalendar(text, names);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.events.size(), 2u);
    const CalEvent &call = r.events[0];
    EXPECT_EQ(call.timing.start, at(2027, 3, 2, 10, 0));  // 09:00 UTC is 10:00 here
    EXPECT_EQ(call.timing.length(), 90);
    EXPECT_EQ(call.category, 5);
    EXPECT_EQ(call.timing.repeat, Repeat::Weekly);
    EXPECT_EQ(call.timing.until, dayOf(2027, 3, 16));  // the third week
    EXPECT_TRUE(call.alarmSet);
    EXPECT_EQ(call.alarmAdvance, 10);
    const CalEvent &other = r.events[1];
    EXPECT_TRUE(other.allDay);
    EXPECT_EQ(other.timing.length(), kDayMinutes);
    EXPECT_EQ(other.alarmSound, "") << "only a sound of our own is taken";
    EXPECT_EQ(r.approximated, 1u) << "every other day is kept as every day";
}

TEST_F(ICalendarTest, CountedRepeatsEndOnTheirLastOccurrence)
{
    auto rule = [](const char *start, const char *rrule) {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n";
        // Many events with endless counts must not keep the reading busy.
        for (int i = 0; i < 2000; ++i)
            text += "BEGIN:VEVENT\r\nUID:n" + std::to_string(i) + "\r\nDTSTART:" + start + "\r\nDTEND:" + start +
                    "\r\nRRULE:" + rrule + "\r\nEND:VEVENT\r\n";
        return text + "END:VCALENDAR\r\n";
    };
    struct Row {
        const char *label, *start, *rule;
        Day until;
        bool exact;
    } rows[] = {
        {"monthly on the 31st, three times", "20270131T090000", "FREQ=MONTHLY;COUNT=3", dayOf(2027, 5, 31), true},
        {"daily, ten times", "20270131T090000", "FREQ=DAILY;COUNT=10", dayOf(2027, 2, 9), true},
        {"yearly on 29 February, twice", "20280229T090000", "FREQ=YEARLY;COUNT=2", dayOf(2032, 2, 29), true},
        {"weekly past the year 9999", "20270101T090000", "FREQ=WEEKLY;COUNT=2000000000", kNoEnd, true},
        {"monthly beyond a century", "20270101T090000", "FREQ=MONTHLY;COUNT=99999999", kNoEnd, false},
    };
    for (const auto &r : rows) {
        ICalendarRead got = readICalendar(rule(r.start, r.rule), CategoryNames{});
        ASSERT_TRUE(got.error.empty()) << r.label << ": " << got.error;
        ASSERT_EQ(got.events.size(), 2000u) << r.label;
        EXPECT_EQ(got.events[0].timing.until, r.until) << r.label;
        EXPECT_EQ(got.approximated, r.exact ? 0u : 2000u) << r.label;
    }
}

TEST_F(ICalendarTest, BrokenOrHostileFilesImportNothing)
{
    CalEvent kept = event("already here", at(2027, 1, 1, 10), 30);
    store->save(kept);
    const std::string good = "BEGIN:VEVENT\r\nUID:g\r\nDTSTART:20270101T100000\r\nDTEND:20270101T110000\r\n"
                             "SUMMARY:Good\r\nEND:VEVENT\r\n";
    auto cal = [](const std::string &body) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n" + body + "END:VCALENDAR\r\n";
    };
    struct Row {
        const char *label;
        std::string text;
        const char *message;  // part of the message shown
    } rows[] = {
        {"empty file", "", "not a complete iCalendar file"},
        {"not a calendar", "hello, world\n", "not a complete iCalendar file"},
        {"binary data", std::string("BEGIN:VCALENDAR\r\n\0\x01\x02", 20) + "END:VCALENDAR\r\n", "binary data"},
        {"cut short", cal(good).substr(0, 60), "not a complete iCalendar file"},
        {"an event without a start", cal(good + "BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"),
         "event 2 (\"No start\") cannot be read: it has no valid start time"},
        {"garbled start", cal(good + "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:2027-13-45T99\r\nEND:VEVENT\r\n"),
         "event 2 cannot be read"},
        {"ends before it starts",
         cal(good + "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20270101T100000\r\nDTEND:20260101T100000\r\nEND:VEVENT\r\n"),
         "it ends before it starts"},
        {"bad repetition end",
         cal(good +
             "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20270101T100000\r\nRRULE:FREQ=DAILY;UNTIL=20271345\r\nEND:VEVENT\r\n"),
         "event 2 cannot be read"},
        {"too large", cal(std::string(kMaxICalendarBytes, 'X')), "larger than 16 MB"},
    };
    for (const auto &r : rows) {
        const std::string path = write("in.ics", r.text);
        try {
            importICalendarFile(*store, path);
            ADD_FAILURE() << r.label << ": imported";
        } catch (const StoreError &e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.label << ": " << e.what();
            EXPECT_NE(std::string(e.what()).rfind("Error", 0), 0u)
                << r.label << ": a fact, without the windows' prefix";
        }
        auto all = store->allEvents();
        ASSERT_EQ(all.size(), 1u) << r.label << ": something was half imported";
        EXPECT_EQ(all[0].description, "already here");
    }
}

// Files made to hurt: each is refused with its reason before libical reads
// it, or read safely, and the store keeps what it held.
TEST_F(ICalendarTest, HostileFilesAreRefusedOrReadSafely)
{
    CalEvent kept = event("already here", at(2026, 1, 1, 10), 30);
    store->save(kept);
    const std::string fifo = dir / "zone";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto cal = [](const std::string &body) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\n" + body + "END:VCALENDAR\r\n";
    };
    auto ev = [](const std::string &uid, const std::string &start, const std::string &extra = "") {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART" + start + "\r\nSUMMARY:" + uid + "\r\n" + extra +
               "END:VEVENT\r\n";
    };
    auto zone = [](const std::string &rule) {
        return "BEGIN:VTIMEZONE\r\nTZID:Home\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0000\r\n"
               "TZOFFSETTO:+0100\r\n" +
               rule + "END:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    auto repeat = [](const std::string &s, size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Row {
        const char *label;
        std::string text;
        const char *refusal;  // empty: imported
        Minutes start = 0;    // of the event imported
    } rows[] = {
        {"300,000 nested events", cal(repeat("BEGIN:VEVENT\r\n", 300000) + repeat("END:VEVENT\r\n", 300000)),
         "nested more than 100 deep"},
        {"a zone changing every minute", cal(zone("RRULE:FREQ=MINUTELY\r\n") + ev("a", ";TZID=Home:20270101T100000")),
         "changes its offset more often than daily"},
        {"a zone changing every second",
         cal(zone("RRULE:FREQ=SECONDLY;INTERVAL=1\r\n") + ev("a", ";TZID=Home:20270101T100000")),
         "changes its offset more often than daily"},
        {"2.5 million parameters", cal(ev("a", ":20270101T100000", "X-P" + repeat(";A=1", 2500000) + ":v\r\n")),
         "more than 100 parameters"},
        {"1.4 million X-properties", cal(ev("a", ":20270101T100000", repeat("X-A:b\r\n", 1400000))),
         "more than 1000 lines of data"},
        {"a flood of events", cal(repeat("BEGIN:VEVENT\r\nEND:VEVENT\r\n", 250000)), "more than 200000 parts"},
        {"X-properties spread over events", cal(repeat(ev("a", ":20270101T100000", repeat("X-A:b\r\n", 900)), 600)),
         "more than 500000 lines of data"},
        // A zone name is never a path: one naming a pipe reads as local time.
        {"a TZID naming a pipe", cal(ev("a", ";TZID=../../../../../../../.." + fifo + ":20270101T100000")), "",
         at(2027, 1, 1, 10)},
        {"a TZID under a made-up prefix",
         cal(ev("a", ";TZID=/x/y/../../../../../../../.." + fifo + ":20270101T100000")), "", at(2027, 1, 1, 10)},
        // Honest files still come in: a zone of the file, and one of the zone
        // database (an hour east of Greenwich in winter, as the test runs in UTC).
        {"a zone of the file", cal(zone("RRULE:FREQ=YEARLY;BYMONTH=1\r\n") + ev("a", ";TZID=Home:20270101T100000")), "",
         at(2027, 1, 1, 9)},
        {"a listed zone", cal(ev("a", ";TZID=Europe/Berlin:20270115T100000")), "", at(2027, 1, 15, 9)},
        {"a plain event", cal(ev("a", ":20270101T100000")), "", at(2027, 1, 1, 10)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        const std::string path = write("in.ics", r.text);
        if (*r.refusal) {
            try {
                importICalendarFile(*store, path);
                ADD_FAILURE() << "imported";
            } catch (const StoreError &e) {
                EXPECT_NE(std::string(e.what()).find(r.refusal), std::string::npos) << e.what();
                EXPECT_EQ(std::string(e.what()).find("Error"), std::string::npos) << "the window adds the prefix";
            }
        } else {
            EXPECT_EQ(importICalendarFile(*store, path).added, 1u);
        }
        auto all = store->allEvents();
        ASSERT_EQ(all.size(), *r.refusal ? 1u : 2u);
        EXPECT_EQ(all[0].description, "already here");
        if (!*r.refusal) {
            EXPECT_EQ(all[1].timing.start, r.start);
            store->remove(all[1].id);
        }
    }
}

TEST_F(ICalendarTest, AReadingStopsWhenCancelledAndReportsHowFarItIs)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (int i = 0; i < 3000; ++i)
        text += "BEGIN:VEVENT\r\nUID:" + std::to_string(i) + "\r\nDTSTART:20270101T100000\r\nEND:VEVENT\r\n";
    text += "END:VCALENDAR\r\n";
    ReadControl going;
    ICalendarRead all = readICalendar(text, CategoryNames{}, &going);
    EXPECT_EQ(all.error, "");
    EXPECT_EQ(all.events.size(), 3000u);
    EXPECT_GT(going.permille.load(), 900);

    ReadControl stopped;
    stopped.cancel = true;
    ICalendarRead none = readICalendar(text, CategoryNames{}, &stopped);
    EXPECT_EQ(none.error, "the import was cancelled; nothing was imported.");
    EXPECT_TRUE(none.events.empty());
}

class CalendarSettingsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        installCalendarStore(dd->DataFolder);
        attachCalendar(*dd);
    }
};

TEST_F(CalendarSettingsTest, PullConfigNamesTheCategoriesAndTakesOnlyAnAlarmSoundThatIsThere)
{
    CalendarStore &cal = *dd->VpFF2DataStore1;
    dd->CONFIGwrite("CalCateg3", "Family");
    dd->CONFIGwrite("ALARMSND", "SNDcow.wav");
    dd->PullConfig();
    EXPECT_EQ(cal.categoryName(3), "Family");
    EXPECT_EQ(cal.categoryName(4), "Category 4");
    EXPECT_EQ(cal.defaultSound(), dd->DataFolder + "SNDcow.wav");
    std::filesystem::remove(dd->DataFolder + "SNDtone.wav");
    dd->CONFIGwrite("ALARMSND", "SNDtone.wav");
    dd->PullConfig();
    EXPECT_EQ(cal.defaultSound(), dd->DataFolder + "SNDcow.wav") << "a missing file leaves the sound as it was";
}

}  // namespace wm::test
