#pragma once
// Conversion between the HTML and the plain-text form of a message body.
// Simple line and tag rules, not an HTML renderer. Everything works in
// memory on bytes; no line is ever cut, whatever its length. The callers
// read one body from the message row, pass it through here and store the
// result in the other.
#include <string>
#include <string_view>
#include <vector>

namespace wm {

// Width the plain text is packed to (a line may exceed it by the one blank
// written before a break, or when a single text piece is longer).
inline constexpr size_t kTextWrapWidth = 76;

// The plain-text form of an HTML body: HTMLparse, ParseToTextfile, then
// ReplaceEntities. Lines end in CR LF.
[[nodiscard]] std::string MakeTEXTfromHTML(std::string_view html);

// The HTML form of a plain-text body: "<p>", each CR LF line (an empty one
// as "</p><p>"), "<p>", each followed by CR LF. The text is not escaped.
[[nodiscard]] std::string MakeHTMLfromTEXT(std::string_view text);

// Shrinks every run of blank lines (empty or blanks only) to its first line
// and drops an empty first line; lines end in CR LF afterwards. A text of
// fewer than two lines (CR LF, CR or LF breaks) is returned unchanged.
[[nodiscard]] std::string NoBigGapsInTEXT(std::string_view text);

// The token list of an HTML body: text pieces and tags ("<" up to the next
// ">") in document order, each non-empty. Lines end at CR (with an LF right
// after it); each line is trimmed of bytes up to 32 and, unless it ended
// just after "<" or ">", followed by one blank. Text after the last ">" is
// dropped.
[[nodiscard]] std::vector<std::string> HTMLparse(std::string_view html);

// The text lines the token list stands for, each ending in CR LF, before
// entities are replaced.
[[nodiscard]] std::string ParseToTextfile(const std::vector<std::string> &tokens);

// Replaces, ignoring case and as if one after the other in this order,
// &nbsp; &quot; &apos; &amp; &lt; &gt; &pound; &copy; &reg; &middot;.
// "&amp;lt;" therefore becomes "<"; other entities stay as written.
[[nodiscard]] std::string ReplaceEntities(std::string_view text);

// True when s is not empty and holds only blanks (code 32).
[[nodiscard]] bool OnlySpaces(std::string_view s);

}  // namespace wm
