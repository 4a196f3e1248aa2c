// Importing mail files: the three forms give the rows a download gives, the
// export reads back in another program's mbox reader, bad input is named,
// and an import stopped half-way is finished by the next without doubles.
#include "MailboxMaker.h"
#include "RecordingProgress.h"
#include "../net/FakeServer.h"
#include "../store/StoreFixture.h"
#include "mail/Download.h"
#include "mail/Export.h"
#include "mail/Import.h"
#include "mail/PreSort.h"
#include "text/TextRoutines.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace wm;
using namespace wm::mail;
using namespace wm::mail::test;
using wm::net::test::FakeServer;
using wm::test::StoreTest;
using wm::test::TempFolder;

namespace {

constexpr int kMessages = 250;

std::vector<std::string> generated()
{
    std::vector<std::string> v;
    for (int i = 0; i < kMessages; ++i) v.push_back(makeMessage(i));
    return v;
}

// Every row a message leaves in the mail tables, in order, without the
// fields a download and an import fill differently (the date, the account).
std::vector<std::string> storedRows(TDD &dd)
{
    std::vector<std::string> rows;
    const char *queries[] = {
        "SELECT ADDRESS, SUBJECT, SIZE, EML FROM EMpresort ORDER BY REC",
        "SELECT ADDRESS, SUBJECT, SIZE, ATT, BOX, WAY, ANS, HTML, TEXT, BOOKREC FROM EMemails ORDER BY EMREC",
        "SELECT ENTITY, EMREC, BOOKREC, SUFFIX, CID, FILE FROM EMimages ORDER BY ID",
        "SELECT ENTITY, EMREC, BOOKREC, SUFFIX, FILE FROM EMfiles ORDER BY ID",
        "SELECT NAME, EMAIL FROM EMbook ORDER BY BOOKREC"};
    for (const char *q : queries) {
        Statement st = dd.mailDb().prepare(q);
        while (st.step()) {
            std::string row = q;
            for (int i = 0; i < st.columnCount(); ++i) row += "|" + st.columnText(i);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Rows hold binary parts: a mismatch is shown as its first differing row, cut short.
void expectSameRows(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i]) {
            size_t at =
                std::mismatch(got[i].begin(), got[i].end(), want[i].begin(), want[i].end()).first - got[i].begin();
            ADD_FAILURE() << "row " << i << " differs at " << at << ":\n  got  " << got[i].substr(0, at + 80)
                          << "\n  want " << want[i].substr(0, at + 80);
            return;
        }
}

// The messages as a POP3 server hands them out, fetched by a check.
std::string popScript(const std::vector<std::string> &messages)
{
    std::string s = "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\nC: STAT\nS: +OK " +
                    std::to_string(messages.size()) + " 0\nC: UIDL\nS: +OK\n";
    for (size_t i = 1; i <= messages.size(); ++i) s += "S: " + std::to_string(i) + " u" + std::to_string(i) + "\n";
    s += "S: .\n";
    for (size_t i = 1; i <= messages.size(); ++i) {
        const std::string &m = messages[i - 1];
        s += "C: LIST " + std::to_string(i) + "\nS: +OK " + std::to_string(i) + " " + std::to_string(crlf(m).size()) +
             "\nC: RETR " + std::to_string(i) + "\nS: +OK\n";
        size_t start = 0;
        while (start < m.size()) {
            size_t nl = m.find('\n', start);
            std::string line = m.substr(start, nl - start);
            s += "S: " + std::string(line.starts_with(".") ? "." : "") + line + "\n";
            start = nl + 1;
        }
        s += "S: .\n";
    }
    return s + "C: QUIT\nS: +OK bye\nEOF";
}

class ImportTest : public StoreTest {
protected:
    RecordingProgress progress;
};

// The rows of the generated messages fetched by a check (and, for the In Box,
// moved there), in a store of their own.
std::vector<std::string> downloadedRows(bool toInBox)
{
    TempFolder folder;
    installStore(folder.path());
    TDD dd(folder.path());
    dd.openStore();
    FakeServer server({popScript(generated())});
    auto &a = *dd.EMaccounts;
    a.insert();
    a.setField("TITLE", "t");
    a.setField("FROM", "me@example.org");
    a.setField("POP3HOST", "127.0.0.1");
    a.setField("POP3USER", "u");
    a.setField("POP3PW", dd.PWencode("p"));
    a.setField("POP3PORT", std::stoi(server.port()));
    a.setField("POP3AUTO", true);
    a.setField("DELETEIN", -1);
    a.setField("DEFAULT", 1);
    a.post();
    NoProgress quiet;
    Download d(dd, quiet);
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(d.stored(), kMessages);
    if (toInBox) {
        PreSort sorter(dd);
        dd.EMpresort->setIndex("rec");
        for (dd.EMpresort->first(); !dd.EMpresort->isEmpty();) sorter.MoveToInBox();
    } else {
        SpamSort(dd, quiet);
    }
    return storedRows(dd);
}

TEST_F(ImportTest, EveryFormGivesTheRowsOfTheSameMessagesDownloaded)
{
    const auto messages = generated();
    writeMbox(dir / "mail.mbox", messages);
    writeMaildir(dir / "Maildir", messages);
    writeEmlFolder(dir / "emls", messages);
    for (bool inBox : {false, true}) {
        const auto expected = downloadedRows(inBox);
        ASSERT_GE(expected.size(), size_t(kMessages));
        for (const char *source : {"mail.mbox", "Maildir", "emls"}) {
            SCOPED_TRACE(std::string(source) + (inBox ? " to the In Box" : " to Pre-Sort"));
            TempFolder folder;
            installStore(folder.path());
            TDD store(folder.path());
            store.openStore();
            ImportResult r =
                ImportMail(store, progress, {dir / source}, {inBox ? ImportBox::InBox : ImportBox::PreSort, 40});
            EXPECT_EQ(r.read, kMessages);
            EXPECT_EQ(r.stored, kMessages);
            EXPECT_TRUE(r.problems.empty()) << r.problems.front();
            expectSameRows(storedRows(store), expected);
        }
    }
}

TEST_F(ImportTest, TheMessagesOwnDateIsKeptAndACabinetImportFilesThere)
{
    writeMaildir(dir / "Maildir", {makeMessage(3)});
    std::filesystem::rename(dir / "Maildir/new/1700000000.M0.host", dir / "Maildir/cur/1700000000.M0.host:2,RS");
    ImportMail(*dd, progress, {dir / "Maildir"}, {ImportBox::Cabinet});
    Statement st = dd->mailDb().prepare("SELECT DATE, BOX, ANS FROM EMemails WHERE SUBJECT = 'Attached 3'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnText(0).substr(0, 19), "2026-12-04 09:13:00");  // 10:13 +0100, shown in UTC
    EXPECT_EQ(st.columnInt(1), box::Cabinet);
    EXPECT_EQ(st.columnText(2), ans::Answered);

    // Dates in the shapes mail carries them.
    for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"Mon, 14 Dec 2026 04:09:14 -0500 (EST)", "2026-12-14 09:09:14"},
             {"14 Dec 26 04:09 GMT", "2026-12-14 04:09:00"},
             {"Mon Dec 14 04:09:14 2026", "2026-12-14 04:09:14"},
             {"Thu, 1 Jan 2015 00:00:00 PST", "2015-01-01 08:00:00"},
             {"garbage", ""}})
        EXPECT_EQ(storeDateOf(text).substr(0, want.size()), want) << text;
}

