#pragma once
// The RTF-to-HTML converter library, loaded once by path and released when
// this object goes. A library that cannot be loaded leaves the handle empty;
// every call then fails quietly, as a call that faulted inside would.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

class RtfConverter {
public:
    explicit RtfConverter(const std::string &path);
    ~RtfConverter();
    RtfConverter(const RtfConverter &) = delete;
    RtfConverter &operator=(const RtfConverter &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // dlerror()'s text when the library could not be loaded.
    const std::string &loadError() const { return loadError_; }

    // The names of the library's converters, in its order; empty when the
    // call fails.
    [[nodiscard]] std::vector<std::string> GetExportConverters();
    // Writes fileName with the HTML made from rtf by the named converter.
    // Nonzero on success; 0 when either name is longer than 255 bytes.
    int ExportRTFStreamToFile(const std::string &fileName, const std::string &converterName, std::string_view rtf);

    // The whole round: the second converter name, the export into a file of
    // a private temporary folder, the file read back; the folder is removed
    // whatever happens. nullopt when any step fails.
    [[nodiscard]] std::optional<std::string> ToHtml(std::string_view rtf);

private:
    void *handle_ = nullptr;
    void *getConverters_ = nullptr;
    void *exportToFile_ = nullptr;
    std::string loadError_;
};

}  // namespace wm::mail
