// The outgoing assembly over a real store and the real converter library:
// the checks in their order, the kept copy and its Out Box row, the shapes of
// the built message, and failures that must leave nothing behind.
#include "../store/StoreFixture.h"
#include "mail/Compose.h"
#include "mail/RtfConverter.h"
#include "mail/Send.h"
#include "mime/IpMessage.h"
#include "mime/MimeMess.h"
#include "store/StoreError.h"
#include "text/Clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace wm;
using namespace wm::mail;

namespace {

// Converter library from the build tree; the fixture's converter and the library test both load it
// by this path.
const std::string kLibrary = WM_BINARY_DIR "/bin/librhconv.so";
// Logo bytes kept on one account; the logo part decoded from a sent message must equal exactly
// this string.
const char kLogo[] = "\xFF\xD8\xFF\xE0 a tiny jpeg";

// Row counts of four tables, compared as a whole; an unchanged Counts shows that a refused or
// failed send wrote no kept copy, no file row, no Out Box row and no book entry.
struct Counts {
    int64_t emails, filesout, out, book;
    bool operator==(const Counts &) const = default;
};
// Lets gtest print both sides when two Counts differ.
std::ostream &operator<<(std::ostream &os, const Counts &c)
{
    return os << "{emails " << c.emails << ", filesout " << c.filesout << ", out " << c.out << ", book " << c.book
              << "}";
}

class ComposeTest : public test::StoreTest {
protected:
    // After the store is set up, three accounts are made for tests to choose from: one with no
    // name (a ticked signature adds nothing), one whose name and position hold &, < and > to test
    // escaping, and one with a logo.
    void SetUp() override
    {
        StoreTest::SetUp();
        plain = account("plain@example.org", "", "", "");
        signer = account("Signer@Example.org", "Ann Smith", "R&D <Lead>", "");
        logoed = account("logo@example.org", "Logo Ltd", "", kLogo);
    }
    // GOTLOGO is set, and the LOGO blob written, only when logo is non-empty; the new ACCID is
    // read after post.
    int64_t account(const std::string &from, const std::string &name, const std::string &position,
                    const std::string &logo)
    {
        Cursor &a = *dd->EMaccounts;
        a.insert();
        a.setField(fld::TITLE, from);
        a.setField(fld::FROM, from);
        a.setField(fld::NAME, name);
        a.setField(fld::POSITION, position);
        a.setField(fld::GOTLOGO, !logo.empty());
        if (!logo.empty()) a.writeBlob(fld::LOGO, logo);
        a.post();
        return a.asInt(fld::ACCID);
    }
    // A send that passes every check; accid 0 picks the plain account. Each refusal row starts
    // from this and breaks one thing, so the refusal it gets comes from that change alone.
    Outgoing message(int64_t accid = 0)
    {
        Outgoing m;
        m.accid = accid ? accid : plain;
        m.from = "plain@example.org";
        m.to = "bob@example.net";
        m.subject = "Hello";
        m.bodyEmpty = false;
        m.rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 Hello {\\b there}}";
        m.text = "Hello there";
        return m;
    }
    // Counts with plain SQL on the mail database rather than through the shared cursors, so rows
    // written by any cursor are seen; a step that yields no row is reported as a failure.
    Counts counts()
    {
        auto rows = [this](const std::string &table) {
            Statement st = dd->mailDb().prepare("select count(*) from " + table);
            EXPECT_TRUE(st.step());
            return st.columnInt(0);
        };
        return {rows("EMemails"), rows("EMfilesout"), rows("EMout"), rows("EMbook")};
    }
    // Writes bytes unchanged (binary mode) under the fixture folder and returns the full path,
    // which the tests then attach or remove.
    std::string file(const std::string &name, const std::string &bytes)
    {
        std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The Out Box row of the kept copy emrec, and the copy itself.
    std::string emlOf(int64_t emrec)
    {
        // The shared Out Box cursor is switched to the emrec index to find the row, then put back
        // on the date index once the blob is read.
        Cursor &o = *dd->EMout;
        o.setIndex(idx::emrec);
        EXPECT_TRUE(o.findKey({emrec}));
        std::string eml = o.readBlob(fld::EML);
        o.setIndex(idx::date);
        return eml;
    }

    // One converter per fixture, built from kLibrary.
    RtfConverter converter{kLibrary};
    // Account ids, zero until SetUp fills them in.
    int64_t plain = 0, signer = 0, logoed = 0;
};

// The MIME tree as "type(child,child)" with each part's content id.
std::string shape(const mime::TIpMimeEntity &e)
{
    // Worked example: an alternative part with two children gives
    // "Multipart/alternative(text/plain,text/html)"; a part whose content id is logo.jpg gets
    // "<logo.jpg>" right after its type.
    std::string s = e.MainType + "/" + e.SubType;
    if (!e.ContentIdText.empty()) s += "<" + e.ContentIdText + ">";
    if (e.SubParts.Count() > 0) {
        s += "(";
        // Children are joined by commas, with none before the first.
        for (int i = 0; i < e.SubParts.Count(); ++i) s += (i ? "," : "") + shape(*e.SubParts[i]);
        s += ")";
    }
    return s;
}

// Depth-first search, the entity itself first; returns the first part whose content id matches, or
// null when no part has it.
const mime::TIpMimeEntity *withId(const mime::TIpMimeEntity &e, const std::string &id)
{
    if (e.ContentIdText == id) return &e;
    for (int i = 0; i < e.SubParts.Count(); ++i)
        if (auto *found = withId(*e.SubParts[i], id)) return found;
    return nullptr;
}

}  // namespace

