/*
 * Converts an RTF document held in memory into an HTML 4.01 page in two passes. Reader walks the
 * input byte by byte, keeping a stack of Group states that '{' copies and '}' restores. It builds
 * Paragraphs of Runs, where each Run shares one CharFormat, and fills a font map and a colour list
 * from the document's tables. Text bytes are queued and decoded in the code page of the current
 * font, so each group change, keyword or control symbol first flushes that queue; this keeps text
 * in order and under the format it was written with. Writer then walks the finished Reader and
 * emits paragraphs, bullet lists and styled spans as pure ASCII.
 */
#include "rhconv/RtfToHtml.h"

#include "mime/Charset.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace wm::rhconv {

namespace {

struct CharFormat {
    int font = -1;  // font number; -1: the document's default font
    // Size in half points, as RTF gives it; the default of 24 is written out as 12pt.
    int halfPoints = 24;
    int color = 0;  // colour table index; 0 is "automatic"
    // Each flag is set by its bare keyword or a nonzero parameter and cleared by a zero one, e.g.
    // \b on and \b0 off.
    bool bold = false, italic = false, underline = false;
    bool operator==(const CharFormat &) const = default;
};

enum class Align { Left, Centre, Right, Justify };

struct ParaFormat {
    bool bullet = false;
    Align align = Align::Left;
};

// What the text of a group is for.
enum class Dest {
    Text,        // the document
    Skip,        // dropped
    FontTable,   // font names
    ColorTable,  // colour entries
    Numbering,   // paragraph numbering properties (bullets)
    Label,       // the printed bullet or number of a list paragraph
};

// One level of the group stack: opening a group copies the parent's whole state, and closing it
// throws the copy away, which restores the parent's formatting.
struct Group {
    CharFormat chr;
    ParaFormat para;
    Dest dest = Dest::Text;
    int uc = 1;  // characters of fallback after \u
};

// A stretch of text in one format; Reader starts a new Run whenever the format differs from the
// last Run's.
struct Run {
    CharFormat fmt;
    std::u32string text;
};

struct Paragraph {
    ParaFormat fmt;
    std::vector<Run> runs;
};

struct Font {
    std::u32string name;
    int codePage = 0;  // 0: the document's
};

struct Colour {
    int r = 0, g = 0, b = 0;
    // Stays false for an entry with no red, green or blue keyword, such as the leading automatic
    // entry, so Writer gives such an entry no colour.
    bool set = false;
};

constexpr bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int hexValue(unsigned char c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Code page of an RTF \fcharset value; 0 when the document's applies.
int codePageOfCharset(int charset)
{
    // Pairs of \fcharset value and code page, searched in order; a charset not in the list gives
    // 0, so the font falls back to the document's page.
    static const std::pair<int, int> kPages[] = {{0, 1252},   {2, 1252},   {77, 10000}, {128, 932},  {129, 949},
                                                 {130, 1361}, {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
                                                 {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251},
                                                 {222, 874},  {238, 1250}, {254, 437},  {255, 850}};
    for (auto [cs, page] : kPages)
        if (cs == charset) return page;
    return 0;
}

// Keywords that open a destination of their own when they start a group.
Dest destinationOf(std::string_view word, bool starred)
{
    if (word == "fonttbl") return Dest::FontTable;
    if (word == "colortbl") return Dest::ColorTable;
    if (word == "pn") return Dest::Numbering;
    if (word == "pntext" || word == "listtext") return Dest::Label;
    // Groups whose text never belongs in the output: any of these makes the whole group Skip, even
    // without a preceding \*.
    static const std::string_view kSkipped[] = {"stylesheet",
                                                "info",
                                                "pict",
                                                "object",
                                                "header",
                                                "headerl",
                                                "headerr",
                                                "headerf",
                                                "footer",
                                                "footerl",
                                                "footerr",
                                                "footerf",
                                                "footnote",
                                                "fldinst",
                                                "listtable",
                                                "listoverridetable",
                                                "revtbl",
                                                "rsidtbl",
                                                "generator",
                                                "themedata",
                                                "colorschememapping",
                                                "datastore",
                                                "latentstyles",
                                                "xmlnstbl",
                                                "filetbl",
                                                "userprops",
                                                "nonshppict",
                                                "shp",
                                                "shpinst",
                                                "sp",
                                                "annotation",
                                                "atnid",
                                                "atnauthor",
                                                "atndate",
                                                "template",
                                                "docvar",
                                                "pgdsctbl",
                                                "mmathPr",
                                                "bkmkstart",
                                                "bkmkend",
                                                "comment",
                                                "title",
                                                "author",
                                                "operator",
                                                "subject",
                                                "keywords",
                                                "doccomm",
                                                "creatim",
                                                "revtim",
                                                "printim",
                                                "buptim",
                                                "company",
                                                "category",
                                                "manager",
                                                "hlinkbase",
                                                "ftnsep",
                                                "ftnsepc",
                                                "ftncn",
                                                "aftnsep",
                                                "aftnsepc",
                                                "aftncn",
                                                "pnseclvl",
                                                "objdata",
                                                "pntxta",
                                                "pntxtb",
                                                "blipuid",
                                                "passwordhash",
                                                "wgrffmtfilter",
                                                "txfieldtext",
                                                "xe",
                                                "tc",
                                                "private"};
    for (auto s : kSkipped)
        if (word == s) return Dest::Skip;
    // An unknown keyword after \* marks an optional destination, so the group is dropped; without
    // \* the group stays ordinary text.
    return starred ? Dest::Skip : Dest::Text;
}

// Decides whether a list label is a bullet mark rather than a number: blanks are ignored, and
// exactly one visible character from kBullets must remain. "1." has two characters and an empty
// label has none, so both give false.
bool bulletLike(const std::u32string &label)
{
    char32_t mark = 0;
    for (char32_t c : label) {
        if (c == ' ' || c == '\t' || c == 0xA0) continue;
        if (mark) return false;  // more than one visible character: a number such as "1."
        mark = c;
    }
    static const char32_t kBullets[] = {0x2022, 0x00B7, 0xF0B7, 0xF0A7, 0x25AA, 0x25CF, 0x25E6, 0x25A0, 0x2013,
                                        '-',    'o',    0x00A7, '*',    0xF0D8, 0xF076, 0x27A2, 0x2043, 0xF0FC};
    return mark && std::find(std::begin(kBullets), std::end(kBullets), mark) != std::end(kBullets);
}

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    void read()
    {
        // The bottom group holds the document defaults and is never popped, since close() ignores
        // a brace that would remove it.
        stack_.push_back(Group{});
        size_t i = 0;
        while (i < in_.size()) {
            const unsigned char c = in_[i];
            if (c == '{') {
                flush();
                open();
                ++i;
            } else if (c == '}') {
                flush();
                close();
                ++i;
            } else if (c == '\\') {
                i = control(i);
            } else {
                ++i;
                // Raw CR and LF in the source are only line wrapping, not text; a paragraph mark
                // needs \par or a backslash before the newline.
                if (c != '\r' && c != '\n') byte(c);
            }
        }
        flush();
        // Text after the last paragraph mark still becomes a paragraph.
        if (!para_.runs.empty() || !label_.empty()) endParagraph(true);
    }

    std::vector<Paragraph> paragraphs;
    std::map<int, Font> fonts;
    std::vector<Colour> colours;
    int defaultFont = -1;

private:
    Group &top() { return stack_.back(); }

    void open()
    {
        skip_ = 0;
        // Past kMaxDepth, overflow_ counts the unopened groups; every byte, symbol and keyword but
        // \bin is ignored until the matching closing braces bring the count back to zero.
        if (overflow_ || stack_.size() >= size_t(kMaxDepth)) {
            ++overflow_;  // too deep: read nothing until it closes
            return;
        }
        stack_.push_back(stack_.back());
        groupStart_ = true;
        starred_ = false;
    }

    void close()
    {
        skip_ = 0;
        groupStart_ = starred_ = false;
        if (overflow_) {
            --overflow_;
            return;
        }
        // A closing brace with no matching opening one is ignored, so the base group always stays
        // on the stack.
        if (stack_.size() <= 1) return;  // a stray closing brace
        // A font entry such as {\f1 Arial} may end without ';'; its name is stored when its group
        // closes.
        if (top().dest == Dest::FontTable) endFontName();
        stack_.pop_back();
    }

    // A text byte (literal or \'hh), decoded later in the code page in force.
    void byte(unsigned char c)
    {
        if (overflow_ || top().dest == Dest::Skip) return;
        groupStart_ = false;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        const Dest d = top().dest;
        // In the colour table only ';' matters; it stores the entry built so far by \red, \green
        // and \blue and starts a fresh one.
        if (d == Dest::ColorTable) {
            if (c == ';') {
                colours.push_back(pendingColour_);
                pendingColour_ = {};
            }
            return;
        }
        if (d == Dest::FontTable && c == ';') {
            flush();
            endFontName();
            return;
        }
        const int page = codePage();
        // A queue holds bytes of one code page only: when the font's page changes, the earlier
        // bytes are decoded first with their own page.
        if (!bytes_.empty() && page != bytesPage_) flush();
        bytesPage_ = page;
        bytes_ += char(c);
    }

    int codePage()
    {
        // Inside the font table, a name is decoded with the code page of the font entry being
        // defined, not the font of the text.
        if (top().dest == Dest::FontTable) {
            auto f = fonts.find(fontEntry_);
            if (f != fonts.end() && f->second.codePage) return f->second.codePage;
            return docPage_;
        }
        // A group with no \f uses \deff; a font with no charset or \cpg uses the page from
        // \ansicpg, \mac, \pc or \pca, else 1252.
        int number = top().chr.font >= 0 ? top().chr.font : defaultFont;
        auto f = fonts.find(number);
        if (f != fonts.end() && f->second.codePage) return f->second.codePage;
        return docPage_;
    }

    void flush()
    {
        if (bytes_.empty()) return;
        std::u32string chars = mime::DecodeCharset(bytes_, mime::CharsetFromCodePage(bytesPage_));
        bytes_.clear();
        for (char32_t c : chars) emit(c);
    }

    void emit(char32_t c)
    {
        if (pendingHigh_) {
            pendingHigh_ = 0;
            put(0xFFFD);
        }
        put(c);
    }

    void put(char32_t c)
    {
        switch (top().dest) {
        case Dest::Text: {
            // Tracks the properties in force as text arrives, so a final paragraph without \par
            // can still take them.
            para_.fmt = top().para;  // for a last paragraph that no \par ends
            const CharFormat &f = top().chr;
            // Consecutive characters with equal format share one Run; any change such as \b starts
            // a new one.
            if (para_.runs.empty() || !(para_.runs.back().fmt == f)) para_.runs.push_back({f, {}});
            para_.runs.back().text += c;
            break;
        }
        case Dest::Label:
            label_ += c;
            break;
        case Dest::FontTable:
            fontName_ += c;
            break;
        // Text in Numbering or Skip groups is dropped here.
        default:
            break;
        }
    }

    void unicode(int64_t n)
    {
        char32_t c = char32_t(n < 0 ? n + 65536 : n) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Two high surrogates in a row: the first becomes U+FFFD and the second waits for its
            // partner.
            if (pendingHigh_) put(0xFFFD);
            pendingHigh_ = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            if (!pendingHigh_) {
                put(0xFFFD);
                return;
            }
            c = 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (c - 0xDC00);
            pendingHigh_ = 0;
        }
        emit(c);
    }

    void endFontName()
    {
        if (fontEntry_ == kNoFont) return;
        // Trailing spaces and ';' and leading spaces are trimmed; an empty result keeps any name
        // the entry already has.
        std::u32string name = fontName_;
        while (!name.empty() && (name.back() == ' ' || name.back() == ';')) name.pop_back();
        size_t lead = name.find_first_not_of(U' ');
        name = lead == std::u32string::npos ? std::u32string() : name.substr(lead);
        if (!name.empty()) fonts[fontEntry_].name = name;
        fontName_.clear();
    }

    // lastOne: the document ended without a paragraph mark; the paragraph
    // keeps the properties its text was written with.
    void endParagraph(bool lastOne = false)
    {
        flush();
        Paragraph p;
        // With a paragraph mark, the paragraph takes the properties of the nearest text group at
        // that moment, which may differ from those its text was written with.
        p.fmt = lastOne ? para_.fmt : textGroup().para;
        p.runs = std::move(para_.runs);
        para_.runs.clear();
        if (!label_.empty()) {
            // A bullet label only marks the paragraph as a list item and its text is dropped; a
            // numbered label is kept, unless \pnlvlblt already made the paragraph a bullet.
            if (bulletLike(label_)) {
                p.fmt.bullet = true;
            } else if (!p.fmt.bullet) {
                // A number or letter: kept as the start of the paragraph's text.
                if (p.runs.empty()) p.runs.push_back(Run{textGroup().chr, {}});
                // E.g. a label "1." before the text "Item" gives "1.Item", in the format of the
                // first run.
                p.runs.front().text.insert(0, label_);
            }
            label_.clear();
        }
        paragraphs.push_back(std::move(p));
    }

    // The nearest enclosing group that holds document text.
    Group &textGroup()
    {
        // Labels and numbering groups sit inside the text group, so formatting for a paragraph is
        // taken from the closest Text level; if there is none, the base group is used.
        for (size_t k = stack_.size(); k-- > 0;)
            if (stack_[k].dest == Dest::Text) return stack_[k];
        return stack_.front();
    }

    // At in_[i] == '\\'; returns the position after the control.
    size_t control(size_t i)
    {
        const size_t n = in_.size();
        // A backslash as the very last byte is consumed and ignored.
        if (i + 1 >= n) return n;
        const unsigned char c = in_[i + 1];
        if (isAlpha(c)) {
            size_t j = i + 1;
            while (j < n && isAlpha(in_[j])) ++j;
            // Only the first 32 letters are kept, so an overlong word matches no keyword.
            std::string_view word = in_.substr(i + 1, std::min<size_t>(j - i - 1, 32));
            bool neg = false, has = false;
            int64_t value = 0;
            // '-' is part of the parameter only when a digit follows it; otherwise it is left as
            // text.
            if (j < n && in_[j] == '-' && j + 1 < n && isDigit(in_[j + 1])) {
                neg = true;
                ++j;
            }
            int digits = 0;
            while (j < n && isDigit(in_[j])) {
                // Only the first ten digits count, so the value stays within int64 before it is
                // clamped to the int range.
                if (digits++ < 10) value = value * 10 + (in_[j] - '0');
                has = true;
                ++j;
            }
            if (neg) value = -value;
            value = std::clamp<int64_t>(value, -2147483647, 2147483647);
            // One space ends a keyword and is consumed; any further spaces are text.
            if (j < n && in_[j] == ' ') ++j;
            return keyword(word, has, value, j);
        }
        if (c == '\'') {
            const int hi = i + 2 < n ? hexValue(in_[i + 2]) : -1;
            const int lo = i + 3 < n ? hexValue(in_[i + 3]) : -1;
            // A bad hex escape is dropped, and the scan resumes after the valid digits, e.g. \'g
            // resumes at 'g' and \'eX at 'X'.
            if (hi < 0 || lo < 0) return std::min(n, i + 2 + (hi >= 0 ? 1 : 0));
            byte(static_cast<unsigned char>(hi * 16 + lo));
            return i + 4;
        }
        // Queued bytes must be emitted before any symbol below, so that text keeps its order.
        flush();
        if (c == '*') {
            // \* counts only right after '{'; anywhere else it is ignored.
            if (groupStart_) starred_ = true;
            return i + 2;
        }
        if (overflow_ || top().dest == Dest::Skip) return i + 2;
        // Escaped braces and backslash go through byte() like other text, so they share its skip
        // and code-page handling.
        if (c == '\\' || c == '{' || c == '}') {
            byte(c);
            return i + 2;
        }
        groupStart_ = false;
        if (skip_ > 0) {
            --skip_;
            return i + 2;
        }
        switch (c) {
        case '\r':
        case '\n':
            // A backslash followed by a newline ends a paragraph in the same way as \par.
            if (top().dest == Dest::Text) endParagraph();
            break;
        case '~':
            emit(0xA0);
            break;
        case '_':
            emit(0x2011);
            break;
        default:  // \- (optional hyphen), \| \: and the unknown: nothing to show
            break;
        }
        return i + 2;
    }

    size_t keyword(std::string_view w, bool has, int64_t v, size_t next)
    {
        flush();
        // \bin is handled before every other check because its bytes could contain braces or
        // backslashes: "\bin3 x{}" jumps past "x{}" to the byte after it.
        if (w == "bin") {
            // Binary data: skipped whole, wherever it stands.
            const size_t len = has && v > 0 ? size_t(v) : 0;
            return std::min(in_.size(), next + len);
        }
        if (overflow_) return next;
        // Only the first keyword of a group can pick a destination, and a group that is already
        // skipped stays skipped, whatever it holds.
        if (groupStart_) {
            groupStart_ = false;
            Dest d = destinationOf(w, starred_);
            starred_ = false;
            if (d != Dest::Text && top().dest != Dest::Skip) {
                top().dest = d;
                // No entry is current until an \f keyword arrives, so text before it names no
                // font.
                if (d == Dest::FontTable) fontEntry_ = kNoFont;
                return next;
            }
        }
        Group &g = top();
        if (g.dest == Dest::Skip) return next;
        if (skip_ > 0) {
            --skip_;
            return next;
        }
        const int iv = int(v);
        // A bare keyword counts as on; a parameter of 0 turns the property off.
        const bool on = !has || v != 0;

        if (g.dest == Dest::FontTable) {
            if (w == "f") {
                endFontName();
                fontEntry_ = iv;
                // Creates the entry even if it never gets a name, so its code page can still be
                // recorded.
                fonts[iv];
            } else if (w == "fcharset" && fontEntry_ != kNoFont) {
                if (int page = codePageOfCharset(iv)) fonts[fontEntry_].codePage = page;
            } else if (w == "cpg" && fontEntry_ != kNoFont && iv > 0) {
                fonts[fontEntry_].codePage = iv;
            } else if (w == "u") {
                unicode(v);
                skip_ = g.uc;
            }
            return next;
        }
        if (g.dest == Dest::ColorTable) {
            // Clamping to 0..255 keeps each part within two hex digits when Writer prints it.
            const int c = std::clamp(iv, 0, 255);
            if (w == "red") pendingColour_.r = c, pendingColour_.set = true;
            else if (w == "green") pendingColour_.g = c, pendingColour_.set = true;
            else if (w == "blue") pendingColour_.b = c, pendingColour_.set = true;
            return next;
        }
        // \pnlvlblt inside a \pn group marks the enclosing paragraph as a bullet; every other
        // numbering keyword is ignored.
        if (w == "pnlvlblt") {
            textGroup().para.bullet = true;
            return next;
        }
        if (g.dest == Dest::Numbering) return next;

        // Table rows and section and page breaks also end a paragraph; a cell end only adds a
        // space.
        if (w == "par" || w == "sect" || w == "page" || w == "row") {
            if (g.dest == Dest::Text) endParagraph();
        } else if (w == "line") {
            emit('\n');
        } else if (w == "tab") {
            emit('\t');
        } else if (w == "cell" || w == "nestcell") {
            emit(' ');
        } else if (w == "u") {
            unicode(v);
            skip_ = g.uc;
        } else if (w == "uc") {
            g.uc = std::clamp(iv, 0, 64);
        } else if (w == "pard") {
            g.para = ParaFormat{};
        } else if (w == "plain") {
            g.chr = CharFormat{};
        } else if (w == "b") {
            g.chr.bold = on;
        } else if (w == "i") {
            g.chr.italic = on;
        } else if (w == "ulnone") {
            g.chr.underline = false;
        } else if (w.substr(0, 2) == "ul" && w != "ulc") {
            g.chr.underline = on;
        } else if (w == "f") {
            g.chr.font = iv;
        } else if (w == "fs") {
            // A missing or non-positive size gives the default 24; \fs23 later prints as 11.5pt.
            g.chr.halfPoints = has && v > 0 ? std::clamp(iv, 2, 3276) : 24;
        } else if (w == "cf") {
            // Negative indexes become 0, which Writer treats as automatic colour.
            g.chr.color = std::max(iv, 0);
        } else if (w == "deff") {
            defaultFont = iv;
        } else if (w == "ansicpg") {
            if (iv > 0) docPage_ = iv;
        } else if (w == "mac") {
            docPage_ = 10000;
        } else if (w == "pc") {
            docPage_ = 437;
        } else if (w == "pca") {
            docPage_ = 850;
        } else if (w == "qc") {
            g.para.align = Align::Centre;
        } else if (w == "qr") {
            g.para.align = Align::Right;
        } else if (w == "qj") {
            g.para.align = Align::Justify;
        } else if (w == "ql") {
            g.para.align = Align::Left;
        } else if (w == "emdash") {
            emit(0x2014);
        } else if (w == "endash") {
            emit(0x2013);
        } else if (w == "emspace") {
            emit(0x2003);
        } else if (w == "enspace") {
            emit(0x2002);
        } else if (w == "bullet") {
            emit(0x2022);
        } else if (w == "lquote") {
            emit(0x2018);
        } else if (w == "rquote") {
            emit(0x2019);
        } else if (w == "ldblquote") {
            emit(0x201C);
        } else if (w == "rdblquote") {
            emit(0x201D);
        }
        return next;
    }

    static constexpr int kNoFont = INT32_MIN;

    std::string_view in_;
    std::vector<Group> stack_;
    // Number of groups opened past kMaxDepth and not yet closed; while nonzero, reading is
    // suspended.
    int overflow_ = 0;
    // groupStart_: no text or keyword yet since the last '{'; starred_: a \* came right after it.
    bool groupStart_ = false, starred_ = false;
    int skip_ = 0;
    // A high surrogate waiting for its low partner.
    char32_t pendingHigh_ = 0;
    // Text bytes not yet decoded, all in page bytesPage_.
    std::string bytes_;
    int bytesPage_ = 1252;
    int docPage_ = 1252;
    // The paragraph being built; its runs move into paragraphs at each paragraph mark.
    Paragraph para_;
    // Text of the current \pntext or \listtext label, used by the next paragraph end.
    std::u32string label_;
    int fontEntry_ = kNoFont;
    std::u32string fontName_;
    Colour pendingColour_;
};

void appendCodePoint(std::string &out, char32_t c)
{
    out += "&#";
    out += std::to_string(uint32_t(c));
    out += ';';
}

// Text as HTML: markup characters and everything outside ASCII as
// references; runs of spaces kept.
void appendText(std::string &out, const std::u32string &text, bool &afterSpace)
{
    for (char32_t c : text) {
        switch (c) {
        case ' ':
            out += afterSpace ? "&nbsp;" : " ";
            afterSpace = true;
            continue;
        case '\t':
            out += "&nbsp;&nbsp;&nbsp; ";
            afterSpace = true;
            continue;
        case '\n':
            out += "<br>\n";
            afterSpace = true;
            continue;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
            if (c < 0x80) out += char(c);
            else appendCodePoint(out, c);
            break;
        }
        afterSpace = false;
    }
}

// A font name fit to stand quoted inside a style attribute.
std::string fontFamily(const std::u32string &name)
{
    std::string out;
    for (char32_t c : name) {
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\' || c == ';' || c == '<' || c == '>' ||
            c == '&' || c == '{' || c == '}' || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            continue;
        if (c < 0x80) out += char(c);
        else appendCodePoint(out, c);
    }
    return out;
}

class Writer {
public:
    explicit Writer(const Reader &r) : r_(r) {}

