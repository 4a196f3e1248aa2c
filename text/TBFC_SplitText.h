#pragma once
// Splits a text at every occurrence of a delimiter.
#include <string>
#include <string_view>
#include <vector>

namespace wm {

// The pieces between delimiters, the one after the last delimiter included.
// The delimiter is matched exactly (case matters); an empty delimiter is
// never found and gives the whole text as one piece. Empty pieces are kept
// only when `keepBlanks` is true, so an empty text gives one empty piece or
// none.
[[nodiscard]] std::vector<std::string> splitText(std::string_view text, std::string_view delimiter, bool keepBlanks);

class TBFC_SplitText {
public:
    std::string SplitText;
    std::string Delimiter;
    bool SplitBlanks = false;
    std::vector<std::string> SplitArray;

    // Fills SplitArray from SplitText as splitText() does.
    void BreakText() { SplitArray = splitText(SplitText, Delimiter, SplitBlanks); }
};

}  // namespace wm
