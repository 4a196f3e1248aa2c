#pragma once
// The header record of a message: filled from the header block of a received
// message (encoded words decoded into DecodeCharset) and written out for an
// outgoing one.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/Charset.h"

namespace wm::mime {

enum class TMessPriority { Unknown, Low, Normal, High };

// A moment with the offset from UTC (in seconds) it was written in.
struct MailDate {
    std::time_t utc = 0;
    int offsetSeconds = 0;
};

// "Sat, 5 Dec 2026 09:04:05 +0100": English names whatever the locale.
[[nodiscard]] std::string FormatMailDate(const MailDate &date);
// Now, with the local offset in force (daylight saving included), both as
// the clock in force (text/Clock.h) gives them.
[[nodiscard]] MailDate NowLocal();

class TMessHeader {
public:
    TMessHeader();
    void Clear();  // all fields empty; DecodeCharset stays

    // Reads the header block from `lines` (one line each, no terminators):
    // unfolds continuation lines, recognises the known fields and decodes the
    // encoded words of From and Subject. Returns the index of the first line
    // after the block. Never fails.
    size_t DecodeHeaders(const std::vector<std::string> &lines);

    // The header lines of an outgoing message, in their fixed order (unfolded).
    [[nodiscard]] std::vector<std::string> EncodeHeaders() const;

    std::string SenderText;
    std::vector<std::string> ToList;
    std::vector<std::string> CCList;
    std::string SubjectText;
    std::string Organization;
    std::string ReplyTo;
    std::string MessageID;
    std::string XMailer;
    std::string DateText;          // as received
    std::optional<MailDate> Date;  // for building; unset means "now"
    TMessPriority Priority = TMessPriority::Unknown;
    std::vector<std::string> CustomHeaders;
    CharsetCode DecodeCharset;  // the local charset unless set otherwise
};

}  // namespace wm::mime
