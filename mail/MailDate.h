#pragma once
// A message's own date: its Date: header read into a date-time field's text
// (local time, as the store keeps every date). Reads the forms mail carries:
// zones as offsets or by name (UT, GMT, EST ...), two- and three-digit years,
// no seconds, no day name, comments, and a mailbox postmark's
// "Mon Dec 14 04:09:14 2026".
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

// The date-time field text of a mail date, or empty when it cannot be read
// (no day, month, year or time, or one out of range).
std::string storeDateOf(std::string_view mailDate);

// The same for the Date: header among a message's header lines (folded lines
// joined); empty when the header is missing or unreadable.
std::string sentDateOf(const std::vector<std::string> &header);

}  // namespace wm::mail