TEST_F(ComposeTest, RefusalsInTheirOrderStoreNothing)
{
    // Each row gives the exact refusal text and the field it points at. Rows with several faults
    // pin the order of the checks: with nothing set the account refusal comes first, a missing
    // recipient wins over a missing subject and body, and a missing subject wins over a missing
    // body. The too-long CC is 95 letters plus "@x.org", 101 characters.
    struct Row {
        const char *what;
        std::function<void(Outgoing &)> change;
        const char *message;
        Field field;
    } rows[] = {
        {"everything missing", [](Outgoing &m) { m = Outgoing{}; }, kNoAccount, Field::From},
        {"no recipient, no subject, no body", [](Outgoing &m) { m.to.clear(), m.subject.clear(), m.bodyEmpty = true; },
         kNoAddress, Field::To},
        {"recipient without a domain, no subject", [](Outgoing &m) { m.to = "bob", m.subject.clear(); }, kBadAddress,
         Field::To},
        {"a quoted name around a bad address", [](Outgoing &m) { m.to = "\"Bob\" <bob@nowhere>"; }, kBadAddress,
         Field::To},
        {"a line break inside the address", [](Outgoing &m) { m.to = "bob@example.net\r\nRCPT TO:<x@y.z>"; },
         kBadAddress, Field::To},
        {"only separators on TO", [](Outgoing &m) { m.to = " ; , "; }, kNoAddress, Field::To},
        {"the second TO address bad", [](Outgoing &m) { m.to = "a@x.org, nobody"; }, kBadAddress, Field::To},
        {"a CC address bad", [](Outgoing &m) { m.cc = "c@x.org; \"C\" <c@nowhere>"; }, kBadCc, Field::Cc},
        {"a BCC address with a line break", [](Outgoing &m) { m.bcc = "h@x.org\r\nRCPT TO:<x@y.z>"; }, kBadBcc,
         Field::Bcc},
        {"an address too long for the store", [](Outgoing &m) { m.cc = std::string(95, 'a') + "@x.org"; }, kBadCc,
         Field::Cc},
        {"no subject, no body", [](Outgoing &m) { m.subject.clear(), m.bodyEmpty = true; }, kNoSubject, Field::Subject},
        {"no body", [](Outgoing &m) { m.bodyEmpty = true; }, kNoMessage, Field::Body},
    };
    // Taken once: every row must leave all four counts as they were, so a row that stored anything
    // fails at that row and at every later one.
    const Counts before = counts();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Outgoing m = message();
        r.change(m);
        SendResult res = DoSend(*dd, converter, m);
        EXPECT_FALSE(res.stored);
        EXPECT_EQ(res.message, r.message);
        EXPECT_EQ(res.field, r.field);
        EXPECT_EQ(counts(), before);
    }
}

