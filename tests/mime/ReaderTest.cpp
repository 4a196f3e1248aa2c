#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "mime/Codecs.h"
#include "mime/IpMessage.h"
#include "mime/MimeMess.h"

using namespace wm::mime;

namespace {

std::string crlf(std::initializer_list<std::string> lines)
{
    std::string s;
    for (const auto &l : lines) s += l + "\r\n";
    return s;
}

std::string readFixture(const std::string &name)
{
    std::ifstream in(std::string(WM_FIXTURES) + "/mime/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "main/sub[child,child]" for the whole tree.
std::string shape(const TIpMimeEntity &e)
{
    std::string s = e.MimeFlag ? e.MainType + "/" + e.SubType : "-";
    if (e.SubParts.Count()) {
        s += "[";
        for (int i = 0; i < e.SubParts.Count(); ++i) s += (i ? "," : "") + shape(*e.SubParts[i]);
        s += "]";
    }
    return s;
}

std::string decoded(const TIpMimeEntity *e)
{
    if (!e) return "<none>";
    try {
        return e->DecodedBody();
    } catch (const TIpMimeError &err) {
        return std::string("error: ") + err.what();
    }
}

const TIpMimeEntity *at(const TIpMimeEntity &root, std::initializer_list<int> path)
{
    const TIpMimeEntity *e = &root;
    for (int i : path) {
        if (i >= e->SubParts.Count()) return nullptr;
        e = e->SubParts[i];
    }
    return e;
}

std::string pdfBytes()
{
    std::string s;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) s += char(i);
    return s + "%%EOF";
}

TEST(Reader, NestedAlternativeInMixed)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("nested-alternative.eml"));
    EXPECT_EQ(shape(m), "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]");
    EXPECT_EQ(m.BoundaryText, "outer-XYZ");
    EXPECT_EQ(m.SubParts[0]->BoundaryText, "inner-ABC");  // unquoted, continued header line
    EXPECT_EQ(m.BodyStream(), "This is a multi-part message in MIME format.\r\n\r\n");
    EXPECT_EQ(decoded(m.FindPlainPart()), "Hello Bob, \r\nthe report is attached. Gr\xC3\xBC\xC3\x9F"
                                          "e, Ann\r\n");
    EXPECT_EQ(decoded(m.FindHtmlPart()),
              "<html><body><p>Hello Bob,</p><p>the report is attached.</p></body></html>\r\n");
    const TIpMimeEntity *pdf = at(m, {1});
    EXPECT_EQ(pdf->PartName, "report Q4.pdf");
    EXPECT_EQ(pdf->DispositionType, "attachment");
    EXPECT_EQ(pdf->DispositionFileName, "report Q4.pdf");
    EXPECT_EQ(pdf->TransferEncoding, emBase64);
    EXPECT_EQ(decoded(pdf), pdfBytes());
    EXPECT_EQ(m.AttachmentCount, 1);
    EXPECT_EQ(pdf->ParentEntity, &m);
    EXPECT_EQ(m.Headers().front(), "Return-Path: <ann@example.org>");
}

TEST(Reader, RelatedWithCidImage)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("related-cid.eml"));
    EXPECT_EQ(shape(m), "multipart/related[multipart/alternative[text/plain,text/html],image/png]");
    EXPECT_EQ(m.TypeParam, "multipart/alternative");
    EXPECT_EQ(decoded(m.FindPlainPart()), "Caf\xE9 opens today.\r\n");
    EXPECT_EQ(decoded(m.FindHtmlPart()), "<img src=\"cid:logo@example.com\"> Caf\xE9 opens today.\r\n");
    const TIpMimeEntity *img = at(m, {1});
    EXPECT_EQ(img->ContentIdText, "<logo@example.com>");
    EXPECT_EQ(img->PartName, "logo.png");
    EXPECT_EQ(img->DispositionType, "inline");
    EXPECT_EQ(decoded(img).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(decoded(img).size(), 308u);
}

