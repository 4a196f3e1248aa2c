// The library's two entry points, found by name by the program. No fault may
// cross into the caller: every failure becomes the result 0.
#include "rhconv/RtfToHtml.h"
#include "rhconv/rhconv.h"

#include <cstdio>
#include <string>

namespace {

// One name a line; the caller uses the second.
constexpr char kConverterNames[] = "Rich Text Format\nHTML Document\n";
constexpr char kHtmlConverter[] = "HTML Document";

std::string lengthPrefixed(const unsigned char *p)
{
    return p ? std::string(reinterpret_cast<const char *>(p) + 1, p[0]) : std::string();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetExportConverters(RhMemoryStream **stream)
{
    try {
        if (!stream || !*stream || !(*stream)->write) return 0;
        const size_t n = sizeof kConverterNames - 1;
        return (*stream)->write(*stream, kConverterNames, n) == n;
    } catch (...) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int
ExportRTFStreamToFile(const unsigned char *fileName, const unsigned char *converterName, RhMemoryStream *stream)
{
    try {
        if (!stream || (!stream->data && stream->size)) return 0;
        if (lengthPrefixed(converterName) != kHtmlConverter) return 0;
        const std::string path = lengthPrefixed(fileName);
        if (path.empty()) return 0;
        const std::string html =
            wm::rhconv::RtfToHtml(std::string_view(reinterpret_cast<const char *>(stream->data), stream->size));
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        const bool written = std::fwrite(html.data(), 1, html.size(), f) == html.size();
        return (std::fclose(f) == 0) && written;
    } catch (...) {
        return 0;
    }
}
