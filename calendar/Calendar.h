#pragma once
// The calendar's data store: one SQLite file in DataFolder with the
// resources and their events, kept apart from the mail store. The installer
// lays the file down with resource 1; the program only connects to it, so a
// folder without it gives an empty calendar that cannot take events.
#include "calendar/CalDate.h"
#include "store/Database.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wm {
class TDD;
}

namespace wm::cal {

inline constexpr int kCategoryCount = 10;
// Text fields are cut to these widths, as every field of the store is.
inline constexpr size_t kDescriptionWidth = 255;
inline constexpr size_t kSoundWidth = 64;

// The alarm sounds the installer lays down in DataFolder, in the order the
// settings dialog offers them.
inline constexpr std::array<const char *, 10> kSoundFiles = {
    "SNDbeep.wav",  "SNDblip.wav",    "SNDclock.wav", "SNDcow.wav",  "SNDcuckooclock.wav",
    "SNDknock.wav", "SNDrooster.wav", "SNDtone.wav",  "SNDwhip.wav", "SNDwolfwhistle.wav"};
// True for one of the names above, exactly.
[[nodiscard]] bool isSoundFile(const std::string &name);

struct CalEvent {
    int64_t id = 0;  // 0 until stored
    int64_t resource = 1;
    Timing timing;
    bool allDay = false;  // then start and end lie on midnights
    std::string description;
    std::string notes;
    int category = 0;  // 0-9
    bool alarmSet = false;
    int alarmAdvance = 15;   // minutes before each start
    std::string alarmSound;  // one of kSoundFiles; empty: the default sound
    std::string uid;         // the iCalendar UID, made when stored without one
    // The alarm's state: the start of the occurrence whose reminder was
    // last shown, and the moment a snoozed reminder comes back (0: none).
    Minutes alarmShown = 0;
    Minutes snoozeUntil = 0;
};

// One occurrence of an event inside a range asked for.
struct Occurrence {
    size_t event;  // index into the range's events
    Minutes start, end;
};

struct EventRange {
    std::vector<CalEvent> events;
    std::vector<Occurrence> occurrences;  // by start, then by event id
};

// A reminder due now.
struct DueAlarm {
    CalEvent event;
    Minutes occurrence;  // the start of the occurrence it reminds of
    bool snoozed;        // it comes back after a snooze
};

// Why an event cannot be stored; empty when it can.
[[nodiscard]] std::string checkEvent(const CalEvent &e);

class CalendarStore {
public:
    static constexpr const char *kFileName = "Calendar.FF2";

    CalendarStore();
    ~CalendarStore();
    CalendarStore(const CalendarStore &) = delete;
    CalendarStore &operator=(const CalendarStore &) = delete;

    // The folder of the store file (DataFolder), with a trailing "/".
    void setLocation(std::string folder);
    const std::string &location() const { return folder_; }
    // Creates the folder when it is missing and opens the file when it is
    // there; no table is ever created. Throws StoreError when the file is
    // there but cannot be opened or is not a calendar store.
    void connect();
    // Closes the file; every change is already written.
    void disconnect();
    bool connected() const { return connected_; }
    // True when connected to a file that holds the tables.
    bool hasTables() const { return db_ != nullptr; }

    void selectResource(int64_t id)
    {
        resource_ = id;
        changed();
    }
    int64_t resource() const { return resource_; }

    // Category names and the default alarm sound (a full path; empty: none),
    // as the settings set them.
    void setCategoryName(int category, std::string name);
    const std::string &categoryName(int category) const;
    void setDefaultSound(std::string path) { defaultSound_ = std::move(path); }
    const std::string &defaultSound() const { return defaultSound_; }

    // Goes up by one with every change of the events, so views can tell when
    // what they loaded is stale.
    uint64_t generation() const { return generation_; }

    // Stores a new event (id 0) or changes one, in the selected resource,
    // and gives it back with its id. The alarm starts from now: occurrences
    // that have already begun give no reminder. Throws StoreError when the
    // store has no tables or checkEvent finds a fault.
    int64_t save(CalEvent &e);
    // Deletes the event with all its occurrences.
    void remove(int64_t id);
    [[nodiscard]] std::optional<CalEvent> find(int64_t id);
    // Every event of the selected resource, by start.
    [[nodiscard]] std::vector<CalEvent> allEvents();
    // Whether an event with this UID is in the selected resource.
    [[nodiscard]] bool hasUid(const std::string &uid);
    // Stores all the events or none of them (one transaction); returns how
    // many were stored: events whose UID is already there are left out.
    size_t addAll(std::vector<CalEvent> &events);

    // The occurrences that overlap the days [from, to) (to exclusive), with
    // their events. Empty without tables.
    [[nodiscard]] EventRange range(Day from, Day to);

    // The reminders due at now: for each event with an alarm, its latest
    // occurrence whose alarm time has come and whose reminder was not shown,
    // and each snoozed reminder whose time has come. Each is marked shown,
    // so it is given once.
    std::vector<DueAlarm> takeDueAlarms(Minutes now);
    // The reminder comes back at until.
    void snooze(int64_t id, Minutes until);
    void dismiss(int64_t id);

private:
    void requireTables() const;
    void writeEvent(CalEvent &e);
    // Every change of the events goes through here: views reload, and the
    // cached figures are read again.
    void changed()
    {
        ++generation_;
        longest_.reset();
        repeating_.reset();
    }
    const std::vector<CalEvent> &repeatingEvents();
    Minutes longestSingleEvent();

    std::string folder_;
    std::unique_ptr<Database> db_;
    bool connected_ = false;
    int64_t resource_ = 1;
    std::array<std::string, kCategoryCount> categories_;
    std::string defaultSound_;
    uint64_t generation_ = 1;
    std::optional<Minutes> longest_;
    // The repeating events are few and asked for by every range: kept whole.
    std::optional<std::vector<CalEvent>> repeating_;
};

// Lays down a new calendar store with resource 1 in folder (DataFolder),
// and the alarm sounds that are missing there. A store already there is
// left as it is. Throws StoreError when the folder cannot be written.
void installCalendarStore(const std::string &folder);
// Lays down a new program folder's stores: the mail store (installStore) and
// then the calendar store in its Data folder.
void installProgramStores(const std::string &programFolder);

// Gives the data module its calendar store, located in its DataFolder, and
// makes PullConfig apply the calendar's settings to it: the category names,
// and the default alarm sound when the file named is in DataFolder.
CalendarStore &attachCalendar(TDD &dd);

}  // namespace wm::cal