    std::string write()
    {
        // The page declares us-ascii, and appendText and fontFamily write everything else as
        // numeric references to match.
        std::string out = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
                          "<html>\n<head>\n"
                          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=us-ascii\">\n"
                          "<meta name=\"generator\" content=\"rhconv\">\n"
                          "</head>\n<body>\n";
        bool inList = false;
        for (const Paragraph &p : r_.paragraphs) {
            // Consecutive bullet paragraphs share one <ul>; the list closes at the first paragraph
            // that is not a bullet or at the end.
            if (p.fmt.bullet && !inList) out += "<ul style=\"margin-top:0;margin-bottom:0\">\n";
            if (!p.fmt.bullet && inList) out += "</ul>\n";
            inList = p.fmt.bullet;
            out += inList ? "<li" : "<p";
            // Zero margins keep paragraphs as close together as lines.
            out += " style=\"margin-top:0;margin-bottom:0";
            switch (p.fmt.align) {
            case Align::Centre:
                out += ";text-align:center";
                break;
            case Align::Right:
                out += ";text-align:right";
                break;
            case Align::Justify:
                out += ";text-align:justify";
                break;
            case Align::Left:
                break;
            }
            out += "\">";
            // Starting each paragraph as if after a space turns a leading space into &nbsp;, so it
            // is not collapsed.
            bool afterSpace = true, any = false;
            for (const Run &run : p.runs) {
                if (run.text.empty()) continue;
                any = true;
                appendRun(out, run, afterSpace);
            }
            // A paragraph with no text still gets content, so its blank line is not empty markup.
            if (!any) out += "&nbsp;";
            out += inList ? "</li>\n" : "</p>\n";
        }
        if (inList) out += "</ul>\n";
        out += "</body>\n</html>\n";
        return out;
    }

private:
    void appendRun(std::string &out, const Run &run, bool &afterSpace)
    {
        const CharFormat &f = run.fmt;
        std::string style;
        // Uses the same font fallback as Reader: a run without \f takes \deff; a font with no name
        // gives no font-family.
        auto font = r_.fonts.find(f.font >= 0 ? f.font : r_.defaultFont);
        if (font != r_.fonts.end()) {
            std::string family = fontFamily(font->second.name);
            if (!family.empty()) style += "font-family:'" + family + "';";
        }
        // Half points are printed as whole points plus ".5" when odd: 23 gives "11.5pt" and 24
        // gives "12pt".
        style += "font-size:" + std::to_string(f.halfPoints / 2) + (f.halfPoints % 2 ? ".5pt;" : "pt;");
        // Only indexes 1 and above, within the table and set, give a colour; e.g. 255, 128, 0
        // prints as #FF8000.
        if (f.color > 0 && size_t(f.color) < r_.colours.size() && r_.colours[size_t(f.color)].set) {
            const Colour &c = r_.colours[size_t(f.color)];
            static const char kHex[] = "0123456789ABCDEF";
            style += "color:#";
            for (int v : {c.r, c.g, c.b}) {
                style += kHex[v >> 4];
                style += kHex[v & 15];
            }
            style += ';';
        }
        out += "<span style=\"" + style + "\">";
        if (f.bold) out += "<b>";
        if (f.italic) out += "<i>";
        // Tags are opened in the order b, i, u and closed in reverse, so they nest properly inside
        // the span.
        if (f.underline) out += "<u>";
        appendText(out, run.text, afterSpace);
        if (f.underline) out += "</u>";
        if (f.italic) out += "</i>";
        if (f.bold) out += "</b>";
        out += "</span>";
    }

    const Reader &r_;
};

}  // namespace

// The whole input is parsed before any HTML is written, because fonts and colours from the tables
// are needed to style each run.
std::string RtfToHtml(std::string_view rtf)
{
    Reader reader(rtf);
    reader.read();
    return Writer(reader).write();
}

}  // namespace wm::rhconv
