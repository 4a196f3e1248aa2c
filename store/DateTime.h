#pragma once
// The store's date and time texts, in local time: date-time fields hold
// "yyyy-mm-dd hh:mm:ss.zzz", date fields "yyyy-mm-dd", time fields "hh:mm:ss".
// Text order is time order.
#include <chrono>
#include <string>

namespace wm {

std::string formatDateTime(std::chrono::system_clock::time_point t);
std::string formatDate(std::chrono::system_clock::time_point t);
std::string formatTime(std::chrono::system_clock::time_point t);
// The moment now, as a date-time field holds it.
inline std::string nowDateTime() { return formatDateTime(std::chrono::system_clock::now()); }

}  // namespace wm