TEST(Reader, AttachedMessageStaysWhole)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("attached-message.eml"));
    EXPECT_EQ(shape(m), "multipart/mixed[text/plain,message/rfc822]");
    EXPECT_EQ(decoded(m.FindPlainPart()), "See below.\r\n");
    std::string inner = decoded(at(m, {1}));
    EXPECT_EQ(inner.substr(0, 24), "From: dave@example.org\r\n");
    EXPECT_NE(inner.find("--nested--\r\n\r\n"), std::string::npos);
    EXPECT_EQ(m.FindHtmlPart(), nullptr);
}

TEST(Reader, FileNamesInEveryForm)
{
    struct Row {
        const char *what, *contentType, *disposition, *name;
    } rows[] = {
        {"plain name=", "application/pdf; name=\"a b.pdf\"", "", "a b.pdf"},
        {"filename= only", "application/pdf", "attachment; filename=r.pdf", "r.pdf"},
        {"name= before filename=", "application/pdf; name=n.pdf", "attachment; filename=f.pdf", "n.pdf"},
        {"encoded word", "application/pdf; name=\"=?UTF-8?Q?K=C3=B6ln.pdf?=\"", "", "K\xC3\xB6ln.pdf"},
        {"extended, UTF-8", "text/plain", "attachment; filename*=utf-8''%E7%BA%AA%E8%A6%81.txt",
         "\xE7\xBA\xAA\xE8\xA6\x81.txt"},
        {"extended, Latin-1 with a language", "application/pdf; name*=ISO-8859-1'de'K%F6ln.pdf", "", "K\xC3\xB6ln.pdf"},
        {"extended wins over the plain fallback", "application/pdf",
         "attachment; filename=\"fallback.pdf\"; filename*=UTF-8''%C3%A9t%C3%A9.pdf", "\xC3\xA9t\xC3\xA9.pdf"},
        {"encoded continuations out of order", "image/png",
         "inline; filename*1*=%CE%BF.png; filename*0*=UTF-8''%CE%BD%CE%B9", "\xCE\xBD\xCE\xB9\xCE\xBF.png"},
        {"encoded first section, quoted second", "image/png",
         "inline; filename*0*=UTF-8''%CE%BD; filename*1=\"-x.png\"", "\xCE\xBD-x.png"},
        {"quoted continuations without charset", "application/pdf; name*0=\"long \"; name*1=\"name.pdf\"", "",
         "long name.pdf"},
        {"a gap ends the name", "application/pdf; name*0=\"a\"; name*2=\"c\"", "", "a"},
        {"a bad percent sign stays", "application/pdf; name*=UTF-8''100%.pdf", "", "100%.pdf"},
        {"no name at all", "application/pdf", "attachment", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string eml = "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n"
                          "Content-Type: text/plain\r\n\r\nbody\r\n--m\r\nContent-Type: " +
                          std::string(r.contentType) + "\r\n";
        if (*r.disposition) eml += "Content-Disposition: " + std::string(r.disposition) + "\r\n";
        eml += "\r\nX\r\n--m--\r\n";
        TIpMessage m;
        m.LoadRawMessage(eml);
        const TIpMimeEntity *part = at(m, {1});
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->FileName(Utf8), r.name);
    }
}

TEST(Reader, UuencodeAndBinHex)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("uuencode.eml"));
    EXPECT_EQ(shape(m), "multipart/mixed[text/plain,application/octet-stream,application/mac-binhex40]");
    EXPECT_EQ(at(m, {1})->TransferEncoding, emUUEncode);
    EXPECT_EQ(decoded(at(m, {1})), pdfBytes());
    EXPECT_EQ(at(m, {2})->TransferEncoding, emBinHex);
    EXPECT_EQ(decoded(at(m, {2})), std::string("Mac text\r\x90 file\r"));
}

