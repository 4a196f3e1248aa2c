#include "text/HtmlConvert.h"

#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

using namespace wm;
using Tokens = std::vector<std::string>;

namespace {

struct Row {
    const char *name;
    std::string in;
    std::string want;
};

std::string repeat(std::string_view s, size_t n)
{
    std::string r;
    r.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) r.append(s);
    return r;
}

TEST(MakeTEXTfromHTML, TagsLinesAndEntities)
{
    const Row rows[] = {
        {"head is skipped, paragraphs end in an empty line",
         "<html><head><title>Title</title></head><body><p>one</p><p>two</p></body></html>", "one\r\n\r\ntwo\r\n\r\n"},
        {"upper-case line break", "a<BR>b</p>", "a\r\nb\r\n\r\n"},
        {"lower-case line break", "a<br>b<br>", "a\r\nb\r\n"},
        {"line break with blank and slash", "a<br />b<BR />", "a\r\nb\r\n"},
        {"line break without the blank runs words together", "a<br/>b<br>", "ab\r\n"},
        {"line break with an attribute has no effect", "a<br class=x>b<br>", "ab\r\n"},
        {"line break on an empty line writes nothing", "<br><br>a<br>", "a\r\n"},
        {"opening tags and headings write nothing", "<div><h1>T</h1><li>x</li><td>y</td></div>", "Txy\r\n\r\n"},
        {"closing division", "<div>x</div>", "x\r\n\r\n"},
        {"empty paragraph gives one empty line", "<p></p>", "\r\n"},
        {"table rows end lines, even empty ones",
         "<table><tr><td>a</td><td>b</td></tr><tr></tr><tr><td>c</td></tr></table>", "ab\r\n\r\nc\r\n"},
        {"head in any case, text inside it skipped", "<HEAD><style>p{x}</style></Head>x<br>", "x\r\n"},
        {"closing head without an opening one", "</head>x<br>", "x\r\n"},
        {"text after the last tag is dropped", "<p>a</p>tail", "a\r\n\r\n"},
        {"a lone closing bracket ends a text piece", "a>b<br>", "a>b\r\n"},
        {"CR LF lines stay apart by a blank", "one\r\ntwo<br>", "one two\r\n"},
        {"CR alone ends a line", "one\rtwo<br>", "one two\r\n"},
        {"LF alone does not end a line", "one\ntwo<br>", "one\ntwo\r\n"},
        {"lines are trimmed, inner blanks kept", "   <p>  a  </p>  \r\n\t<br>", "  a  \r\n\r\n"},
        {"no blank after a line ending in a tag", "<b>\r\nx<br>", "x\r\n"},
        {"empty line adds a blank of its own", "a\r\n\r\nb<br>", "a  b\r\n"},
        {"tag broken over two lines", "<p\r\nclass=x>a<br>", "a\r\n"},
        {"amp between letters", "<p>a&amp;b</p>", "a&b\r\n\r\n"},
        {"entity in capitals", "<p>a&NBSP;b</p>", "a b\r\n\r\n"},
        {"numeric reference stays", "<p>&#169;&#xA9;</p>", "&#169;&#xA9;\r\n\r\n"},
        {"escaped entity ends up decoded", "<p>&amp;lt;x&amp;GT;</p>", "<x>\r\n\r\n"},
        {"every entity", "<p>&nbsp;&quot;&apos;&amp;&lt;&gt;&pound;&copy;&reg;&middot;&euro;</p>",
         " \"'&<>\xA3(C)(R)-&euro;\r\n\r\n"},
        {"entity joined across a dropped tag", "<p>&am<b>p;</p>", "&\r\n\r\n"},
        {"empty body", "", ""},
        {"text only, no tag", "just words", ""},
        // A stray Ctrl-Z once ended the body here and lost the rest of it.
        {"ctrl-Z is an ordinary byte", "<p>a\x1A b</p>", "a\x1A b\r\n\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MakeTEXTfromHTML(r.in), r.want);
    }
}

TEST(MakeTEXTfromHTML, PacksPiecesToWrapWidth)
{
    // Ten-byte pieces: seven fill 70 bytes, an eighth would pass 76.
    const std::string piece = "abcdefghi ";
    const std::string html = repeat("<i>" + piece + "</i>", 30) + "<br>";
    const std::string full = repeat(piece, 7) + " \r\n";
    EXPECT_EQ(MakeTEXTfromHTML(html), repeat(full, 4) + repeat(piece, 2) + "\r\n");

    // Exactly 76 stays on one line.
    const std::string exact = std::string(70, 'a') + "<b>" + std::string(6, 'b') + "<br>";
    EXPECT_EQ(MakeTEXTfromHTML(exact), std::string(70, 'a') + std::string(6, 'b') + "\r\n");
}

TEST(MakeTEXTfromHTML, LongPieceStandsAlone)
{
    const Row rows[] = {
        {"after a short piece", "ab<b>" + std::string(100, 'x') + "<br>", "ab \r\n" + std::string(100, 'x') + "\r\n"},
        {"first on its line writes a line of one blank", "<b>" + std::string(100, 'x') + "<br>",
         " \r\n" + std::string(100, 'x') + "\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MakeTEXTfromHTML(r.in), r.want);
    }
}

TEST(MakeTEXTfromHTML, LongLinesLoseNothing)
{
    for (const size_t len : {4097u, 150000u}) {
        SCOPED_TRACE(len);
        const std::string word(len, 'w');
        EXPECT_EQ(MakeTEXTfromHTML("<p>" + word + "</p>"), " \r\n" + word + "\r\n\r\n");

        // One source line of many short pieces: every byte of text survives.
        std::string html;
        while (html.size() < len) html += "<b>word&amp;</b> ";
        html += "<br>";
        const std::string text = MakeTEXTfromHTML(html);
        std::string letters;
        for (char c : text)
            if (c != ' ' && c != '\r' && c != '\n') letters += c;
        std::string want;
        for (char c : ReplaceNoCase(html, "&amp;", "&"))
            if (c != ' ') want += c;
        want = ReplaceNoCase(ReplaceNoCase(ReplaceNoCase(want, "<b>", ""), "</b>", ""), "<br>", "");
        EXPECT_EQ(letters, want);
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            EXPECT_LE(end - start, kTextWrapWidth + 1);
    }
}

TEST(HTMLparse, Tokens)
{
    const struct {
        const char *name;
        std::string html;
        Tokens want;
    } rows[] = {
        {"text and tags in order", "a<b>c</b>", {"a", "<b>", "c", "</b>"}},
        {"trailing text dropped", "a<b>c", {"a", "<b>"}},
        {"tag broken over two lines", "<p\r\nx>", {"<p x>"}},
        {"no blank after a line ending in an opening bracket", "<\r\nbr>", {"<br>"}},
        {"words on two lines", "one\r\ntwo<br>", {"one two", "<br>"}},
        {"bracket inside a tag", "<a<b>", {"<a", "<b>"}},
        {"closing bracket without an opening one", "x>y<z>", {"x>", "y", "<z>"}},
        {"empty first line gives a blank", "\r\n<b>", {" ", "<b>"}},
        {"empty lines after a tag add nothing", "<b>\r\n\r\n<i>", {"<b>", "<i>"}},
        {"line after a tag", "<b>\r\nx\r\n<i>", {"<b>", "x ", "<i>"}},
        {"CR CR LF is two line ends", "x\r\r\n<i>", {"x  ", "<i>"}},
        {"controls trimmed at both ends", "\t\x01<b>\n \x1F", {"<b>"}},
        {"empty", "", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HTMLparse(r.html), r.want);
    }
}

TEST(ParseToTextfile, TokenRules)
{
    const struct {
        const char *name;
        Tokens tokens;
        std::string want;
    } rows[] = {
        {"head skipped up to its end", {"<head>", "T", "<br>", "</head>", "x", "</p>"}, "x\r\n\r\n"},
        {"entities are left for the caller", {"&amp;", "<br>"}, "&amp;\r\n"},
        {"last line written without a closing tag", {"a", "<b>", "b"}, "ab\r\n"},
        {"empty list", {}, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ParseToTextfile(r.tokens), r.want);
    }
}

// The single-pass replacement must give what replacing each entity over the
// whole text, one after the other, gives.
TEST(ReplaceEntities, MatchesOneReplacementAfterAnother)
{
    static const std::pair<const char *, const char *> order[] = {
        {"&nbsp;", " "}, {"&quot;", "\""},    {"&apos;", "'"},   {"&amp;", "&"},   {"&lt;", "<"},
        {"&gt;", ">"},   {"&pound;", "\xA3"}, {"&copy;", "(C)"}, {"&reg;", "(R)"}, {"&middot;", "-"},
    };
    static const char *bits[] = {"&",      "amp;",  "AMP;", "lt;",     "Gt;", "nbsp;", "quot;", "apos;",
                                 "pound;", "copy;", "reg;", "middot;", "a",   ";",     "&amp",  "x"};
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        const int n = rng() % 12;
        for (int i = 0; i < n; ++i) s += bits[rng() % std::size(bits)];
        std::string want = s;
        for (const auto &[from, to] : order) want = ReplaceNoCase(want, from, to);
        ASSERT_EQ(ReplaceEntities(s), want) << "input: " << s;
    }
}

TEST(MakeHTMLfromTEXT, Paragraphs)
{
    const Row rows[] = {
        {"two lines, empty line, third line", "l1\r\nl2\r\n\r\nl3", "<p>\r\nl1\r\nl2\r\n</p><p>\r\nl3\r\n<p>\r\n"},
        {"final line end adds no line", "a\r\n", "<p>\r\na\r\n<p>\r\n"},
        {"empty line before the final end", "a\r\n\r\n", "<p>\r\na\r\n</p><p>\r\n<p>\r\n"},
        {"one line end alone", "\r\n", "<p>\r\n</p><p>\r\n<p>\r\n"},
        {"empty text", "", "<p>\r\n<p>\r\n"},
        {"lone CR and LF do not break", "a\nb\rc", "<p>\r\na\nb\rc\r\n<p>\r\n"},
        {"not escaped", "<b>&amp;", "<p>\r\n<b>&amp;\r\n<p>\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MakeHTMLfromTEXT(r.in), r.want);
    }
}

TEST(NoBigGapsInTEXT, Table)
{
    const Row rows[] = {
        {"three blank lines keep one", "p1\r\n\r\n\r\n\r\np2", "p1\r\n\r\np2\r\n"},
        {"one line unchanged", "only", "only"},
        {"one line with its end unchanged", "only\n", "only\n"},
        {"empty unchanged", "", ""},
        {"blank-only lines count as blank", "a\r\n   \r\n\r\nb", "a\r\n   \r\nb\r\n"},
        {"tab lines are not blank", "a\r\n\t\r\n\t\r\nb", "a\r\n\t\r\n\t\r\nb\r\n"},
        {"empty first line dropped", "\r\nb\r\nc", "b\r\nc\r\n"},
        {"blank first line kept", "  \r\nb", "  \r\nb\r\n"},
        {"second empty line kept after a dropped first", "\r\n\r\nb", "\r\nb\r\n"},
        {"lone LF and CR break lines", "a\n\n\nb\rc", "a\r\n\r\nb\r\nc\r\n"},
        {"LF then CR is two breaks", "a\n\rb", "a\r\n\r\nb\r\n"},
        {"CR then CR LF is two breaks", "a\r\r\nb", "a\r\n\r\nb\r\n"},
        {"trailing blank lines shrink", "a\r\n\r\n\r\n", "a\r\n\r\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(NoBigGapsInTEXT(r.in), r.want);
    }
}

TEST(Converters, LongLinesLoseNothing)
{
    for (const size_t len : {4097u, 150000u}) {
        SCOPED_TRACE(len);
        const std::string line(len, 'z');
        EXPECT_EQ(MakeHTMLfromTEXT("a\r\n" + line + "\r\n\r\nb"),
                  "<p>\r\na\r\n" + line + "\r\n</p><p>\r\nb\r\n<p>\r\n");
        EXPECT_EQ(NoBigGapsInTEXT(line + "\n\n\n" + line), line + "\r\n\r\n" + line + "\r\n");
        const std::string blanks(len, ' ');
        EXPECT_EQ(NoBigGapsInTEXT("a\r\n" + blanks + "\r\n" + blanks + "\r\nb"), "a\r\n" + blanks + "\r\nb\r\n");
    }
}

TEST(OnlySpaces, Table)
{
    const struct {
        const char *name;
        std::string s;
        bool want;
    } rows[] = {
        {"three blanks", "   ", true},
        {"one blank", " ", true},
        {"empty", "", false},
        {"one tab", "\t", false},
        {"blanks and a letter", "  a ", false},
        {"blanks and a zero byte", std::string(" \0 ", 3), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(OnlySpaces(r.s), r.want);
    }
}

}  // namespace

namespace {

std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(WM_FIXTURES) + "/text/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An ordinary shop mail: head with a style block, indented paragraph over
// several lines, a table, line breaks in both spellings and entities.
TEST(MakeTEXTfromHTML, OrderMail)
{
    const std::string text = MakeTEXTfromHTML(fixture("order.htm"));
    EXPECT_EQ(text, fixture("order.txt"));
    EXPECT_EQ(NoBigGapsInTEXT(text), text);
}

}  // namespace

namespace {

// The conversion written out step by step, line list, token list, text lines
// and one entity after another, to check the single-pass converter against.
std::string referenceText(std::string_view html)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < html.size();) {
        size_t end = html.find('\r', pos);
        if (end == std::string_view::npos) end = html.size();
        lines.emplace_back(trimControls(html.substr(pos, end - pos)));
        pos = end + 1;
        if (end < html.size() && pos < html.size() && html[pos] == '\n') ++pos;
    }
    std::vector<std::string> list;
    std::string t;
    bool afterBracket = false;
    for (const std::string &line : lines) {
        for (char c : line) {
            if (c == '<') {
                if (!t.empty()) list.push_back(t);
                t = "<";
                afterBracket = true;
            } else if (c == '>') {
                list.push_back(t + ">");
                t.clear();
                afterBracket = true;
            } else {
                t += c;
                afterBracket = false;
            }
        }
        if (!afterBracket) t += ' ';
    }
    std::string out, l;
    bool inHead = false;
    for (const std::string &e : list) {
        const std::string u = upperAscii(e);
        if (u == "<HEAD>") inHead = true;
        if (u == "</HEAD>") inHead = false;
        if (inHead) continue;
        if (u == "</TR>") {
            out += l + "\r\n";
            l.clear();
        }
        if (e[0] != '<') {
            if (l.size() + e.size() > 76) {
                out += l + " \r\n";
                l.clear();
            }
            l += e;
        }
        if ((u == "<BR>" || u == "<BR />") && !l.empty()) {
            out += l + "\r\n";
            l.clear();
        }
        if (u == "</P>" || u == "</DIV>") {
            if (!l.empty()) out += l + "\r\n";
            out += "\r\n";
            l.clear();
        }
    }
    if (!l.empty()) out += l + "\r\n";
    for (const auto &[from, to] : {std::pair{"&nbsp;", " "},
                                   {"&quot;", "\""},
                                   {"&apos;", "'"},
                                   {"&amp;", "&"},
                                   {"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&pound;", "\xA3"},
                                   {"&copy;", "(C)"},
                                   {"&reg;", "(R)"},
                                   {"&middot;", "-"}})
        out = ReplaceNoCase(out, from, to);
    return out;
}

TEST(MakeTEXTfromHTML, AgreesWithStepByStepConversion)
{
    static const char *bits[] = {"<",      ">",   "\r",    "\n",     "\r\n",
                                 " ",      "\t",  "word",  "a",      "&amp",
                                 ";",      "lt;", "<br>",  "<BR />", "</p>",
                                 "</Div>", "<p>", "</tr>", "<head>", "</HEAD>",
                                 "&nbsp;", "BR>", "/p>",   "br />",  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    std::mt19937 rng(76);
    for (int round = 0; round < 4000; ++round) {
        std::string html;
        const int n = rng() % 60;
        for (int i = 0; i < n; ++i) html += bits[rng() % std::size(bits)];
        ASSERT_EQ(MakeTEXTfromHTML(html), referenceText(html)) << "input: " << html;
    }
}

}  // namespace
