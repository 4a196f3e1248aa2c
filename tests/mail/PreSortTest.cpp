// Pre-sort processing and the spam sort, on a real store.
#include "RecordingProgress.h"
#include "../store/StoreFixture.h"
#include "mail/PreSort.h"
#include "mime/Codecs.h"
#include "store/StoreError.h"

#include <gtest/gtest.h>

using wm::mail::FileSuffix;
using wm::mail::MoveError;
using wm::mail::PreSort;
using wm::mail::SpamSort;
using wm::mail::test::RecordingProgress;

namespace {

struct StoredPart {
    std::string entity, suffix, cid, bytes;
    bool operator==(const StoredPart &o) const
    {
        return entity == o.entity && suffix == o.suffix && cid == o.cid && bytes == o.bytes;
    }
};
std::ostream &operator<<(std::ostream &os, const StoredPart &p)
{
    return os << "{" << p.entity << ", " << p.suffix << ", " << p.cid << ", " << p.bytes.size() << " bytes}";
}

std::string crlf(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string Head = "From: Ann <ann@example.org>\nSubject: hi\n";

class PreSortTest : public wm::test::StoreTest {
protected:
    void addPresort(const std::string &address, const std::string &eml, const std::string &subject = "s")
    {
        auto &p = *dd->EMpresort;
        p.insert();
        p.setField("ADDRESS", address);
        p.setField("SUBJECT", subject);
        p.setField("DATE", "2026-12-01 10:00:00.000");
        p.setField("SIZE", "123");
        p.setField("FROMTO", "me@example.org");
        p.setField("ACCID", 7);
        p.writeBlob("EML", crlf(eml));
        p.post();
    }
    void addBook(const std::string &name, const std::string &email)
    {
        auto &b = *dd->EMbook;
        b.insert();
        b.setField("NAME", name);
        b.setField("EMAIL", email);
        b.post();
    }
    std::vector<StoredPart> parts(wm::Cursor &c, int64_t emrec)
    {
        std::vector<StoredPart> v;
        c.setIndex("emrec");
        c.setRange({emrec});
        for (c.first(); !c.isEmpty();) {
            v.push_back({c.asString("ENTITY"), c.asString("SUFFIX"),
                         c.table().name == "EMimages" ? c.asString("CID") : "", c.readBlob("FILE")});
            c.next();
            if (c.eof()) break;
        }
        c.cancelRange();
        return v;
    }
    int64_t rows(wm::Cursor &c)
    {
        c.cancelRange();
        return c.recordCount();
    }
};

}  // namespace

TEST(FileSuffix, Forms)
{
    struct Row {
        const char *name, *suffix;
    } rows[] = {{"report.pdf", "pdf"}, {"a.tar.gz", "gz"}, {"ends.", ""},
                {".hidden", "hidden"}, {"none", ""},       {"", ""}};
    for (const auto &r : rows) EXPECT_EQ(FileSuffix(r.name), r.suffix) << r.name;
}

TEST_F(PreSortTest, MessagesAreSplitAsTheInBoxKeepsThem)
{
    const std::string pdf = "%PDF-1.4 pretend";
    const std::string pdfB64 = "JVBERi0xLjQgcHJldGVuZA==";
    struct Row {
        const char *name;
        std::string eml;
        std::string text, htmlHas, att;
        std::vector<StoredPart> files, images;
    } cases[] = {
        {"plain text without MIME headers: the body as it stands, HTML built from it",
         Head + "\nline one\nline two\n",
         "line one\r\nline two\r\n",
         "line one",
         "",
         {},
         {}},
        {"alternative: both bodies, no attachment",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
             "plain\n--b\nContent-Type: text/html\n\n<p>rich</p>\n--b--\n",
         "plain",
         "<p>rich</p>",
         "",
         {},
         {}},
        {"mixed: alternative first, a PDF named by name=",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
             "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
             "Content-Type: text/html\n\n<b>x</b>\n--b--\n--m\nContent-Type: application/pdf; name=\"report.pdf\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             pdfB64 + "\n--m--\n",
         "plain",
         "<b>x</b>",
         "ATT",
         {{"report.pdf", "pdf", "", pdf}},
         {}},
        {"mixed: a PDF named only by filename= keeps that name",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
             "body\n--m\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"r.pdf\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             pdfB64 + "\n--m--\n",
         "body",
         "body",
         "ATT",
         {{"r.pdf", "pdf", "", pdf}},
         {}},
        {"related: two images with content ids, angle brackets gone, no ATT",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n"
                "<img src=cid:a1>\n--r\nContent-Type: image/png; name=a.png\nContent-ID: <a1@x>\n\nPNGA\n--r\n"
                "Content-Type: image/gif; name=b.gif\nContent-ID: <b2@x>\n\nGIFB\n--r--\n",
         "",
         "cid:a1",
         "",
         {},
         {{"a.png", "png", "a1@x", "PNGA\r\n"}, {"b.gif", "gif", "b2@x", "GIFB\r\n"}}},
        {"mixed: the body's alternative holds the HTML with its pictures, a PDF beside it",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
             "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain\n--b\n"
             "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n"
             "<img src=cid:t1>\n--r\nContent-Type: image/png; name=team.png\nContent-ID: <t1@x>\n\nPNGT\n--r--\n"
             "--b--\n--m\nContent-Type: application/pdf; name=\"report.pdf\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             pdfB64 + "\n--m--\n",
         "plain",
         "cid:t1",
         "ATT",
         {{"report.pdf", "pdf", "", pdf}},
         {{"team.png", "png", "t1@x", "PNGT\r\n"}}},
        {"mixed: an image without content id is an attachment too",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "see\n--m\nContent-Type: image/jpeg; name=photo.jpg\n\nJPG\n--m--\n",
         "see",
         "see",
         "ATT",
         {},
         {{"photo.jpg", "jpg", "", "JPG\r\n"}}},
        {"mixed: an unnamed text part beside a simple body is another form of it",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "main\n--m\nContent-Type: text/plain\n\nnotes\n--m--\n",
         "main",
         "main",
         "",
         {},
         {}},
        {"mixed: a named text file beside a simple body is a file",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "main\n--m\nContent-Type: text/plain; name=notes.txt\n\nnotes\n--m--\n",
         "main",
         "main",
         "ATT",
         {{"notes.txt", "txt", "", "notes\r\n"}},
         {}},
        {"meeting notes: a UTF-8 text file named only by extended parameters",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"==b==\"\n\n--==b==\n"
                "Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n"
                "Um9iaW4g5L2g5aW9Cg==\n\n--==b==\nContent-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename*=utf-8''%E7%BA%AA%E8%A6%81.txt\nMIME-Version: 1.0\n"
                "Content-Type: text/plain; name*=utf-8''%E7%BA%AA%E8%A6%81.txt\n\n5LiA44CB6aG555uu6L+b5bqmCg==\n\n"
                "--==b==--\n",
         "Robin \xE4\xBD\xA0\xE5\xA5\xBD",
         "Robin",
         "ATT",
         {{"\xE7\xBA\xAA\xE8\xA6\x81.txt", "txt", "",
           "\xE4\xB8\x80\xE3\x80\x81\xE9\xA1\xB9\xE7\x9B\xAE"
           "\xE8\xBF\x9B\xE5\xBA\xA6\n"}},
         {}},
        {"an image named by a continued extended filename in UTF-8, no name=",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
             "b\n--m\nContent-Type: image/png\nContent-Disposition: attachment;\n"
             " filename*0*=UTF-8''%CF%83%CF%85%CE%BD;\n filename*1*=%CE%AD%CE%B4%CF%81%CE%B9%CE%BF.png\n\nPNG\n--m--\n",
         "b",
         "b",
         "ATT",
         {},
         {{"\xCF\x83\xCF\x85\xCE\xBD\xCE\xAD\xCE\xB4\xCF\x81\xCE\xB9\xCE\xBF.png", "png", "", "PNG\r\n"}}},
        {"a name in quoted sections and a Latin-1 extended name",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "b\n--m\nContent-Type: application/pdf; name*0=\"annual \"; name*1=\"report.pdf\"\n\nP\n--m\n"
                "Content-Type: application/pdf; name*=iso-8859-1'de'K%F6ln.pdf\n\nQ\n--m--\n",
         "b",
         "b",
         "ATT",
         {{"annual report.pdf", "pdf", "", "P\r\n"}, {"K\xC3\xB6ln.pdf", "pdf", "", "Q\r\n"}},
         {}},
        {"an unnamed text part marked as an attachment is a file",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "main\n--m\nContent-Type: text/plain\nContent-Disposition: attachment\n\nlog\n--m--\n",
         "main",
         "main",
         "ATT",
         {{"File", "", "", "log\r\n"}},
         {}},
        {"an HTML body with a named text file: the file is not taken for the text body",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/html\n\n"
                "<p>see notes</p>\n--m\nContent-Type: text/plain\nContent-Disposition: attachment; filename=n.txt\n\n"
                "the notes\n--m--\n",
         "see notes",
         "<p>see notes</p>",
         "ATT",
         {{"n.txt", "txt", "", "the notes\r\n"}},
         {}},
        {"a named file inside a nested mixed part is taken, its unnamed text is not",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "top\n--m\nContent-Type: multipart/mixed; boundary=n\n\n--n\nContent-Type: text/plain\n\n"
                "inner\n--n\nContent-Type: application/zip; name=a.zip\n\nZIP\n--n--\n--m--\n",
         "top",
         "top",
         "ATT",
         {{"a.zip", "zip", "", "ZIP\r\n"}},
         {}},
        {"a 60-character file name is cut to 50, keeping its extension",
         Head +
             "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
             "b\n--m\nContent-Type: application/octet-stream; name=" +
             std::string(56, 'n') + ".bin\n\nX\n--m--\n",
         "b",
         "b",
         "ATT",
         {{std::string(46, 'n') + ".bin", "bin", "", "X\r\n"}},
         {}},
        {"a right-to-left override is taken out of the name and its suffix",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "b\n--m\nContent-Type: application/octet-stream; "
                "name=\"=?UTF-8?Q?invoice=E2=80=AEtxt.exe?=\"\n\nP\n--m--\n",
         "b",
         "b",
         "ATT",
         {{"invoicetxt.exe", "exe", "", "P\r\n"}},
         {}},
        {"an encoded-word name is stored readable, its suffix taken from that",
         Head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "b\n--m\nContent-Type: application/pdf; name=\"=?UTF-8?Q?K=C3=B6ln.pdf?=\"\n\nP\n--m--\n",
         "b",
         "b",
         "ATT",
         {{"K\xC3\xB6ln.pdf", "pdf", "", "P\r\n"}},
         {}},
        {"a lone named PDF: no body, the file kept",
         Head + "MIME-Version: 1.0\nContent-Type: application/pdf; name=x.pdf\n\nPDF\n",
         "",
         "",
         "ATT",
         {{"x.pdf", "pdf", "", "PDF\r\n"}},
         {}},
        {"a lone unnamed PDF: no body, no attachment row",
         Head + "MIME-Version: 1.0\nContent-Type: application/pdf\n\nPDF\n",
         "",
         "",
         "",
         {},
         {}},
    };
    for (const auto &r : cases) {
        SCOPED_TRACE(r.name);
        addPresort("Ann <ann@example.org>", r.eml);
        dd->EMpresort->first();
        int64_t emrec = PreSort(*dd).MoveToInBox();
        auto &em = *dd->EMemails;
        em.cancelRange();
        ASSERT_TRUE(em.findKey({emrec}) || (em.setIndex("emrec"), em.findKey({emrec})));
        EXPECT_NE(em.asString("TEXT").find(r.text), std::string::npos) << em.asString("TEXT");
        EXPECT_NE(em.asString("HTML").find(r.htmlHas), std::string::npos) << em.asString("HTML");
        EXPECT_EQ(em.asString("ATT"), r.att);
        EXPECT_EQ(em.asInt("BOX"), 1);
        EXPECT_EQ(em.asString("WAY"), "IN");
        EXPECT_EQ(em.asString("ANS"), "");
        EXPECT_EQ(em.asInt("ACCID"), 7);
        EXPECT_EQ(em.asString("FROMTO"), "me@example.org");
        EXPECT_EQ(em.asString("DATE"), "2026-12-01 10:00:00.000");
        EXPECT_EQ(parts(*dd->EMfiles, emrec), r.files);
        EXPECT_EQ(parts(*dd->EMimages, emrec), r.images);
        EXPECT_EQ(rows(*dd->EMpresort), 0);
        em.setIndex("box");
    }
    EXPECT_EQ(rows(*dd->EMbook), 1) << "one entry for one sender";
}

TEST_F(PreSortTest, SenderAlreadyInTheBookInOtherCaseKeepsItsEntry)
{
    addBook("ANN", "ANN@EXAMPLE.ORG");
    int64_t bookrec = dd->EMbook->asInt("BOOKREC");
    addPresort("Ann <ann@example.org>", Head + "\nx\n");
    dd->EMpresort->first();
    PreSort(*dd).MoveToInBox();
    EXPECT_EQ(rows(*dd->EMbook), 1);
    dd->EMemails->first();
    EXPECT_EQ(dd->EMemails->asInt("BOOKREC"), bookrec);
}

TEST_F(PreSortTest, ADecodingErrorWritesNothingAndKeepsThePreSortRow)
{
    addPresort("Ann <ann@example.org>",
               Head + "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   std::string(1200, 'q') + "\n",
               "Broken");
    dd->EMpresort->first();
    try {
        PreSort(*dd).MoveToInBox();
        FAIL() << "no error";
    } catch (const MoveError &e) {
        EXPECT_NE(std::string(e.what()).find("Broken"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ann@example.org"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rows(*dd->EMpresort), 1);
    EXPECT_EQ(rows(*dd->EMemails), 0);
    EXPECT_EQ(rows(*dd->EMbook), 0);
}

TEST_F(PreSortTest, SpamSortMovesKnownSendersOnly)
{
    addBook("Bob", "BOB@EXAMPLE.ORG");
    addPresort("Zed <zed@example.org>", Head + "\nz\n", "from zed");
    addPresort("Bob <bob@example.org>", Head + "\nb\n", "from bob");
    addPresort("yan@example.org", Head + "\ny\n", "from yan");
    RecordingProgress progress;
    EXPECT_EQ(SpamSort(*dd, progress), 1);
    EXPECT_EQ(rows(*dd->EMpresort), 2);
    dd->EMemails->first();
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "from bob");
    EXPECT_EQ(rows(*dd->EMemails), 1);
    EXPECT_GE(progress.beats, 1);
}

TEST_F(PreSortTest, ALargeAttachmentIsStoredWholeAsItIsDecodedInPieces)
{
    // Attachments past the size decoded in pieces as they are written: every
    // piece must join into exactly the bytes the whole decode gives, however
    // the lines fall and whatever stray characters the encoded text holds.
    struct Case {
        const char *what;
        size_t bytes, lineChars;
        std::string stray;  // put into every 1,000th line
    } cases[] = {
        {"lines of 76, a one-byte tail", 5'000'002, 76, ""},
        {"lines of 77: groups run across lines; two-byte tail", 4'800'001, 77, ""},
        {"stray characters and a pad sign mid-text", 4'900'000, 60, "!=*"},
    };
    addBook("Ann", "ann@example.org");
    std::string mail;
    std::vector<std::string> files;
    uint32_t seed = 1;
    for (const Case &c : cases) {
        std::string bytes(c.bytes, '\0');
        for (char &b : bytes) b = char((seed = seed * 1103515245u + 12345u) >> 16);
        const std::string encoded = wm::mime::Base64Encode(bytes);
        std::string lines;
        for (size_t at = 0, n = 0; at < encoded.size(); at += c.lineChars, ++n)
            lines += encoded.substr(at, c.lineChars) + (n % 1000 == 999 ? c.stray : "") + "\n";
        mail += "--b\nContent-Type: application/octet-stream; name=\"f" + std::to_string(files.size()) +
                ".bin\"\nContent-Transfer-Encoding: base64\n\n" + lines;
        files.push_back(std::move(bytes));
    }
    addPresort("Ann <ann@example.org>", Head +
                                            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                                            "Content-Type: text/plain\n\nsee the files\n" +
                                            mail + "--b--\n");
    RecordingProgress progress;
    ASSERT_EQ(SpamSort(*dd, progress), 1);
    dd->EMemails->first();
    const std::vector<StoredPart> stored = parts(*dd->EMfiles, dd->EMemails->asInt("EMREC"));
    ASSERT_EQ(stored.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(stored[i].entity, "f" + std::to_string(i) + ".bin");
        EXPECT_TRUE(stored[i].bytes == files[i]) << stored[i].bytes.size() << " bytes against " << files[i].size();
    }
    EXPECT_EQ(rows(*dd->EMpresort), 0);
}

TEST_F(PreSortTest, SpamSortLeavesAKnownAddressThatFailedTheServersCheck)
{
    addBook("Bob", "bob@example.org");
    addPresort("Bob <bob@example.org>", Head + "\nforged\n", "forged");
    addPresort("Bob <bob@example.org>", Head + "\nreal\n", "real");
    addPresort("Bob <bob@example.org>", Head + "\nchanged\n", "changed");
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    const char *trust[] = {"v=fail dmarc=fail", "v=pass dmarc=pass", "v=broken dkim=fail d=example.org"};
    int i = 0;
    for (p.first(); !p.eof(); p.next()) {
        p.edit();
        p.setField("TRUST", trust[i++]);
        p.post();
    }
    RecordingProgress progress;
    EXPECT_EQ(SpamSort(*dd, progress), 1);
    dd->EMemails->first();
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "real");
    EXPECT_EQ(dd->EMemails->asString("TRUST"), "v=pass dmarc=pass") << "the verdict moves with the message";
    EXPECT_EQ(rows(*dd->EMpresort), 2);
}

TEST_F(PreSortTest, SpamSortStoppedByABrokenMessageKeepsBothBoxesConsistent)
{
    addBook("Bob", "bob@example.org");
    addPresort("bob@example.org", Head + "\nfirst\n", "first");
    addPresort("bob@example.org",
               Head + "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n" +
                   std::string(1200, 'q') + "\n",
               "broken");
    addPresort("bob@example.org", Head + "\nthird\n", "third");
    auto secureDelete = [&] {
        wm::Statement st = dd->mailDb().prepare("PRAGMA EMpresort.secure_delete");
        return st.step() ? st.columnInt(0) : -1;
    };
    const int64_t overwrite = secureDelete();
    RecordingProgress progress;
    EXPECT_THROW(SpamSort(*dd, progress), MoveError);
    EXPECT_EQ(secureDelete(), overwrite) << "removals other than the sort's moves overwrite as before";
    // Every message is in exactly one box.
    EXPECT_EQ(rows(*dd->EMpresort) + rows(*dd->EMemails), 3);
    auto &p = *dd->EMpresort;
    bool brokenWaits = false;
    for (p.first(); !p.isEmpty();) {
        brokenWaits |= p.asString("SUBJECT") == "broken";
        p.next();
        if (p.eof()) break;
    }
    EXPECT_TRUE(brokenWaits);
}

TEST_F(PreSortTest, AFullDiskStopsTheSortAndTheMailStaysInPreSort)
{
    addBook("Bob", "bob@example.org");
    for (int i = 0; i < 3; ++i) addPresort("bob@example.org", Head + "\n" + std::string(20000, 'x') + "\n");
    {
        wm::Statement st = dd->mailDb().prepare("PRAGMA main.page_count");
        ASSERT_TRUE(st.step());
        dd->mailDb().exec("PRAGMA main.max_page_count = " + std::to_string(st.columnInt(0)));
    }
    RecordingProgress progress;
    try {
        SpamSort(*dd, progress);
        ADD_FAILURE() << "the sort went through";
    } catch (const wm::StoreError &e) {
        EXPECT_TRUE(e.diskFull());
        EXPECT_EQ(std::string(e.what()),
                  "The disk is full - the sort stopped; the mail not yet sorted stays in Pre-Sort.");
    }
    EXPECT_EQ(rows(*dd->EMpresort), 3);
    EXPECT_EQ(rows(*dd->EMemails), 0);
}

TEST_F(PreSortTest, DeleteAllEmptiesPreSortAndKeepsTheRememberedIds)
{
    addPresort("a@b.c", Head + "\n1\n");
    addPresort("a@b.c", Head + "\n2\n");
    auto &ids = *dd->EMmessageid;
    ids.open();
    ids.insert();
    ids.setField("MESSAGEID", "u1");
    ids.post();
    PreSort(*dd).DeleteAll();
    EXPECT_EQ(rows(*dd->EMpresort), 0);
    EXPECT_EQ(ids.recordCount(), 1);
}