TEST(Reader, BinHexErrors)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("binhex-errors.eml"));
    ASSERT_EQ(m.SubParts.Count(), 4);
    EXPECT_EQ(decoded(at(m, {0})), "error: Bad header CRC");
    EXPECT_EQ(decoded(at(m, {1})), "error: Resource fork present");
    EXPECT_EQ(decoded(at(m, {2})), "error: Invalid BinHex character");
    EXPECT_EQ(decoded(at(m, {3})), "error: Invalid BinHex format");
}

TEST(Reader, OddCharsetsAreLeftToTheCaller)
{
    std::string raw = readFixture("odd-charsets.eml");
    TIpMessage m;
    m.LoadRawMessage(raw);
    EXPECT_EQ(shape(m), "text/plain");
    EXPECT_EQ(m.CharsetParam, "windows-1251");
    EXPECT_EQ(decoded(&m), "\xcf\xf0\xe8\xe2\xe5\xf2\r\n");  // the sender's bytes

    TMimeMess h;
    h.Header.DecodeCharset = Utf8;
    h.SetText(raw);
    h.DecodeMessage();
    EXPECT_EQ(h.Header.SenderText, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <ivan@example.ru>");
    EXPECT_EQ(h.Header.SubjectText,
              "\xE3\x81\xA6\xE3\x81\x99\xE3\x81\xA8\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

TEST(Reader, BrokenBoundaries)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("broken-boundaries.eml"));
    EXPECT_EQ(shape(m), "multipart/mixed[text/plain,text/html]");
    // A delimiter with a trailing blank opens the first part but does not end it.
    EXPECT_EQ(at(m, {0})->BodyStream(), "first part\r\n--b1 \r\nstill first part\r\n");
    // The closing delimiter with trailing text still closes.
    EXPECT_EQ(at(m, {1})->BodyStream(), "<p>second</p>\r\n");
    EXPECT_EQ(m.BodyStream(), "preamble line\r\nepilogue\r\n");
}

TEST(Reader, MissingClosingDelimiterAndBareLineFeeds)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("no-closing-delimiter.eml"));
    EXPECT_EQ(shape(m), "multipart/alternative[text/plain,text/html]");
    EXPECT_EQ(decoded(m.FindPlainPart()), "plain\r\n");
    EXPECT_EQ(decoded(m.FindHtmlPart()), "<p>html</p>\r\nlast line\r\n");
    EXPECT_EQ(m.BodyStream(), "");
}

TEST(Reader, NoBlankAfterColonMeansNoMimeHeader)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("plain-no-mime.eml"));
    EXPECT_FALSE(m.MimeFlag);
    EXPECT_EQ(m.SubParts.Count(), 0);
    EXPECT_EQ(m.BodyStream(), "Line one\r\n\r\nLine three\r\n");
}

struct Row {
    const char *what;
    std::string raw;
    const char *shape;
    std::initializer_list<int> part;  // the entity whose body is checked
    std::string body;                 // decoded, or "error: ..."
};

