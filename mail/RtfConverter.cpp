/*
 * Loads the RTF converter library with dlopen and reaches its two exports through a MemoryStream,
 * which the library writes into by calling back into append. GetExportConverters reads back
 * newline-separated converter names; ExportRTFStreamToFile passes length-prefixed names and the
 * RTF in a stream. ToHtml chains both, exporting with the second converter into a private
 * temporary folder and reading the HTML file back. An export that failed to resolve leaves its
 * pointer null, and the matching call returns empty or 0.
 */
#include "mail/RtfConverter.h"

#include "rhconv/rhconv.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace wm::mail {

namespace {

// The caller's memory stream the library writes into and reads from.
struct MemoryStream : RhMemoryStream {
    // Owns the storage; data and size mirror it after each change through sync.
    std::string bytes;

    MemoryStream()
    {
        data = nullptr;
        size = 0;
        position = 0;
        write = &MemoryStream::append;
    }
    void sync()
    {
        data = reinterpret_cast<const unsigned char *>(bytes.data());
        size = bytes.size();
    }
    // Writes n bytes at position, overwriting what is there and growing as needed: with bytes
    // "abcd", position 2 and "XYZ", two bytes are replaced, giving "abXYZ" and position 5. A
    // thrown allocation failure returns 0, meaning nothing was written.
    static size_t append(RhMemoryStream *self, const void *from, size_t n)
    {
        auto *s = static_cast<MemoryStream *>(self);
        try {
            if (s->position > s->bytes.size()) s->position = s->bytes.size();
            s->bytes.replace(s->position, std::min(n, s->bytes.size() - s->position), static_cast<const char *>(from),
                             n);
            s->position += n;
            s->sync();
            return n;
        } catch (...) {
            return 0;
        }
    }
};

// One length byte, then the bytes; nullopt when the text does not fit.
std::optional<std::string> lengthPrefixed(const std::string &s)
{
    // The length travels in one byte, so 255 is the longest text: "a.htm" becomes the byte 5
    // followed by "a.htm".
    if (s.size() > 255) return std::nullopt;
    return std::string(1, char(static_cast<unsigned char>(s.size()))) + s;
}

// A folder only this program can read, removed with everything in it when
// this goes.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "wmconv-XXXXXX").string();
        // mkdtemp replaces the X's and creates the folder readable only by its owner; on any
        // failure path_ stays empty, which ToHtml checks.
        if (!ec && mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

RtfConverter::RtfConverter(const std::string &path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *e = dlerror();
        // dlerror may return null, so a plain message naming the path stands in.
        loadError_ = e ? e : "cannot load " + path;
        return;
    }
    getConverters_ = dlsym(handle_, RH_GET_EXPORT_CONVERTERS);
    exportToFile_ = dlsym(handle_, RH_EXPORT_RTF_STREAM_TO_FILE);
}

RtfConverter::~RtfConverter()
{
    if (handle_) dlclose(handle_);
}

std::vector<std::string> RtfConverter::GetExportConverters()
{
    std::vector<std::string> names;
    if (!getConverters_) return names;
    MemoryStream stream;
    // The library takes the address of a stream pointer.
    RhMemoryStream *held = &stream;
    if (!reinterpret_cast<RhGetExportConverters>(getConverters_)(&held)) return names;
    // Read whole from the start, one name a line.
    std::string_view text = stream.bytes;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A trailing carriage return is cut, so names from CRLF output compare equal to those from
        // LF output.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        names.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return names;
}

int RtfConverter::ExportRTFStreamToFile(const std::string &fileName, const std::string &converterName,
                                        std::string_view rtf)
{
    if (!exportToFile_) return 0;
    auto file = lengthPrefixed(fileName);
    auto name = lengthPrefixed(converterName);
    if (!file || !name) return 0;
    MemoryStream stream;
    stream.bytes.assign(rtf);
    stream.position = stream.bytes.size();  // written from its start, handed over unrewound
    stream.sync();
    return reinterpret_cast<RhExportRTFStreamToFile>(exportToFile_)(
        reinterpret_cast<const unsigned char *>(file->data()), reinterpret_cast<const unsigned char *>(name->data()),
        &stream);
}

std::optional<std::string> RtfConverter::ToHtml(std::string_view rtf)
{
    const std::vector<std::string> names = GetExportConverters();
    // Fewer than two names means there is no second converter to export with.
    if (names.size() < 2) return std::nullopt;
    PrivateFolder folder;
    if (folder.path().empty()) return std::nullopt;
    const std::string file = folder.path() + "/temp.htm";
    if (!ExportRTFStreamToFile(file, names[1], rtf)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail as a matter of course, so only bad() marks a real read
    // error.
    if (in.bad()) return std::nullopt;
    return html;
}

}  // namespace wm::mail
