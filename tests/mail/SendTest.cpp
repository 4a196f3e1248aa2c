// The sending run against scripted SMTP servers on loopback, from a real store.
#include "../net/FakeServer.h"
#include "../store/StoreFixture.h"
#include "mail/Send.h"
#include "store/StoreError.h"

#include <gtest/gtest.h>

using wm::mail::Send;
using wm::net::test::FakeServer;
using wm::net::test::testCertsFolder;

namespace {

// How an account sends, as the accounts window stores it.
enum class Tls { Off, Normal, Alternative };

// The defaults describe a plain session without TLS or login, sending from the address that every
// scripted MAIL FROM expects unless a case passes another sender.
struct AccountSetup {
    Tls tls = Tls::Off;
    bool auth = false;
    std::string from = "me@example.org";
};

// A stored message and its lines as the server must receive them.
const std::string Eml = "From: me@example.org\r\nTo: bob@example.net\r\nSubject: Hi\r\n\r\n.starts with a dot\r\n"
                        "\r\nlast line\r\n";
// The server's view of Eml: one script line per stored line with CR LF removed, the leading dot
// doubled, and a lone "." closing the data.
const std::string DataLines = "C: From: me@example.org\nC: To: bob@example.net\nC: Subject: Hi\nC: \n"
                              "C: ..starts with a dot\nC: \nC: last line\nC: .\n";

// The client answers the greeting with EHLO and the name that sender() sets as heloName, so every
// script built on this needs that fixture.
const std::string Greeting = "S: 220 mx.test ESMTP\nC: EHLO client.test\n";
// Each scripted session ends with QUIT and the 221 reply. The trailing EOF marks where the
// server's side of that session stops.
const std::string Quit = "C: QUIT\nS: 221 bye\nEOF";

// From MAIL FROM on, the session of one accepted message.
std::string mailAccepted(const std::string &rcpt = "bob@example.net", const std::string &from = "me@example.org",
                         bool size = true)
{
    // SIZE= is expected only when the EHLO reply advertised SIZE. It carries the stored byte count
    // with CR LF included, so for Eml that is 22 + 21 + 13 + 2 + 20 + 2 + 11 = 91.
    return "C: MAIL FROM:<" + from + ">" + (size ? " SIZE=" + std::to_string(Eml.size()) : std::string()) +
           "\nS: 250 ok\nC: RCPT TO:<" + rcpt + ">\nS: 250 ok\nC: DATA\nS: 354 go\n" + DataLines +
           "S: 250 2.0.0 queued\n" + Quit;
}

// The whole session of one accepted message.
std::string accepted(const std::string &rcpt = "bob@example.net", const std::string &from = "me@example.org")
{
    return Greeting + "S: 250-mx.test\nS: 250 SIZE 100000\n" + mailAccepted(rcpt, from);
}

// A port where nothing listens.
int closedPort()
{
    // The port is read while the probe still listens. Once the probe is destroyed on return, a
    // connection to that port has nowhere to go.
    FakeServer probe({});
    return std::stoi(probe.port());
}

// Each test gets a fresh store through dd and fills the accounts and Out Box tables itself.
class SendTest : public wm::test::StoreTest {
protected:
    // Returns the ACCID that post() assigns, so queue() can tie Out Box rows to this account.
    int64_t addAccount(int port, const AccountSetup &setup = {})
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField("TITLE", "t" + std::to_string(port));
        a.setField("FROM", setup.from);
        a.setField("SMTPHOST", "127.0.0.1");
        a.setField("SMTPPORT", port);
        // Both Normal and Alternative switch TLS on. SMTPTLSMODE then tells them apart, with 1 for
        // Alternative (STARTTLS) and 0 for Normal (TLS from the start).
        a.setField("SMTPTLS", setup.tls != Tls::Off);
        a.setField("SMTPTLSMODE", setup.tls == Tls::Alternative ? 1 : 0);
        a.setField("SMTPAUTH", setup.auth);
        if (setup.auth) {
            a.setField("SMTPUSER", "user");
            // The password is stored through PWencode, as the accounts window stores it, rather
            // than as plain text.
            a.setField("SMTPPW", dd->PWencode("secret"));
        }
        // DEFAULT is 1 only while the table counts no rows. That makes the first account added in
        // a test the default, which the deleted-account test relies on.
        a.setField("DEFAULT", a.recordCount() == 0 ? 1 : 0);
        a.post();
        return a.asInt("ACCID");
    }
    // An Out Box row; later dates come first in the Out Box's order.
    int64_t queue(int64_t accid, const std::string &to = "bob@example.net", const std::string &date = "2026-12-01",
                  const std::string &eml = Eml)
    {
        auto &o = *dd->EMout;
        o.insert();
        o.setField("ADDRESS", to);
        o.setField("SUBJECT", "Hi");
        o.setField("DATE", date + " 10:00:00.000");
        o.setField("SIZE", std::to_string(eml.size()));
        o.setField("ACCID", accid);
        // EMREC 7 is a placeholder link to a kept copy. Tests that follow the copy's mark
        // overwrite it with a real EMREC after queueing.
        o.setField("EMREC", 7);
        o.writeBlob("EML", eml);
        o.post();
        // The ID returned here is what sentIds() reports once the message has gone.
        return o.asInt("ID");
    }
    // Collects the ADDRESS of each Out Box row in the cursor's current order, which is newest
    // first by date. An empty table gives an empty vector.
    std::vector<std::string> queuedTo()
    {
        std::vector<std::string> v;
        auto &o = *dd->EMout;
        for (o.first(); !o.isEmpty() && !o.eof(); o.next()) {
            v.push_back(o.asString("ADDRESS"));
            // Stops after the last row of orderedRowIds, so each row is read once and the loop
            // does not depend on eof() after the final next().
            if (o.rowId() == o.orderedRowIds().back()) break;
        }
        return v;
    }
    void clearTables()
    {
        // Empties the Out Box before the accounts, so every table-driven case starts with exactly
        // the account and row it adds itself.
        for (auto *c : {dd->EMout.get(), dd->EMaccounts.get()}) {
            c->first();
            while (!c->isEmpty()) c->remove();
        }
    }
    // The 3000 ms timeout, the test certificates and the HELO name fit every FakeServer script.
    // Cases that need another timeout change it on the returned Send.
    Send sender(wm::mail::Progress &progress)
    {
        Send s(*dd, progress);
        s.timeoutMs = 3000;
        s.certsFolder = testCertsFolder();
        s.heloName = "client.test";
        return s;
    }
};