TEST(Reader, Rules)
{
    const Row rows[] = {
        {"part header starting with another field becomes body",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "X-Note: hi", "Content-Type: text/html", "",
               "<p>x</p>", "--b--"}),
         "multipart/mixed[-]",
         {0},
         "X-Note: hi\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"},
        {"MIME-Version opens a part header",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "MIME-Version: 1.0", "Content-Type: text/html",
               "", "<p>x</p>", "--b--"}),
         "multipart/mixed[text/html]",
         {0},
         "<p>x</p>\r\n"},
        {"base64 in 76-character lines with two fill characters",
         crlf({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: BASE64", "",
               "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0", "NTY3OA==", ""}),
         "application/octet-stream",
         {},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012345678"},
        {"base64 with two = fill",
         crlf({"Content-Type: image/gif", "Content-Transfer-Encoding: base64", "", "QQ==", ""}),
         "image/gif",
         {},
         "A"},
        {"quoted-printable soft break and =3D",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", "a=3Db=", "c  ",
               "d=e9=", "=C3=A9"}),
         "text/plain",
         {},
         "a=bc\r\nd\xE9\xC3\xA9\r\n"},
        {"quoted-printable drops characters outside printable ASCII",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "",
               "a\x01"
               "b\xE9"
               "c\td"}),
         "text/plain",
         {},
         "abc\td\r\n"},
        {"quoted-printable line of 1000 characters",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: quoted-printable", "", std::string(1000, 'x')}),
         "text/plain",
         {},
         "error: Invalid line length for encoded text"},
        {"transfer encoding with a trailing blank is unknown: copied",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: base64 ", "", "QUJD"}),
         "text/plain",
         {},
         "QUJD\r\n"},
        {"x-uuencode is unknown too",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: x-uuencode", "", "abc"}),
         "text/plain",
         {},
         "abc\r\n"},
        {"uuencoded line shorter than its count",
         crlf({"Content-Type: text/plain", "Content-Transfer-Encoding: uuencoded", "", "begin 644 a", "M86)C", "`",
               "end"}),
         "text/plain",
         {},
         "error: Count <> Len or Count > 63"},
        {"binary copied as it is",
         "Content-Type: application/x\r\nContent-Transfer-Encoding: binary\r\n\r\n" + std::string("\x00\x01\r\n", 4),
         "application/x",
         {},
         std::string("\x00\x01\r\n", 4)},
        {"multipart without boundary stops the parse, earlier parts stay",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain", "", "one", "--b",
               "Content-Type: multipart/alternative", "", "two", "--b--"}),
         "multipart/mixed[text/plain]",
         {0},
         "one\r\n"},
        {"top-level multipart without boundary gives an empty tree",
         crlf({"Content-Type: multipart/mixed", "", "body"}),
         "multipart/mixed",
         {},
         ""},
        {"header without the blank after the colon is not found",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type:text/html", "", "<p>", "--b--"}),
         "multipart/mixed[-]",
         {0},
         "<p>\r\n"},
        {"attachment disposition at the top makes one child",
         crlf({"Content-Type: application/pdf; name=\"a.pdf\"", "Content-Transfer-Encoding: base64",
               "Content-Disposition: attachment; filename=a.pdf", "", "QUJD"}),
         "application/pdf[application/pdf]",
         {0},
         "ABC"},
        {"continued Content-Type keeps the tab, parameters trimmed",
         crlf({"Content-Type: multipart/mixed;", "\tboundary=\"q b\"", "", "--q b",
               "Content-Type: text/plain;; charset=\"utf-8\"", "", "x", "--q b--"}),
         "multipart/mixed[text/plain]",
         {0},
         "x\r\n"},
        {"type without a slash is all main type", crlf({"Content-Type: text", "", "x"}), "text/", {}, "x\r\n"},
        {"blank lines before a part header come before its body",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "Content-Type: text/plain", "", "", "x",
               "--b--"}),
         "multipart/mixed[text/plain]",
         {0},
         "\r\nx\r\n"},
        {"blank lines before a body without header are kept",
         crlf({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "", "x", "--b--"}),
         "multipart/mixed[-]",
         {0},
         "\r\n\r\nx\r\n"},
        {"no Content-Type: plain text, leading blanks skipped",
         "Subject: x\r\n\r\n\r\n\r\nline\r\n\r\n",
         "-",
         {},
         "line\r\n"},
        {"empty message", "", "-", {}, ""},
        {"header only", "Content-Type: text/plain\r\n", "text/plain", {}, ""},
    };
    for (const auto &r : rows) {
        TIpMessage m;
        m.LoadRawMessage(r.raw);
        EXPECT_EQ(shape(m), r.shape) << r.what;
        EXPECT_EQ(decoded(at(m, r.part)), r.body) << r.what;
    }
}

