#pragma once
// Events to and from iCalendar (RFC 5545) text, through libical, so a diary
// can be brought in from or taken to another calendar program. Times are
// written as floating local times (the diary's own kind); zoned and UTC times
// read are turned into local wall time.
#include "store/Calendar.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace wm::cal {

using CategoryNames = std::array<std::string, kCategoryCount>;

// Files larger than this are refused before they are read.
inline constexpr size_t kMaxICalendarBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxImportEvents = 100000;
inline constexpr size_t kNotesWidth = 32000;

struct ICalendarRead {
    // Empty when the whole text was read; else why nothing may be imported.
    std::string error;
    std::vector<CalEvent> events;
    // Events whose repetition this calendar cannot hold exactly (intervals,
    // several days, exceptions): each kept with its plainest form.
    size_t approximated = 0;
};

// Reads every VEVENT of text. Category names pick the category (case
// ignored; an unknown name gives category 0). Any event that cannot be read
// makes the whole read fail with a message naming it.
[[nodiscard]] ICalendarRead readICalendar(std::string_view text, const CategoryNames &names);
// A VCALENDAR holding the events.
[[nodiscard]] std::string writeICalendar(const std::vector<CalEvent> &events, const CategoryNames &names);

struct ImportSummary {
    size_t read = 0, added = 0, approximated = 0;
};
// Imports a file into the store's selected resource: every event or none.
// Throws StoreError saying why when the file cannot be
// read or is not a sound iCalendar file.
ImportSummary importICalendarFile(CalendarStore &store, const std::string &path);
// Writes every event of the selected resource to path (replaced whole, never
// left half written); returns how many. Throws StoreError on failure.
size_t exportICalendarFile(CalendarStore &store, const std::string &path);

}  // namespace wm::cal
