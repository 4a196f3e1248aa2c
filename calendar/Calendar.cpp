#include "calendar/Calendar.h"

#include "calendar/AlarmSounds.h"
#include "store/Cursor.h"
#include "store/Installer.h"
#include "store/Names.h"
#include "store/TDD.h"
#include "store/StoreError.h"

#include <sqlite3.h>
#include <algorithm>
#include <filesystem>
#include <random>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wm::cal {

namespace {

const char *const kSchema[] = {
    "CREATE TABLE Resources (ResourceID INTEGER PRIMARY KEY, Description TEXT NOT NULL DEFAULT '',"
    " Active INTEGER NOT NULL DEFAULT 1)",
    "CREATE TABLE Events (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, ResourceID INTEGER NOT NULL,"
    " StartTime INTEGER NOT NULL, EndTime INTEGER NOT NULL, AllDay INTEGER NOT NULL DEFAULT 0,"
    " Description TEXT NOT NULL DEFAULT '', Notes TEXT NOT NULL DEFAULT '', Category INTEGER NOT NULL DEFAULT 0,"
    " AlarmSet INTEGER NOT NULL DEFAULT 0, AlarmAdvance INTEGER NOT NULL DEFAULT 15,"
    " AlarmSound TEXT NOT NULL DEFAULT '', RepeatCode INTEGER NOT NULL DEFAULT 0,"
    " RepeatUntil INTEGER NOT NULL DEFAULT 9223372036854775807, UID TEXT NOT NULL DEFAULT '',"
    " AlarmShown INTEGER NOT NULL DEFAULT -9223372036854775808, SnoozeUntil INTEGER NOT NULL DEFAULT 0)",
    // Single events by start; repeating ones are few and read whole.
    "CREATE INDEX events_start ON Events (ResourceID, RepeatCode, StartTime)",
    "CREATE INDEX events_uid ON Events (UID)",
    "CREATE INDEX events_alarm ON Events (AlarmSet, ResourceID)",
    "INSERT INTO Resources (ResourceID, Description) VALUES (1, 'Diary')",
};

constexpr const char *kColumns =
    "RecordID, ResourceID, StartTime, EndTime, AllDay, Description, Notes, Category, AlarmSet, AlarmAdvance,"
    " AlarmSound, RepeatCode, RepeatUntil, UID, AlarmShown, SnoozeUntil";

CalEvent readEvent(const Statement &s)
{
    CalEvent e;
    e.id = s.columnInt(0);
    e.resource = s.columnInt(1);
    e.timing.start = s.columnInt(2);
    e.timing.end = s.columnInt(3);
    e.allDay = s.columnInt(4) != 0;
    e.description = s.columnText(5);
    e.notes = s.columnText(6);
    e.category = int(std::clamp<int64_t>(s.columnInt(7), 0, kCategoryCount - 1));
    e.alarmSet = s.columnInt(8) != 0;
    e.alarmAdvance = int(std::clamp<int64_t>(s.columnInt(9), 0, 60 * 24 * 28));
    e.alarmSound = s.columnText(10);
    int64_t r = s.columnInt(11);
    e.timing.repeat = r >= 0 && r < kRepeatCount ? Repeat(r) : Repeat::None;
    e.timing.until = s.columnInt(12);
    e.uid = s.columnText(13);
    e.alarmShown = s.columnInt(14);
    e.snoozeUntil = s.columnInt(15);
    return e;
}

std::string newUid()
{
    std::random_device rd;
    std::mt19937_64 g((uint64_t(rd()) << 32) ^ rd());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%016llx%08x@wendriskmail", static_cast<unsigned long long>(g()), unsigned(g()));
    return buf;
}

bool hasTable(Database &db, const char *name)
{
    Statement s = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    s.bindText(1, name);
    return s.step();
}

// Whole characters only: a cut never leaves half of one behind.
std::string cut(std::string s, size_t width)
{
    if (s.size() > width) s.resize(fieldCut(s, width));
    return s;
}

}  // namespace

bool isSoundFile(const std::string &name)
{
    return std::find_if(kSoundFiles.begin(), kSoundFiles.end(), [&](const char *f) { return name == f; }) !=
           kSoundFiles.end();
}

