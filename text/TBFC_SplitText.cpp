#include "text/TBFC_SplitText.h"

namespace wm {

std::vector<std::string> splitText(std::string_view text, std::string_view delimiter, bool keepBlanks)
{
    std::vector<std::string> pieces;
    std::string_view rest = text;
    for (;;) {
        const size_t p = delimiter.empty() ? std::string_view::npos : rest.find(delimiter);
        const std::string_view piece = rest.substr(0, p);
        if (!piece.empty() || keepBlanks) pieces.emplace_back(piece);
        if (p == std::string_view::npos) break;
        rest.remove_prefix(p + delimiter.size());
    }
    return pieces;
}

}  // namespace wm
