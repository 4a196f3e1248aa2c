#include "text/HtmlConvert.h"

#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <cstring>

namespace wm {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The token pass works on the trimmed lines joined into one stream, with the
// blank that a line end adds written in as an ordinary byte. Tokens are then
// plain slices of that stream.
std::string joinTrimmedLines(std::string_view html)
{
    std::string s;
    s.reserve(html.size() + html.size() / 16 + 16);
    bool afterBracket = false;
    const char *data = html.data();
    const size_t n = html.size();
    size_t pos = 0;
    while (pos < n) {
        const void *cr = std::memchr(data + pos, '\r', n - pos);
        const size_t end = cr ? static_cast<size_t>(static_cast<const char *>(cr) - data) : n;
        const std::string_view line = trimControls(html.substr(pos, end - pos));
        if (!line.empty()) {
            s.append(line);
            afterBracket = line.back() == '<' || line.back() == '>';
        }
        if (!afterBracket) s += ' ';
        pos = end;
        if (cr) {
            ++pos;
            if (pos < n && data[pos] == '\n') ++pos;
        }
    }
    return s;
}

// Calls sink(token) for every token of the joined stream; trailing text after
// the last ">" is dropped.
template <class Sink>
void tokenize(std::string_view s, Sink &&sink)
{
    const char *data = s.data();
    const size_t n = s.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '<') {
            if (i > start) sink(std::string_view(data + start, i - start));
            start = i;
        } else if (c == '>') {
            sink(std::string_view(data + start, i + 1 - start));
            start = i + 1;
        }
    }
}

// Builds the text lines from tokens. The line being built is the tail of the
// output after lineStart, so nothing is copied twice.
class TextBuilder {
public:
    explicit TextBuilder(size_t expected) { out_.reserve(expected); }

    void feed(std::string_view e)
    {
        if (e.front() == '<') {
            if (equalsNoCase(e, "<HEAD>"))
                inHead_ = true;
            else if (equalsNoCase(e, "</HEAD>"))
                inHead_ = false;
            if (inHead_) return;
            if (equalsNoCase(e, "</TR>")) {
                writeLine();
            } else if (equalsNoCase(e, "<BR>") || equalsNoCase(e, "<BR />")) {
                if (lineLength() > 0) writeLine();
            } else if (equalsNoCase(e, "</P>") || equalsNoCase(e, "</DIV>")) {
                if (lineLength() > 0) writeLine();
                writeLine();
            }
            return;
        }
        if (inHead_) return;
        // A piece is never split: a long one stands on a line of its own.
        if (lineLength() + e.size() > kTextWrapWidth) {
            out_ += ' ';
            writeLine();
        }
        out_.append(e);
    }

    std::string finish()
    {
        if (lineLength() > 0) writeLine();
        return std::move(out_);
    }

private:
    size_t lineLength() const { return out_.size() - lineStart_; }
    void writeLine()
    {
        out_.append(kCrLf);
        lineStart_ = out_.size();
    }

    std::string out_;
    size_t lineStart_ = 0;
    bool inHead_ = false;
};

struct Entity {
    std::string_view name;   // without the leading "&"
    std::string_view text;
};
// Replaced before "&amp;": an "&" that "&amp;" yields never starts one of these.
constexpr Entity kBeforeAmp[] = {{"nbsp;", " "}, {"quot;", "\""}, {"apos;", "'"}};
// Replaced after "&amp;": an "&" that "&amp;" yields does start one of these.
constexpr Entity kAfterAmp[] = {{"lt;", "<"},       {"gt;", ">"},   {"pound;", "\xA3"},
                                {"copy;", "(C)"},   {"reg;", "(R)"}, {"middot;", "-"}};

template <size_t N>
const Entity *matchEntity(std::string_view rest, const Entity (&table)[N])
{
    for (const Entity &e : table)
        if (rest.size() >= e.name.size() && equalsNoCase(rest.substr(0, e.name.size()), e.name))
            return &e;
    return nullptr;
}

}  // namespace

bool OnlySpaces(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c != ' ') return false;
    return true;
}

std::string ReplaceEntities(std::string_view text)
{
    const char *data = text.data();
    const size_t n = text.size();
    const void *amp = std::memchr(data, '&', n);
    if (!amp) return std::string(text);

    std::string out;
    out.reserve(n);
    size_t pos = 0;
    while (amp) {
        size_t i = static_cast<size_t>(static_cast<const char *>(amp) - data);
        out.append(data + pos, i - pos);
        std::string_view rest = text.substr(i + 1);
        if (const Entity *e = matchEntity(rest, kBeforeAmp)) {
            out.append(e->text);
            i += 1 + e->name.size();
        } else if (rest.size() >= 4 && equalsNoCase(rest.substr(0, 4), "amp;")) {
            // The "&" this yields joins the text after it in the later passes.
            i += 5;
            if (const Entity *e = matchEntity(text.substr(i), kAfterAmp)) {
                out.append(e->text);
                i += e->name.size();
            } else {
                out += '&';
            }
        } else if (const Entity *e = matchEntity(rest, kAfterAmp)) {
            out.append(e->text);
            i += 1 + e->name.size();
        } else {
            out += '&';
            i += 1;
        }
        pos = i;
        amp = pos < n ? std::memchr(data + pos, '&', n - pos) : nullptr;
    }
    out.append(data + pos, n - pos);
    return out;
}

std::vector<std::string> HTMLparse(std::string_view html)
{
    std::vector<std::string> tokens;
    const std::string joined = joinTrimmedLines(html);
    tokenize(joined, [&](std::string_view t) { tokens.emplace_back(t); });
    return tokens;
}

std::string ParseToTextfile(const std::vector<std::string> &tokens)
{
    TextBuilder b(0);
    for (const std::string &t : tokens)
        if (!t.empty()) b.feed(t);
    return b.finish();
}

std::string MakeTEXTfromHTML(std::string_view html)
{
    const std::string joined = joinTrimmedLines(html);
    TextBuilder b(joined.size() / 2 + 64);
    tokenize(joined, [&](std::string_view t) { b.feed(t); });
    std::string text = b.finish();
    if (std::memchr(text.data(), '&', text.size()) == nullptr) return text;
    return ReplaceEntities(text);
}

std::string MakeHTMLfromTEXT(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    out.append("<p>\r\n");
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(kCrLf, pos);
        const std::string_view line =
            text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
        out.append(line.empty() ? std::string_view("</p><p>") : line);
        out.append(kCrLf);
        if (end == std::string_view::npos) break;
        pos = end + 2;
    }
    out.append("<p>\r\n");
    return out;
}

std::string NoBigGapsInTEXT(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    const char *data = text.data();
    const size_t n = text.size();
    size_t pos = 0, lines = 0;
    bool gap = false;
    while (pos < n) {
        size_t end = pos;
        while (end < n && data[end] != '\r' && data[end] != '\n') ++end;
        const std::string_view line(data + pos, end - pos);
        pos = end;
        if (pos < n) {
            if (data[pos] == '\r' && pos + 1 < n && data[pos + 1] == '\n') ++pos;
            ++pos;
        }
        const bool keep = lines == 0 ? !line.empty()
                                     : (!line.empty() && !OnlySpaces(line)) || !gap;
        if (lines > 0) gap = line.empty() || OnlySpaces(line);
        if (keep) {
            out.append(line);
            out.append(kCrLf);
        }
        ++lines;
    }
    if (lines < 2) return std::string(text);
    return out;
}

}  // namespace wm
