// Address books in and out: real-world card and CSV shapes, both forms read
// back what they wrote, broken input named by file and line, and an import
// merges addresses already in the book instead of doubling them.
#include "../store/StoreFixture.h"
#include "mail/Contacts.h"
#include "mail/Import.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace wm;
using namespace wm::mail;

namespace {

std::string fixture(const std::string &name) { return std::string(WM_FIXTURES) + "/contacts/" + name; }

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<Contact> read(const std::string &name, std::vector<std::string> &problems)
{
    const std::string text = readAll(fixture(name));
    return name.ends_with(".csv") ? ReadCsv(text, name, problems) : ReadVCards(text, name, problems);
}

TEST(ContactsTest, RealWorldShapesRead)
{
    struct Case {
        std::string file;
        std::vector<Contact> want;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"three.vcf",
         {{"Johnny Appleseed",
           {"johnny@example.com", "j.appleseed@example.org"},
           "Example Corp.",
           "Planter",
           "Likes apples, pears; and\nplums. A long note that goes on and on so that it is folded."},
          {"Ada Lovelace", {"ada@example.net"}, "", "", ""}},
         {}},
        {"older.vcf",
         {{"Ren\xC3\xA9 M\xC3\xBCller, Gesch\xC3\xA4\x66\x74sf\xC3\xBChrer", {"rene@example.de"}, "", "", ""}},
         {}},
        {"four.vcf",
         {{"\xC5\x81ucja \xC5\xBB\xC3\xB3\xC5\x82kiewicz-\xC5\x9Aliwi\xC5\x84ska z Pozna\xC5\x84skiej Ulicy",
           {"lucja@example.pl"},
           "Firma",
           "",
           ""}},
         {}},
        {"broken.vcf",
         {{"Broken Bob", {"bob@example.com"}, "", "", ""}, {"No End", {"noend@example.com"}, "", "", ""}},
         {"broken.vcf, line 4: a broken line (no \":\"), skipped",
          "broken.vcf, line 7: the card begun here has no END:VCARD"}},
        {"outlook.csv",
         {{"Jane Doe", {"jane@doe.example", "JANE.DOE@home.example"}, "Doe, Inc.", "CEO", "Line one\r\nline \"two\""}},
         {"outlook.csv, line 5: a row without an e-mail address, skipped"}},
        {"latin1.csv",
         {{"Jos\xC3\xA9 Garc\xC3\xAD\x61", {"jose@example.es"}, "", "", ""},
          {"Fran\xC3\xA7oise", {"francoise@example.fr"}, "", "", ""}},
         {"latin1.csv, line 2: not UTF-8; read as Latin-1 (Windows-1252)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> problems;
        EXPECT_EQ(read(c.file, problems), c.want);
        EXPECT_EQ(problems, c.problems);
    }
}

TEST(ContactsTest, BothFormsReadBackWhatTheyWrote)
{
    const std::vector<Contact> contacts = {
        {"Back\\slash, Comma; Semi",
         {"a@example.org", "b@example.org"},
         "Org; Unit",
         "Title, too",
         "Two\nlines, \"quoted\""},
        {std::string(40, 'x') + " \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 " +
             std::string(30, 'y'),
         {"long@example.org"},
         "",
         "",
         ""},
        {"", {"nameless@example.org"}, "", "", ""},
    };
    std::vector<std::string> problems;
    const std::string card = WriteVCards(contacts);
    for (size_t start = 0, nl; (nl = card.find("\r\n", start)) != std::string::npos; start = nl + 2)
        EXPECT_LE(nl - start, 75u) << "a line longer than 75 octets";
    EXPECT_EQ(ReadVCards(card, "x.vcf", problems), contacts);
    EXPECT_EQ(ReadCsv(WriteCsv(contacts), "x.csv", problems), contacts);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Another program's reading of our cards, and ours of its writing: Python's
// vobject (the Debian package, under the system's Python).
TEST(ContactsTest, PythonsVobjectReadsOurCardsAndWeReadItsCards)
{
    const std::vector<Contact> contacts = {
        {"Ann O'Neil, Jr.", {"ann@example.org", "ann@home.example"}, "Acme; Labs", "Chief", "Line 1\nLine 2; x, y"},
        {"\xC3\x89lodie " + std::string(70, 'z'), {"elodie@example.fr"}, "", "", ""},
    };
    wm::test::TempFolder dir;
    std::ofstream(dir / "ours.vcf", std::ios::binary) << WriteVCards(contacts);
    const std::string script = R"(
import sys, vobject
out = open(sys.argv[2], 'w', encoding='utf-8')
back = open(sys.argv[3], 'w', encoding='utf-8', newline='')
for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):
    def one(name):
        c = card.contents.get(name)
        if not c: return ''
        v = c[0].value
        return v[0] if isinstance(v, list) else v
    emails = ','.join(e.value for e in card.contents.get('email', []))
    out.write('\t'.join([one('fn'), emails, one('org'), one('title'), one('note').replace('\n', '|')]) + '\n')
    card.version.value = '3.0'
    back.write(card.serialize())
)";
    std::ofstream(dir / "check.py") << script;
    const std::string cmd = "/usr/bin/python3 " + (dir / "check.py") + " " + (dir / "ours.vcf") + " " +
                            (dir / "fields.txt") + " " + (dir / "theirs.vcf");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3-vobject (scripts/packages/contacts.txt) is needed";
    std::string want;
    for (const Contact &c : contacts) {
        std::string note = c.note;
        std::replace(note.begin(), note.end(), '\n', '|');
        want += c.name + "\t" + c.emails[0] + (c.emails.size() > 1 ? "," + c.emails[1] : "") + "\t" + c.org + "\t" +
                c.title + "\t" + note + "\n";
    }
    EXPECT_EQ(readAll(dir / "fields.txt"), want);
    std::vector<std::string> problems;
    EXPECT_EQ(ReadVCards(readAll(dir / "theirs.vcf"), "theirs.vcf", problems), contacts);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

class ContactsStoreTest : public wm::test::StoreTest {};

TEST_F(ContactsStoreTest, AnImportMergesAddressesIgnoringCaseAndExportsTheBook)
{
    auto &book = *dd->EMbook;
    book.insert();
    book.setField("EMAIL", "ada@example.net");
    book.post();
    const int64_t before = book.recordCount();
    std::ofstream(dir / "book.vcf", std::ios::binary)
        << readAll(fixture("three.vcf"))
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Johnny Again\r\nEMAIL:JOHNNY@EXAMPLE.COM\r\nEND:VCARD\r\n";
    ContactsResult r = ImportContacts(*dd, dir / "book.vcf");
    EXPECT_EQ(r.read, 3);
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.merged, 2);  // Ada, there before; Johnny's address twice in the file
    EXPECT_EQ(book.recordCount(), before + 2);
    wm::IndexFor byEmail(book, "email");
    ASSERT_TRUE(book.findKey({"ADA@example.net"}));
    EXPECT_EQ(book.asString("NAME"), "Ada Lovelace") << "a nameless entry gains the card's name";
    ASSERT_TRUE(book.findKey({"johnny@example.com"}));
    EXPECT_EQ(book.asString("NAME"), "Johnny Appleseed");

    EXPECT_EQ(ImportContacts(*dd, dir / "book.vcf").added, 0) << "a second import adds nothing";
    for (const char *out : {"out.vcf", "out.csv"}) {
        EXPECT_EQ(ExportContacts(*dd, dir / out), book.recordCount());
        EXPECT_EQ(ImportContacts(*dd, dir / out).added, 0);
    }
    std::vector<std::string> problems;
    auto back = ReadCsv(readAll(dir / "out.csv"), "out.csv", problems);
    EXPECT_NE(std::find(back.begin(), back.end(), Contact{"Johnny Appleseed", {"johnny@example.com"}, "", "", ""}),
              back.end());
    EXPECT_THROW(ImportContacts(*dd, fixture("../mime/../contacts")), ImportError);
}

// The readers on every seed of the fuzz corpus: none may throw or crash.
TEST(ContactsTest, FuzzSeedsReplay)
{
    for (const auto &e : std::filesystem::directory_iterator(fixture(""))) {
        const std::string text = readAll(e.path().string());
        std::vector<std::string> problems;
        for (size_t cut = 0; cut <= text.size(); cut += 7) {
            ReadVCards(std::string_view(text).substr(0, cut), "f", problems);
            ReadCsv(std::string_view(text).substr(0, cut), "f", problems);
        }
    }
}

}  // namespace