TEST_F(ComposeTest, KeptCopyAndOutBoxRowAgree)
{
    Outgoing m = message(signer);
    m.from = "signer@example.org";
    m.to = "\"Bob Smith\" <Bob.Smith@Example.NET>";
    m.subject = "Re: plans? (final)";
    m.addSignature = true;
    m.box = box::Cabinet;
    const Counts before = counts();
    SendResult r = DoSend(*dd, converter, m);
    ASSERT_TRUE(r.stored) << r.message;
    // The reply address returned is the bare address, lower-cased, without the quoted name.
    EXPECT_EQ(r.to, "bob.smith@example.net");
    // No attachments, so no file rows; the new recipient adds one book entry.
    EXPECT_EQ(counts(), (Counts{before.emails + 1, before.filesout, before.out + 1, before.book + 1}));

    // A separate cursor on the emails table, so finding the copy does not move the shared one.
    Cursor kept(dd->EMemails->database(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({r.emrec}));
    const std::string eml = emlOf(r.emrec);
    Cursor &out = *dd->EMout;
    EXPECT_EQ(kept.asString(fld::WAY), "OUT");
    // The answer mark stays at the queued mark until the server accepts the message.
    EXPECT_EQ(kept.asString(fld::ANS), mail::kQueuedMark) << "sent only once the server accepts it";
    EXPECT_EQ(kept.asString(fld::ATT), "");
    EXPECT_EQ(kept.asInt(fld::BOX), box::Cabinet);
    EXPECT_EQ(kept.asInt(fld::ACCID), signer);
    EXPECT_EQ(kept.asString(fld::FROMTO), "signer@example.org");
    // A lookup in another case returns the same entry, so the book matches addresses regardless of
    // case.
    EXPECT_EQ(kept.asInt(fld::BOOKREC), GetAddressNum(*dd, "BOB.SMITH@example.net"));
    for (Cursor *c : {&kept, &out}) {
        EXPECT_EQ(c->asString(fld::ADDRESS), "bob.smith@example.net");
        EXPECT_EQ(c->asString(fld::SUBJECT), "Re: plans? (final)");  // only the message encodes it
        // SIZE holds the stored message's byte length as text.
        EXPECT_EQ(c->asString(fld::SIZE), std::to_string(eml.size()));
    }
    EXPECT_EQ(kept.asString(fld::DATE), out.asString(fld::DATE));
    EXPECT_EQ(out.asInt(fld::ACCID), signer);
    EXPECT_EQ(out.asString(fld::FROMTO), "signer@example.org");
    // The subject goes out Q-encoded: colon, question mark and brackets as =3A, =3F, =28, =29, and
    // spaces as underscores.
    EXPECT_NE(eml.find("Subject: =?ISO-8859-1?Q?Re=3A_plans=3F_=28final=29?=\r\n"), std::string::npos);
    EXPECT_NE(eml.find("To: \"Bob Smith\" <bob.smith@example.net>\r\n"), std::string::npos);  // the name as written
    EXPECT_NE(eml.find("MIME-Version: 1.0 (produced by WendriskMail)\r\nX-mailer: WendriskMail by Korvel Ltd\r\n"),
              std::string::npos);
    EXPECT_NE(eml.find("_WendriskMail_boundary"), std::string::npos);
    EXPECT_EQ(eml.find("Synapse"), std::string::npos);
    // The copy keeps both forms, the converter's HTML with the signature.
    const std::string html = kept.readBlob(fld::HTML);
    // The converter turned the RTF bold group into <b>.
    EXPECT_NE(html.find("<b>there</b>"), std::string::npos) << html;
    // The signature is added before </body> after an empty paragraph, name and position each
    // followed by <br>, with &, < and > escaped.
    EXPECT_NE(html.find("<p>&nbsp;</p><p>Ann Smith<br>R&amp;D &lt;Lead&gt;<br></p></body>"), std::string::npos) << html;
    // Plain form: body, three line breaks, then name and position, each ending in CRLF, unescaped.
    EXPECT_EQ(kept.readBlob(fld::TEXT), "Hello there\r\n\r\n\r\nAnn Smith\r\nR&D <Lead>\r\n");

    // The book now knows the recipient, whatever case is used: no second entry.
    Cursor &book = *dd->EMbook;
    ASSERT_TRUE(book.findKey({std::string("bob.smith@example.net")}));
    // An entry made by sending is named by its address and not shown.
    EXPECT_EQ(book.asString(fld::NAME), "bob.smith@example.net");
    EXPECT_FALSE(book.asBool(fld::SHOW));
    // Sending again to the same address in capitals must not add a second entry: the book count
    // stays at one more than before.
    m.to = "BOB.SMITH@EXAMPLE.NET";
    ASSERT_TRUE(DoSend(*dd, converter, m).stored);
    EXPECT_EQ(counts().book, before.book + 1);
}

TEST_F(ComposeTest, ShapeFollowsFilesAndLogo)
{
    // Two files; the .pdf goes out as application/PDF and the .txt as application/octet-stream in
    // the rows below.
    const std::string a = file("a.pdf", "%PDF-1.4 first"), b = file("notes.txt", "second file");
    struct Row {
        const char *what;
        int64_t account;
        bool sign;
        std::vector<std::string> files;
        std::string shape;
        bool logoInHtml;
        std::string textEnd;
    } rows[] = {
        {"signature with name and position, nothing else",
         signer,
         true,
         {},
         "Multipart/alternative(text/plain,text/html)",
         false,
         "\r\n\r\n\r\nAnn Smith\r\nR&D <Lead>\r\n"},
        {"signature with a logo",
         logoed,
         true,
         {},
         "Multipart/related(Multipart/alternative(text/plain,text/html),image/JPEG<logo.jpg>)",
         true,
         "\r\n\r\n\r\nLogo Ltd\r\n"},
        {"logo unticked, two files",
         logoed,
         false,
         {a, b},
         "Multipart/mixed(Multipart/alternative(text/plain,text/html),application/PDF,application/octet-stream)",
         false,
         "Hello there"},
        {"logo and a file",
         logoed,
         true,
         {b},
         "Multipart/mixed(Multipart/related(Multipart/alternative(text/plain,text/html),image/JPEG<logo.jpg>),"
         "application/octet-stream)",
         true,
         "\r\n\r\n\r\nLogo Ltd\r\n"},
        {"ticked on an account without a name",
         plain,
         true,
         {},
         "Multipart/alternative(text/plain,text/html)",
         false,
         "Hello there"},
    };
    // Row rules: a shown logo wraps the alternative in related with the image; files wrap
    // everything in mixed; both give mixed around related. An account without a name adds no
    // signature text, so the text ends as typed.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        Outgoing m = message(r.account);
        m.addSignature = r.sign;
        m.attachments = r.files;
        SendResult res = DoSend(*dd, converter, m);
        ASSERT_TRUE(res.stored) << res.message;
        mime::TIpMessage parsed;
        parsed.LoadRawMessage(emlOf(res.emrec));
        EXPECT_EQ(shape(parsed), r.shape);
        Cursor kept(dd->EMemails->database(), dd->EMemails->table(), "kept", idx::emrec);
        kept.open();
        ASSERT_TRUE(kept.findKey({res.emrec}));
        EXPECT_EQ(kept.readBlob(fld::HTML).find("cid:logo.jpg") != std::string::npos, r.logoInHtml);
        const std::string text = kept.readBlob(fld::TEXT);
        // Compares the tail; min keeps substr from starting past the end when the text is shorter
        // than the expected ending, in which case the whole text is compared.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), r.textEnd.size())), r.textEnd);
        // ATT is "ATT" exactly when files were attached, empty otherwise.
        EXPECT_EQ(kept.asString(fld::ATT), r.files.empty() ? "" : "ATT");
        // One path row per file, in list order, linked to the copy.
        std::vector<std::string> paths;
        Cursor &fo = *dd->EMfilesout;
        fo.setIndex(idx::emrec);
        // File rows of earlier rows' copies remain, so only rows whose EMREC is this copy's are
        // collected.
        for (int64_t id : fo.orderedRowIds()) {
            auto v = fo.readRow(id, {fld::EMREC, fld::FILEPATH});
            if (v[0].toInt() == res.emrec) paths.push_back(v[1].toString());
        }
        EXPECT_EQ(paths, r.files);
        if (r.logoInHtml) {
            // The embedded image is found by its content id, and its decoded bytes must equal the
            // account's logo.
            const mime::TIpMimeEntity *logo = withId(parsed, "logo.jpg");
            ASSERT_TRUE(logo);
            EXPECT_EQ(logo->DecodedBody(), std::string(kLogo));
        }
    }
}

