#include "calendar/ICalendar.h"

#include "store/StoreError.h"
#include "text/Ascii.h"
#include "text/Clock.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wm::cal {

namespace {

constexpr const char *kSoundProperty = "X-WENDRISKMAIL-SOUND";
constexpr int kMaxAdvance = 60 * 24 * 28;

struct CompFree {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using CompPtr = std::unique_ptr<icalcomponent, CompFree>;

// libical aborts on its own errors unless told not to.
void quietLibical()
{
    static bool once = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)once;
}

// The names the zone database lists, as libical reads them from its table.
bool listedZone(const char *name)
{
    static const std::set<std::string> names = [] {
        std::set<std::string> s{"UTC", "GMT"};
        if (icalarray *zones = icaltimezone_get_builtin_timezones())
            for (size_t i = 0; i < zones->num_elements; ++i)
                if (const char *loc =
                        icaltimezone_get_location(static_cast<icaltimezone *>(icalarray_element_at(zones, i))))
                    s.insert(loc);
        return s;
    }();
    return names.count(name) > 0;
}

// The zone a TZID names: one the file defines, else one the zone database
// lists by that very name; else none, and the time reads as local. The name
// is never made into a path (libical would open any file it names).
const icaltimezone *zoneOf(icalcomponent *cal, const char *tzid)
{
    if (!tzid || !*tzid) return nullptr;
    if (icaltimezone *z = icalcomponent_get_timezone(cal, tzid)) return z;
    return listedZone(tzid) ? icaltimezone_get_builtin_timezone(tzid) : nullptr;
}

// The date or time of a property, in its zone.
icaltimetype timeOf(icalproperty *p, icalcomponent *cal)
{
    icalvalue *v = p ? icalproperty_get_value(p) : nullptr;
    if (!v) return icaltime_null_time();
    const icalvalue_kind kind = icalvalue_isa(v);
    if (kind == ICAL_DATE_VALUE) return icalvalue_get_date(v);
    if (kind != ICAL_DATETIME_VALUE) return icaltime_null_time();
    icaltimetype t = icalvalue_get_datetime(v);
    if (icalparameter *tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER))
        if (const icaltimezone *zone = zoneOf(cal, icalparameter_get_tzid(tz))) icaltime_set_timezone(&t, zone);
    return t;
}

// DTEND, or DTSTART plus DURATION; null when the event has neither.
icaltimetype endOf(icalcomponent *ev, const icaltimetype &start, icalcomponent *cal)
{
    if (icalproperty *end = icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY)) return timeOf(end, cal);
    if (icalproperty *d = icalcomponent_get_first_property(ev, ICAL_DURATION_PROPERTY))
        return icaltime_add(start, icalproperty_get_duration(d));
    return icaltime_null_time();
}

// Local wall minutes of a time read from the file; kNoTime when it is none
// or outside the years the diary keeps.
Minutes wallOf(const icaltimetype &t)
{
    if (icaltime_is_null_time(t) || !validDate(t.year, t.month, t.day)) return kNoTime;
    if (t.is_date) return minutesOf(dayOf(t.year, t.month, t.day));
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59) return kNoTime;
    const icaltimezone *zone = icaltime_get_timezone(t);
    if (!zone) return minutesOf(dayOf(t.year, t.month, t.day), t.hour, t.minute);  // floating
    const time_t utc = icaltime_as_timet_with_zone(t, zone);
    const TimePoint tp = std::chrono::system_clock::from_time_t(utc);
    const int64_t secs = int64_t(utc);
    const int64_t mins = secs >= 0 ? secs / 60 : -((-secs + 59) / 60);
    return mins + currentClock().offsetMinutes(tp);
}

icaltimetype icalOf(Minutes wall, bool date)
{
    icaltimetype t = icaltime_null_time();
    Ymd d = ymdOf(dayOfMinutes(wall));
    t.year = d.year, t.month = d.month, t.day = d.day;
    if (date) {
        t.is_date = 1;
    } else {
        Minutes tod = wall - minutesOf(dayOfMinutes(wall));
        t.hour = int(tod / 60), t.minute = int(tod % 60), t.second = 0;
    }
    return t;
}

