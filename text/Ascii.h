#pragma once
// Letter-case changes touch A-Z / a-z only, whatever the locale says: the
// program's 8-bit text is bytes, not characters of the current locale.
#include <string>
#include <string_view>

namespace wm {

constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);

// s without leading and trailing blanks and tabs.
constexpr std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Compares ignoring the case of A-Z only.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace wm