// A Progress that keeps the busy texts and asks to stop once the given text
// has been shown the given number of times.
class StopAt final : public wm::mail::Progress {
public:
    // With the default times of 0, stopRequested() never returns true, so the run goes to its end.
    StopAt(std::string text = {}, int times = 0) : text_(std::move(text)), times_(times) {}
    void status(const std::string &t) override
    {
        texts.push_back(t);
        // Only exact matches of the chosen text are counted. Every text is still recorded for the
        // order checks.
        if (t == text_) ++seen_;
    }
    void heartbeat() override {}
    // With times 2, the stop comes at the second showing of the text. For example, "MAIL TO" is
    // shown once for the first message and a second time for the next one.
    bool stopRequested() const override { return times_ > 0 && seen_ >= times_; }
    std::vector<std::string> texts;

private:
    std::string text_;
    int times_;
    int seen_ = 0;
};

}  // namespace

// Table-driven: each case sends one queued message through one session and checks the outcome as a
// whole, from the script and the Out Box to sentIds and the error lines.
TEST_F(SendTest, OneMessagePerSession)
{
    // Each row: the account, the server's side, whether the message leaves
    // the Out Box, and the error lines.
    struct Case {
        const char *name;
        AccountSetup account;
        // When the script is empty, the account points at closedPort() instead of a FakeServer.
        std::string script;  // "" : nothing listens
        // Names the certificate the FakeServer presents. "selfsigned" is used for the case where
        // the client must reject it.
        std::string cert;
        bool sent;
        // Expected lines ending in ")" must match whole. Any other expected line is only a prefix,
        // for reasons that carry a port number or TLS library text.
        std::vector<std::string> errors;  // whole lines, or beginnings when not ending in ")"
        // The default "" is found in every line, so this check matters only where a case sets it.
        const char *reasonHas = "";       // in every error line
    };
    // The AUTH LOGIN exchange for the user and password that addAccount stores. The two cases that
    // log in share it.
    const std::string login = "C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: dXNlcg==\nS: 334 UGFzc3dvcmQ6\nC: c2VjcmV0\n";
    const std::vector<Case> cases{
        {"accepted", {}, accepted(), "server", true, {}},
        {"password refused",
         {Tls::Off, true},
         Greeting + "S: 250-mx.test\nS: 250 AUTH LOGIN\n" + login + "S: 535 5.7.8 bad credentials\n" +
             "C: MAIL FROM:<me@example.org>\nS: 530 5.7.0 Authentication required\n" + Quit,
         "server",
         false,
         {"SMTP ERROR: MailFrom:Permanent Failure-Other or undefined security status  (password refused: \"535 5.7.8 "
          "bad credentials\"; the server answered \"530 5.7.0 Authentication required\")"}},
        {"recipient refused, server text with control characters",
         {},
         Greeting + "S: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\nC: RCPT TO:<bob@example.net>\n" +
             "S: 550 5.1.1 <bob@example.net>: no such user\x1b[1m\x07\n" + Quit,
         "server",
         false,
         {"SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  (the server answered \"550 5.1.1 "
          "<bob@example.net>: no such user [1m \")"}},
        {"connection dropped after the data, before the verdict",
         {},
         Greeting + "S: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\nC: RCPT TO:<bob@example.net>\n" +
             "S: 250 ok\nC: DATA\nS: 354 go\n" + DataLines + "CLOSE",
         "server",
         false,
         {"SMTP ERROR: MailData:?\?\?-Other undefined Status  (connection closed by the server)",
          "SMTP ERROR: Logout:?\?\?-Other undefined Status  (connection closed by the server)"}},
        {"Alternative: credentials and message only after STARTTLS",
         {Tls::Alternative, true},
         Greeting + "S: 250-mx.test\nS: 250-STARTTLS\nS: 250 AUTH LOGIN\nC: STARTTLS\nS: 220 go ahead\nTLS\n" +
             "C: EHLO client.test\nS: 250-mx.test\nS: 250 AUTH LOGIN\n" + login + "S: 235 ok\n" +
             mailAccepted("bob@example.net", "me@example.org", false),
         "server",
         true,
         {}},
        {"Alternative, server without STARTTLS",
         {Tls::Alternative},
         Greeting + "S: 250 mx.test\n" + Quit,
         "server",
         false,
         {"SMTP ERROR: StartTLS:?\?\?-Other undefined Status  (the server does not offer STARTTLS)"}},
        {"Normal: TLS from the first byte, certificate not trusted",
         {Tls::Normal},
         "TLSFAIL\nEOF",
         "selfsigned",
         false,
         {"SMTP ERROR: Login:?\?\?-Other undefined Status  (", "SMTP ERROR: Logout:?\?\?-Other undefined Status  ("},
         "certificate"},
        {"server not reachable, Alternative",
         {Tls::Alternative},
         "",
         "server",
         false,
         {"SMTP ERROR: Login:?\?\?-Other undefined Status  (connection refused by 127.0.0.1:",
          "SMTP ERROR: StartTLS:?\?\?-Other undefined Status  (connection refused by 127.0.0.1:",
          "SMTP ERROR: Logout:?\?\?-Other undefined Status  (connection refused by 127.0.0.1:"}},
        {"silent server",
         {},
         "SLEEP 600\nEOF",
         "server",
         false,
         {"SMTP ERROR: Login:", "SMTP ERROR: Logout:"},
         "timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearTables();
        std::optional<FakeServer> server;
        // A server is started only for cases with a script, and with that case's certificate.
        if (!c.script.empty()) server.emplace(std::vector<std::string>{c.script}, c.cert);
        // Queues exactly one row for the new account; its id is what sentIds() must list when the
        // message goes.
        const int64_t id = queue(addAccount(server ? std::stoi(server->port()) : closedPort(), c.account));
        StopAt progress;
        Send s = sender(progress);
        // The much shorter timeout lets the silent script outlast the client, so the run ends with
        // the "timed out" lines quickly.
        if (std::string(c.name) == "silent server") s.timeoutMs = 200;
        s.DoEmailSend();
        if (server) {
            // Each case requires finish() to return "" for its script.
            EXPECT_EQ(server->finish(), "");
        }
        // A sent message leaves the Out Box and appears in sentIds(). A failed one stays as the
        // single row.
        EXPECT_EQ(dd->EMout->recordCount(), c.sent ? 0 : 1);
        EXPECT_EQ(s.sentIds(), c.sent ? std::vector<int64_t>{id} : std::vector<int64_t>{});
        // ASSERT rather than EXPECT, so the loop below never indexes past the real lines. On a
        // mismatch the lines are printed.
        ASSERT_EQ(s.errorLines().size(), c.errors.size()) << ::testing::PrintToString(s.errorLines());
        for (size_t i = 0; i < c.errors.size(); ++i) {
            const std::string &line = s.errorLines()[i];
            if (c.errors[i].back() == ')') EXPECT_EQ(line, c.errors[i]);
            else EXPECT_EQ(line.substr(0, c.errors[i].size()), c.errors[i]);
            EXPECT_NE(line.find(c.reasonHas), std::string::npos) << line;
            // No byte below 0x20 may reach an error line, such as the ESC and BEL in the
            // refused-recipient reply. The unsigned cast lets 8-bit bytes pass.
            for (char ch : line) EXPECT_GE((unsigned char)ch, 0x20) << line;
        }
    }
}

// Two scripted sessions are consumed in order. The first refuses the recipient at RCPT and ends
// with QUIT; the second accepts bob's message.
TEST_F(SendTest, ARefusedRecipientKeepsOnlyItsMessageAndTheRunGoesOn)
{
    // Newest first: the message to "nobody" goes out first, is refused, and
    // the next one is still sent in a session of its own.
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250 SIZE 100000\nC: MAIL FROM:<me@example.org> SIZE=" +
                           std::to_string(Eml.size()) + "\nS: 250 ok\nC: RCPT TO:<nobody@example.net>\n" +
                           "S: 550 5.1.1 unknown\n" + Quit,
                       accepted()});
    const int64_t accid = addAccount(std::stoi(server.port()));
    queue(accid, "bob@example.net", "2026-12-01");
    // Dated a day later, this row comes first in the Out Box's order and is tried before bob's.
    queue(accid, "nobody@example.net", "2026-12-02");
    StopAt progress;
    Send s = sender(progress);
    s.DoEmailSend();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(s.errorLines(), (std::vector<std::string>{"SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox "
                                                        "address  (the server answered \"550 5.1.1 unknown\")"}));
    EXPECT_EQ(queuedTo(), (std::vector<std::string>{"nobody@example.net"}));
    // The refused session never shows "SENDING EMAIL". Each message still gets its own LOGGING IN
    // and LOGGING OUT.
    EXPECT_EQ(progress.texts,
              (std::vector<std::string>{"LOGGING IN", "MAIL FROM", "MAIL TO", "LOGGING OUT", "LOGGING IN", "MAIL FROM",
                                        "MAIL TO", "SENDING EMAIL", "LOGGING OUT"}));
    // The lists are left as the windows expect them.
    EXPECT_EQ(dd->EMout->indexName(), "date");
    // After the run, both cursors must be back on the indexes the windows expect, "date" for the
    // Out Box and "default" for the accounts.
    EXPECT_EQ(dd->EMaccounts->indexName(), "default");
}