std::string checkEvent(const CalEvent &e)
{
    const Timing &t = e.timing;
    const Minutes lo = minutesOf(dayOf(1, 1, 1)), hi = minutesOf(dayOf(9999, 12, 31) + 1);
    if (t.start < lo || t.end > hi) return "the event lies outside the years 1 to 9999.";
    if (t.end <= t.start) return "the event must end after it starts.";
    if (t.repeat != Repeat::None && t.length() > shortestPeriod(t.repeat))
        return "a repeating event must end before it starts again.";
    if (t.repeat != Repeat::None && t.until != kNoEnd && t.until < dayOfMinutes(t.start))
        return "a repeating event cannot stop before its first day.";
    if (e.category < 0 || e.category >= kCategoryCount) return "the category must be 0 to 9.";
    if (e.alarmSet && (e.alarmAdvance < 0 || e.alarmAdvance > 60 * 24 * 28))
        return "an alarm can be set at most four weeks before the event.";
    if (!e.alarmSound.empty() && !isSoundFile(e.alarmSound)) return "the alarm sound is not one of the sounds offered.";
    return {};
}

CalendarStore::CalendarStore()
{
    for (int i = 0; i < kCategoryCount; ++i) categories_[size_t(i)] = "Category " + std::to_string(i);
}

CalendarStore::~CalendarStore() { disconnect(); }

void CalendarStore::setLocation(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder_ = std::move(folder);
}

void CalendarStore::connect()
{
    disconnect();
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw StoreError("Cannot create the folder " + folder_ + ": " + ec.message());
    connected_ = true;
    const std::string file = folder_ + kFileName;
    if (!fs::exists(file, ec)) return;  // an empty calendar
    auto db = std::make_unique<Database>(file, "the calendar store");
    if (!hasTable(*db, "Events") || !hasTable(*db, "Resources")) return;
    db_ = std::move(db);
    changed();
}

void CalendarStore::disconnect()
{
    db_.reset();
    connected_ = false;
    changed();
}

void CalendarStore::setCategoryName(int category, std::string name)
{
    if (category < 0 || category >= kCategoryCount) return;
    categories_[size_t(category)] = std::move(name);
    changed();
}

const std::string &CalendarStore::categoryName(int category) const
{
    return categories_[size_t(std::clamp(category, 0, kCategoryCount - 1))];
}

void CalendarStore::requireTables() const
{
    if (!db_)
        throw StoreError("The calendar store in " + folder_ +
                         " has no tables: it takes no events until the installer has laid it down.");
}

