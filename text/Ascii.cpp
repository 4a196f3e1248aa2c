/*
 * Applies the header's single-byte A-Z/a-z case mappings to whole strings: each conversion copies
 * the input and maps it byte by byte, and the comparison lowers both sides byte by byte.
 */
#include "text/Ascii.h"

namespace wm {

std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = upperAscii(c);
    return r;
}

std::string lowerAscii(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = lowerAscii(c);
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Strings of different lengths never match; otherwise the first byte pair that still differs
    // after lowering A-Z ends the match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace wm