TEST_F(SendTest, TheKeptCopyShowsFailedUntilTheServerAcceptsTheMessage)
{
    // A recipient refused for now, then a run the server accepts: the kept
    // copy reads queued, failed, then sent.
    FakeServer refusing({Greeting + "S: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\n" +
                         "C: RCPT TO:<bob@example.net>\nS: 451 4.3.0 try again later\n" + Quit});
    const int64_t accid = addAccount(std::stoi(refusing.port()));
    auto &em = *dd->EMemails;
    // A kept outgoing copy marked queued. The Out Box row is then pointed at it through EMREC,
    // which replaces queue()'s placeholder.
    em.insert();
    em.setField("WAY", "OUT");
    em.setField("ANS", std::string(wm::mail::kQueuedMark));
    em.setField("BOX", 2);
    em.post();
    const int64_t emrec = em.asInt("EMREC");
    queue(accid);
    // Edits the row queue() just posted, since the cursor is still on it.
    dd->EMout->edit();
    dd->EMout->setField("EMREC", emrec);
    dd->EMout->post();
    // Reads ANS through a separate cursor keyed by EMREC, and gives "gone" if the copy no longer
    // exists.
    auto ans = [&] {
        wm::Cursor c(dd->mailDb(), em.table(), "check", "emrec");
        c.open();
        return c.findKey({emrec}) ? c.asString("ANS") : std::string("gone");
    };

    {
        StopAt progress;
        Send s = sender(progress);
        s.DoEmailSend();
        EXPECT_EQ(refusing.finish(), "");
        // The 451 reply gives one error line and leaves the row queued.
        EXPECT_EQ(s.errorLines().size(), 1u);
    }
    // A refusal turns the copy's mark from queued to failed while the row stays in the Out Box.
    EXPECT_EQ(ans(), wm::mail::kFailedMark);
    EXPECT_EQ(dd->EMout->recordCount(), 1);

    FakeServer accepting({accepted()});
    auto &a = *dd->EMaccounts;
    a.first();
    a.edit();
    // The second run reaches the accepting server only because the same account now points at its
    // port.
    a.setField("SMTPPORT", std::stoi(accepting.port()));
    a.post();
    StopAt progress;
    Send s = sender(progress);
    s.DoEmailSend();
    EXPECT_EQ(accepting.finish(), "");
    EXPECT_TRUE(s.errorLines().empty());
    EXPECT_EQ(dd->EMout->recordCount(), 0);
    // "A" is the mark once the server has accepted the message.
    EXPECT_EQ(ans(), "A");
}

