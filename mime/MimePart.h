#pragma once
// One node of an outgoing MIME tree. Its content is encoded and its content
// headers made when the builder adds it (TMimeMess::Add...); composing only
// assembles the lines.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/Charset.h"
#include "text/LineList.h"

namespace wm::mime {

enum class TMimePrimary { Text, Multipart, Message, Binary };
enum class TMimeEncoding { SevenBit, EightBit, QuotedPrintable, Base64 };

class TMimePart {
public:
    TMimePart();
    void Clear();

    // The class follows the primary type: "TEXT...", "MULTIPART...",
    // "MESSAGE..." (any case), anything else binary.
    [[nodiscard]] TMimePrimary PrimaryClass() const;

    // Encodes DecodedContent into EncodedLines: text is converted to Charset,
    // given its byte-order mark where the charset has one, and written as
    // quoted-printable folded at MaxLineLength; base64 goes in 54-byte pieces.
    void EncodePart();
    // Makes the content header lines (fills Headers in their usual order).
    void EncodePartHeader();
    // The content header lines in the order the message's root part uses.
    [[nodiscard]] std::vector<std::string> RootHeaders() const;

    // Appends a new, empty sub-part and returns it.
    TMimePart *AddSubPart();

    std::string Primary;
    std::string Secondary;
    std::string Description;
    std::string Disposition;
    std::string ContentID;
    std::string FileName;
    std::string Boundary;
    TMimeEncoding EncodingCode = TMimeEncoding::SevenBit;
    CharsetCode Charset;        // of the encoded text
    CharsetCode SourceCharset;  // of DecodedContent: the local charset
    bool ConvertCharset = true;
    size_t MaxLineLength = 78;
    // A base64 part whose lines are made from DecodedContent while the
    // message is composed, not when the part is added: a large file is then
    // held once, not also as its encoded lines. EncodedLines stays empty.
    bool EncodeWhenComposed = false;

    std::string DecodedContent;        // bytes
    std::vector<std::string> Headers;  // content header lines
    LineList EncodedLines;             // body lines; one buffer, however many
    std::vector<std::unique_ptr<TMimePart>> SubParts;
    // On the decode side: the received message lines, handed over unsplit.
    std::vector<std::string> Lines;

private:
    struct HeaderValues {
        std::string type, encoding, id, disposition, description;
    } values_;
};

// Quoted-printable encoding of one line (every byte 0-31, 127-255 and "=" as
// "=XX") folded with soft line breaks so that no piece reaches maxLength
// characters and no escape is cut. Appends the pieces to `out`.
void EncodeQuotedPrintableLine(std::string_view line, size_t maxLength, std::vector<std::string> &out);
void EncodeQuotedPrintableLine(std::string_view line, size_t maxLength, LineList &out);

// Base64 in 54-byte pieces, each line of 72 characters (the last shorter)
// followed by CR LF, appended to `out`; and the length of that text.
void AppendBase64Lines(std::string_view bytes, std::string &out);
[[nodiscard]] size_t Base64LinesSize(size_t bytes);

// Folds one header line at "; ", ", " or a space so that pieces stay under
// maxLength where the text allows; continuation pieces begin with a space.
void FoldHeaderLine(std::string_view line, size_t maxLength, std::vector<std::string> &out);

// "application" / "octet-stream" for names whose extension is not known.
struct MimeType {
    std::string primary, secondary;
};
[[nodiscard]] MimeType TypeFromExtension(std::string_view name);

// A boundary unique within this program run: the millisecond tick (waited on
// until it changes), a random number, and a fixed suffix.
[[nodiscard]] std::string MakeBoundary();

}  // namespace wm::mime
