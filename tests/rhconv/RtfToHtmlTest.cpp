// The converter's RTF reader and HTML writer: formatting carried over, text
// in any script and code page, bullets, what is dropped, and input that is
// broken or hostile.
#include "rhconv/RtfToHtml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using wm::rhconv::RtfToHtml;

namespace {

// The part between <body> and </body>.
std::string bodyOf(const std::string &html)
{
    // The body starts after "<body>\n", which is 7 characters long, and ends at the last
    // "</body>". A missing or reversed marker gives "<no body>", so the comparisons fail visibly
    // instead of matching a fragment.
    size_t a = html.find("<body>\n");
    size_t b = html.rfind("</body>");
    if (a == std::string::npos || b == std::string::npos || b < a) return "<no body>";
    return html.substr(a + 7, b - a - 7);
}

// This holds only when the document starts with "<!DOCTYPE", ends with exactly
// "</body>\n</html>\n", and has no byte at or above 0x80 and no control byte other than newline.
// Any text outside ASCII must therefore come out as a numeric reference.
bool completeAscii(const std::string &html)
{
    const std::string end = "</body>\n</html>\n";
    if (html.rfind("<!DOCTYPE", 0) != 0 || html.size() < end.size() || html.substr(html.size() - end.size()) != end)
        return false;
    for (unsigned char c : html)
        if (c >= 0x80 || (c < 0x20 && c != '\n')) return false;
    return true;
}

// Colour table entry 0 is empty, which makes \cf0 automatic. \cf1 is 128,0,0, which gives #800000,
// and \cf2 gives #0000FF. Font 0 carries a charset and font 1 does not.
const char kTables[] = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil Comic Sans MS;}}"
                       "{\\colortbl ;\\red128\\green0\\blue0;\\red0\\green0\\blue255;}";

}  // namespace