TEST_F(SendTest, AFullDiskAfterTheServerAcceptedNamesTheMessageAndKeepsItQueued)
{
    // The server accepts; the commit marking the kept copy sent finds the
    // disk full: a trigger of the test's own writes as the mark is set, into
    // the file at its limit.
    FakeServer server({accepted()});
    const int64_t accid = addAccount(std::stoi(server.port()));
    auto &em = *dd->EMemails;
    em.insert();
    em.setField("WAY", "OUT");
    em.setField("ANS", std::string(wm::mail::kQueuedMark));
    em.post();
    const int64_t emrec = em.asInt("EMREC");
    queue(accid);
    dd->EMout->edit();
    dd->EMout->setField("EMREC", emrec);
    dd->EMout->post();
    // Capping max_page_count at the current page count means any write that needs a new page fails
    // as a full disk.
    wm::Statement pages = dd->mailDb().prepare("PRAGMA main.page_count");
    pages.step();
    dd->mailDb().exec("PRAGMA main.max_page_count = " + std::to_string(pages.columnInt(0)));
    // The trigger makes the update of ANS also insert a 100000-byte blob, which cannot fit under
    // the cap. The commit that marks the copy sent therefore fails.
    dd->mailDb().exec("CREATE TEMP TRIGGER fill AFTER UPDATE OF ANS ON main.EMemails BEGIN "
                      "INSERT INTO EMemails(ADDRESS, HTML) VALUES ('filler', zeroblob(100000)); END");

    StopAt progress;
    Send s = sender(progress);
    try {
        s.DoEmailSend();
        // Reached only if DoEmailSend returns without throwing.
        ADD_FAILURE() << "no error";
    } catch (const wm::StoreError &e) {
        // The message must name the recipient and subject and say the row stays queued, because
        // the server already holds the message.
        EXPECT_TRUE(e.diskFull());
        EXPECT_EQ(std::string(e.what()),
                  "The server has already accepted the message to bob@example.net (\"Hi\"), but it could not be "
                  "taken off the Out Box (the disk is full). It stays there and may be sent again by the next SEND "
                  "ALL. Sending stopped.");
    }
    // The server's session still has to complete as scripted, even though the store then failed.
    EXPECT_EQ(server.finish(), "");
    // Dropped so the reads and later writes below are not blocked by the cap again.
    dd->mailDb().exec("DROP TRIGGER temp.fill");
    EXPECT_EQ(queuedTo(), std::vector<std::string>{"bob@example.net"});
    wm::Cursor kept(dd->mailDb(), em.table(), "check", "emrec");
    kept.open();
    ASSERT_TRUE(kept.findKey({emrec}));
    // The failed commit leaves the mark at queued, matching the row that is still in the Out Box.
    EXPECT_EQ(kept.asString("ANS"), wm::mail::kQueuedMark) << "marked sent though still queued";
}