// Text for a one-line field: controls become spaces.
std::string oneLine(const char *p)
{
    std::string s = p ? p : "";
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

// Notes keep their lines and tabs; other controls go.
std::string noteText(const char *p)
{
    std::string s;
    for (const char *q = p ? p : ""; *q; ++q) {
        unsigned char c = static_cast<unsigned char>(*q);
        if (c >= 0x20 && c != 0x7f) s += char(c);
        else if (c == '\n' || c == '\t') s += char(c);
        if (s.size() >= kNotesWidth) break;
    }
    return s;
}

bool emptyList(const short *list) { return list[0] == ICAL_RECURRENCE_ARRAY_MAX; }
int listSize(const short *list, int cap)
{
    int n = 0;
    while (n < cap && list[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
    return n;
}

// The parse errors libical left inside a component, as text; empty if none
// that matter (an unknown parameter value is no fault of the event).
std::string parseErrors(icalcomponent *c)
{
    for (icalproperty *p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
        icalparameter *type = icalproperty_get_first_parameter(p, ICAL_XLICERRORTYPE_PARAMETER);
        icalparameter_xlicerrortype t = type ? icalparameter_get_xlicerrortype(type) : ICAL_XLICERRORTYPE_NONE;
        if (t == ICAL_XLICERRORTYPE_COMPONENTPARSEERROR || t == ICAL_XLICERRORTYPE_PROPERTYPARSEERROR ||
            t == ICAL_XLICERRORTYPE_VALUEPARSEERROR) {
            const char *why = icalproperty_get_xlicerror(p);
            return oneLine(why && *why ? why : "unreadable line");
        }
    }
    return {};
}

int categoryOf(const char *value, const CategoryNames &names)
{
    std::string v = oneLine(value);
    if (auto comma = v.find(','); comma != std::string::npos) v.resize(comma);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    for (int i = 0; i < kCategoryCount; ++i)
        if (!v.empty() && lowerAscii(v) == lowerAscii(names[size_t(i)])) return i;
    return 0;
}

// Reads the repetition of e from rule; false when the rule was simplified.
bool readRule(const icalrecurrencetype &r, CalEvent &e, std::string &error)
{
    bool exact = r.interval <= 1;
    const Ymd first = ymdOf(dayOfMinutes(e.timing.start));
    const int weekday = weekdayOf(dayOfMinutes(e.timing.start));
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
        e.timing.repeat = Repeat::Daily;
        break;
    case ICAL_WEEKLY_RECURRENCE: {
        e.timing.repeat = Repeat::Weekly;
        // libical numbers Sunday 1 ... Saturday 7.
        int n = listSize(r.by_day, ICAL_BY_DAY_SIZE);
        if (n > 1 || (n == 1 && (icalrecurrencetype_day_day_of_week(r.by_day[0]) + 5) % 7 != weekday)) exact = false;
        break;
    }
    case ICAL_MONTHLY_RECURRENCE: {
        e.timing.repeat = Repeat::MonthlyByDate;
        int n = listSize(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
        if (!emptyList(r.by_day) || n > 1 || (n == 1 && r.by_month_day[0] != first.day)) exact = false;
        break;
    }
    case ICAL_YEARLY_RECURRENCE: {
        e.timing.repeat = Repeat::Yearly;
        int months = listSize(r.by_month, ICAL_BY_MONTH_SIZE), days = listSize(r.by_month_day, ICAL_BY_MONTHDAY_SIZE);
        if (!emptyList(r.by_day) || !emptyList(r.by_year_day) || !emptyList(r.by_week_no) || months > 1 ||
            (months == 1 && r.by_month[0] != first.month) || days > 1 || (days == 1 && r.by_month_day[0] != first.day))
            exact = false;
        break;
    }
    case ICAL_NO_RECURRENCE:
        return true;
    default:
        // Hourly and finer: kept as its first occurrence.
        return false;
    }
    if (!emptyList(r.by_set_pos) || !emptyList(r.by_hour) || !emptyList(r.by_minute)) exact = false;
    if (!icaltime_is_null_time(r.until)) {
        Minutes u = wallOf(r.until);
        if (u == kNoTime) {
            error = "its repetition ends on a date that is not valid";
            return false;
        }
        e.timing.until = std::max(dayOfMinutes(u), dayOfMinutes(e.timing.start));
    } else if (r.count > 0) {
        // The day of the count-th occurrence: reckoned for days and weeks,
        // walked for months and years up to a century; a longer count is
        // taken as no end, so no file can keep the reading busy.
        const Day first = dayOfMinutes(e.timing.start);
        if (e.timing.repeat == Repeat::Daily) {
            e.timing.until = first + (r.count - 1);
        } else if (e.timing.repeat == Repeat::Weekly) {
            e.timing.until = first + 7 * Day(r.count - 1);
        } else if (r.count <= (e.timing.repeat == Repeat::MonthlyByDate ? 1200 : 100)) {
            Minutes s = e.timing.start;
            for (int i = 1; i < r.count && s != kNoTime; ++i) s = e.timing.firstStartFrom(s + 1);
            if (s != kNoTime) e.timing.until = dayOfMinutes(s);
        } else {
            exact = false;
        }
        if (e.timing.until != kNoEnd && e.timing.until > dayOf(9999, 12, 31)) e.timing.until = kNoEnd;
    }
    return exact;
}

// Reads one VEVENT into e; returns the fault, or empty.
std::string readEvent(icalcomponent *ev, icalcomponent *cal, const CategoryNames &names, CalEvent &e, bool &exact)
{
    exact = true;
    if (std::string why = parseErrors(ev); !why.empty()) return why;
    e.description = oneLine(icalcomponent_get_summary(ev));
    e.notes = noteText(icalcomponent_get_description(ev));
    if (const char *uid = icalcomponent_get_uid(ev)) e.uid = oneLine(uid).substr(0, 255);
    const icaltimetype start = timeOf(icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY), cal);
    e.timing.start = wallOf(start);
    if (e.timing.start == kNoTime) return "it has no valid start time";
    e.allDay = start.is_date != 0;
    const icaltimetype end = endOf(ev, start, cal);
    if (icaltime_is_null_time(end)) {
        // An instant shows as a half-hour slot; a date alone is one day.
        e.timing.end = e.timing.start + (e.allDay ? kDayMinutes : 30);
    } else {
        e.timing.end = wallOf(end);
        if (e.timing.end == kNoTime) return "its end time is not valid";
        if (e.allDay) e.timing.end = minutesOf(dayOfMinutes(e.timing.end));
        if (e.timing.end < e.timing.start) return "it ends before it starts";
        if (e.timing.end == e.timing.start) e.timing.end = e.timing.start + (e.allDay ? kDayMinutes : 30);
    }
    if (icalproperty *c = icalcomponent_get_first_property(ev, ICAL_CATEGORIES_PROPERTY))
        e.category = categoryOf(icalproperty_get_categories(c), names);
    std::string ruleError;
    if (icalproperty *rule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY)) {
        exact = readRule(icalproperty_get_rrule(rule), e, ruleError);
        if (!ruleError.empty()) return ruleError;
        if (icalcomponent_get_next_property(ev, ICAL_RRULE_PROPERTY)) exact = false;
        if (e.timing.repeat != Repeat::None && e.timing.length() > shortestPeriod(e.timing.repeat)) {
            // Longer than its period: this calendar shows it once.
            e.timing.repeat = Repeat::None;
            e.timing.until = kNoEnd;
            exact = false;
        }
    }
    if (icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY) ||
        icalcomponent_get_first_property(ev, ICAL_RDATE_PROPERTY))
        exact = false;
    if (icalcomponent *alarm = icalcomponent_get_first_component(ev, ICAL_VALARM_COMPONENT)) {
        if (icalproperty *tp = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY)) {
            icaltriggertype trig = icalproperty_get_trigger(tp);
            Minutes advance = 0;
            if (!icaltime_is_null_time(trig.time)) {
                Minutes at = wallOf(trig.time);
                if (at != kNoTime) advance = e.timing.start - at;
            } else {
                advance = -icaldurationtype_as_int(trig.duration) / 60;
            }
            e.alarmSet = true;
            e.alarmAdvance = int(std::clamp<Minutes>(advance, 0, kMaxAdvance));
        }
    }
    for (icalproperty *p = icalcomponent_get_first_property(ev, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(ev, ICAL_X_PROPERTY)) {
        const char *name = icalproperty_get_x_name(p);
        if (!name || lowerAscii(name) != lowerAscii(kSoundProperty)) continue;
        std::string sound = oneLine(icalproperty_get_x(p));
        if (isSoundFile(sound)) e.alarmSound = sound;  // only a sound we lay down ourselves
    }
    if (std::string why = checkEvent(e); !why.empty()) return why.substr(0, why.size() - 1);
    return {};
}