void CalendarStore::writeEvent(CalEvent &e)
{
    if (std::string why = checkEvent(e); !why.empty()) throw StoreError(why);
    e.description = cut(e.description, kDescriptionWidth);
    e.alarmSound = cut(e.alarmSound, kSoundWidth);
    if (e.uid.empty()) e.uid = newUid();
    e.resource = resource_;
    // Both statements name the fields in the same order, RecordID last.
    auto bindFields = [&e](Statement &s) {
        s.bindInt(1, e.resource), s.bindInt(2, e.timing.start), s.bindInt(3, e.timing.end), s.bindInt(4, e.allDay);
        s.bindText(5, e.description), s.bindText(6, e.notes), s.bindInt(7, e.category), s.bindInt(8, e.alarmSet);
        s.bindInt(9, e.alarmAdvance), s.bindText(10, e.alarmSound), s.bindInt(11, int64_t(e.timing.repeat));
        s.bindInt(12, e.timing.until), s.bindText(13, e.uid), s.bindInt(14, e.alarmShown), s.bindInt(15, e.snoozeUntil);
    };
    if (e.id == 0) {
        Statement s =
            db_->prepare("INSERT INTO Events (ResourceID, StartTime, EndTime, AllDay, Description, Notes, Category,"
                         " AlarmSet, AlarmAdvance, AlarmSound, RepeatCode, RepeatUntil, UID, AlarmShown, SnoozeUntil)"
                         " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        bindFields(s);
        s.step();
        e.id = sqlite3_last_insert_rowid(db_->raw());
    } else {
        Statement s =
            db_->prepare("UPDATE Events SET ResourceID=?, StartTime=?, EndTime=?, AllDay=?, Description=?, Notes=?,"
                         " Category=?, AlarmSet=?, AlarmAdvance=?, AlarmSound=?, RepeatCode=?, RepeatUntil=?, UID=?,"
                         " AlarmShown=?, SnoozeUntil=? WHERE RecordID=?");
        bindFields(s);
        s.bindInt(16, e.id);
        s.step();
        if (sqlite3_changes(db_->raw()) == 0) throw StoreError("The event was deleted meanwhile.");
    }
}

int64_t CalendarStore::save(CalEvent &e)
{
    requireTables();
    // A new or moved alarm rings for occurrences still to come, never for
    // ones already under way.
    bool fresh = true;
    if (e.id != 0) {
        if (auto old = find(e.id)) {
            fresh = old->timing.start != e.timing.start || old->timing.repeat != e.timing.repeat ||
                    old->timing.until != e.timing.until || old->alarmSet != e.alarmSet ||
                    old->alarmAdvance != e.alarmAdvance;
            if (!fresh) e.alarmShown = old->alarmShown, e.snoozeUntil = old->snoozeUntil;
        }
    }
    if (fresh) {
        e.alarmShown = e.timing.lastStartBy(nowMinutes());
        e.snoozeUntil = 0;
    }
    Database::Transaction tx(*db_);
    writeEvent(e);
    tx.commit();
    changed();
    return e.id;
}

void CalendarStore::remove(int64_t id)
{
    requireTables();
    Statement s = db_->prepare("DELETE FROM Events WHERE RecordID = ?");
    s.bindInt(1, id);
    s.step();
    changed();
}

std::optional<CalEvent> CalendarStore::find(int64_t id)
{
    if (!db_) return std::nullopt;
    Statement s = db_->prepare(std::string("SELECT ") + kColumns + " FROM Events WHERE RecordID = ?");
    s.bindInt(1, id);
    if (!s.step()) return std::nullopt;
    return readEvent(s);
}

std::vector<CalEvent> CalendarStore::allEvents()
{
    std::vector<CalEvent> out;
    if (!db_) return out;
    Statement s = db_->prepare(std::string("SELECT ") + kColumns +
                               " FROM Events WHERE ResourceID = ? ORDER BY StartTime, RecordID");
    s.bindInt(1, resource_);
    while (s.step()) out.push_back(readEvent(s));
    return out;
}

bool CalendarStore::hasUid(const std::string &uid)
{
    if (!db_ || uid.empty()) return false;
    Statement s = db_->prepare("SELECT 1 FROM Events WHERE UID = ? AND ResourceID = ?");
    s.bindText(1, uid), s.bindInt(2, resource_);
    return s.step();
}

size_t CalendarStore::addAll(std::vector<CalEvent> &events)
{
    requireTables();
    const Minutes now = nowMinutes();
    size_t added = 0;
    Database::Transaction tx(*db_);
    for (auto &e : events) {
        if (hasUid(e.uid)) continue;
        e.id = 0;
        e.alarmShown = e.timing.lastStartBy(now);
        e.snoozeUntil = 0;
        writeEvent(e);
        ++added;
    }
    tx.commit();
    changed();
    return added;
}

Minutes CalendarStore::longestSingleEvent()
{
    if (!longest_) {
        Statement s =
            db_->prepare("SELECT MAX(EndTime - StartTime) FROM Events WHERE ResourceID = ? AND RepeatCode = 0");
        s.bindInt(1, resource_);
        longest_ = s.step() ? s.columnInt(0) : 0;
    }
    return *longest_;
}

const std::vector<CalEvent> &CalendarStore::repeatingEvents()
{
    if (!repeating_) {
        std::vector<CalEvent> all;
        Statement s =
            db_->prepare(std::string("SELECT ") + kColumns + " FROM Events WHERE ResourceID = ? AND RepeatCode <> 0");
        s.bindInt(1, resource_);
        while (s.step()) all.push_back(readEvent(s));
        repeating_ = std::move(all);
    }
    return *repeating_;
}

EventRange CalendarStore::range(Day from, Day to)
{
    EventRange r;
    if (!db_ || to <= from) return r;
    const Minutes lo = minutesOf(from), hi = minutesOf(to);
    auto add = [&](const CalEvent &e) {
        const size_t index = r.events.size();
        const size_t before = r.occurrences.size();
        e.timing.forEach(lo, hi, [&](Minutes s) { r.occurrences.push_back({index, s, s + e.timing.length()}); });
        if (r.occurrences.size() > before) r.events.push_back(e);
    };
    {
        // Single events: by start, reaching back as far as the longest one.
        Statement s =
            db_->prepare(std::string("SELECT ") + kColumns +
                         " FROM Events WHERE ResourceID = ? AND RepeatCode = 0 AND StartTime > ? AND StartTime < ?");
        s.bindInt(1, resource_), s.bindInt(2, lo - std::max<Minutes>(longestSingleEvent(), 1)), s.bindInt(3, hi);
        while (s.step()) add(readEvent(s));
    }
    for (const CalEvent &e : repeatingEvents())
        if (e.timing.start < hi && e.timing.until >= from - 366) add(e);
    std::sort(r.occurrences.begin(), r.occurrences.end(), [&](const Occurrence &a, const Occurrence &b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end > b.end;
        return r.events[a.event].id < r.events[b.event].id;
    });
    return r;
}

std::vector<DueAlarm> CalendarStore::takeDueAlarms(Minutes now)
{
    std::vector<DueAlarm> due;
    if (!db_) return due;
    std::vector<CalEvent> candidates;
    {
        Statement s =
            db_->prepare(std::string("SELECT ") + kColumns + " FROM Events WHERE AlarmSet = 1 AND ResourceID = ?");
        s.bindInt(1, resource_);
        while (s.step()) candidates.push_back(readEvent(s));
    }
    for (auto &e : candidates) {
        if (e.snoozeUntil != 0 && e.snoozeUntil <= now) {
            due.push_back({e, e.alarmShown, true});
            continue;
        }
        // The latest occurrence whose alarm time has come.
        Minutes occ = e.timing.lastStartBy(now + e.alarmAdvance);
        if (occ == kNoTime || occ <= e.alarmShown) continue;
        due.push_back({e, occ, false});
    }
    if (due.empty()) return due;
    Database::Transaction tx(*db_);
    for (auto &d : due) {
        Statement s = db_->prepare("UPDATE Events SET AlarmShown = ?, SnoozeUntil = 0 WHERE RecordID = ?");
        s.bindInt(1, d.occurrence), s.bindInt(2, d.event.id);
        s.step();
        d.event.alarmShown = d.occurrence;
        d.event.snoozeUntil = 0;
    }
    tx.commit();
    changed();
    std::sort(due.begin(), due.end(), [](const DueAlarm &a, const DueAlarm &b) {
        return a.occurrence != b.occurrence ? a.occurrence < b.occurrence : a.event.id < b.event.id;
    });
    return due;
}

void CalendarStore::snooze(int64_t id, Minutes until)
{
    if (!db_) return;
    Statement s = db_->prepare("UPDATE Events SET SnoozeUntil = ? WHERE RecordID = ?");
    s.bindInt(1, until), s.bindInt(2, id);
    s.step();
    changed();
}

void CalendarStore::dismiss(int64_t id)
{
    if (!db_) return;
    Statement s = db_->prepare("UPDATE Events SET SnoozeUntil = 0 WHERE RecordID = ?");
    s.bindInt(1, id);
    s.step();
    changed();
}

void installCalendarStore(const std::string &folder)
{
    fs::path base(folder);
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) throw StoreError("Cannot create the folder " + base.string() + ": " + ec.message());
    writeAlarmSounds(base.string());
    fs::path file = base / CalendarStore::kFileName;
    if (fs::exists(file, ec)) return;
    // Built beside and renamed into place: never half a store.
    fs::path scratch = base / (std::string(CalendarStore::kFileName) + ".new-" + std::to_string(getpid()));
    fs::remove(scratch, ec);
    sqlite3 *db = nullptr;
    auto fail = [&](const std::string &msg) {
        sqlite3_close(db);
        fs::remove(scratch, ec);
        throw StoreError("Cannot create " + file.string() + ": " + msg);
    };
    if (sqlite3_open_v2(scratch.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail(db ? sqlite3_errmsg(db) : "out of memory");
    for (const char *sql : {"PRAGMA journal_mode=DELETE", "BEGIN"})
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    for (const char *sql : kSchema)
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    sqlite3_close(db);
    db = nullptr;
    fs::rename(scratch, file, ec);
    if (ec) fail(ec.message());
}

void installProgramStores(const std::string &programFolder)
{
    installStore(programFolder);
    installCalendarStore((fs::path(programFolder) / "Data").string());
}

CalendarStore &attachCalendar(TDD &dd)
{
    dd.VpFF2DataStore1 = std::make_shared<CalendarStore>();
    dd.VpFF2DataStore1->setLocation(dd.DataFolder);
    dd.onPullConfig = [&dd] {
        CalendarStore &store = *dd.VpFF2DataStore1;
        for (int i = 0; i < kCategoryCount; ++i)
            store.setCategoryName(i, dd.CONFIGread(setting::CalCateg + std::to_string(i)));
        const std::string sound = dd.CONFIGread(setting::ALARMSND);
        std::error_code ec;
        if (!sound.empty() && fs::is_regular_file(dd.DataFolder + sound, ec))
            store.setDefaultSound(dd.DataFolder + sound);
    };
    return *dd.VpFF2DataStore1;
}

}  // namespace wm::cal
