// The builder's header encoders on any text; text that survives its charset
// must come back whole through the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mime/HeaderText.h"
#include "mime/MimePart.h"

using namespace wm::mime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size > 2048 ? 2048 : size);
    std::string encoded = EncodeHeaderText(text, Utf8);
    (void)EncodeAddress(text, Utf8);
    std::vector<std::string> lines;
    EncodeQuotedPrintableLine(text, 78, lines);
    for (const auto &l : lines)
        if (l.size() > 79) std::abort();  // 78 characters and a soft break at most
    lines.clear();
    FoldHeaderLine("Subject: " + encoded, 78, lines);

    CharsetCode cs = ChooseCharset(text, Utf8);
    bool exact = ConvertCharset(ConvertCharset(text, Utf8, cs), cs, Utf8) == text &&
                 EncodeCharset(DecodeCharset(text, Utf8), Utf8) == text;
    if (exact && encoded != text && DecodeEncodedWords(encoded, Utf8) != text) std::abort();
    return 0;
}