bool endsWithCalendarEnd(std::string_view text)
{
    size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view tail = "END:VCALENDAR";
    if (end + 1 < tail.size()) return false;
    return lowerAscii(std::string(text.substr(end + 1 - tail.size(), tail.size()))) == lowerAscii(std::string(tail));
}

// Hands libical the text line by line, so a reading can report how far it
// is, be cancelled and keep to its time.
struct LineFeed {
    std::string_view text;
    size_t at = 0;
    ReadControl *control = nullptr;
    std::chrono::steady_clock::time_point deadline;
    size_t lines = 0;
    bool cancelled = false, late = false;

    static char *next(char *out, size_t size, void *d)
    {
        auto &f = *static_cast<LineFeed *>(d);
        if (f.at >= f.text.size() || size < 2) return nullptr;
        if ((++f.lines & 0x3ff) == 0) {
            if (f.control && f.control->cancel.load()) f.cancelled = true;
            if (std::chrono::steady_clock::now() > f.deadline) f.late = true;
            if (f.cancelled || f.late) return nullptr;
            if (f.control) f.control->permille.store(300 + int(f.at * 600 / f.text.size()));
        }
        size_t n = std::min(size - 1, f.text.size() - f.at);
        if (size_t nl = f.text.find('\n', f.at); nl != std::string_view::npos && nl - f.at + 1 < n) n = nl - f.at + 1;
        std::memcpy(out, f.text.data() + f.at, n);
        out[n] = '\0';
        f.at += n;
        return out;
    }
};

