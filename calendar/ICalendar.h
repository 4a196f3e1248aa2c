#pragma once
// Events to and from iCalendar (RFC 5545) text, through libical, so a diary
// can be brought in from or taken to another calendar program. Times are
// written as floating local times (the diary's own kind); zoned and UTC times
// read are turned into local wall time.
#include "calendar/Calendar.h"

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace wm::cal {

using CategoryNames = std::array<std::string, kCategoryCount>;

// Files larger than this are refused before they are read.
inline constexpr size_t kMaxICalendarBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxImportEvents = 100000;
inline constexpr size_t kNotesWidth = 32000;
// Beyond any of these a file is refused before libical reads it: they bound
// the memory and the time reading takes (libical frees nested parts
// recursively and keeps every line of data and every parameter).
inline constexpr int kMaxICalendarNesting = 100;
inline constexpr size_t kMaxICalendarComponents = 200000;
inline constexpr size_t kMaxICalendarProperties = 500000;
inline constexpr size_t kMaxComponentProperties = 1000;
inline constexpr size_t kMaxPropertyParameters = 100;
inline constexpr size_t kMaxICalendarParameters = 500000;
// Reading stops with an error after this long, whatever the file.
inline constexpr int kMaxICalendarReadSeconds = 60;

// Shared between a reading thread and the window that shows how far it is.
struct ReadControl {
    std::atomic<int> permille{0};     // 0 to 1000
    std::atomic<bool> cancel{false};  // set to stop the reading at its next step
};

struct ICalendarRead {
    // Empty when the whole text was read; else why nothing may be imported.
    std::string error;
    std::vector<CalEvent> events;
    // Events whose repetition this calendar cannot hold exactly (intervals,
    // several days, exceptions): each kept with its plainest form.
    size_t approximated = 0;
};

// Why text may not be handed to libical, or empty: too
// large, nested too deep, too many parts, lines or parameters, or a time
// zone whose offset changes more often than daily.
[[nodiscard]] std::string scanICalendar(std::string_view text, ReadControl *control = nullptr);

// Reads every VEVENT of text. Category names pick the category (case
// ignored; an unknown name gives category 0). Any event that cannot be read
// makes the whole read fail with a message naming it. A TZID names a zone the
// file defines or one the zone database lists; any other reads as local
// time. With a control, reading reports how far it is and stops when asked.
[[nodiscard]] ICalendarRead readICalendar(std::string_view text, const CategoryNames &names,
                                          ReadControl *control = nullptr);
// Reads a file as readICalendar does; on any thread, touching no store.
[[nodiscard]] ICalendarRead readICalendarFile(const std::string &path, const CategoryNames &names,
                                              ReadControl *control = nullptr);
// The store's category names, as readICalendar takes them.
[[nodiscard]] CategoryNames categoryNamesOf(const CalendarStore &store);
// A VCALENDAR holding the events.
[[nodiscard]] std::string writeICalendar(const std::vector<CalEvent> &events, const CategoryNames &names);

struct ImportSummary {
    size_t read = 0, added = 0, approximated = 0;
};
// Stores what was read (every event or none); throws StoreError when the
// read failed.
ImportSummary storeImport(CalendarStore &store, ICalendarRead &read);
// Imports a file into the store's selected resource: every event or none.
// Throws StoreError saying why when the file cannot be read or is not a
// sound iCalendar file.
ImportSummary importICalendarFile(CalendarStore &store, const std::string &path);
// Writes every event of the selected resource to path (replaced whole, never
// left half written); returns how many. Throws StoreError on failure.
size_t exportICalendarFile(CalendarStore &store, const std::string &path);

}  // namespace wm::cal
