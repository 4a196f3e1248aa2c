#include "mime/MimeMess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "mime/HeaderText.h"

namespace wm::mime {
namespace {

std::string joinLines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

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
    p->Charset = ChooseCharset(p->DecodedContent, p->SourceCharset);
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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file \"" + path + "\": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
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
    p->EncodePart();
    p->EncodePartHeader();
    return p;
}

void TMimeMess::composePart(const TMimePart &part, bool root, std::vector<std::string> &out) const
{
    std::vector<std::string> headers;
    if (root) headers = Header.EncodeHeaders();
    for (auto &h : root ? part.RootHeaders() : part.Headers) headers.push_back(h);
    for (const auto &h : headers) FoldHeaderLine(h, part.MaxLineLength, out);
    out.emplace_back();
    if (part.PrimaryClass() == TMimePrimary::Multipart) {
        for (const auto &sub : part.SubParts) {
            out.push_back("--" + part.Boundary);
            composePart(*sub, false, out);
        }
        out.push_back("--" + part.Boundary + "--");
    } else {
        out.insert(out.end(), part.EncodedLines.begin(), part.EncodedLines.end());
    }
}

void TMimeMess::ComposeMessage()
{
    Lines.clear();
    composePart(MessagePart, true, Lines);
}

}  // namespace wm::mime
