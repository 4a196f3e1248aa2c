#include "mail/NewMailNotice.h"

#include <algorithm>

namespace wm::mail {

namespace {

constexpr std::size_t kNameLength = 40;
constexpr std::size_t kSubjectLength = 80;

// One line of at most max bytes, never cutting a UTF-8 sequence.
std::string shortLine(const std::string &s, std::size_t max)
{
    std::string out;
    for (char c : s) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    if (out.size() <= max) return out;
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "...";
}

std::string escaped(const std::string &s, bool markup)
{
    if (!markup) return s;
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

Notice NewMailNotice(const std::vector<Arrival> &arrived, bool withSubjects, bool markup)
{
    Notice n;
    const std::size_t count = arrived.size();
    n.summary = std::to_string(count) + (count == 1 ? " new message" : " new messages");
    std::vector<std::string> lines;
    std::size_t rest = 0;
    if (withSubjects) {
        for (const Arrival &a : arrived) {
            if (lines.size() == kNoticeLines) {
                ++rest;
                continue;
            }
            std::string line = shortLine(a.sender, kNameLength);
            if (!a.subject.empty()) line += ": " + shortLine(a.subject, kSubjectLength);
            lines.push_back(line);
        }
    } else {
        // Each sender once, in the order they came.
        std::vector<std::string> seen;
        for (const Arrival &a : arrived) {
            const std::string name = shortLine(a.sender, kNameLength);
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            if (lines.size() == kNoticeLines) ++rest;
            else lines.push_back(name);
        }
    }
    for (const std::string &l : lines) n.body += (n.body.empty() ? "" : "\n") + escaped(l, markup);
    if (rest > 0) n.body += "\nand " + std::to_string(rest) + " more";
    return n;
}

}  // namespace wm::mail
