#pragma once
// A whole message as lines: decodes the header block of a received message
// (sender and subject for the Pre-Sort list) and builds outgoing messages.
//
// Building: each Add... takes a parent; with none it reuses the root part
// (cleared first), otherwise it appends a sub-part. Each returns the part it
// filled, already encoded. ComposeMessage then fills Lines.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/MessHeader.h"
#include "mime/MimePart.h"

namespace wm::mime {

class ComposeSink;

class TMimeMess {
public:
    TMimeMess();
    void Clear();

    // Splits raw text into Lines at LF, dropping a CR before it.
    void SetText(std::string_view raw);
    // Lines, each ended by CR LF.
    [[nodiscard]] std::string Text() const;

    // Clears the header, reads the header block from Lines, hands the lines to
    // MessagePart. Header.SenderText and Header.SubjectText then hold the
    // decoded sender and subject. Never fails.
    void DecodeMessage();

    TMimePart *AddMultipart(std::string_view subtype, TMimePart *parent);
    // `lines` in Header.DecodeCharset; quoted-printable, charset by
    // CharsetKeepingText.
    TMimePart *AddTextBody(const std::vector<std::string> &lines, TMimePart *parent);
    // Always declared and written as UTF-8, quoted-printable.
    TMimePart *AddHtmlBody(const std::vector<std::string> &lines, TMimePart *parent);
    TMimePart *AddInlineImage(std::string_view bytes, std::string_view fileName, TMimePart *parent,
                              std::string_view contentId);
    // Reads the whole file; throws std::runtime_error when it cannot be read.
    // Its base64 lines are made while composing (EncodeWhenComposed).
    TMimePart *AddFileAttachment(const std::string &path, TMimePart *parent);

    // Header lines, the root's content headers, then the tree, into Lines.
    void ComposeMessage();
    // The same message as ComposeMessage and Text() give, composed straight
    // into one text: a large attachment is not copied line by line.
    [[nodiscard]] std::string ComposeText() const;
    // The byte count of ComposeText(). Set Header.Date first when the size
    // must match a later ComposeTo: the current time's text can change
    // length between the calls.
    [[nodiscard]] size_t ComposedSize() const;
    // The same text handed to `write` in consecutive pieces of about 64 KiB,
    // so a message with a large file never stands whole in memory.
    void ComposeTo(const std::function<void(std::string_view)> &write) const;

    std::vector<std::string> Lines;
    TMessHeader Header;
    TMimePart MessagePart;

private:
    TMimePart *target(TMimePart *parent);
    void composePart(const TMimePart &part, bool root, ComposeSink &out) const;
};

}  // namespace wm::mime