TEST_F(ImportTest, ExportedMboxReadsBackInPythonsMailboxByteForByte)
{
    const auto messages = generated();
    writeEmlFolder(dir / "emls", messages);
    ImportResult r = ImportMail(*dd, progress, {dir / "emls"});
    ASSERT_EQ(r.stored, kMessages) << (r.problems.empty() ? "" : r.problems.front());
    // The installed store's own Pre-Sort rows, if any, come first.
    auto refs = BoxMessages(*dd, 0, true);
    ASSERT_GE(refs.size(), messages.size());
    std::sort(refs.begin(), refs.end(), [](auto &a, auto &b) { return a.id < b.id; });
    refs.erase(refs.begin(), refs.end() - kMessages);
    EXPECT_EQ(ExportMbox(*dd, refs, dir / "out.mbox", progress), kMessages);
    ExportEml(*dd, refs[7], dir / "seven.eml");
    EXPECT_EQ(MessageText(*dd, refs[7]), crlf(messages[7]));

    const std::string script = R"(
import mailbox, re, sys, glob
box = mailbox.mbox(sys.argv[1], create=False)
files = sorted(glob.glob(sys.argv[2] + '/*.eml'))
got = [re.sub(rb'(?m)^>(>*From )', rb'\1', box.get_bytes(k)) for k in box.keys()]
want = [open(f, 'rb').read() for f in files]
bad = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
print(len(got), len(want), bad[:5])
sys.exit(0 if len(got) == len(want) and not bad else 1)
)";
    writeFile(dir / "check.py", script);
    const std::string cmd = "python3 " + (dir / "check.py") + " " + (dir / "out.mbox") + " " + (dir / "emls");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream eml(dir / "seven.eml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(eml), {}), crlf(messages[7]));
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().string().find(".part-"), std::string::npos) << "a temporary file was left behind";
}

