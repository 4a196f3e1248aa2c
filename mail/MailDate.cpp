#include "mail/MailDate.h"

#include "store/DateTime.h"
#include "text/Ascii.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace wm::mail {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view t) { return !t.empty() && std::all_of(t.begin(), t.end(), digit); }
bool startsNoCase(std::string_view s, std::string_view p)
{
    return s.size() >= p.size() && equalsNoCase(s.substr(0, p.size()), p);
}

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

int daysInMonth(int64_t y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The text with its comments (nested, with quoted characters) made spaces:
// "(Mar)" in a comment must not read as a month.
std::string withoutComments(std::string_view text)
{
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth > 0 && c == '\\') {
            ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            if (--depth == 0) out += ' ';
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

// A zone by name, in minutes east of UTC; false when the word is none.
// The military letters carry no reliable offset and read as UTC.
bool namedZone(std::string_view t, int &zone)
{
    static const std::pair<const char *, int> zones[] = {{"UT", 0},     {"UTC", 0},    {"GMT", 0},    {"Z", 0},
                                                         {"EDT", -240}, {"EST", -300}, {"CDT", -300}, {"CST", -360},
                                                         {"MDT", -360}, {"MST", -420}, {"PDT", -420}, {"PST", -480}};
    for (const auto &[name, off] : zones)
        if (equalsNoCase(t, name)) {
            zone = off;
            return true;
        }
    if (t.size() == 1 && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) && t[0] != 'J' && t[0] != 'j') {
        zone = 0;
        return true;
    }
    return false;
}

}  // namespace

std::string storeDateOf(std::string_view mailDate)
{
    // Tokens in any order, so that both "Mon, 14 Dec 2026 04:09:14 +0100"
    // and a postmark's "Mon Dec 14 04:09:14 2026" read.
    static const char *months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string text = withoutComments(mailDate);
    int day = -1, month = -1, hh = -1, mm = 0, ss = 0;
    int64_t year = -1;
    int zone = 0;  // minutes east of UTC
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',' && text[j] != '\r' &&
               text[j] != '\n')
            ++j;
        std::string_view t = std::string_view(text).substr(i, j - i);
        i = j;
        if (t.empty()) continue;
        if (t.find(':') != std::string_view::npos) {
            // hh:mm or hh:mm:ss, one or two digits each.
            int parts[3] = {-1, 0, 0}, k = 0;
            size_t from = 0;
            bool ok = true;
            while (ok && k < 3) {
                const size_t to = std::min(t.find(':', from), t.size());
                const std::string_view p = t.substr(from, to - from);
                ok = allDigits(p) && p.size() <= 2;
                if (ok) parts[k++] = std::stoi(std::string(p));
                if (to == t.size()) break;
                from = to + 1;
            }
            if (!ok || k < 2 || from > t.size()) return {};
            if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return {};
            hh = parts[0], mm = parts[1], ss = std::min(parts[2], 59);  // a leap second reads as :59
        } else if ((t[0] == '+' || t[0] == '-') && t.size() == 5 && allDigits(t.substr(1))) {
            const int h = (t[1] - '0') * 10 + (t[2] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
            if (m > 59) return {};
            zone = (t[0] == '-' ? -1 : 1) * (h * 60 + m);
        } else if (allDigits(t)) {
            if (t.size() > 4) return {};
            const int v = std::stoi(std::string(t));
            if (t.size() == 4) year = v;
            else if (day < 0 && t.size() <= 2) day = v;
            else if (year < 0 && t.size() == 3) year = 1900 + v;
            else if (year < 0) year = v < 50 ? 2000 + v : 1900 + v;
        } else {
            bool known = false;
            for (int k = 0; k < 12 && !known; ++k)
                if (t.size() >= 3 && startsNoCase(t, months[k])) month = k + 1, known = true;
            if (!known) namedZone(t, zone);  // day names and unknown words are passed over
        }
    }
    if (day < 1 || month < 0 || year < 1900 || year > 9999 || hh < 0 || day > daysInMonth(year, month)) return {};
    const int64_t secs =
        daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hh * 3600 + mm * 60 + ss - int64_t(zone) * 60;
    return formatDateTime(TimePoint(std::chrono::seconds(secs)));
}

std::string sentDateOf(const std::vector<std::string> &header)
{
    for (size_t i = 0; i < header.size(); ++i) {
        if (!startsNoCase(header[i], "Date:")) continue;
        std::string v = header[i].substr(5);
        for (size_t k = i + 1; k < header.size() && !header[k].empty() && (header[k][0] == ' ' || header[k][0] == '\t');
             ++k)
            v += header[k];
        return storeDateOf(v);
    }
    return {};
}

}  // namespace wm::mail