TEST_F(ComposeTest, LargeAttachmentArrivesWhole)
{
    // 6 MiB plus 7 bytes of seeded pseudo-random data: the same bytes every run, and an odd
    // length, so a lost or padded tail shows in the comparison.
    std::string bytes(6 * 1024 * 1024 + 7, '\0');
    std::mt19937 gen(7);
    for (char &c : bytes) c = char(gen());
    Outgoing m = message();
    m.attachments = {file("big.bin", bytes)};
    SendResult r = DoSend(*dd, converter, m);
    ASSERT_TRUE(r.stored) << r.message;
    mime::TIpMessage parsed;
    parsed.LoadRawMessage(emlOf(r.emrec));
    // Plain account, no signature: one alternative part plus the file.
    ASSERT_EQ(parsed.SubParts.Count(), 2);
    EXPECT_EQ(parsed.SubParts[1]->DecodedBody(), bytes);
}

TEST_F(ComposeTest, StoredMessageIsTheBuiltMessageByteForByte)
{
    // The Out Box row is written piece by piece; what lands there must be
    // exactly the text the builder composes in one piece. The same clock
    // gives the same date and boundaries to both.
    std::string bytes(300000 + 13, '\0');
    std::mt19937 gen(11);
    for (char &c : bytes) c = char(gen());
    Outgoing m = message();
    m.attachments = {file("one.bin", bytes), file("two.pdf", "%PDF small")};
    // Each call makes a new fixed clock with the same start, so the send and the rebuild below
    // each read the same times, giving the same date and boundaries.
    auto fixed = [] { return FixedClock::atLocal(2026, 12, 13, 23, 59, 59, 60); };
    FixedClock sending = fixed();
    SendResult r;
    {
        // The override lasts only for the send; the rebuild gets its own fresh clock.
        ClockOverride use(sending);
        r = DoSend(*dd, converter, m);
    }
    ASSERT_TRUE(r.stored) << r.message;
    Cursor kept(dd->EMemails->database(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({r.emrec}));
    FixedClock building = fixed();
    ClockOverride use(building);
    // Rebuilt from the kept HTML and text blobs with an empty Signature, because the kept forms
    // already hold anything the send added.
    const std::string built = BuildMessage(m, RecipientsOf(m), "", SplitLines(kept.readBlob(fld::HTML)),
                                           SplitLines(kept.readBlob(fld::TEXT)), Signature{})
                                  .ComposeText();
    EXPECT_EQ(emlOf(r.emrec), built);
}

TEST_F(ComposeTest, AttachmentGoneBeforeSendingStoresNothing)
{
    const std::string kept = file("kept.txt", "here"), gone = file("gone.pdf", "soon gone");
    // The file existed when named, but is gone by the time the send reads it.
    std::filesystem::remove(gone);
    Outgoing m = message();
    m.to = "new.person@example.com";  // not in the book: no entry may be made either
    m.attachments = {kept, gone};
    const Counts before = counts();
    SendResult r = DoSend(*dd, converter, m);
    EXPECT_FALSE(r.stored);
    // The refusal text starts with this prefix (rfind at 0 finds only a prefix) and names the
    // missing file.
    EXPECT_EQ(r.message.rfind("Error:  An attached file cannot be read - ", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(gone), std::string::npos) << r.message;
    // Nothing stored: not the kept copy, not the book entry for the new recipient.
    EXPECT_EQ(counts(), before);
}

TEST_F(ComposeTest, StoreFailureHalfwayLeavesNoKeptCopy)
{
    Outgoing m = message();
    m.to = "new.person@example.com";
    m.attachments = {file("a.txt", "a")};
    const Counts before = counts();
    dd->EMout->close();  // the last table to be written fails
    EXPECT_THROW((void)DoSend(*dd, converter, m), StoreError);
    // Reopened before counting, so the fixture's cursor is usable again.
    dd->EMout->open();
    // The book entry, kept copy and file row written before the failing Out Box write must all be
    // gone.
    EXPECT_EQ(counts(), before);
}

TEST_F(ComposeTest, FailureAfterTheOutBoxRowBeforeItsMessageLeavesNothing)
{
    // The message is written into the Out Box row after the row is stored:
    // a failure in between must not leave a row of zero bytes behind.
    Outgoing m = message();
    m.to = "new.person@example.com";
    m.attachments = {file("a.bin", std::string(200000, 'x'))};
    const Counts before = counts();
    // Throws as soon as the Out Box row is inserted, which comes before the message blob is
    // written into it.
    const int id = dd->EMout->addListener([](const Cursor::Change &c) {
        if (c.kind == Cursor::Change::Inserted) throw StoreError("disk full");
    });
    EXPECT_THROW((void)DoSend(*dd, converter, m), StoreError);
    // Removed so the next send runs with no failure.
    dd->EMout->removeListener(id);
    EXPECT_EQ(counts(), before);
    // The next send stores its message whole.
    SendResult r = DoSend(*dd, converter, m);
    ASSERT_TRUE(r.stored) << r.message;
    mime::TIpMessage parsed;
    parsed.LoadRawMessage(emlOf(r.emrec));
    ASSERT_EQ(parsed.SubParts.Count(), 2);
    EXPECT_EQ(parsed.SubParts[1]->DecodedBody(), std::string(200000, 'x'));
}

TEST_F(ComposeTest, ConverterThatCannotBeLoadedStopsTheSend)
{
    // A library path in the fixture folder where no file was written, so loading fails.
    RtfConverter missing(dir / "librhconv.so");
    EXPECT_FALSE(missing.loaded());
    EXPECT_TRUE(missing.GetExportConverters().empty());
    const Counts before = counts();
    SendResult r = DoSend(*dd, missing, message());
    EXPECT_FALSE(r.stored);
    // The send stops with the converter refusal and stores nothing.
    EXPECT_EQ(r.message, kConverterFailed);
    EXPECT_EQ(counts(), before);
}

TEST(RtfConverterLibrary, CallsByNameAndCleansUp)
{
    RtfConverter c(kLibrary);
    ASSERT_TRUE(c.loaded()) << c.loadError();
    // The library lists its export converters by name, in this order.
    EXPECT_EQ(c.GetExportConverters(), (std::vector<std::string>{"Rich Text Format", "HTML Document"}));
    test::TempFolder dir;
    const std::string out = dir / "x.htm";
    EXPECT_EQ(c.ExportRTFStreamToFile(out, "Plain Text", "{\\rtf1 x}"), 0);  // no such converter
    EXPECT_FALSE(std::filesystem::exists(out));
    // A known converter returns non-zero and writes the file.
    EXPECT_NE(c.ExportRTFStreamToFile(out, "HTML Document", "{\\rtf1 x}"), 0);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(c.ExportRTFStreamToFile(std::string(300, 'x'), "HTML Document", "{\\rtf1 x}"), 0);  // name too long

    // The round trip leaves no working file behind.
    auto working = [] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
            n += e.path().filename().string().rfind("wmconv-", 0) == 0;
        return n;
    };
    const int before = working();
    auto html = c.ToHtml("{\\rtf1 hello}");
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("hello"), std::string::npos);
    EXPECT_NE(html->find("</body>"), std::string::npos);
    // The round trip through a working file leaves as many such entries as before.
    EXPECT_EQ(working(), before);
}

