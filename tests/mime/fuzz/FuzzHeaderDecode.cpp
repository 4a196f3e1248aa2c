// Header block reading and encoded-word decoding on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mime/HeaderText.h"
#include "mime/MimeMess.h"

using namespace wm::mime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    for (CharsetCode target : {Utf8, Windows1252}) {
        TMimeMess m;
        m.Header.DecodeCharset = target;
        m.SetText(in);
        m.DecodeMessage();
        (void)DecodeEncodedWords(in.substr(0, 4096), target);
    }
    return 0;
}