// The copy's mark is what says a message went; the Out Box rows of a run go
// together at its end. When that last step fails the rows stay, and the next
// SEND ALL takes them off without sending them again.
TEST_F(SendTest, ARowWhoseCopyIsMarkedSentIsNeverSentAgain)
{
    FakeServer server({accepted()});
    const int64_t accid = addAccount(std::stoi(server.port()));
    auto &em = *dd->EMemails;
    em.insert();
    em.setField("WAY", "OUT");
    em.setField("ANS", std::string(wm::mail::kQueuedMark));
    em.post();
    const int64_t emrec = em.asInt("EMREC");
    queue(accid);
    dd->EMout->edit();
    dd->EMout->setField("EMREC", emrec);
    dd->EMout->post();
    // This time the cap is on the EMout database, and the trigger fires on a delete there. Marking
    // the copy sent succeeds, but removing the sent rows at the end of the run fails.
    wm::Statement pages = dd->mailDb().prepare("PRAGMA EMout.page_count");
    pages.step();
    dd->mailDb().exec("PRAGMA EMout.max_page_count = " + std::to_string(pages.columnInt(0)));
    dd->mailDb().exec("CREATE TEMP TRIGGER fill AFTER DELETE ON EMout.EMout BEGIN "
                      "INSERT INTO EMout(ADDRESS, EML) VALUES ('filler', zeroblob(100000)); END");
    {
        StopAt progress;
        Send s = sender(progress);
        // No exception this time: the failure comes after the marks are committed, so it is
        // reported as an error line.
        s.DoEmailSend();
        EXPECT_EQ(server.finish(), "");
        EXPECT_EQ(s.errorLines(),
                  std::vector<std::string>{"Sent messages could not be taken off the Out Box (the disk is full); they "
                                           "are marked sent and the next SEND ALL takes them off without sending "
                                           "them again."});
    }
    dd->mailDb().exec("DROP TRIGGER temp.fill");
    EXPECT_EQ(queuedTo(), std::vector<std::string>{"bob@example.net"});
    wm::Cursor kept(dd->mailDb(), em.table(), "check", "emrec");
    kept.open();
    ASSERT_TRUE(kept.findKey({emrec}));
    EXPECT_EQ(kept.asString("ANS"), "A");

    // No server listens now: a session would be an error line.
    auto &a = *dd->EMaccounts;
    a.first();
    a.edit();
    // The second run must not open a session. The row whose copy is already marked "A" is only
    // taken off the Out Box.
    a.setField("SMTPPORT", 1);
    a.post();
    StopAt progress;
    Send again = sender(progress);
    again.DoEmailSend();
    EXPECT_TRUE(again.errorLines().empty());
    EXPECT_EQ(dd->EMout->recordCount(), 0);
}

