#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "mime/HeaderText.h"
#include "mime/IpMessage.h"
#include "mime/MimeMess.h"
#include "text/Clock.h"

using namespace wm::mime;
using wm::ClockOverride;
using wm::FixedClock;
using wm::TimePoint;

namespace {

std::string join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines) s += l + "\n";
    return s;
}

std::vector<std::string> qp(const std::string &line)
{
    std::vector<std::string> out;
    EncodeQuotedPrintableLine(line, 78, out);
    return out;
}

std::vector<std::string> fold(const std::string &line)
{
    std::vector<std::string> out;
    FoldHeaderLine(line, 78, out);
    return out;
}

const std::string kCyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // in UTF-8

TEST(Builder, EncodeHeaderText)
{
    struct Row {
        const char *what;
        std::string text;
        std::string encoded;
    } rows[] = {
        {"letters, digits and spaces stay", "Meeting at 10 tomorrow", "Meeting at 10 tomorrow"},
        {"underscore alone does not count", "a_b", "a_b"},
        {"reply colon", "Re: lunch", "=?ISO-8859-1?Q?Re=3A_lunch?="},
        {"question mark, comma, parenthesis", "Why (now), ok?", "=?ISO-8859-1?Q?Why_=28now=29=2C_ok=3F?="},
        {"underscore escaped once encoding", "a_b?", "=?ISO-8859-1?Q?a=5Fb=3F?="},
        {"Western letter in Latin-1", "Caf\xC3\xA9", "=?ISO-8859-1?Q?Caf=E9?="},
        {"Cyrillic picks ISO-8859-5", kCyrillic, "=?ISO-8859-5?Q?=BF=E0=D8=D2=D5=E2?="},
        {"emoji, which no candidate holds, goes as UTF-8", "Hi \xF0\x9F\x98\x80", "=?UTF-8?Q?Hi_=F0=9F=98=80?="},
        {"split at spaces beyond 32 characters", "Re: this subject is long enough to be split in two words",
         "=?ISO-8859-1?Q?Re=3A_this_subject_is_long_enough_?= "
         "=?ISO-8859-1?Q?to_be_split_in_two_words?="},
        {"long text without spaces stays one word", "Re:" + std::string(60, 'x'),
         "=?ISO-8859-1?Q?Re=3A" + std::string(60, 'x') + "?="},
    };
    for (const auto &r : rows) EXPECT_EQ(EncodeHeaderText(r.text, Utf8), r.encoded) << r.what;
}

TEST(Builder, EncodeAddress)
{
    struct Row {
        const char *what;
        const char *text;
        const char *encoded;
    } rows[] = {
        {"bare address", "ann@example.org", "ann@example.org"},
        {"angle brackets only", " <ann@example.org> ", "ann@example.org"},
        {"name before brackets", "Ann Smith <ann@example.org>", "\"Ann Smith\" <ann@example.org>"},
        {"quoted name", "\"Smith, Ann\" <ann@example.org>", "\"Smith, Ann\" <ann@example.org>"},
        {"backslash in a name", "Ann A\\B <ann@example.org>", "\"Ann A\\\\B\" <ann@example.org>"},
        {"name in parentheses", "ann@example.org (Ann)", "\"Ann\" <ann@example.org>"},
        {"non-ASCII name", "J\xC3\xB6rg <j@example.org>", "=?ISO-8859-1?Q?J=F6rg?= <j@example.org>"},
    };
    for (const auto &r : rows) EXPECT_EQ(EncodeAddress(r.text, Utf8), r.encoded) << r.what;
}

TEST(Builder, QuotedPrintableFolding)
{
    std::string s77(77, 'a');
    EXPECT_EQ(qp(s77), std::vector<std::string>{s77});
    std::string s78(78, 'a');
    EXPECT_EQ(qp(s78), (std::vector<std::string>{std::string(78, 'a') + "=", ""}));
    // Cut before the last space within the first 78 characters.
    std::string words = std::string(70, 'a') + " " + std::string(20, 'b');
    EXPECT_EQ(qp(words), (std::vector<std::string>{std::string(70, 'a') + "=", " " + std::string(20, 'b')}));
    // Escapes are never cut: the cut falls before the last "=".
    std::string accents;
    for (int i = 0; i < 40; ++i) accents += "\xE9";
    auto lines = qp(accents);
    for (const auto &l : lines) {
        EXPECT_LE(l.size(), 78u) << l;
        EXPECT_EQ(l.size() % 3, l.back() == '=' ? 1u : 0u) << l;
    }
    EXPECT_EQ(qp("a=b\tc \x7F"), std::vector<std::string>{"a=3Db=09c =7F"});
}

