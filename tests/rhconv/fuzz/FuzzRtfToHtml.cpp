// The converter on any bytes: it must end, and what it writes must be one
// complete, pure-ASCII HTML document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rhconv/RtfToHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string html = wm::rhconv::RtfToHtml(std::string_view(reinterpret_cast<const char *>(data), size));
    const std::string end = "</body>\n</html>\n";
    if (html.size() < end.size() || html.compare(html.size() - end.size(), end.size(), end) != 0) std::abort();
    for (unsigned char c : html)
        if (c >= 0x80) std::abort();
    return 0;
}
