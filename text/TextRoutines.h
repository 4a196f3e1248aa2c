#pragma once
// Small text, address and file routines shared by the whole program. They
// keep no state; every call starts afresh and accepts any text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wm {

// The folder separator of the platform. Routines that the program once wrote
// for "\" work on this character instead.
inline constexpr char kPathSep = '/';

// Removes leading and trailing bytes of code 32 and below.
[[nodiscard]] std::string_view trimControls(std::string_view s);

// Removes "RE" reply prefixes ("Re:", "RE ", "Re[2]:", "RE(3):", ...) from a
// received subject. An empty result becomes "(no subject)".
[[nodiscard]] std::string StripSubject(std::string_view subject);

// Light syntax check: exactly one "@" with text on both sides and at least
// two non-empty dot-separated labels after it. Nothing else is examined.
[[nodiscard]] bool EmailFormatOK(std::string_view address);

// Display name and plain address of a header address such as
// "\"Fred\" <user@example.com>".
struct SplitAddress {
    std::string name;
    std::string email;  // lower-cased (A-Z only)
};
[[nodiscard]] SplitAddress SplitCompoundEmail(std::string_view text);

// A text of 2 bytes or fewer comes back unchanged; otherwise one leading "<"
// and then one trailing ">" are removed, each when present.
[[nodiscard]] std::string StripAngles(std::string_view text);
// Text from a server shown to a person: every control character (ESC, NUL,
// line ends) becomes a blank, so nothing reaches the screen as a command.
[[nodiscard]] std::string printableText(std::string_view text);
// The same with the double quote at both ends.
[[nodiscard]] std::string StripQuotes(std::string_view text);

// Every "%20" becomes a space. The result is always a bare file name: folder
// separators ("/" and "\\") and zero bytes become "_", and "." or ".." alone
// become "_", so a received name cannot point outside the folder it is
// written to.
[[nodiscard]] std::string CleanFileName(std::string_view name);

// A name from mail made fit to be a file in one of our folders or the name a
// save dialog offers: only the part after the last "/" or "\\", with "%20" as
// a space, control and format characters dropped and leading dots removed (no
// hidden files, no "." or ".."). Nothing left gives "File".
[[nodiscard]] std::string PlainFileName(std::string_view name);

// True for a Unicode format character (general category Cf): zero-width
// characters, the soft hyphen, bidi controls and the like, which change how
// text reads without being seen.
[[nodiscard]] bool IsFormatChar(uint32_t codePoint);
// The text without its format characters. Only whole UTF-8 sequences are
// looked at; bytes that are not UTF-8 stay as they are.
[[nodiscard]] std::string DropFormatChars(std::string_view text);
// A file name no longer than maxBytes: the stem is cut and the extension
// (up to ten characters after the last ".") kept, so a long "report.pdf" is
// still a PDF; a UTF-8 character is never split.
[[nodiscard]] std::string FitFileName(std::string_view name, size_t maxBytes);

// Replaces every occurrence of `from` by `to`, comparing A-Z without regard
// to case, left to right; replaced text is not searched again. An empty
// `from` leaves the text unchanged.
[[nodiscard]] std::string ReplaceNoCase(std::string_view text, std::string_view from, std::string_view to);
// Many replacements in one pass over the text: every occurrence of each
// pair's first (A-Z case ignored) becomes its second, left to right; where
// several match at one place the earliest pair wins; replaced text is not
// searched again. Pairs with an empty first are passed over.
[[nodiscard]] std::string ReplaceEachNoCase(std::string_view text,
                                            const std::vector<std::pair<std::string, std::string>> &pairs);

// Rewrites the file at `path` with every occurrence of `from` replaced as
// ReplaceNoCase does. Throws std::system_error when the file cannot be read
// or written (a missing file included).
void FileReplaceString(const std::string &path, std::string_view from, std::string_view to);

// Size in bytes of the file at `path` (made absolute first), 0 for a folder,
// -1 when nothing is there. Never throws.
[[nodiscard]] std::int64_t GetFileSize(const std::string &path);

// Placement of a window of the given size over the main window: the larger
// of the main window's edge and the truncated half of the size difference.
[[nodiscard]] constexpr int FormPosLeft(int mainLeft, int mainWidth, int width)
{
    const int centred = (mainWidth - width) / 2;  // truncates toward zero
    return mainLeft > centred ? mainLeft : centred;
}
[[nodiscard]] constexpr int FormPosTop(int mainTop, int mainHeight, int height)
{
    const int centred = (mainHeight - height) / 2;
    return mainTop > centred ? mainTop : centred;
}

// Removes one trailing folder separator, if there is one.
[[nodiscard]] std::string removetrailingbackslash(std::string_view text);

}  // namespace wm