TEST(Builder, HeaderFolding)
{
    std::string type = "Content-type: Multipart/alternative; boundary=\"0000ABCD_12345678_WendriskMail_boundary\"";
    ASSERT_GE(type.size(), 78u);
    EXPECT_EQ(fold(type), (std::vector<std::string>{"Content-type: Multipart/alternative;",
                                                    " boundary=\"0000ABCD_12345678_WendriskMail_boundary\""}));
    std::string to = "To: " + std::string(30, 'a') + "@x.org, " + std::string(30, 'b') + "@y.org";
    EXPECT_EQ(fold(to), (std::vector<std::string>{"To: " + std::string(30, 'a') + "@x.org,",
                                                  " " + std::string(30, 'b') + "@y.org"}));
    std::string nospace = "X: " + std::string(100, 'z');
    EXPECT_EQ(fold(nospace), (std::vector<std::string>{"X:", " " + std::string(100, 'z')}));
    std::string word = std::string(100, 'z');
    EXPECT_EQ(fold(word), std::vector<std::string>{word});
    EXPECT_EQ(fold("Short: line"), std::vector<std::string>{"Short: line"});
}

TEST(Builder, TypeFromExtension)
{
    struct Row {
        const char *name;
        const char *type;
    } rows[] = {
        {"report.PDF", "application/PDF"},
        {"report.pdf", "application/PDF"},
        {"a.b.JpG", "image/JPEG"},
        {"movie.qt", "video/quicktime"},
        {"doc.wpd", "application/Wordperfect5.1"},
        {"song.mp3", "audio/mpeg"},
        {"x.unknown", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"zip", "application/ZIP"},
        {"archive.", "application/octet-stream"},
    };
    for (const auto &r : rows) {
        MimeType t = TypeFromExtension(r.name);
        EXPECT_EQ(t.primary + "/" + t.secondary, r.type) << r.name;
    }
}

TEST(Builder, ChooseCharset)
{
    struct Row {
        const char *what;
        std::string text;
        const char *charset;
    } rows[] = {
        {"ASCII", "plain text", "ISO-8859-1"},
        {"German",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "ISO-8859-1"},
        {"Polish", "\xC4\x85\xC4\x99", "ISO-8859-2"},
        {"Russian", kCyrillic, "ISO-8859-5"},
        {"Greek", "\xCE\xB1\xCE\xB2", "ISO-8859-7"},
        {"Japanese", "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8", "ISO-2022-JP"},
        {"Korean", "\xED\x95\x9C\xEA\xB5\xAD", "EUC-KR"},
        {"nothing fits: the first of the longest", "\xF0\x9F\x98\x80", "ISO-8859-1"},
    };
    for (const auto &r : rows) EXPECT_EQ(CharsetName(ChooseCharset(r.text, Utf8)), r.charset) << r.what;
}

TEST(Builder, Date)
{
    EXPECT_EQ(FormatMailDate({1796457845, 3600}), "Sat, 5 Dec 2026 09:04:05 +0100");
    EXPECT_EQ(FormatMailDate({1796457845, -5 * 3600 - 1800}), "Sat, 5 Dec 2026 02:34:05 -0530");
    EXPECT_EQ(FormatMailDate({0, 0}), "Thu, 1 Jan 1970 00:00:00 +0000");
}

TEST(Builder, BoundariesDiffer)
{
    std::string a = MakeBoundary(), b = MakeBoundary();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 8 + 1 + 8 + std::string("_WendriskMail_boundary").size());
    EXPECT_EQ(a.substr(17), "_WendriskMail_boundary");
}