std::string eventName(size_t n, const CalEvent &e)
{
    std::string s = "event " + std::to_string(n);
    if (!e.description.empty()) s += " (\"" + e.description.substr(0, 60) + "\")";
    return s;
}

}  // namespace

ICalendarRead readICalendar(std::string_view text, const CategoryNames &names, ReadControl *control)
{
    quietLibical();
    ICalendarRead out;
    auto fail = [&](std::string why) {
        out.events.clear();
        out.approximated = 0;
        out.error = std::move(why);
        return out;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxICalendarReadSeconds);
    if (std::string why = scanICalendar(text, control); !why.empty()) return fail(why);
    if (text.find('\0') != std::string_view::npos)
        return fail("the file is not an iCalendar file (it holds binary data); nothing was imported.");
    const std::string owned(text);
    if (lowerAscii(owned).find("begin:vcalendar") == std::string::npos || !endsWithCalendarEnd(text))
        return fail("the file is not a complete iCalendar file; nothing was imported.");
    LineFeed feed{owned, 0, control, deadline};
    CompPtr root;
    {
        std::unique_ptr<icalparser, void (*)(icalparser *)> parser(icalparser_new(), icalparser_free);
        icalparser_set_gen_data(parser.get(), &feed);
        root.reset(icalparser_parse(parser.get(), &LineFeed::next));
    }
    if (feed.cancelled) return fail("the import was cancelled; nothing was imported.");
    if (feed.late) return fail("reading the file took too long; nothing was imported.");
    if (!root) return fail("the file is not an iCalendar file; nothing was imported.");
    icalcomponent *cal = root.get();
    if (icalcomponent_isa(cal) != ICAL_VCALENDAR_COMPONENT) {
        cal = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
        if (!cal) return fail("the file is not an iCalendar file; nothing was imported.");
    }
    if (std::string why = parseErrors(cal); !why.empty())
        return fail("the file is damaged (" + why + "); nothing was imported.");
    size_t n = 0;
    for (icalcomponent *ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
        ++n;
        if (control && (n & 0xff) == 0) {
            if (control->cancel.load()) return fail("the import was cancelled; nothing was imported.");
            control->permille.store(900 + int(std::min<size_t>(n * 100 / kMaxImportEvents, 99)));
        }
        if ((n & 0xff) == 0 && std::chrono::steady_clock::now() > deadline)
            return fail("reading the file took too long; nothing was imported.");
        // A changed single occurrence of a series: the series stands for it.
        if (icalcomponent_get_first_property(ev, ICAL_RECURRENCEID_PROPERTY)) {
            ++out.approximated;
            continue;
        }
        if (out.events.size() >= kMaxImportEvents)
            return fail("the file holds more than " + std::to_string(kMaxImportEvents) +
                        " events; nothing was imported.");
        CalEvent e;
        bool exact = true;
        if (std::string why = readEvent(ev, cal, names, e, exact); !why.empty())
            return fail(eventName(n, e) + " cannot be read: " + why + ". Nothing was imported.");
        if (!exact) ++out.approximated;
        out.events.push_back(std::move(e));
    }
    return out;
}