TEST_F(SendTest, AMessageOfADeletedAccountGoesThroughTheDefaultAccount)
{
    FakeServer defaultServer({accepted("bob@example.net", "boss@example.org")});
    // A server with no sessions. Requiring "" from its finish() checks that the run never used
    // this account.
    FakeServer otherServer({});
    addAccount(std::stoi(defaultServer.port()), {Tls::Off, false, "boss@example.org"});
    const int64_t other = addAccount(std::stoi(otherServer.port()), {Tls::Off, false, "other@example.org"});
    // other + 100 matches neither of the two accounts, so the row's account counts as deleted.
    queue(other + 100);
    StopAt progress;
    Send s = sender(progress);
    s.DoEmailSend();
    EXPECT_EQ(defaultServer.finish(), "");
    EXPECT_EQ(otherServer.finish(), "");
    EXPECT_TRUE(s.errorLines().empty()) << s.errorLines().front();
    EXPECT_EQ(dd->EMout->recordCount(), 0);
}

TEST_F(SendTest, EachMessageTakesItsOwnAccountsCredentials)
{
    // Both servers offer AUTH; only the account that needs a login logs in,
    // though the client is the same for the whole run.
    const std::string offersAuth = Greeting + "S: 250-mx.test\nS: 250 AUTH LOGIN\n";
    // Only this server's script contains AUTH LOGIN. The other server also offers AUTH, but its
    // script expects MAIL FROM right after EHLO.
    FakeServer withAuth({offersAuth + "C: AUTH LOGIN\nS: 334 x\nC: dXNlcg==\nS: 334 x\nC: c2VjcmV0\nS: 235 ok\n" +
                         mailAccepted("a@example.net", "me@example.org", false)});
    FakeServer withoutAuth({offersAuth + mailAccepted("b@example.net", "other@example.org", false)});
    // Dated 2026-12-02, this message goes first; both then go through the same Send in one run.
    queue(addAccount(std::stoi(withAuth.port()), {Tls::Off, true}), "a@example.net", "2026-12-02");
    queue(addAccount(std::stoi(withoutAuth.port()), {Tls::Off, false, "other@example.org"}), "b@example.net",
          "2026-12-01");
    StopAt progress;
    Send s = sender(progress);
    s.DoEmailSend();
    EXPECT_EQ(withAuth.finish(), "");
    EXPECT_EQ(withoutAuth.finish(), "");
    EXPECT_TRUE(s.errorLines().empty()) << s.errorLines().front();
    EXPECT_EQ(dd->EMout->recordCount(), 0);
}

