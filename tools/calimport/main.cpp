// wm-calendar-import FOLDER FILE.ics: brings the events of an iCalendar file
// into the calendar of the program in FOLDER (its Data/ store), all or none,
// without the window; for filling a diary to look at or to measure.
#include "calendar/Calendar.h"
#include "calendar/ICalendar.h"
#include "store/StoreError.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM_FOLDER FILE.ics\n", argv[0]);
        return 2;
    }
    try {
        wm::cal::CalendarStore store;
        store.setLocation(std::string(argv[1]) + "/Data");
        store.connect();
        store.selectResource(1);
        const auto s = wm::cal::importICalendarFile(store, argv[2]);
        std::printf("%zu of %zu events imported (%zu kept in a plainer form).\n", s.added, s.read, s.approximated);
    } catch (const wm::StoreError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
