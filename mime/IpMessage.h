#pragma once
// The MIME reader: a received message split into a tree of entities.
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "mime/IpMimeEntity.h"

namespace wm::mime {

class TIpMessage : public TIpMimeEntity {
public:
    TIpMessage();
    ~TIpMessage() override;

    // Clears the message and parses `stream` whole. Streams above
    // kLargeMessageBytes are held in an unlinked temporary file ("IP_...") mapped
    // into memory instead of the heap. Never throws: a broken message gives a
    // partial or empty tree.
    void LoadRawMessage(std::istream &stream);
    // The same from bytes in memory: taken over without a copy.
    void LoadRawMessage(std::string raw);
    // The same from a file, mapped into memory; false when it cannot be read.
    bool LoadFromFile(const std::string &path);

    // The entity holding the plain text (or HTML) body: looked for inside the
    // first multipart/alternative if there is one, else in the whole tree.
    [[nodiscard]] TIpMimeEntity *FindPlainPart() const;
    [[nodiscard]] TIpMimeEntity *FindHtmlPart() const;

    // The message's header lines, up to the first empty line; like every
    // BodyStream, valid until the next load.
    [[nodiscard]] const std::vector<std::string_view> &Headers() const { return headers_; }
    [[nodiscard]] std::string_view RawText() const { return raw_; }

    static constexpr size_t kLargeMessageBytes = 5 * 1024 * 1024;
    // Multiparts nested deeper than this are read as plain bodies.
    static constexpr int kMaxNesting = 64;

private:
    void clear();
    void parse();
    void unmap();

    std::string rawOwn_;
    void *map_ = nullptr;
    size_t mapSize_ = 0;
    std::string_view raw_;
    std::vector<std::string_view> headers_;
};

// Depth-first over the descendants of `entity` (not itself): the first whose
// MainType and SubType equal `type` and `subtype`, ignoring case.
[[nodiscard]] TIpMimeEntity *FindPart(const TIpMimeEntity &entity, std::string_view type, std::string_view subtype);

}  // namespace wm::mime