TEST(Builder, DateHeaderIsNowOnTheClockInForce)
{
    using namespace std::chrono;
    struct Row {
        const char *name;
        TimePoint utc;
        int offset;
        const char *date;
    } rows[] = {
        {"UTC", sys_days{2026y / 12 / 5} + 9h + 4min + 5s, 0, "Sat, 5 Dec 2026 09:04:05 +0000"},
        {"east, a day ahead of UTC", sys_days{2026y / 3 / 1} + 23h + 30min, 120, "Mon, 2 Mar 2026 01:30:00 +0200"},
        {"west, a day behind UTC", sys_days{2026y / 3 / 2} + 1h + 30min, -300, "Sun, 1 Mar 2026 20:30:00 -0500"},
        {"half-hour west", sys_days{2026y / 7 / 1} + 2h + 15min + 7s, -210, "Tue, 30 Jun 2026 22:45:07 -0330"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FixedClock clock(r.utc, r.offset);
        ClockOverride use(clock);
        TMimeMess m;
        m.Header.SenderText = "a@b.c";
        m.AddTextBody({"x"}, nullptr);
        m.ComposeMessage();
        ASSERT_GE(m.Lines.size(), 2u);
        EXPECT_EQ(m.Lines[1], std::string("Date: ") + r.date);
    }
}

TEST(Builder, BoundariesFromAFixedClockDifferAndRepeatRunToRun)
{
    auto twoBoundaries = [] {
        FixedClock clock = FixedClock::atLocal(2026, 3, 2, 1, 30, 0, 120);
        ClockOverride use(clock);
        return std::pair(MakeBoundary(), MakeBoundary());
    };
    auto first = twoBoundaries();
    EXPECT_NE(first.first, first.second);
    EXPECT_EQ(twoBoundaries(), first);
}

TEST(Builder, Base64LinesOf54Bytes)
{
    TMimeMess m;
    TMimePart *p = m.AddInlineImage(std::string(54, 'x'), "a.gif", nullptr, "a.gif");
    ASSERT_EQ(p->EncodedLines.size(), 1u);
    EXPECT_EQ(p->EncodedLines[0].size(), 72u);
    p = m.AddInlineImage(std::string(55, 'x'), "a.gif", nullptr, "a.gif");
    ASSERT_EQ(p->EncodedLines.size(), 2u);
    EXPECT_EQ(p->EncodedLines[1], "eA==");
}

// The message the outgoing assembly builds: mixed(related(alternative(text,
// html), logo), file).
struct Built {
    TMimeMess m;
    std::string attachment;
    std::string path;
    Built(const std::string &name, const std::string &text)
    {
        m.Header.DecodeCharset = Utf8;
        m.Header.SenderText = "Ann M\xC3\xBCller <ann@example.org>";
        m.Header.ToList = {"bob@example.net"};
        m.Header.SubjectText = "Re: the plan, again";
        m.Header.XMailer = "WendriskMail by Korvel Ltd";
        m.Header.Date = MailDate{1796457845, 3600};
        for (int i = 0; i < 700; ++i) attachment += char(i * 31 % 256);
        path = std::string(WM_BINARY_DIR) + "/" + name;
        {
            std::ofstream(path, std::ios::binary) << attachment;
        }
        TMimePart *mixed = m.AddMultipart("mixed", nullptr);
        TMimePart *related = m.AddMultipart("related", mixed);
        TMimePart *alt = m.AddMultipart("alternative", related);
        m.AddTextBody({text, "second line"}, alt);
        m.AddHtmlBody({"<html><body><p>" + text + "</p><img src=\"cid:logo.jpg\"></body></html>"}, alt);
        m.AddInlineImage(std::string("\xFF\xD8\xFF\xE0 jpeg", 9), "logo.jpg", related, "logo.jpg");
        m.AddFileAttachment(path, mixed);
        m.ComposeMessage();
    }
    ~Built() { std::remove(path.c_str()); }
};

TEST(Builder, MessageLayout)
{
    Built b("plan (final).pdf", "Hello");
    const auto &L = b.m.Lines;
    ASSERT_GT(L.size(), 13u);
    const std::string boundary = b.m.MessagePart.Boundary;
    std::vector<std::string> want = {"From: =?ISO-8859-1?Q?Ann_M=FCller?= <ann@example.org>",
                                     "To: bob@example.net",
                                     "Subject: =?ISO-8859-1?Q?Re=3A_the_plan=2C_again?=",
                                     "Date: Sat, 5 Dec 2026 09:04:05 +0100",
                                     "MIME-Version: 1.0 (produced by WendriskMail)",
                                     "X-mailer: WendriskMail by Korvel Ltd",
                                     "Content-type: Multipart/mixed;",
                                     " boundary=\"" + boundary + "\"",
                                     "Content-Description: Multipart message",
                                     "",
                                     "--" + boundary};
    EXPECT_EQ(std::vector<std::string>(L.begin(), L.begin() + want.size()), want);
    // The related part's type line reaches 78 characters: folded after "; ".
    const std::string related = b.m.MessagePart.SubParts[0]->Boundary;
    EXPECT_EQ(L[11], "Content-type: Multipart/related;");
    EXPECT_EQ(L[12], " boundary=\"" + related + "\"");
    EXPECT_EQ(L.back(), "--" + boundary + "--");

    std::string text = join(L);
    EXPECT_NE(text.find("Content-type: text/plain; charset=ISO-8859-1\n"
                        "Content-Transfer-Encoding: Quoted-printable\n"
                        "Content-Disposition: inline\n"
                        "Content-Description: Message text\n\nHello\nsecond line\n--"),
              std::string::npos);
    EXPECT_NE(text.find("Content-type: text/html; charset=UTF-8\n"
                        "Content-Transfer-Encoding: Quoted-printable\n"
                        "Content-Disposition: inline\n"
                        "Content-Description: HTML text\n\n=EF=BB=BF<html>"),
              std::string::npos);
    EXPECT_NE(text.find("Content-type: image/JPEG; name=\"logo.jpg\"\n"
                        "Content-Transfer-Encoding: Base64\n"
                        "Content-ID: logo.jpg\n"
                        "Content-Disposition: inline; FileName=\"logo.jpg\"\n"
                        "Content-Description: Included file: logo.jpg\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("Content-type: application/PDF; name=\"=?ISO-8859-1?Q?plan_=28final=29.pdf?=\"\n"
                        "Content-Transfer-Encoding: Base64\n"
                        "Content-Disposition: attachment;\n"
                        " FileName=\"=?ISO-8859-1?Q?plan_=28final=29.pdf?=\"\n"
                        "Content-Description: Attached file: plan (final).pdf\n\n"),
              std::string::npos);
    // Every boundary of the message differs.
    EXPECT_NE(b.m.MessagePart.Boundary, b.m.MessagePart.SubParts[0]->Boundary);
    EXPECT_NE(b.m.MessagePart.SubParts[0]->Boundary, b.m.MessagePart.SubParts[0]->SubParts[0]->Boundary);
}

TEST(Builder, SinglePartRootHeaderOrder)
{
    TMimeMess m;
    m.Header.SenderText = "a@b.c";
    m.Header.Date = MailDate{0, 0};
    m.Header.Priority = TMessPriority::High;
    m.Header.MessageID = "id@host";
    m.AddTextBody({"x"}, nullptr);
    m.ComposeMessage();
    EXPECT_EQ(join(m.Lines), "From: a@b.c\nDate: Thu, 1 Jan 1970 00:00:00 +0000\n"
                             "MIME-Version: 1.0 (produced by WendriskMail)\nMessage-ID: <id@host>\n"
                             "X-MSMAIL-Priority: High\nX-Priority: 1\nPriority: urgent\n"
                             "Content-type: text/plain; charset=ISO-8859-1\n"
                             "Content-Description: Message text\nContent-Disposition: inline\n"
                             "Content-Transfer-Encoding: Quoted-printable\n\nx\n");
}

TEST(Builder, UnreadableAttachmentThrows)
{
    TMimeMess m;
    EXPECT_THROW(m.AddFileAttachment("/nonexistent/x.pdf", nullptr), std::runtime_error);
}

// A ".eml" file goes as a message/rfc822 part, unencoded, when it is plain
// 7-bit text as the type requires; any other travels as bytes in base64.
TEST(Builder, AnEmlFileTravelsAsAMessageWhenItCan)
{
    struct Row {
        const char *what;
        std::string bytes;
        const char *type;
        bool base64;
    } rows[] = {
        {"a plain message", "From: a@x.org\r\nSubject: hi\r\n\r\nbody\r\n.\r\n", "Content-type: message/rfc822;",
         false},
        {"8-bit text", "Subject: caf\xC3\xA9\r\n\r\nx\r\n", "Content-type: application/octet-stream;", true},
        {"a line past 998", "Subject: x\r\n\r\n" + std::string(999, 'x') + "\r\n",
         "Content-type: application/octet-stream;", true},
        {"a bare CR", "Subject: x\r\n\r\na\rb\r\n", "Content-type: application/octet-stream;", true},
    };
    const std::string path = std::string(WM_BINARY_DIR) + "/builder-forward.eml";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::ofstream(path, std::ios::binary) << r.bytes;
        TMimeMess m;
        m.Header.SenderText = "a@x.org";
        TMimePart *mixed = m.AddMultipart("mixed", nullptr);
        m.AddTextBody({"see attached"}, mixed);
        m.AddFileAttachment(path, mixed);
        const std::string text = m.ComposeText();
        EXPECT_NE(text.find(r.type), std::string::npos) << text;
        EXPECT_EQ(text.find("Content-Transfer-Encoding: Base64\r\nContent-Disposition: attachment") !=
                      std::string::npos,
                  r.base64)
            << text;
        if (!r.base64) EXPECT_NE(text.find("\r\n\r\nbody\r\n.\r\n"), std::string::npos) << "the message as it is";
    }
    std::remove(path.c_str());
}

