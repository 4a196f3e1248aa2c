#pragma once
// The compose editor's document as RTF: every character's font, size,
// colour, bold, italic and underline, paragraph alignment, bullet
// paragraphs, line breaks and tabs, and text in any script as \u escapes
// (characters beyond 16 bits as their two halves), so the RTF itself is
// plain ASCII.
#include <string>

class QTextDocument;

namespace wm {

[[nodiscard]] std::string DocumentToRtf(const QTextDocument &doc);

}  // namespace wm
