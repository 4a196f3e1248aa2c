#pragma once
// The converter's own work: RTF of any origin (ours, a word processor's, a
// paste) read into paragraphs of formatted runs and written as one complete
// HTML document. Keeps fonts, sizes, colours, bold, italic, underline,
// alignment, line breaks and bullet paragraphs; drops pictures, objects,
// fields' instructions and everything else a mail body cannot carry.
//
// Reading never fails and never loops: every input byte is looked at a
// bounded number of times, nesting deeper than kMaxDepth keeps the state of
// the deepest allowed group, and an unbalanced or cut-off input yields what
// was read. The document is pure ASCII (every other character as a numeric
// reference), so it reads the same whatever charset a later step assumes.
#include <string>
#include <string_view>

namespace wm::rhconv {

inline constexpr int kMaxDepth = 512;

[[nodiscard]] std::string RtfToHtml(std::string_view rtf);

}  // namespace wm::rhconv