// A file's base64 lines are made while composing: every way of composing
// gives the same text, whatever the file's length against the 54-byte lines
// and the pieces handed out.
TEST(Builder, ComposingInPiecesGivesTheSameText)
{
    const std::string path = std::string(WM_BINARY_DIR) + "/builder-pieces.bin";
    for (size_t size :
         {size_t(0), size_t(1), size_t(53), size_t(54), size_t(55), size_t(47790), size_t(47791), size_t(1000003)}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7919 % 251);
        {
            std::ofstream(path, std::ios::binary) << bytes;
        }
        TMimeMess m;
        m.Header.Date = MailDate{1796457845, 3600};
        TMimePart *mixed = m.AddMultipart("mixed", nullptr);
        m.AddTextBody({"see the file"}, mixed);
        TMimePart *file = m.AddFileAttachment(path, mixed);
        EXPECT_TRUE(file->EncodedLines.empty());

        std::string pieces;
        size_t calls = 0;
        m.ComposeTo([&](std::string_view p) {
            EXPECT_FALSE(p.empty());
            ++calls;
            pieces += p;
        });
        m.ComposeMessage();
        EXPECT_EQ(pieces, m.Text());
        EXPECT_EQ(m.ComposeText(), pieces);
        EXPECT_EQ(m.ComposedSize(), pieces.size());
        EXPECT_LE(calls, pieces.size() / 32768 + 2);  // pieces, not lines
        TIpMessage r;
        r.LoadRawMessage(pieces);
        ASSERT_EQ(r.SubParts.Count(), 2);
        EXPECT_EQ(r.SubParts[1]->DecodedBody(), bytes);
    }
    std::remove(path.c_str());
}

