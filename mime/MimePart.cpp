#include "mime/MimePart.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "mime/Codecs.h"
#include "mime/HeaderText.h"
#include "text/Ascii.h"
#include "text/Clock.h"

namespace wm::mime {
namespace {

bool startsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string quotedFileName(std::string_view name, CharsetCode source)
{
    std::string enc = EncodeHeaderText(name, source);
    std::string out = "\"";
    for (char c : enc) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Splits at CR, LF or CR LF; a final terminator makes no empty line after it.
std::vector<std::string_view> splitLines(std::string_view s)
{
    std::vector<std::string_view> lines;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(s.substr(start, i - start));
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

// Base64 in 54-byte pieces, one line each.
void encodeBase64Lines(std::string_view bytes, LineList &out)
{
    const size_t lines = (bytes.size() + 53) / 54;
    out.reserve(out.text().size() + lines * 74);
    out.reserveLines(lines);
    std::string line;
    for (size_t i = 0; i < bytes.size(); i += 54) {
        line.clear();
        Base64Encode(bytes.substr(i, 54), line);
        out.push_back(line);
    }
}

}  // namespace

TMimePart::TMimePart() : Charset(LocalCharset()), SourceCharset(LocalCharset()) {}

void TMimePart::Clear() { *this = TMimePart(); }

TMimePrimary TMimePart::PrimaryClass() const
{
    if (startsNoCase(Primary, "TEXT")) return TMimePrimary::Text;
    if (startsNoCase(Primary, "MULTIPART")) return TMimePrimary::Multipart;
    if (startsNoCase(Primary, "MESSAGE")) return TMimePrimary::Message;
    return TMimePrimary::Binary;
}

TMimePart *TMimePart::AddSubPart()
{
    SubParts.push_back(std::make_unique<TMimePart>());
    return SubParts.back().get();
}

namespace {

template <class Lines>
void encodeQuotedPrintableLine(std::string_view line, size_t maxLength, Lines &out)
{
    std::string enc;
    enc.reserve(line.size() + line.size() / 4);
    for (unsigned char c : line) {
        if (c < 32 || c >= 127 || c == '=') {
            enc += '=';
            enc += kHexUpper[c >> 4];
            enc += kHexUpper[c & 15];
        } else {
            enc += char(c);
        }
    }
    std::string_view rest = enc;
    while (rest.size() >= maxLength) {
        std::string_view head = rest.substr(0, maxLength);
        size_t eq = head.rfind('=');
        size_t sp = head.rfind(' ');
        size_t cut;
        if (eq != std::string_view::npos && (sp == std::string_view::npos || eq > sp)) cut = eq;
        else if (sp != std::string_view::npos) cut = sp;
        else cut = maxLength;
        if (cut == 0) cut = maxLength;
        out.emplace_back(std::string(rest.substr(0, cut)) + "=");
        rest = rest.substr(cut);
    }
    out.emplace_back(rest);
}

}  // namespace

void EncodeQuotedPrintableLine(std::string_view line, size_t maxLength, std::vector<std::string> &out)
{
    encodeQuotedPrintableLine(line, maxLength, out);
}

void EncodeQuotedPrintableLine(std::string_view line, size_t maxLength, LineList &out)
{
    encodeQuotedPrintableLine(line, maxLength, out);
}

void AppendBase64Lines(std::string_view bytes, std::string &out)
{
    out.reserve(out.size() + Base64LinesSize(bytes.size()));
    for (size_t i = 0; i < bytes.size(); i += 54) {
        Base64Encode(bytes.substr(i, 54), out);
        out.append("\r\n", 2);
    }
}

size_t Base64LinesSize(size_t bytes) { return (bytes + 2) / 3 * 4 + (bytes + 53) / 54 * 2; }

void FoldHeaderLine(std::string_view line, size_t maxLength, std::vector<std::string> &out)
{
    std::string_view rest = line;
    while (rest.size() >= maxLength) {
        std::string_view head = rest.substr(0, maxLength);
        size_t semi = head.rfind("; ");
        size_t comma = head.rfind(", ");
        size_t space = head.rfind(' ');
        size_t cut = std::string_view::npos;
        if (semi != std::string_view::npos && semi > 0) cut = semi + 1;
        else if (comma != std::string_view::npos && comma > 0) cut = comma + 1;
        else if (space != std::string_view::npos && space > 0) cut = space;
        else {
            size_t next = rest.find(' ', 1);
            if (next == std::string_view::npos) break;
            cut = next;
        }
        out.emplace_back(rest.substr(0, cut));
        rest = rest.substr(cut);
    }
    out.emplace_back(rest);
}

void TMimePart::EncodePart()
{
    EncodedLines.clear();
    switch (PrimaryClass()) {
    case TMimePrimary::Multipart:
    case TMimePrimary::Message:
        for (auto l : splitLines(DecodedContent)) EncodedLines.emplace_back(l);
        return;
    case TMimePrimary::Text: {
        std::string text =
            ConvertCharset ? mime::ConvertCharset(DecodedContent, SourceCharset, Charset) : DecodedContent;
        switch (Charset) {
        case Utf8:
            text.insert(0, "\xEF\xBB\xBF");
            break;
        case Ucs2:
            text.insert(0, "\xFE\xFF");
            break;
        case Ucs2Le:
            text.insert(0, "\xFF\xFE");
            break;
        case Ucs4:
            text.insert(0, std::string("\0\0\xFE\xFF", 4));
            break;
        case Ucs4Le:
            text.insert(0, std::string("\xFF\xFE\0\0", 4));
            break;
        default:
            break;
        }
        if (EncodingCode == TMimeEncoding::QuotedPrintable) {
            for (auto l : splitLines(text)) EncodeQuotedPrintableLine(l, MaxLineLength, EncodedLines);
        } else if (EncodingCode == TMimeEncoding::Base64) {
            encodeBase64Lines(text, EncodedLines);
        } else {
            for (auto l : splitLines(text)) EncodedLines.emplace_back(l);
        }
        return;
    }
    case TMimePrimary::Binary:
        if (EncodingCode == TMimeEncoding::Base64) {
            if (!EncodeWhenComposed) encodeBase64Lines(DecodedContent, EncodedLines);
        } else if (EncodingCode == TMimeEncoding::QuotedPrintable) {
            for (auto l : splitLines(DecodedContent)) EncodeQuotedPrintableLine(l, MaxLineLength, EncodedLines);
        } else {
            for (auto l : splitLines(DecodedContent)) EncodedLines.emplace_back(l);
        }
        return;
    }
}

void TMimePart::EncodePartHeader()
{
    const TMimePrimary cls = PrimaryClass();
    if (Secondary.empty()) {
        switch (cls) {
        case TMimePrimary::Text:
            Secondary = "plain";
            break;
        case TMimePrimary::Multipart:
            Secondary = "mixed";
            break;
        case TMimePrimary::Message:
            Secondary = "rfc822";
            break;
        case TMimePrimary::Binary:
            Secondary = "octet-stream";
            break;
        }
    }
    values_ = {};
    std::string type = Primary + "/" + Secondary;
    if (cls == TMimePrimary::Text) type += "; charset=" + CharsetName(Charset);
    if (cls == TMimePrimary::Multipart) type += "; boundary=\"" + Boundary + "\"";
    if (!FileName.empty()) type += "; name=" + quotedFileName(FileName, SourceCharset);
    values_.type = "Content-type: " + type;
    if (cls == TMimePrimary::Text || cls == TMimePrimary::Binary) {
        static const char *kNames[] = {"7bit", "8bit", "Quoted-printable", "Base64"};
        values_.encoding = std::string("Content-Transfer-Encoding: ") + kNames[int(EncodingCode)];
    }
    if (!ContentID.empty()) values_.id = "Content-ID: " + ContentID;
    if (!Disposition.empty()) {
        values_.disposition = "Content-Disposition: " + lowerAscii(Disposition);
        if (!FileName.empty()) values_.disposition += "; FileName=" + quotedFileName(FileName, SourceCharset);
    }
    if (!Description.empty()) values_.description = "Content-Description: " + Description;

    Headers.clear();
    for (const std::string *h :
         {&values_.type, &values_.encoding, &values_.id, &values_.disposition, &values_.description})
        if (!h->empty()) Headers.push_back(*h);
}

std::vector<std::string> TMimePart::RootHeaders() const
{
    std::vector<std::string> out;
    for (const std::string *h :
         {&values_.type, &values_.description, &values_.disposition, &values_.id, &values_.encoding})
        if (!h->empty()) out.push_back(*h);
    return out;
}

MimeType TypeFromExtension(std::string_view name)
{
    static const struct {
        const char *ext;
        const char *primary;
        const char *secondary;
    } kTypes[] = {
        {"AU", "audio", "basic"},      {"AVI", "video", "x-msvideo"},
        {"BMP", "image", "BMP"},       {"DOC", "application", "MSWord"},
        {"EML", "message", "rfc822"},  {"EPS", "application", "Postscript"},
        {"GIF", "image", "GIF"},       {"JPEG", "image", "JPEG"},
        {"JPG", "image", "JPEG"},      {"MID", "audio", "midi"},
        {"MOV", "video", "quicktime"}, {"MPEG", "video", "MPEG"},
        {"MPG", "video", "MPEG"},      {"MP2", "audio", "mpeg"},
        {"MP3", "audio", "mpeg"},      {"PDF", "application", "PDF"},
        {"PNG", "image", "PNG"},       {"PS", "application", "Postscript"},
        {"QT", "video", "quicktime"},  {"RA", "audio", "x-realaudio"},
        {"RTF", "application", "RTF"}, {"SND", "audio", "basic"},
        {"TIF", "image", "TIFF"},      {"TIFF", "image", "TIFF"},
        {"WAV", "audio", "x-wav"},     {"WPD", "application", "Wordperfect5.1"},
        {"ZIP", "application", "ZIP"},
    };
    size_t dot = name.rfind('.');
    std::string ext = upperAscii(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (const auto &t : kTypes)
        if (ext == t.ext) return {t.primary, t.secondary};
    return {"application", "octet-stream"};
}

std::string MakeBoundary()
{
    // The tick and the seed come from the clock in force, so a fixed clock
    // gives the same boundaries on every run.
    Clock &clock = currentClock();
    const std::int64_t entry = clock.tickMs();
    std::int64_t tick = entry;
    while ((tick = clock.tickMs()) == entry) std::this_thread::yield();
    std::mt19937 gen(std::uint32_t(clock.now().time_since_epoch().count()) ^ std::uint32_t(tick));
    std::uniform_int_distribution<std::uint32_t> dist(0, 2147483646u);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08X_%08X_WendriskMail_boundary", std::uint32_t(tick), dist(gen));
    return buf;
}

}  // namespace wm::mime
