#pragma once
// The MIME reader's tree: one TIpMimeEntity per entity of a received message
// (RFC 2045/2046/2183/2387, with the reader's own departures). Bodies stay as
// the sender's bytes: no charset conversion happens here.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mime/Charset.h"

namespace wm::mime {

enum TIpMimeEncodingMethod { em7Bit, em8Bit, emBase64, emBinary, emBinHex, emQuoted, emUUEncode, emUnknown };

// A body that cannot be decoded, or a header the parse stops at; what() is
// the text shown to the user.
class TIpMimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIpMimeEntity;

// The children of an entity, in message order.
class TIpMimeParts {
public:
    [[nodiscard]] int Count() const { return int(items_.size()); }
    [[nodiscard]] TIpMimeEntity *Items(int i) const { return items_.at(size_t(i)).get(); }
    TIpMimeEntity *operator[](int i) const { return Items(i); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    void Add(std::unique_ptr<TIpMimeEntity> e) { items_.push_back(std::move(e)); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TIpMimeEntity>> items_;
};

class TIpMimeEntity {
public:
    TIpMimeEntity() = default;
    TIpMimeEntity(const TIpMimeEntity &) = delete;
    TIpMimeEntity &operator=(const TIpMimeEntity &) = delete;
    virtual ~TIpMimeEntity() = default;

    // The body lines as they stood in the message (still transfer-encoded),
    // each ended by CR LF. Valid until the message is reloaded.
    [[nodiscard]] std::string_view BodyStream() const;

    // Appends the body, decoded by TransferEncoding, to `out`. Throws
    // TIpMimeError for malformed quoted-printable ("Invalid line length for
    // encoded text"), uuencoded ("Count <> Len or Count > 63") and BinHex bodies
    // ("Invalid BinHex format", "Invalid BinHex character", "Bad header CRC",
    // "Invalid data length", "Resource fork present"); base64 and the plain
    // copies never fail.
    void DecodeBodyTo(std::string &out) const;
    // The same, returning the bytes.
    [[nodiscard]] std::string DecodedBody() const;

    // The part's file name, readable in `target`: PartName, else
    // DispositionFileName, with encoded words or an extended parameter's
    // charset decoded. Empty when the part names no file.
    [[nodiscard]] std::string FileName(CharsetCode target) const;

    // Filled from the entity's own header (empty when absent).
    bool MimeFlag = false;        // a "Content-Type: " field was present
    std::string MainType;         // as written
    std::string SubType;          // as written
    bool MultipartFlag = false;   // MainType is "multipart", any case
    std::string PartName;         // Content-Type "name=" (or "name*=", decoded to bytes)
    std::string PartNameCharset;  // the charset of an extended "name*=", else empty
    std::string BoundaryText;     // Content-Type "boundary="
    std::string CharsetParam;     // Content-Type "charset=", not used for conversion
    std::string TypeParam;        // "type=" (RFC 2387)
    std::string StartParam;       // "start="
    std::string StartInfoParam;   // "start-info="
    std::string MimeVersion;
    TIpMimeEncodingMethod TransferEncoding = em7Bit;
    std::string DescriptionText;
    std::string ContentIdText;        // angle brackets kept
    std::string DispositionType;      // first item of Content-Disposition
    std::string DispositionFileName;  // "filename=" (or "filename*=", as for PartName)
    std::string DispositionFileNameCharset;
    std::string CreationDate, ModificationDate, ReadDate, SizeParam;
    int AttachmentCount = 0;  // children whose disposition is "attachment"

    std::string ParentBoundary;  // the parent's BoundaryText
    TIpMimeParts SubParts;
    TIpMimeEntity *ParentEntity = nullptr;

protected:
    void clearEntity();

private:
    friend class MimeBodyWriter;
    // The body is a view of the message's own bytes while its lines lie
    // together there; lines ended by a bare LF (or not at all) are given
    // CR LF only when BodyStream is asked for, so that decoding never copies
    // the message. bodyOwn_ holds a body made of pieces, or one made CR LF.
    std::string_view bodyView_;
    mutable std::string bodyOwn_;
    mutable bool owned_ = false;
    mutable bool crlfOnly_ = true;  // the view's lines all end in CR LF
};

}  // namespace wm::mime