// Bare line feeds (as in files saved on this system) read like CR LF.
TEST(Reader, LineFeedsAloneGiveTheSameResults)
{
    for (const char *name : {"nested-alternative.eml", "related-cid.eml", "attached-message.eml", "uuencode.eml",
                             "broken-boundaries.eml", "odd-charsets.eml"}) {
        std::string crlfText = readFixture(name), lfText;
        for (size_t i = 0; i < crlfText.size(); ++i)
            if (!(crlfText[i] == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n')) lfText += crlfText[i];
        TIpMessage a, b;
        a.LoadRawMessage(crlfText);
        b.LoadRawMessage(lfText);
        EXPECT_EQ(shape(a), shape(b)) << name;
        std::vector<const TIpMimeEntity *> pa{&a}, pb{&b};
        while (!pa.empty() && !pb.empty()) {
            const TIpMimeEntity *x = pa.back();
            const TIpMimeEntity *y = pb.back();
            pa.pop_back();
            pb.pop_back();
            EXPECT_EQ(x->BodyStream(), y->BodyStream()) << name;
            EXPECT_EQ(decoded(x), decoded(y)) << name;
            for (int i = 0; i < x->SubParts.Count(); ++i) pa.push_back(x->SubParts[i]);
            for (int i = 0; i < y->SubParts.Count(); ++i) pb.push_back(y->SubParts[i]);
        }
    }
}

// Bodies whose lines end in bare LF, mixed line ends or no end at all are
// decoded straight from the message: each must decode as its CR LF form
// (BodyStream) does, and that form must be the CR LF twin's.
TEST(Reader, DecodingWithoutCrlfMatchesTheCrlfForm)
{
    auto twin = [](const std::string &s) {  // every bare LF given its CR
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
            out += s[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> rows = {
        {"quoted-printable, soft breaks, blanks, a last line ending in CR alone",
         "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nsoft =\nbreak=3D \n\nlast =\r"},
        {"7bit with mixed line ends and lines that only look like delimiters",
         "Content-Type: multipart/mixed; boundary=b\n\npre\n--b\nContent-Type: text/plain\n\none\r\n--bx\n"
         "-- two\n--b \nthree\n--b--\nepi\r\nlogue"},
        {"base64 without a last line end",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/x\nContent-Transfer-Encoding: "
         "base64\n\nAAEC\nAwQF\r\nBgc=\n--b\nContent-Type: text/plain\n\nlast part without end"},
        {"blank lines before a part's header", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n\r\n"
                                               "Content-Type: text/plain\n\nbody\n\n--b--\n"},
        {"uuencoded", "Content-Type: text/plain\nContent-Transfer-Encoding: uuencoded\n\nbegin 644 f\n#86)C\n`\nend\n"},
        {"no MIME header", "Subject: x\n\n\nline one\r\nline two\n\n"},
    };
    for (const char *name : {"nested-alternative.eml", "related-cid.eml", "attached-message.eml", "uuencode.eml",
                             "broken-boundaries.eml", "odd-charsets.eml"}) {
        std::string text = readFixture(name), lf;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
        rows.emplace_back(name, lf);
    }
    for (const auto &[what, raw] : rows) {
        TIpMessage straight, viaStream, crlf;
        straight.LoadRawMessage(raw);
        viaStream.LoadRawMessage(raw);
        crlf.LoadRawMessage(twin(raw));
        ASSERT_EQ(shape(straight), shape(crlf)) << what;
        std::vector<const TIpMimeEntity *> a{&straight}, b{&viaStream}, c{&crlf};
        while (!a.empty()) {
            const TIpMimeEntity *x = a.back(), *y = b.back(), *z = c.back();
            a.pop_back();
            b.pop_back();
            c.pop_back();
            const std::string first = decoded(x);  // before anything asks for BodyStream
            EXPECT_EQ(y->BodyStream(), z->BodyStream()) << what;
            EXPECT_EQ(first, decoded(y)) << what;
            EXPECT_EQ(first, decoded(z)) << what;
            EXPECT_EQ(x->BodyStream(), z->BodyStream()) << what;
            for (int i = 0; i < x->SubParts.Count(); ++i) {
                a.push_back(x->SubParts[i]);
                b.push_back(y->SubParts[i]);
                c.push_back(z->SubParts[i]);
            }
        }
    }
}

// Base64 bodies decode as the plain rule says (characters outside the
// alphabet skipped, a last group of two or three characters giving one or two
// bytes), whatever mix of long runs, line breaks, padding and stray bytes
// they hold: the decoder takes long runs several characters at a time.
TEST(Reader, Base64DecodesAsTheCharacterByCharacterRule)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto reference = [](const std::string &in) {
        std::string out;
        uint32_t acc = 0;
        int n = 0;
        for (char c : in) {
            size_t v = alphabet.find(c);
            if (v == std::string::npos) continue;
            acc = acc << 6 | uint32_t(v);
            if (++n == 4) {
                out += char(acc >> 16);
                out += char(acc >> 8);
                out += char(acc);
                acc = 0;
                n = 0;
            }
        }
        if (n == 2) out += char(acc >> 4);
        if (n == 3) {
            out += char(acc >> 10);
            out += char(acc >> 2);
        }
        return out;
    };
    std::mt19937 rng(3);
    const std::string others = std::string("=\r\n -.:*@[`{\x7f\x80\xff\0", 20);
    for (int round = 0; round < 400; ++round) {
        std::string in;
        const size_t len = rng() % 300;
        const unsigned strays = rng() % 4;  // how often a character is not of the alphabet
        for (size_t i = 0; i < len; ++i)
            in += strays && rng() % (8 * strays) == 0 ? others[rng() % others.size()] : alphabet[rng() % 64];
        std::string out = "kept";
        wm::mime::Base64Decode(in, out);
        ASSERT_EQ(out, "kept" + reference(in)) << "input: " << in;
    }
}

TEST(Reader, ReloadReplacesTheTree)
{
    TIpMessage m;
    m.LoadRawMessage(readFixture("nested-alternative.eml"));
    m.LoadRawMessage(std::string("Subject: x\r\n\r\nbody\r\n"));
    EXPECT_FALSE(m.MimeFlag);
    EXPECT_EQ(m.SubParts.Count(), 0);
    EXPECT_EQ(m.BoundaryText, "");
    EXPECT_EQ(m.BodyStream(), "body\r\n");
}

// A message above the large-message threshold, read from a stream (spilled to
// a mapped file), from memory and from a file, gives the same results.
TEST(Reader, LargeMessageSameEveryWay)
{
    std::string big(TIpMessage::kLargeMessageBytes + 1000, 'A');
    std::string raw =
        crlf({"Content-Type: multipart/mixed; boundary=z", "", "--z", "Content-Type: text/plain", "", "hi", "--z",
              "Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64", ""});
    for (size_t i = 0; i < big.size(); i += 76) raw += big.substr(i, 76) + "\r\n";
    raw += "--z--\r\n";

    TIpMessage fromString;
    fromString.LoadRawMessage(raw);
    std::istringstream in(raw);
    TIpMessage fromStream;
    fromStream.LoadRawMessage(in);
    std::string path = std::string(WM_BINARY_DIR) + "/mime-large-test.eml";
    {
        std::ofstream(path, std::ios::binary) << raw;
    }
    TIpMessage fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(path));
    std::remove(path.c_str());

    for (TIpMessage *m : {&fromString, &fromStream, &fromFile}) {
        EXPECT_EQ(shape(*m), "multipart/mixed[text/plain,application/octet-stream]");
        EXPECT_EQ(decoded(m->FindPlainPart()), "hi\r\n");
        EXPECT_EQ(decoded(at(*m, {1})).size(), big.size() / 4 * 3);
    }
    EXPECT_FALSE(TIpMessage().LoadFromFile("/nonexistent/file.eml"));
}

TEST(Reader, DeepNestingIsBounded)
{
    std::string raw = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 0; i < 500; ++i)
        raw += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) +
               "\r\n\r\n";
    TIpMessage m;
    m.LoadRawMessage(raw);
    int depth = 0;
    for (const TIpMimeEntity *e = &m; e->SubParts.Count(); e = e->SubParts[0]) ++depth;
    EXPECT_EQ(depth, TIpMessage::kMaxNesting);
}

}  // namespace