// Built messages read back by our reader give the bodies and files put in.
TEST(Builder, RoundTripThroughTheReader)
{
    const std::string texts[] = {"Hello",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e " +
                                     std::string(100, 'x'),
                                 kCyrillic + " =?= " + std::string(90, '=')};
    for (const auto &t : texts) {
        Built b("r\xC3\xA9sum\xC3\xA9.zip", t);
        TIpMessage r;
        r.LoadRawMessage(b.m.Text());
        TIpMimeEntity *plain = r.FindPlainPart();
        TIpMimeEntity *html = r.FindHtmlPart();
        ASSERT_TRUE(plain && html) << t;
        CharsetCode cs = CharsetByName(plain->CharsetParam);
        EXPECT_EQ(ConvertCharset(plain->DecodedBody(), cs, Utf8), t + "\r\nsecond line\r\n");
        EXPECT_EQ(html->DecodedBody(),
                  "\xEF\xBB\xBF<html><body><p>" + t + "</p><img src=\"cid:logo.jpg\"></body></html>\r\n");
        ASSERT_EQ(r.SubParts.Count(), 2);
        TIpMimeEntity *file = r.SubParts[1];
        EXPECT_EQ(file->DispositionType, "attachment");
        EXPECT_EQ(DecodeEncodedWords(file->DispositionFileName, Utf8), "r\xC3\xA9sum\xC3\xA9.zip");
        EXPECT_EQ(file->DecodedBody(), b.attachment);
        TIpMimeEntity *logo = r.SubParts[0]->SubParts[1];
        EXPECT_EQ(logo->ContentIdText, "logo.jpg");
        EXPECT_EQ(logo->DecodedBody(), std::string("\xFF\xD8\xFF\xE0 jpeg", 9));

        TMimeMess h;
        h.Header.DecodeCharset = Utf8;
        h.SetText(b.m.Text());
        h.DecodeMessage();
        EXPECT_EQ(h.Header.SubjectText, "Re: the plan, again");
        EXPECT_EQ(h.Header.SenderText, "Ann M\xC3\xBCller <ann@example.org>");
    }
}

// An independent parser (Python's email package) reads the same bodies,
// names and files from what we build.
TEST(Builder, PythonEmailReadsTheSameMessage)
{
    const std::string name = "plan (final) \xC3\xA9t\xC3\xA9.pdf";
    const std::string text = kCyrillic + " " + std::string(120, 'y');
    Built b(name, text);
    std::string eml = std::string(WM_BINARY_DIR) + "/mime-python-check.eml";
    {
        std::ofstream(eml, std::ios::binary) << b.m.Text();
    }
    // Arguments travel as hex so that no shell quoting is involved.
    auto hex = [](const std::string &s) {
        std::string h;
        for (unsigned char c : s) {
            h += "0123456789abcdef"[c >> 4];
            h += "0123456789abcdef"[c & 15];
        }
        return h;
    };
    std::string cmd = std::string(WM_PYTHON3) + " " + WM_SOURCE_DIR + "/tests/mime/check_with_python.py '" + eml +
                      "' '" + b.path + "' " + hex(text) + " " + hex(name);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::remove(eml.c_str());
}

}  // namespace
