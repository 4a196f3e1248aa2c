#include "calendar/ICalendar.h"

#include "text/Ascii.h"

#include <vector>

namespace wm::cal {

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lowerAscii(s[i]) != lowerAscii(prefix[i])) return false;
    return true;
}

// The value of NAME= inside an RRULE value ("FREQ=MINUTELY;..."), upper case.
std::string ruleField(std::string_view rule, std::string_view name)
{
    size_t at = 0;
    while (at < rule.size()) {
        size_t end = rule.find(';', at);
        if (end == std::string_view::npos) end = rule.size();
        std::string_view part = rule.substr(at, end - at);
        if (startsWithNoCase(part, name) && part.size() > name.size() && part[name.size()] == '=')
            return upperAscii(std::string(part.substr(name.size() + 1)));
        at = end + 1;
    }
    return {};
}

class Scanner {
public:
    explicit Scanner(ReadControl *control) : control_(control) {}

    // Why the text may not be read, or empty.
    std::string scan(std::string_view text)
    {
        size_t at = 0;
        std::string line;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view raw = text.substr(at, end - at);
            at = end + 1;
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
                line.append(raw.substr(1));  // a folded line goes on
                continue;
            }
            if (std::string why = take(line); !why.empty()) return why;
            line.assign(raw);
            if (control_ && (++lines_ & 0xfff) == 0) {
                if (control_->cancel.load()) return "the import was cancelled; nothing was imported.";
                control_->permille.store(int(at * 300 / text.size()));
            }
        }
        return take(line);
    }

private:
    std::string take(const std::string &line)
    {
        if (line.empty()) return {};
        // The name ends at the first ';' or ':'; parameters run to the first
        // ':' outside quotes.
        size_t colon = std::string::npos, params = 0;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"') quoted = !quoted;
            else if (!quoted && c == ';') ++params;
            else if (!quoted && c == ':') {
                colon = i;
                break;
            }
        }
        const std::string_view name = std::string_view(line).substr(0, line.find_first_of(";:"));
        const std::string_view value =
            colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1);
        if (startsWithNoCase(name, "BEGIN") && name.size() == 5) {
            if (stack_.size() >= size_t(kMaxICalendarNesting))
                return "the file's parts are nested more than " + std::to_string(kMaxICalendarNesting) +
                       " deep; nothing was imported.";
            if (++components_ > kMaxICalendarComponents)
                return "the file holds more than " + std::to_string(kMaxICalendarComponents) +
                       " parts; nothing was imported.";
            stack_.push_back({upperAscii(std::string(value)), 0});
            return {};
        }
        if (startsWithNoCase(name, "END") && name.size() == 3) {
            if (!stack_.empty()) stack_.pop_back();
            return {};
        }
        if (++properties_ > kMaxICalendarProperties)
            return "the file holds more than " + std::to_string(kMaxICalendarProperties) +
                   " lines of data; nothing was imported.";
        if (!stack_.empty() && ++stack_.back().properties > kMaxComponentProperties)
            return "a part of the file holds more than " + std::to_string(kMaxComponentProperties) +
                   " lines of data; nothing was imported.";
        if (params > kMaxPropertyParameters)
            return "a line of the file has more than " + std::to_string(kMaxPropertyParameters) +
                   " parameters; nothing was imported.";
        if ((parameters_ += params) > kMaxICalendarParameters)
            return "the file holds more than " + std::to_string(kMaxICalendarParameters) +
                   " parameters; nothing was imported.";
        // A zone whose offset changes more often than daily would have every
        // change worked out, up to years ahead.
        if (inTimeZone() && (startsWithNoCase(name, "RRULE") && name.size() == 5)) {
            const std::string freq = ruleField(value, "FREQ");
            if (freq == "SECONDLY" || freq == "MINUTELY" || freq == "HOURLY")
                return "a time zone of the file changes its offset more often than daily; nothing was "
                       "imported.";
        }
        return {};
    }

    bool inTimeZone() const
    {
        for (const auto &c : stack_)
            if (c.name == "VTIMEZONE") return true;
        return false;
    }

    struct Open {
        std::string name;
        size_t properties;
    };
    ReadControl *control_;
    std::vector<Open> stack_;
    size_t components_ = 0, properties_ = 0, parameters_ = 0, lines_ = 0;
};

}  // namespace

std::string scanICalendar(std::string_view text, ReadControl *control)
{
    if (text.size() > kMaxICalendarBytes) return "the file is larger than 16 MB; nothing was imported.";
    return Scanner(control).scan(text);
}

}  // namespace wm::cal