TEST_F(ImportTest, AnInBoxMessageIsRebuiltForExport)
{
    writeEmlFolder(dir / "emls", {makeMessage(3), makeMessage(4)});
    ImportMail(*dd, progress, {dir / "emls"}, {ImportBox::InBox});
    std::vector<StoredRef> refs;
    Statement last = dd->mailDb().prepare("SELECT EMREC FROM EMemails ORDER BY EMREC DESC LIMIT 2");
    while (last.step()) refs.push_back({false, last.columnInt(0)});
    // Imported back, the rebuilt messages keep their bodies, files and images.
    EXPECT_EQ(ExportMbox(*dd, refs, dir / "back.mbox", progress), 2);
    TempFolder other;
    installStore(other.path());
    TDD again(other.path());
    again.openStore();
    ImportMail(again, progress, {dir / "back.mbox"}, {ImportBox::InBox});
    const char *q = "SELECT ENTITY, SUFFIX, FILE FROM EMfiles UNION ALL SELECT ENTITY, CID, FILE FROM EMimages";
    auto parts = [&](TDD &store) {
        std::vector<std::string> v;
        Statement st = store.mailDb().prepare(q);
        while (st.step()) v.push_back(st.columnText(0) + "|" + st.columnText(1) + "|" + st.columnText(2));
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(parts(again), parts(*dd));
    Statement st = again.mailDb().prepare("SELECT SUBJECT, ADDRESS, TEXT FROM EMemails WHERE SUBJECT = 'Attached 3'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(SplitCompoundEmail(st.columnText(1)).email, "cy3@example.org");
    EXPECT_EQ(SplitCompoundEmail(st.columnText(1)).name, "Cy 3");
    EXPECT_NE(st.columnText(2).find("See the file "), std::string::npos) << st.columnText(2);
}

TEST_F(ImportTest, BadInputIsNamedWithItsPlaceAndTheRestGoesIn)
{
    // Each case its own messages, so none is skipped as stored before.
    auto m = [](int i) { return mboxEntry(makeMessage(5 * i)); };
    struct Case {
        std::string name, bytes;  // a file; "Maildir/" for an empty Maildir
        int stored;               // -1: the whole source is refused
        std::string says;         // part of the refusal or of the first problem
    };
    const std::vector<Case> cases = {
        {"cut.mbox", m(1) + m(2).substr(0, m(2).size() - 30), 2, "cut.mbox, line 14): imported, but the file ends in"},
        {"cl.mbox", m(3) + "From x@y Tue Dec  1 09:10:00 2026\nFrom: a@b\nContent-Length: 900\n\nshort\n", 2,
         "cl.mbox, line 14): imported, but its Content-Length (900 bytes) runs past the end of the file"},
        {"noheader.mbox", m(4) + "From x@y Tue Dec  1 09:10:00 2026\nnot a header\n\n" + m(5), 2,
         "Message 2 (" + (dir / "noheader.mbox") + ", line 14): it does not begin with a header line"},
        {"binary.mbox", std::string("From \0\x01\x02", 8) + randomBytes(1, 500), -1,
         "binary.mbox, byte 6: binary data"},
        {"words.txt", "just some words\n", -1, "words.txt, line 1: not a mailbox"},
        {"empty.eml", "", 0, "empty.eml): the file is empty (0 bytes)"},
        {"Maildir/", "", -1, "Maildir/: an empty Maildir"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.name.ends_with("/")) {
            for (const char *sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(path + sub);
        } else {
            writeFile(path, c.bytes);
        }
        const int64_t before = dd->EMpresort->recordCount();
        try {
            ImportResult r = ImportMail(*dd, progress, {path});
            EXPECT_EQ(r.stored, c.stored);
            ASSERT_FALSE(r.problems.empty());
            EXPECT_NE(r.problems.front().find(c.says), std::string::npos) << r.problems.front();
        } catch (const ImportError &e) {
            EXPECT_EQ(c.stored, -1) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        if (c.stored >= 0) EXPECT_EQ(dd->EMpresort->recordCount(), before + c.stored);
    }
}

TEST_F(ImportTest, FromLinesInsideBodiesFollowTheFormsRules)
{
    struct Case {
        std::string mbox;
        std::vector<std::string> bodies;  // each message's body, CR LF
        MboxForm form = MboxForm::Mboxrd;
    };
    const std::string head = "From a@b Tue Dec  1 09:10:00 2026\nFrom: a@b\nSubject: s\n\n";
    const std::vector<Case> cases = {
        // Without a postmark's date an unquoted "From " is body text.
        {head + "one\n\nFrom me, with love\n\n", {"one\r\n\r\nFrom me, with love\r\n"}},
        // With one after an empty line it starts a message; without the empty line it does not.
        {head + "one\nFrom x Tue Dec  1 09:10:00 2026\n\n" + head + "two\n\n",
         {"one\r\nFrom x Tue Dec  1 09:10:00 2026\r\n", "two\r\n"}},
        // Quoted lines lose one ">" (mboxrd) ...
        {head + ">From a\n>>From b\n\n", {"From a\r\n>From b\r\n"}},
        // ... or only ">From " does (mboxo), where ">>From " was written as it stands.
        {head + ">From a\n>>From b\n>x From c\n\n", {"From a\r\n>>From b\r\n>x From c\r\n"}, MboxForm::Mboxo},
        // A Content-Length landing on the next postmark is trusted, unquoted.
        {"From a@b Tue Dec  1 09:10:00 2026\nFrom: a@b\nContent-Length: 46\n\n"
         "x\n\nFrom y Tue Dec  1 09:10:00 2026\n>From kept\n\n" +
             head + "two\n\n",
         {"x\r\n\r\nFrom y Tue Dec  1 09:10:00 2026\r\n>From kept\r\n", "two\r\n"}},
        // A wrong Content-Length is passed over.
        {"From a@b Tue Dec  1 09:10:00 2026\nFrom: a@b\nContent-Length: 3\n\nlonger body\n\n" + head + "two\n\n",
         {"longer body\r\n", "two\r\n"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        writeFile(dir / "c.mbox", cases[i].mbox);
        auto reader = openMbox(dir / "c.mbox", cases[i].form);
        SourceMessage m;
        std::vector<std::string> bodies;
        while (reader->next(m)) bodies.push_back(m.bytes.substr(m.bytes.find("\r\n\r\n") + 4));
        EXPECT_EQ(bodies, cases[i].bodies);
    }
}

TEST_F(ImportTest, MessagesDownloadedBeforeAreSkipped)
{
    // Half the messages come by a check first (into Pre-Sort, then the In
    // Box), then the mbox of all of them is imported: only the other half
    // is stored, and a message whose bytes differ is not taken for one.
    const auto messages = generated();
    const std::vector<std::string> first(messages.begin(), messages.begin() + kMessages / 2);
    FakeServer server({popScript(first)});
    auto &a = *dd->EMaccounts;
    a.insert();
    a.setField("TITLE", "t");
    a.setField("FROM", "me@example.org");
    a.setField("POP3HOST", "127.0.0.1");
    a.setField("POP3USER", "u");
    a.setField("POP3PW", dd->PWencode("p"));
    a.setField("POP3PORT", std::stoi(server.port()));
    a.setField("POP3AUTO", true);
    a.setField("DELETEIN", -1);
    a.setField("DEFAULT", 1);
    a.post();
    Download d(*dd, progress);
    d.PullAutoPRESORT();
    ASSERT_EQ(server.finish(), "");
    PreSort sorter(*dd);
    dd->EMpresort->setIndex("rec");
    for (int i = 0; i < 10; ++i) {
        dd->EMpresort->first();
        sorter.MoveToInBox();
    }
    std::vector<std::string> all = messages;
    all.push_back(messages[0] + "changed\n");
    writeMbox(dir / "mail.mbox", all);
    const ImportResult r = ImportMail(*dd, progress, {dir / "mail.mbox"});
    EXPECT_EQ(r.skipped, kMessages / 2);
    EXPECT_EQ(r.stored, kMessages - kMessages / 2 + 1);
}

TEST_F(ImportTest, AStoppedImportIsFinishedByTheNextWithoutDoubles)
{
    const auto messages = generated();
    writeMbox(dir / "mail.mbox", messages);
    const int64_t before = dd->EMpresort->recordCount();
    RecordingProgress stopping(30);
    ImportResult first = ImportMail(*dd, stopping, {dir / "mail.mbox"}, {ImportBox::PreSort, 10});
    EXPECT_TRUE(first.stopped);
    EXPECT_GT(first.stored, 0);
    EXPECT_LT(first.stored, kMessages);
    EXPECT_EQ(dd->EMpresort->recordCount(), before + first.stored);
    ImportResult second = ImportMail(*dd, progress, {dir / "mail.mbox"});
    EXPECT_EQ(second.skipped, first.stored);
    EXPECT_EQ(first.stored + second.stored, kMessages);
    EXPECT_EQ(dd->EMpresort->recordCount(), before + kMessages);
    // The same messages from another form are the same bytes: none comes twice.
    writeEmlFolder(dir / "emls", messages);
    EXPECT_EQ(ImportMail(*dd, progress, {dir / "emls"}).skipped, kMessages);
}

}  // namespace