TEST(ComposeParts, MakeHtmlAndText)
{
    Signature none;
    Signature sig{true, "Ann", "", true, "jpg"};
    // With no signature the HTML comes back untouched.
    EXPECT_EQ(MakeHTML("<BODY>x</Body>", none), "<BODY>x</Body>");
    // The closing body tag is found whatever its case and kept as written; signature and logo
    // image go in before it.
    EXPECT_EQ(MakeHTML("<body>x</BODY>", sig),
              "<body>x<p>&nbsp;</p><p>Ann<br></p><img src=\"cid:logo.jpg\"><br></body>");
    // Lines split at CRLF, LF or CR alone; a final line break adds no empty line.
    EXPECT_EQ(MakeTEXT("a\r\nb\nc\rd\n", none), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The signature adds two empty lines, the name, and an empty position line.
    EXPECT_EQ(MakeTEXT("a", sig), (std::vector<std::string>{"a", "", "", "Ann", ""}));
}

TEST_F(ComposeTest, RecipientLinesSplitOutsideQuotesAndBrackets)
{
    struct Row {
        const char *line;
        std::vector<std::string> pieces;
    } rows[] = {
        {"a@x.org", {"a@x.org"}},
        {"a@x.org, b@y.org", {"a@x.org", "b@y.org"}},
        {"a@x.org; b@y.org;c@z.org", {"a@x.org", "b@y.org", "c@z.org"}},
        {" , a@x.org ,, ; ", {"a@x.org"}},
        {"\"Smith, Ann\" <ann@x.org>, Bob <b@y.org>", {"\"Smith, Ann\" <ann@x.org>", "Bob <b@y.org>"}},
        {"Odd <a,b@x.org>; c@z.org", {"Odd <a,b@x.org>", "c@z.org"}},
        {"", {}},
    };
    // Commas and semicolons split only outside quotes and angle brackets; empty pieces and spaces
    // around them are dropped, so an empty line gives no pieces.
    for (const Row &r : rows) EXPECT_EQ(SplitRecipientLine(r.line), r.pieces) << r.line;
}

TEST_F(ComposeTest, SeveralRecipientsGoToTheHeadersTheKeptCopyAndTheOutBox)
{
    Outgoing m = message(signer);
    m.from = "signer@example.org";
    m.to = "Ann Example <Ann@Example.ORG>; bob@example.net";
    m.cc = "\"Smith, Carl\" <carl@example.org>";
    m.bcc = "Hidden Person <hidden@example.org>";
    const Counts before = counts();
    const SendResult r = DoSend(*dd, converter, m);
    ASSERT_TRUE(r.stored) << r.message;
    // The reply address is the first To address, lower-cased.
    EXPECT_EQ(r.to, "ann@example.org");
    // All four addresses are new, so each gets an entry.
    EXPECT_EQ(counts().book, before.book + 4) << "every new recipient joins the book";

    const std::string eml = emlOf(r.emrec);
    Cursor &out = *dd->EMout;
    Cursor kept(dd->EMemails->database(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({r.emrec}));
    // The stored list has one line per address with its kind, the address lower-cased, and names
    // without their quotes.
    const std::string stored = "To: Ann Example <ann@example.org>\r\nTo: bob@example.net\r\n"
                               "Cc: Smith, Carl <carl@example.org>\r\nBcc: Hidden Person <hidden@example.org>";
    for (Cursor *c : {&kept, &out}) {
        // The conversation goes on with the first; the lists keep them all.
        EXPECT_EQ(c->asString(fld::ADDRESS), "ann@example.org");
        EXPECT_EQ(c->readBlob(fld::RECIPS), stored);
    }
    EXPECT_EQ(kept.asInt(fld::BOOKREC), GetAddressNum(*dd, "ann@example.org"));
    // Read back, the envelope holds To, then Cc, then Bcc addresses.
    const Recipients back = RecipientsFromField(stored, "");
    EXPECT_EQ(back.envelope(), (std::vector<std::string>{"ann@example.org", "bob@example.net", "carl@example.org",
                                                         "hidden@example.org"}));
    EXPECT_EQ(back.to.front(), (Recipient{"Ann Example", "ann@example.org"}));
    // With an empty list the one address comes from the second argument, lower-cased.
    EXPECT_EQ(RecipientsFromField("", "Old@Example.org").envelope(), std::vector<std::string>{"old@example.org"})
        << "a row stored before the lists goes to its ADDRESS";

    // The from line carries the account's name, quoted.
    EXPECT_NE(eml.find("From: \"Ann Smith\" <signer@example.org>\r\n"), std::string::npos) << eml.substr(0, 400);
    // To addresses share one header line joined by ", "; names are quoted again.
    EXPECT_NE(eml.find("To: \"Ann Example\" <ann@example.org>, bob@example.net\r\n"), std::string::npos);
    EXPECT_NE(eml.find("CC: \"Smith, Carl\" <carl@example.org>\r\n"), std::string::npos);
    // Searching "idden" catches both the Bcc name and its address.
    EXPECT_EQ(eml.find("idden"), std::string::npos) << "Bcc never enters the message";
    // Not a reply, so no In-Reply-To header.
    EXPECT_EQ(eml.find("In-Reply-To"), std::string::npos);
}

TEST_F(ComposeTest, AReplyNamesWhatItAnswersAndQuotesIt)
{
    Outgoing m = message();
    m.subject = "Plans";
    // The header gets headerSubject; the kept row files under the plain subject.
    m.headerSubject = "Re: Plans";
    m.inReplyTo = "<abc.123@mail.example.net>";
    m.quote = {"On 2026-12-01 09:30, Bob wrote:", "> first <line> & more", ">", "> last"};
    const SendResult r = DoSend(*dd, converter, m);
    ASSERT_TRUE(r.stored) << r.message;
    const std::string eml = emlOf(r.emrec);
    // References repeats the one id being answered.
    EXPECT_NE(eml.find("In-Reply-To: <abc.123@mail.example.net>\r\nReferences: <abc.123@mail.example.net>\r\n"),
              std::string::npos);
    mime::TMimeMess back;
    back.SetText(eml);
    back.DecodeMessage();
    EXPECT_EQ(back.Header.SubjectText, "Re: Plans");

    Cursor kept(dd->EMemails->database(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({r.emrec}));
    EXPECT_EQ(kept.asString(fld::SUBJECT), "Plans") << "the conversation is filed by the plain subject";
    // Text: the reply, one blank line, then the quote lines joined by CRLF with no final break.
    EXPECT_EQ(kept.readBlob(fld::TEXT),
              "Hello there\r\n\r\nOn 2026-12-01 09:30, Bob wrote:\r\n> first <line> & more\r\n>\r\n> last");
    const std::string html = kept.readBlob(fld::HTML);
    const size_t quote = html.find("<p>On 2026-12-01 09:30, Bob wrote:</p>");
    ASSERT_NE(quote, std::string::npos) << html;
    EXPECT_LT(html.find("there"), quote) << "the reply comes first";
    // In the HTML the quote comes after the reply: "> " prefixes are dropped, a bare ">" becomes
    // an empty line, text is escaped, and each line ends in <br> inside a blockquote.
    EXPECT_NE(html.find("first &lt;line&gt; &amp; more<br>\r\n<br>\r\nlast<br>\r\n</blockquote>\r\n</body>"),
              std::string::npos)
        << html;

    // An id a header line could not carry is left out rather than sent.
    m.inReplyTo = "<a@b>\r\nBcc: x@y.z";
    const SendResult bad = DoSend(*dd, converter, m);
    ASSERT_TRUE(bad.stored);
    EXPECT_EQ(emlOf(bad.emrec).find("In-Reply-To"), std::string::npos);
}
