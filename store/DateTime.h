#pragma once
// The store's date and time texts, in local time as the clock in force shows
// it (text/Clock.h): date-time fields hold "yyyy-mm-dd hh:mm:ss.zzz", date
// fields "yyyy-mm-dd", time fields "hh:mm:ss". Text order is time order.
#include "text/Clock.h"

#include <string>

namespace wm {

std::string formatDateTime(const LocalTime &t);
// A moment at the local offset the clock in force gives for it.
std::string formatDateTime(TimePoint t);
std::string formatDate(TimePoint t);
std::string formatTime(TimePoint t);
// The moment now, as a date-time field holds it.
std::string nowDateTime();
// Today, as a date field holds it.
std::string todayDate();

}  // namespace wm
