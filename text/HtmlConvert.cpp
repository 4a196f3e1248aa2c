#include "text/HtmlConvert.h"

#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wm {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Position of the first byte a or b in [from, len), or len.
inline size_t findEither(const char *l, size_t from, size_t len, char a, char b)
{
    size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    for (; i + 16 <= len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(l + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < len; ++i)
        if (l[i] == a || l[i] == b) return i;
    return len;
}

inline size_t findBracket(const char *l, size_t from, size_t len) { return findEither(l, from, len, '<', '>'); }

// Reads the body line by line (a line ends at CR, an LF right after it
// belongs to the line end), trims each line and calls sink(token) for every
// text piece and tag. A token usually lies inside one line and is passed as
// a slice of the body; only one that runs over a line end is gathered in
// `carry`, together with the blank that each line end adds. Text after the
// last ">" is dropped.
// Byte 26 (Ctrl-Z) is an ordinary control byte here: it once ended the body
// when this went through a text file, losing the rest of the message.
template <class Sink>
void tokenize(std::string_view html, Sink &&sink)
{
    std::string carry;
    bool afterBracket = false;
    const char *data = html.data();
    const size_t n = html.size();
    size_t pos = 0;
    while (pos < n) {
        const void *cr = std::memchr(data + pos, '\r', n - pos);
        const size_t lineEnd = cr ? static_cast<size_t>(static_cast<const char *>(cr) - data) : n;
        const std::string_view line = trimControls(html.substr(pos, lineEnd - pos));
        const char *l = line.data();
        const size_t len = line.size();
        size_t start = 0;  // the token so far is carry + line[start, i)
        for (size_t i = findBracket(l, 0, len); i < len; i = findBracket(l, i + 1, len)) {
            const char c = l[i];
            const size_t stop = c == '>' ? i + 1 : i;
            if (!carry.empty()) {
                carry.append(l + start, stop - start);
                sink(std::string_view(carry));
                carry.clear();
            } else if (stop > start) {
                sink(std::string_view(l + start, stop - start));
            }
            start = stop;
        }
        if (len > 0) {
            carry.append(l + start, len - start);
            afterBracket = l[len - 1] == '<' || l[len - 1] == '>';
        }
        if (!afterBracket) carry += ' ';
        pos = lineEnd;
        if (cr) {
            ++pos;
            if (pos < n && data[pos] == '\n') ++pos;
        }
    }
}

// Compares with an upper-case literal, ignoring the case of a-z.
inline bool isTag(std::string_view e, std::string_view upper)
{
    if (e.size() != upper.size()) return false;
    for (size_t i = 0; i < e.size(); ++i)
        if (upperAscii(e[i]) != upper[i]) return false;
    return true;
}

// Builds the text lines from tokens. The line being built is the tail of the
// output after lineStart, so nothing is copied twice.
class TextBuilder {
public:
    explicit TextBuilder(size_t expected) { out_.reserve(expected); }

    void feed(std::string_view e)
    {
        if (e.front() == '<') {
            // Only a few short tags act; every other tag is dropped.
            if (e.size() > 7) return;
            if (isTag(e, "<HEAD>")) inHead_ = true;
            else if (isTag(e, "</HEAD>")) inHead_ = false;
            if (inHead_) return;
            if (isTag(e, "</TR>")) {
                writeLine();
            } else if (isTag(e, "<BR>") || isTag(e, "<BR />")) {
                if (lineLength() > 0) writeLine();
            } else if (isTag(e, "</P>") || isTag(e, "</DIV>")) {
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
    std::string_view name;  // without the leading "&"
    std::string_view text;
};
// Replaced before "&amp;": an "&" that "&amp;" yields never starts one of these.
constexpr Entity kBeforeAmp[] = {{"nbsp;", " "}, {"quot;", "\""}, {"apos;", "'"}};
// Replaced after "&amp;": an "&" that "&amp;" yields does start one of these.
constexpr Entity kAfterAmp[] = {{"lt;", "<"},     {"gt;", ">"},    {"pound;", "\xA3"},
                                {"copy;", "(C)"}, {"reg;", "(R)"}, {"middot;", "-"}};

template <size_t N>
const Entity *matchEntity(std::string_view rest, const Entity (&table)[N])
{
    for (const Entity &e : table)
        if (rest.size() >= e.name.size() && equalsNoCase(rest.substr(0, e.name.size()), e.name)) return &e;
    return nullptr;
}

// Every replacement is shorter than what it replaces, so the text is
// rewritten in place, the write position never passing the read position.
void replaceEntitiesInPlace(std::string &text)
{
    char *data = text.data();
    const size_t n = text.size();
    const std::string_view all(data, n);
    const void *amp = std::memchr(data, '&', n);
    if (!amp) return;
    size_t r = 0, w = 0;
    auto put = [&](std::string_view s) {
        std::memmove(data + w, s.data(), s.size());
        w += s.size();
    };
    while (amp) {
        size_t i = static_cast<size_t>(static_cast<const char *>(amp) - data);
        put(all.substr(r, i - r));
        const std::string_view rest = all.substr(i + 1);
        if (const Entity *e = matchEntity(rest, kBeforeAmp)) {
            put(e->text);
            i += 1 + e->name.size();
        } else if (rest.size() >= 4 && equalsNoCase(rest.substr(0, 4), "amp;")) {
            // The "&" this yields joins the text after it in the later passes.
            i += 5;
            if (const Entity *e = matchEntity(all.substr(i), kAfterAmp)) {
                put(e->text);
                i += e->name.size();
            } else {
                put("&");
            }
        } else if (const Entity *e = matchEntity(rest, kAfterAmp)) {
            put(e->text);
            i += 1 + e->name.size();
        } else {
            put("&");
            i += 1;
        }
        r = i;
        amp = r < n ? std::memchr(data + r, '&', n - r) : nullptr;
    }
    put(all.substr(r));
    text.resize(w);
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
    std::string out(text);
    replaceEntitiesInPlace(out);
    return out;
}

std::vector<std::string> HTMLparse(std::string_view html)
{
    std::vector<std::string> tokens;
    tokenize(html, [&](std::string_view t) { tokens.emplace_back(t); });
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
    // The text is rarely longer than the HTML; pages reserved but not
    // written cost nothing.
    TextBuilder b(html.size() + 64);
    tokenize(html, [&](std::string_view t) { b.feed(t); });
    std::string text = b.finish();
    replaceEntitiesInPlace(text);
    return text;
}

std::string MakeHTMLfromTEXT(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    out.append("<p>\r\n");
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(kCrLf, pos);
        const std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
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
        const size_t end = findEither(data, pos, n, '\r', '\n');
        const std::string_view line(data + pos, end - pos);
        pos = end;
        if (pos < n) {
            if (data[pos] == '\r' && pos + 1 < n && data[pos + 1] == '\n') ++pos;
            ++pos;
        }
        const bool keep = lines == 0 ? !line.empty() : (!line.empty() && !OnlySpaces(line)) || !gap;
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