std::string writeICalendar(const std::vector<CalEvent> &events, const CategoryNames &names)
{
    quietLibical();
    CompPtr cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(), icalproperty_new_prodid("-//WendriskMail//Calendar//EN"));
    const icaltimetype stamp = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
    for (const CalEvent &e : events) {
        icalcomponent *ev = icalcomponent_new_vevent();
        icalcomponent_add_property(ev, icalproperty_new_uid(e.uid.c_str()));
        icalcomponent_add_property(ev, icalproperty_new_dtstamp(stamp));
        icalcomponent_add_property(ev, icalproperty_new_dtstart(icalOf(e.timing.start, e.allDay)));
        icalcomponent_add_property(ev, icalproperty_new_dtend(icalOf(e.timing.end, e.allDay)));
        icalcomponent_add_property(ev, icalproperty_new_summary(e.description.c_str()));
        if (!e.notes.empty()) icalcomponent_add_property(ev, icalproperty_new_description(e.notes.c_str()));
        icalcomponent_add_property(ev, icalproperty_new_categories(names[size_t(e.category)].c_str()));
        if (e.timing.repeat != Repeat::None) {
            icalrecurrencetype r;
            icalrecurrencetype_clear(&r);
            static const icalrecurrencetype_frequency freq[] = {ICAL_NO_RECURRENCE, ICAL_DAILY_RECURRENCE,
                                                                ICAL_WEEKLY_RECURRENCE, ICAL_MONTHLY_RECURRENCE,
                                                                ICAL_YEARLY_RECURRENCE};
            r.freq = freq[int(e.timing.repeat)];
            if (e.timing.until != kNoEnd) {
                // UNTIL takes the kind of DTSTART: the last day itself, or
                // its last minute.
                r.until = e.allDay ? icalOf(minutesOf(e.timing.until), true)
                                   : icalOf(minutesOf(e.timing.until, 23, 59), false);
            }
            icalcomponent_add_property(ev, icalproperty_new_rrule(r));
        }
        if (e.alarmSet) {
            icalcomponent *alarm = icalcomponent_new_valarm();
            icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
            icalcomponent_add_property(alarm, icalproperty_new_description(e.description.c_str()));
            icaltriggertype trig;
            trig.time = icaltime_null_time();
            trig.duration = icaldurationtype_from_int(-e.alarmAdvance * 60);
            icalcomponent_add_property(alarm, icalproperty_new_trigger(trig));
            icalcomponent_add_component(ev, alarm);
            if (!e.alarmSound.empty()) {
                icalproperty *x = icalproperty_new_x(e.alarmSound.c_str());
                icalproperty_set_x_name(x, kSoundProperty);
                icalcomponent_add_property(ev, x);
            }
        }
        icalcomponent_add_component(cal.get(), ev);
    }
    char *text = icalcomponent_as_ical_string_r(cal.get());
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

CategoryNames categoryNamesOf(const CalendarStore &store)
{
    CategoryNames names;
    for (int i = 0; i < kCategoryCount; ++i) names[size_t(i)] = store.categoryName(i);
    return names;
}

ICalendarRead readICalendarFile(const std::string &path, const CategoryNames &names, ReadControl *control)
{
    ICalendarRead out;
    std::error_code ec;
    // Only a plain file: a pipe or a device would keep the reading waiting.
    if (!fs::is_regular_file(path, ec)) {
        out.error = "cannot read " + path + ": " + (ec ? ec.message() : "not a plain file");
        return out;
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        out.error = "cannot read " + path + ": " + ec.message();
        return out;
    }
    if (size > kMaxICalendarBytes) {
        out.error = "the file is larger than 16 MB; nothing was imported.";
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) {
        out.error = "cannot read " + path;
        return out;
    }
    return readICalendar(text, names, control);
}

ImportSummary storeImport(CalendarStore &store, ICalendarRead &read)
{
    if (!read.error.empty()) throw StoreError(read.error);
    ImportSummary s;
    s.read = read.events.size();
    s.approximated = read.approximated;
    s.added = store.addAll(read.events);
    return s;
}

ImportSummary importICalendarFile(CalendarStore &store, const std::string &path)
{
    ICalendarRead r = readICalendarFile(path, categoryNamesOf(store));
    return storeImport(store, r);
}

size_t exportICalendarFile(CalendarStore &store, const std::string &path)
{
    const std::vector<CalEvent> events = store.allEvents();
    const std::string text = writeICalendar(events, categoryNamesOf(store));
    const std::string scratch = path + ".part-" + std::to_string(getpid());
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(scratch, ec);
            throw StoreError("cannot write " + path);
        }
    }
    std::error_code ec;
    fs::rename(scratch, path, ec);
    if (ec) {
        fs::remove(scratch, ec);
        throw StoreError("cannot write " + path + ": " + ec.message());
    }
    return events.size();
}

}  // namespace wm::cal