TEST(RtfToHtml, CarriesTheFormatting)
{
    // Sizes are in half points: the default 24 gives 12pt, \fs28 gives 14pt and \fs21 gives
    // 10.5pt. \plain returns to font 0 at 12pt with no colour. Without a font table the span has
    // no font-family. A tab becomes three &nbsp; and a space, and in a run of spaces every space
    // after the first becomes &nbsp;.
    struct Row {
        const char *what;
        std::string rtf;
        std::string body;
    } rows[] = {
        {"default font and size", std::string(kTables) + "Hello}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Arial';font-size:12pt;\">Hello</span>"
         "</p>\n"},
        {"font, size, colour, bold, italic, underline", std::string(kTables) + "\\f1\\fs28\\cf1\\b\\i\\ul X\\plain Y}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Comic Sans MS';font-size:14pt;color:"
         "#800000;\"><b><i><u>X</u></i></b></span><span style=\"font-family:'Arial';font-size:12pt;\">Y</span></p>\n"},
        {"a group's formatting ends with the group", std::string(kTables) + "{\\b\\cf2 a}b}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Arial';font-size:12pt;color:#0000FF;\">"
         "<b>a</b></span><span style=\"font-family:'Arial';font-size:12pt;\">b</span></p>\n"},
        {"\\b0 and \\ulnone switch off; odd half points", std::string(kTables) + "\\fs21\\b\\ul a\\b0\\ulnone b}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Arial';font-size:10.5pt;\"><b><u>a</u>"
         "</b></span><span style=\"font-family:'Arial';font-size:10.5pt;\">b</span></p>\n"},
        {"colour 0 and a colour outside the table are automatic", std::string(kTables) + "\\cf0 a\\cf9 b}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Arial';font-size:12pt;\">a</span><span "
         "style=\"font-family:'Arial';font-size:12pt;\">b</span></p>\n"},
        {"paragraphs, empty ones, alignment, line breaks, tabs and runs of spaces",
         "{\\rtf1 one\\par\\par\\pard\\qc two\\line three\\tab four  five}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">one</span></p>\n"
         "<p style=\"margin-top:0;margin-bottom:0\">&nbsp;</p>\n"
         "<p style=\"margin-top:0;margin-bottom:0;text-align:center\"><span style=\"font-size:12pt;\">two<br>\n"
         "three&nbsp;&nbsp;&nbsp; four &nbsp;five</span></p>\n"},
        {"markup characters become references", "{\\rtf1 a<b>&\"c\\{\\}\\\\}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">a&lt;b&gt;&amp;&quot;c{}\\</span>"
         "</p>\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row checks that the document is complete as well as checking its exact body.
        std::string html = RtfToHtml(r.rtf);
        EXPECT_TRUE(completeAscii(html)) << html;
        EXPECT_EQ(bodyOf(html), r.body);
    }
}

TEST(RtfToHtml, TextInAnyScript)
{
    struct Row {
        const char *what;
        std::string rtf;
        std::string text;
    } rows[] = {
        {"\\u with fallback", "{\\rtf1\\uc1 \\u915?\\u945?\\u-30000?}", "&#915;&#945;&#35536;"},
        {"\\uc2 skips two fallback characters, a hex escape counting as one",
         "{\\rtf1\\uc2 \\u915 ab\\u916\\'e1\\'e2c}", "&#915;&#916;c"},
        {"a character beyond 16 bits as two halves", "{\\rtf1 \\u-10179?\\u-8704?}", "&#128512;"},
        {"a lone half is replaced", "{\\rtf1 \\u-10179?x}", "&#65533;x"},
        {"Windows-1252 by default", "{\\rtf1\\ansi caf\\'e9 \\'80}", "caf&#233; &#8364;"},
        {"the document's code page", "{\\rtf1\\ansi\\ansicpg1253 \\'e1\\'e2}", "&#945;&#946;"},
        {"a font's charset, two bytes a character",
         "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \\'d6\\'d0\\'ce\\'c4}", "&#20013;&#25991;"},
        {"special characters", "{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\~}",
         "&#8212;&#8211;&#8226;&#8216;&#8217;&#8220;&#8221;&#160;"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string html = RtfToHtml(r.rtf);
        EXPECT_TRUE(completeAscii(html));
        // The text must sit right after a ">" and right before "</span>", so it has to be the
        // whole content of one span, with the skipped fallback characters absent.
        EXPECT_NE(bodyOf(html).find(">" + r.text + "</span>"), std::string::npos) << bodyOf(html);
    }
}

TEST(RtfToHtml, BulletParagraphs)
{
    struct Row {
        const char *what;
        std::string rtf;
        std::string body;
    } rows[] = {
        {"numbering with a bullet label, until \\pard",
         "{\\rtf1 {\\pntext\\u8226?\\tab}{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\u8226?}}\\fi-360\\li720 one\\par"
         "{\\pntext\\u8226?\\tab}two\\par\\pard three}",
         "<ul style=\"margin-top:0;margin-bottom:0\">\n"
         "<li style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">one</span></li>\n"
         "<li style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">two</span></li>\n"
         "</ul>\n"
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">three</span></p>\n"},
        {"a list label in a symbol font", "{\\rtf1 {\\listtext\\pard\\plain\\f3 \\'b7\\tab}\\ls1 item\\par}",
         "<ul style=\"margin-top:0;margin-bottom:0\">\n"
         "<li style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">item</span></li>\n"
         "</ul>\n"},
        {"a numbered label stays as text", "{\\rtf1 {\\listtext 1.\\tab}\\ls2 first\\par}",
         "<p style=\"margin-top:0;margin-bottom:0\"><span style=\"font-size:12pt;\">1.&nbsp;&nbsp;&nbsp; first</span>"
         "</p>\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(bodyOf(RtfToHtml(r.rtf)), r.body);
    }
}

TEST(RtfToHtml, DropsWhatAMailBodyCannotCarry)
{
    // The info, stylesheet and starred destinations, the picture data and the field instruction
    // are all dropped. The field result "shown" is kept and runs straight into "tail". \bin4 takes
    // the four bytes after its space as data, not as braces.
    const std::string rtf = "{\\rtf1{\\info{\\title secret title}}{\\stylesheet{\\s0 Normal;}}{\\*\\generator Writer;}"
                            "{\\*\\unknowndest hidden}{\\pict\\pngblip 89504e47}"
                            "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt shown}}"
                            "{\\object\\bin4 {}{}}tail}";
    std::string body = bodyOf(RtfToHtml(rtf));
    for (const char *hidden : {"secret", "Normal", "Writer", "hidden", "89504e47", "HYPERLINK"})
        EXPECT_EQ(body.find(hidden), std::string::npos) << hidden << " in " << body;
    EXPECT_NE(body.find(">showntail</span>"), std::string::npos) << body;
}

TEST(RtfToHtml, HostileFontNamesStayInsideTheirAttribute)
{
    // The font name ends at the ';' after </script>. Quotes and angle brackets are removed from
    // it, so the name can neither close the quoted font-family value nor open a tag. The letters,
    // digits, parentheses and slash remain.
    std::string html = RtfToHtml("{\\rtf1{\\fonttbl{\\f0 x'\"><script>alert(1)</script>;}}\\f0 a}");
    EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    EXPECT_NE(html.find("font-family:'xscriptalert(1)/script'"), std::string::npos) << html;
}

TEST(RtfToHtml, BrokenInputGivesWhatWasRead)
{
    // Each break must still give a complete document holding what came before it. The empty row's
    // expected text is "", which is always found, so that row checks only completeness. A bad hex
    // escape loses its \' and keeps "zz" as text.
    struct Row {
        const char *what;
        std::string rtf;
        std::string contains;
    } rows[] = {
        {"empty", "", ""},
        {"plain text, no RTF at all", "just text", ">just text</span>"},
        {"cut off inside a group", "{\\rtf1 {\\b abc", "<b>abc</b>"},
        {"stray closing braces", "}}{\\rtf1 ok}}}", ">ok</span>"},
        {"cut off inside a control word", "{\\rtf1 ok\\fs", ">ok</span>"},
        {"cut off inside a hex escape", "{\\rtf1 ok\\'4", ">ok</span>"},
        {"a bad hex escape", "{\\rtf1 a\\'zzb}", ">azzb</span>"},
        {"\\bin longer than the input", "{\\rtf1 ok{\\bin99999 xx", ">ok</span>"},
        {"huge parameters", "{\\rtf1\\fs99999999999999999\\uc99999999999{\\u99999999999 x}\\cf-5 y}", "y</span>"},
        {"a negative \\bin", "{\\rtf1 \\bin-5 ok}", ">ok</span>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string html = RtfToHtml(r.rtf);
        EXPECT_TRUE(completeAscii(html)) << html;
        EXPECT_NE(bodyOf(html).find(r.contains), std::string::npos) << bodyOf(html);
    }
}

TEST(RtfToHtml, DeepNestingEndsAndKeepsTheTextAround)
{
    // 200000 nested groups go beyond kMaxDepth. The text inside them is not written, yet reading
    // resumes after the closing braces, so " after" still appears.
    const std::string deep = std::string(200000, '{') + "lost" + std::string(200000, '}');
    std::string html = RtfToHtml("{\\rtf1 before" + deep + " after}");
    EXPECT_TRUE(completeAscii(html));
    EXPECT_NE(html.find("before"), std::string::npos);
    EXPECT_NE(html.find(" after"), std::string::npos);
    EXPECT_EQ(html.find("lost"), std::string::npos);  // deeper than any real document: not read
    // Within the limit, nesting is read as usual.
    const int ok = wm::rhconv::kMaxDepth - 2;
    html = RtfToHtml("{\\rtf1 " + std::string(ok, '{') + "\\b deep" + std::string(ok, '}') + "}");
    EXPECT_NE(html.find("<b>deep</b>"), std::string::npos);
}

// Every file of the fuzz seed corpus converts to a complete document (the
// fuzz target checks the same on whatever it makes up).
TEST(RtfToHtml, SeedCorpus)
{
    // Counting the files makes an empty fixture folder fail instead of passing with nothing
    // checked.
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(std::string(WM_FIXTURES) + "/rtf")) {
        std::ifstream in(e.path(), std::ios::binary);
        // The file is read in binary mode through stream-buffer iterators, so every byte reaches
        // the converter unchanged. The extra parentheses keep the line from parsing as a function
        // declaration.
        std::string rtf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().string());
        EXPECT_TRUE(completeAscii(RtfToHtml(rtf)));
        ++n;
    }
    EXPECT_GT(n, 0);
}