TEST_F(SendTest, StopEndsTheRunKeepingWhatWasSentAndNeverLosingAVerdict)
{
    // Three messages, newest first: a, b, c. The stop comes while the
    // server works on b; a stays sent, c is never tried.
    struct Case {
        const char *name;
        // Combined with times 2, the stop applies to b, because a shows every busy text once
        // before b starts.
        const char *stopAt;         // the busy text after which the stop comes
        std::string secondSession;  // the server's side for b
        std::vector<std::string> queued;
    };
    // Shared by both cases: b's session up to the client's RCPT TO.
    const std::string upToRcpt =
        Greeting + "S: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\n" + "C: RCPT TO:<b@example.net>\n";
    const std::vector<Case> cases{
        {"while the recipient is checked: b stays queued",
         "MAIL TO",
         upToRcpt + "SLEEP 1200\nEOF",
         {"b@example.net", "c@example.net"}},
        {"while the server decides on the data: its verdict is awaited",
         "SENDING EMAIL",
         upToRcpt + "S: 250 ok\nC: DATA\nS: 354 go\n" + DataLines + "SLEEP 1200\nS: 250 queued\n" + Quit,
         {"c@example.net"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearTables();
        FakeServer server(
            {Greeting + "S: 250 mx.test\n" + mailAccepted("a@example.net", "me@example.org", false), c.secondSession});
        const int64_t accid = addAccount(std::stoi(server.port()));
        queue(accid, "c@example.net", "2026-12-01");
        queue(accid, "b@example.net", "2026-12-02");
        queue(accid, "a@example.net", "2026-12-03");
        // Stops at the second showing of the case's text, which is during b's session.
        StopAt progress(c.stopAt, 2);
        Send s = sender(progress);
        s.DoEmailSend();
        EXPECT_EQ(server.finish(), "");
        EXPECT_EQ(queuedTo(), c.queued);
        // a is always sent, b is sent only when its verdict was awaited, and c is never sent.
        EXPECT_EQ(s.sentIds().size(), 3 - c.queued.size());
    }
}

TEST_F(SendTest, EveryRecipientGetsARcptAndARefusalSparesTheOthers)
{
    // One row per pattern of answers to the three RCPT TO commands, all sent in one session.
    struct Row {
        const char *what;
        std::vector<const char *> answers;  // to each RCPT TO, in order
        bool sent;
        // "" means the row left the Out Box. Otherwise this is the RECIPS blob it must keep.
        std::string left;  // the recipients the Out Box keeps it for; "" when it left
        std::vector<std::string> errors;
    } rows[] = {
        {"all three accepted", {"250 ok", "250 ok", "250 ok"}, true, "", {}},
        {"the second refused: the others still get it, it waits for that one",
         {"250 ok", "550 5.1.1 unknown", "250 ok"},
         true,
         "Cc: carl@example.org",
         {"SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  (carl@example.org refused: the "
          "server answered \"550 5.1.1 unknown\")",
          "The message to ann@example.org (\"Hi\") reached the other recipients; it stays in the Out Box addressed "
          "to carl@example.org only, for SEND ALL to try again."}},
        {"all refused: it waits for the next run",
         {"550 5.1.1 unknown", "550 5.1.1 unknown", "550 5.1.1 unknown"},
         false,
         "To: Ann Example <ann@example.org>\r\nCc: carl@example.org\r\nBcc: hidden@example.org",
         {"SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  (ann@example.org refused: the "
          "server answered \"550 5.1.1 unknown\")",
          "SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  (carl@example.org refused: the "
          "server answered \"550 5.1.1 unknown\")",
          "SMTP ERROR: MailTo:Permanent Failure-Bad destination mailbox address  (hidden@example.org refused: the "
          "server answered \"550 5.1.1 unknown\")"}},
    };
    // The envelope order that the RECIPS blob below yields: To, then Cc, then Bcc.
    const char *rcpts[] = {"ann@example.org", "carl@example.org", "hidden@example.org"};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        clearTables();
        std::string script = Greeting + "S: 250 mx.test\nC: MAIL FROM:<me@example.org>\nS: 250 ok\n";
        for (size_t i = 0; i < 3; ++i)
            script += std::string("C: RCPT TO:<") + rcpts[i] + ">\nS: " + r.answers[i] + "\n";
        // DATA follows only when at least one recipient was accepted. When all are refused, the
        // session goes straight to QUIT.
        if (r.sent) script += "C: DATA\nS: 354 go\n" + DataLines + "S: 250 2.0.0 queued\n";
        FakeServer server({script + Quit});
        const int64_t accid = addAccount(std::stoi(server.port()));
        queue(accid, "ann@example.org");
        // To, Cc and Bcc as the assembly stores them; names play no part on the envelope.
        dd->EMout->first();
        dd->EMout->edit();
        // Stores To, Cc and Bcc as the message assembly would, so the run builds its RCPT list
        // from this blob rather than from ADDRESS.
        dd->EMout->writeBlob("RECIPS",
                             "To: Ann Example <ann@example.org>\r\nCc: carl@example.org\r\nBcc: hidden@example.org");
        dd->EMout->post();
        wm::mail::NoProgress progress;
        Send s = sender(progress);
        s.DoEmailSend();
        EXPECT_EQ(server.finish(), "");
        EXPECT_EQ(s.errorLines(), r.errors);
        ASSERT_EQ(dd->EMout->recordCount(), r.left.empty() ? 0 : 1);
        if (!r.left.empty()) {
            dd->EMout->first();
            // After a partial refusal, RECIPS shrinks to the refused recipient only. When every
            // recipient is refused, RECIPS stays as stored.
            EXPECT_EQ(dd->EMout->readBlob("RECIPS"), r.left);
            // A kept row's ADDRESS follows the first recipient still waiting: carl after a partial
            // refusal, ann when every recipient was refused.
            EXPECT_EQ(dd->EMout->asString("ADDRESS"), r.sent ? "carl@example.org" : "ann@example.org");
        }
    }
}
