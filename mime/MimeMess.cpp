#include "mime/MimeMess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "mime/Codecs.h"
#include "mime/HeaderText.h"

namespace wm::mime {
namespace {

std::string joinLines(const std::vector<std::string> &lines)
{
    size_t size = 0;
    for (const auto &l : lines) size += l.size() + 2;
    std::string s;
    s.reserve(size);
    for (const auto &l : lines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

// Text of ASCII lines short enough for SMTP (998 characters), ended by CR LF
// or LF, with no bare CR and no NUL: what may travel without an encoding.
bool sevenBitLines(std::string_view text)
{
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        if (c == '\n') {
            length = 0;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == 0 || c == '\r' || c >= 128 || ++length > 998) return false;
    }
    return true;
}

}  // namespace

// Where composed lines go: a list of lines, a byte count, or pieces of text.
class ComposeSink {
public:
    virtual ~ComposeSink() = default;
    virtual void line(std::string_view l) = 0;
    virtual void lines(const LineList &body) = 0;
    // The base64 lines of `bytes` (54 bytes a line).
    virtual void base64(std::string_view bytes) = 0;
};

namespace {

class VectorSink final : public ComposeSink {
public:
    explicit VectorSink(std::vector<std::string> &out) : out_(out) {}
    void line(std::string_view l) override { out_.emplace_back(l); }
    void lines(const LineList &body) override
    {
        for (std::string_view l : body) out_.emplace_back(l);
    }
    void base64(std::string_view bytes) override
    {
        std::string l;
        for (size_t i = 0; i < bytes.size(); i += 54) {
            l.clear();
            Base64Encode(bytes.substr(i, 54), l);
            out_.push_back(l);
        }
    }

private:
    std::vector<std::string> &out_;
};

class SizeSink final : public ComposeSink {
public:
    void line(std::string_view l) override { size += l.size() + 2; }
    void lines(const LineList &body) override { size += body.text().size(); }
    void base64(std::string_view bytes) override { size += Base64LinesSize(bytes.size()); }
    size_t size = 0;
};

// Collects small lines into pieces of about kPiece bytes for the writer.
class PieceSink final : public ComposeSink {
public:
    static constexpr size_t kPiece = 64 * 1024;
    explicit PieceSink(const std::function<void(std::string_view)> &write) : write_(write) { buf_.reserve(2 * kPiece); }
    void line(std::string_view l) override
    {
        buf_.append(l);
        buf_.append("\r\n", 2);
        if (buf_.size() >= kPiece) flush();
    }
    void lines(const LineList &body) override
    {
        if (buf_.size() + body.text().size() < 2 * kPiece) {
            buf_.append(body.text());
            if (buf_.size() >= kPiece) flush();
            return;
        }
        flush();
        write_(body.text());
    }
    void base64(std::string_view bytes) override
    {
        // Whole lines only, so the text matches one encoding of all bytes.
        constexpr size_t kChunk = kPiece / 74 * 54;
        for (size_t i = 0; i < bytes.size(); i += kChunk) {
            AppendBase64Lines(bytes.substr(i, kChunk), buf_);
            if (buf_.size() >= kPiece) flush();
        }
    }
    void flush()
    {
        if (!buf_.empty()) write_(buf_);
        buf_.clear();
    }

private:
    const std::function<void(std::string_view)> &write_;
    std::string buf_;
};

}  // namespace

TMimeMess::TMimeMess() = default;

void TMimeMess::Clear()
{
    Lines.clear();
    Header.Clear();
    MessagePart.Clear();
}

void TMimeMess::SetText(std::string_view raw)
{
    Lines.clear();
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t nl = raw.find('\n', pos);
        size_t end = nl == std::string_view::npos ? raw.size() : nl;
        size_t stop = end > pos && raw[end - 1] == '\r' && nl != std::string_view::npos ? end - 1 : end;
        Lines.emplace_back(raw.substr(pos, stop - pos));
        pos = nl == std::string_view::npos ? raw.size() : nl + 1;
    }
}

std::string TMimeMess::Text() const { return joinLines(Lines); }

void TMimeMess::DecodeMessage()
{
    Header.Clear();
    Header.DecodeHeaders(Lines);
    MessagePart.Clear();
    MessagePart.Lines = Lines;
}

TMimePart *TMimeMess::target(TMimePart *parent)
{
    if (parent) return parent->AddSubPart();
    MessagePart.Clear();
    return &MessagePart;
}

TMimePart *TMimeMess::AddMultipart(std::string_view subtype, TMimePart *parent)
{
    TMimePart *p = target(parent);
    p->Primary = "Multipart";
    p->Secondary = subtype;
    p->Description = "Multipart message";
    p->Boundary = MakeBoundary();
    p->SourceCharset = Header.DecodeCharset;
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

TMimePart *TMimeMess::AddTextBody(const std::vector<std::string> &lines, TMimePart *parent)
{
    TMimePart *p = target(parent);
    p->DecodedContent = joinLines(lines);
    p->Primary = "text";
    p->Secondary = "plain";
    p->Description = "Message text";
    p->Disposition = "inline";
    p->SourceCharset = Header.DecodeCharset;
    p->Charset = CharsetKeepingText(p->DecodedContent, p->SourceCharset);
    p->EncodingCode = TMimeEncoding::QuotedPrintable;
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

TMimePart *TMimeMess::AddHtmlBody(const std::vector<std::string> &lines, TMimePart *parent)
{
    TMimePart *p = target(parent);
    p->DecodedContent = joinLines(lines);
    p->Primary = "text";
    p->Secondary = "html";
    p->Description = "HTML text";
    p->Disposition = "inline";
    p->SourceCharset = Header.DecodeCharset;
    p->Charset = Utf8;
    p->EncodingCode = TMimeEncoding::QuotedPrintable;
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

TMimePart *TMimeMess::AddInlineImage(std::string_view bytes, std::string_view fileName, TMimePart *parent,
                                     std::string_view contentId)
{
    TMimePart *p = target(parent);
    p->DecodedContent = bytes;
    MimeType t = TypeFromExtension(fileName);
    p->Primary = t.primary;
    p->Secondary = t.secondary;
    p->Description = "Included file: " + std::string(fileName);
    p->Disposition = "inline";
    p->ContentID = contentId;
    p->FileName = fileName;
    p->SourceCharset = Header.DecodeCharset;
    p->EncodingCode = TMimeEncoding::Base64;
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

TMimePart *TMimeMess::AddFileAttachment(const std::string &path, TMimePart *parent)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open file \"" + path + "\": " + std::strerror(errno));
    std::string bytes;
    const std::streamoff size = in.tellg();
    if (size > 0 && in.seekg(0)) {  // a file of known size: read whole at once
        bytes.resize(size_t(size));
        in.read(bytes.data(), size);
        if (in.gcount() != size) throw std::runtime_error("Cannot read file \"" + path + "\"");
    } else {
        in.clear();
        in.seekg(0);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
    }
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    TMimePart *p = target(parent);
    p->DecodedContent = std::move(bytes);
    MimeType t = TypeFromExtension(name);
    p->Primary = t.primary;
    p->Secondary = t.secondary;
    p->Description = "Attached file: " + name;
    p->Disposition = "attachment";
    p->FileName = name;
    p->SourceCharset = Header.DecodeCharset;
    p->EncodingCode = TMimeEncoding::Base64;
    p->EncodeWhenComposed = true;
    if (p->PrimaryClass() == TMimePrimary::Message) {
        // A message travels as it is (no other encoding is allowed for it),
        // so only one that is plain 7-bit text goes as one; any other file
        // of that name is sent as plain bytes.
        if (sevenBitLines(p->DecodedContent)) {
            p->EncodingCode = TMimeEncoding::SevenBit;
            p->EncodeWhenComposed = false;
        } else {
            p->Primary = "application";
            p->Secondary = "octet-stream";
        }
    }
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

void TMimeMess::composePart(const TMimePart &part, bool root, ComposeSink &out) const
{
    std::vector<std::string> headers;
    if (root) headers = Header.EncodeHeaders();
    for (auto &h : root ? part.RootHeaders() : part.Headers) headers.push_back(h);
    std::vector<std::string> folded;
    for (const auto &h : headers) FoldHeaderLine(h, part.MaxLineLength, folded);
    for (const auto &l : folded) out.line(l);
    out.line({});
    if (part.PrimaryClass() == TMimePrimary::Multipart) {
        for (const auto &sub : part.SubParts) {
            out.line("--" + part.Boundary);
            composePart(*sub, false, out);
        }
        out.line("--" + part.Boundary + "--");
    } else if (part.EncodeWhenComposed) {
        out.base64(part.DecodedContent);
    } else {
        out.lines(part.EncodedLines);
    }
}

void TMimeMess::ComposeMessage()
{
    Lines.clear();
    VectorSink sink(Lines);
    composePart(MessagePart, true, sink);
}

size_t TMimeMess::ComposedSize() const
{
    SizeSink size;
    composePart(MessagePart, true, size);
    return size.size;
}

void TMimeMess::ComposeTo(const std::function<void(std::string_view)> &write) const
{
    PieceSink sink(write);
    composePart(MessagePart, true, sink);
    sink.flush();
}

std::string TMimeMess::ComposeText() const
{
    // Measured first, so the text is made in one piece (the slack covers a
    // Date line that grows between the passes).
    std::string text;
    text.reserve(ComposedSize() + 64);
    ComposeTo([&text](std::string_view piece) { text.append(piece); });
    return text;
}

}  // namespace wm::mime
