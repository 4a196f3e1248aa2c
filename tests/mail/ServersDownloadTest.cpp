// The download cycle against the real Dovecot on loopback: messages put into
// its Maildir, fetched into a real store, and deleted there (or not) as each
// account says.
#include "MaildirFiller.h"
#include "RecordingProgress.h"
#include "../net/MailServers.h"
#include "../store/StoreFixture.h"
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "net/TPOP3Send.h"
#include "text/Ascii.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

using wm::mail::Download;
using wm::mail::test::MaildirFiller;
using wm::mail::test::RecordingProgress;
using wm::net::test::MailServers;

namespace {

// Builds the settings for one test account, which addAccount writes. Each setter assigns with the
// comma operator and returns *this, so calls can chain, as in Account().leaveOnServer().
struct Account {
    bool autoCheck = true;
    bool leave = false;
    bool tls = false;
    std::string password;  // empty: the right one
    std::string host = "127.0.0.1";

    Account &leftOutOfCheckNew() { return autoCheck = false, *this; }
    Account &leaveOnServer() { return leave = true, *this; }
    Account &implicitTls() { return tls = true, *this; }
    // Sets both a wrong password and a host name instead of 127.0.0.1. failedHosts then tells this
    // account apart from a good one on the same server.
    Account &refused(std::string hostName) { return password = "wrong", host = std::move(hostName), *this; }
};

// One MailServers instance is started for the whole suite and shared by every test, while
// StoreTest gives each test its own store. The Maildir is emptied before and after each test so
// that messages never carry over.
class ServersDownload : public wm::test::StoreTest {
protected:
    static MailServers *servers;
    static void SetUpTestSuite() { servers = new MailServers; }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    static const MailServers &env() { return *servers; }

    // If the servers are not usable, the test fails when they are required and is skipped
    // otherwise. Both FAIL and GTEST_SKIP return from SetUp before maildir is created, which is
    // why TearDown checks maildir first.
    void SetUp() override
    {
        if (!servers->ok()) {
            if (MailServers::required()) FAIL() << servers->why();
            GTEST_SKIP() << servers->why();
        }
        wm::test::StoreTest::SetUp();
        maildir.emplace(env()["MAILDIR"]);
        maildir->clear();
    }
    void TearDown() override
    {
        // maildir is empty after a skipped SetUp, so the check keeps TearDown from touching the
        // Maildir then.
        if (maildir) maildir->clear();
    }

    // Puts a message from `from` into the Maildir; the subject names it.
    void put(const std::string &subject, const std::string &from = "Sender <sender@example.test>")
    {
        // The body has lines that start with one and two dots, plus a line with only a dot. That
        // tests whether the POP3 dot handling gives back exactly the bytes that were put. The text
        // is remembered by subject, so subjects must differ within a test.
        std::string text = "From: " + from + "\nTo: wmtest@example.test\nSubject: " + subject + "\nMessage-ID: <" +
                           subject + "@example.test>\n\nA body line.\n.a line that starts with a dot\n..two dots\n.\n";
        maildir->put(text);
        sent[subject] = text;
    }

    // Appends an account record and returns its ACCID. The password is stored through PWencode,
    // and the port is the POP3S one for implicit TLS. DELETEIN -1 leaves mail on the server and 0
    // does not, as the leave-on-server test below shows.
    int64_t addAccount(const Account &ac)
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField("TITLE", "account " + std::to_string(a.recordCount()));
        a.setField("FROM", "me@example.test");
        a.setField("POP3HOST", ac.host);
        a.setField("POP3USER", env()["MAIL_USER"]);
        a.setField("POP3PW", dd->PWencode(ac.password.empty() ? env()["MAIL_PASSWORD"] : ac.password));
        a.setField("POP3PORT", std::stoi(env()[ac.tls ? "POP3S_PORT" : "POP3_PORT"]));
        a.setField("POP3TLS", ac.tls);
        a.setField("POP3AUTO", ac.autoCheck);
        a.setField("DELETEIN", ac.leave ? -1 : 0);
        a.setField("DEFAULT", a.recordCount() == 0 ? 1 : 0);
        a.post();
        return a.asInt("ACCID");
    }
    // Edits whichever account record the table cursor is on. The tests that call this have added
    // only one account.
    void setLeaveOnServer(bool leave)
    {
        dd->EMaccounts->edit();
        dd->EMaccounts->setField("DELETEIN", leave ? -1 : 0);
        dd->EMaccounts->post();
    }

    // One check; returns the number of messages it stored.
    int check(bool one = false)
    {
        // A new Download is made for each check, all of them reporting to the same progress. The
        // 20-second timeout and the certificates folder come along, and the latter is used by the
        // TLS account.
        Download d(*dd, progress);
        d.timeoutMs = 20000;
        d.certsFolder = env()["CERTS"];
        // PullOnePRESORT is the path that reaches an account left out of the automatic check, as
        // the first test shows.
        if (one) d.PullOnePRESORT();
        else d.PullAutoPRESORT();
        failedHosts = d.failedHosts();
        return d.stored();
    }

    // The subjects in Pre-Sort, in the order of arrival; each row's bytes are
    // checked against the Maildir file they came from.
    std::vector<std::string> presort()
    {
        // Rows are read in rec order, the order of arrival. Any subject that was never put is a
        // failure, and the stored EML must equal the sent text with CRLF line ends.
        std::vector<std::string> v;
        auto &p = *dd->EMpresort;
        p.setIndex("rec");
        for (p.first(); !p.isEmpty() && !p.eof(); p.next()) {
            std::string subject = p.asString("SUBJECT");
            v.push_back(subject);
            auto it = sent.find(subject);
            if (it == sent.end()) ADD_FAILURE() << "not sent: " << subject;
            else EXPECT_EQ(p.readBlob("EML"), MaildirFiller::crlf(it->second)) << subject;
        }
        return v;
    }
    int64_t idCount()
    {
        // The id table is opened just for the count and closed again, as every use of it in these
        // tests does.
        dd->EMmessageid->open();
        int64_t n = dd->EMmessageid->recordCount();
        dd->EMmessageid->close();
        return n;
    }

    // What the server's log says of the last session: "top=<count>/<bytes>,
    // retr=<count>/<bytes>, del=..." (empty when none ended yet).
    // The server writes its log a moment after the session: waits for the
    // session after the `seen`th.
    static std::string lastLogout(int seen, int &count)
    {
        // Rereads the whole log each time and keeps the text after the last "Logged out " marker,
        // 11 characters long. It stops once more than seen sessions have ended, or after 100 tries
        // 50 ms apart (about 5 seconds), returning whatever it last found. With seen -1 it returns
        // at once and only records the current count.
        std::string last;
        for (int tries = 0; tries < 100; ++tries) {
            std::ifstream log(env().folder() + "/dovecot.log");
            std::string line;
            count = 0;
            while (std::getline(log, line))
                if (size_t at = line.find("Logged out "); at != std::string::npos) {
                    last = line.substr(at + 11);
                    ++count;
                }
            if (count > seen) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }
    // Scans Pre-Sort for the first row with this subject and gives its REC. The result is 0 when
    // there is none, which FetchWhole then receives as is.
    int64_t recOf(const std::string &subject)
    {
        auto &p = *dd->EMpresort;
        for (p.first(); !p.isEmpty() && !p.eof(); p.next())
            if (p.asString("SUBJECT") == subject) return p.asInt("REC");
        return 0;
    }

    using Strings = std::vector<std::string>;
    // Optional because it is created in SetUp only after the servers are known to work.
    std::optional<MaildirFiller> maildir;
    std::map<std::string, std::string> sent;
    RecordingProgress progress;
    Strings failedHosts;
};

MailServers *ServersDownload::servers = nullptr;

}  // namespace

// The account is left out of the automatic check, so check() stores nothing and both messages stay
// on the server. Picking the account then fetches both in arrival order, deletes them on the
// server, and remembers two ids.
TEST_F(ServersDownload, CheckNewPassesOverAnAccountLeftOutButPickingItFetches)
{
    put("one");
    put("two");
    int64_t accid = addAccount(Account().leftOutOfCheckNew());
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(maildir->count(), 2);

    EXPECT_EQ(check(true), 2);
    EXPECT_EQ(presort(), (Strings{"one", "two"}));
    EXPECT_EQ(maildir->count(), 0);
    EXPECT_EQ(idCount(), 2);
    auto &p = *dd->EMpresort;
    p.first();
    EXPECT_EQ(p.asString("ADDRESS"), "Sender <sender@example.test>");
    EXPECT_EQ(p.asInt("ACCID"), accid);
    // FROMTO holds the account's own FROM address. SIZE is the CRLF length of the message as
    // stored.
    EXPECT_EQ(p.asString("FROMTO"), "me@example.test");
    EXPECT_EQ(p.asInt("SIZE"), int64_t(MaildirFiller::crlf(sent["one"]).size()));
    EXPECT_TRUE(failedHosts.empty());
}

// An empty mailbox still goes through login, count and logout, in exactly that order of progress
// texts.
TEST_F(ServersDownload, EmptyMailboxLogsInAndOut)
{
    addAccount(Account());
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(failedHosts.empty());
    EXPECT_EQ(progress.texts, (Strings{"LOGGING IN", "GETTING COUNT", "LOGGING OUT"}));
    EXPECT_EQ(dd->EMpresort->recordCount(), 0);
}

// The first check stores both messages and leaves them. The second finds their ids already
// remembered, so it fetches and deletes nothing. After leaving is switched off, the next check
// stores only c but deletes all three.
TEST_F(ServersDownload, LeaveOnServerTwiceThenUntickedDeletesOldAndNew)
{
    put("a");
    put("b");
    addAccount(Account().leaveOnServer());
    EXPECT_EQ(check(), 2);
    EXPECT_EQ(maildir->count(), 2);
    EXPECT_EQ(check(), 0) << "the second check fetches nothing again";
    EXPECT_EQ(maildir->count(), 2) << "and deletes nothing";

    put("c");
    setLeaveOnServer(false);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(presort(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(maildir->count(), 0) << "the messages fetched earlier are deleted too";
    EXPECT_EQ(idCount(), 3);
}

// The book holds the address in mixed letter case while the From is in lower case. SpamSort still
// moves that one message, so the match ignores letter case.
TEST_F(ServersDownload, KnownSenderMovedByTheSpamSortOthersStay)
{
    auto &book = *dd->EMbook;
    book.insert();
    book.setField("NAME", "Known");
    book.setField("EMAIL", "KNOWN@Example.TEST");
    book.post();
    put("from a stranger", "Stranger <stranger@example.test>");
    put("from a friend", "Known One <known@example.test>");
    put("from another stranger", "other@example.test");
    addAccount(Account());
    EXPECT_EQ(check(), 3);
    RecordingProgress sortProgress;
    EXPECT_EQ(wm::mail::SpamSort(*dd, sortProgress), 1);
    EXPECT_EQ(presort(), (Strings{"from a stranger", "from another stranger"}));
    auto &em = *dd->EMemails;
    em.cancelRange();
    ASSERT_EQ(em.recordCount(), 1);
    em.first();
    EXPECT_EQ(em.asString("SUBJECT"), "from a friend");
    // BOX 1 is where SpamSort put the known sender's message.
    EXPECT_EQ(em.asInt("BOX"), 1);
    EXPECT_NE(em.readBlob("TEXT").find("A body line."), std::string::npos);
}

TEST_F(ServersDownload, ImplicitTls)
{
    put("over TLS");
    addAccount(Account().implicitTls());
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(failedHosts.empty());
    EXPECT_EQ(presort(), (Strings{"over TLS"}));
    EXPECT_EQ(maildir->count(), 0);
}

TEST_F(ServersDownload, AnIdRememberedInOtherLetterCaseIsNotFetchedButDeleted)
{
    put("seen");
    put("new");
    // Dovecot's ids are lower-case hex: remember the first one in upper case.
    wm::net::TPOP3Send pop;
    pop.TargetHost = "127.0.0.1";
    pop.TargetPort = env()["POP3_PORT"];
    pop.UserName = env()["MAIL_USER"];
    pop.Password = env()["MAIL_PASSWORD"];
    ASSERT_TRUE(pop.OpenMailbox() && pop.ListUids() && pop.FullResult.size() == 2);
    std::string first = pop.FullResult.toVector().front();
    std::string uid = wm::upperAscii(first.substr(first.find(' ') + 1));
    // An id of digits only would be the same in upper case, and the test would then show nothing.
    ASSERT_NE(uid, first.substr(first.find(' ') + 1)) << "the id has no letters to change";
    pop.CloseMailbox();
    dd->EMmessageid->open();
    dd->EMmessageid->insert();
    dd->EMmessageid->setField("MESSAGEID", uid);
    dd->EMmessageid->post();
    dd->EMmessageid->close();

    addAccount(Account());
    // Only new is stored, yet the Maildir ends empty, so the message with the remembered id was
    // deleted without being fetched. idCount 2 shows no second id was added for it.
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(presort(), (Strings{"new"}));
    EXPECT_EQ(maildir->count(), 0);
    EXPECT_EQ(idCount(), 2);
}

TEST_F(ServersDownload, OneAccountRefusedTheOtherStillFetched)
{
    put("for the good account");
    // The refused account comes first: the check goes on to the next one. (The
    // server delays logins after a failed one, until one succeeds.)
    addAccount(Account().refused("localhost"));
    addAccount(Account());
    EXPECT_EQ(check(), 1);
    // The failed account is named by its host as written, localhost, not by the address it
    // resolves to.
    EXPECT_EQ(failedHosts, (Strings{"localhost"}));
    EXPECT_EQ(presort(), (Strings{"for the good account"}));
    EXPECT_EQ(maildir->count(), 0);
}

// With screening on, a known sender's message is fetched whole, while strangers' messages come as
// headers only and stay on the server. The server's log is used to prove which commands were sent.
TEST_F(ServersDownload, ScreeningTakesStrangersHeadersTheBodyWhenAskedAndDeletesWhenTold)
{
    auto &book = *dd->EMbook;
    book.insert();
    book.setField("NAME", "Known");
    book.setField("EMAIL", "known@example.test");
    book.post();
    put("from a friend", "Known One <known@example.test>");
    put("stranger one", "one@stranger.test");
    put("stranger two", "two@stranger.test");
    put("stranger three", "three@stranger.test");
    addAccount(Account());
    dd->EMaccounts->edit();
    dd->EMaccounts->setField("SCREEN", true);
    dd->EMaccounts->post();

    // Headers only: the server sent four headers and one message, and
    // deleted only that one.
    int sessions = 0;
    // Records how many sessions had ended before the check, so later calls wait for new ones.
    lastLogout(-1, sessions);
    EXPECT_EQ(check(), 4);
    EXPECT_TRUE(failedHosts.empty());
    EXPECT_EQ(maildir->count(), 3);
    const std::string firstSession = lastLogout(sessions, sessions);
    EXPECT_EQ(firstSession.substr(0, 6), "top=4/") << firstSession;
    EXPECT_NE(firstSession.find("retr=1/"), std::string::npos) << firstSession;
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    for (p.first(); !p.isEmpty() && !p.eof(); p.next()) {
        const std::string subject = p.asString("SUBJECT"), eml = p.readBlob("EML");
        const bool screened = subject != "from a friend";
        // Only screened rows keep the server's id, which is needed to fetch the body or delete the
        // message later.
        EXPECT_EQ(p.asString("SERVERUID").empty(), !screened) << subject;
        EXPECT_EQ(eml.find("A body line.") == std::string::npos, screened) << subject;
        // A screened row holds the header up to and including the blank line: find("\n\n") + 2.
        if (screened) EXPECT_EQ(eml, MaildirFiller::crlf(sent[subject].substr(0, sent[subject].find("\n\n") + 2)));
    }
    EXPECT_EQ(check(), 0) << "each header is fetched once";
    // Waits for the second check's session to be logged, so the next read sees only the later one.
    lastLogout(sessions, sessions);
    EXPECT_EQ(maildir->count(), 3);

    // The body when asked for: stored whole, then deleted on the server.
    {
        Download d(*dd, progress);
        d.timeoutMs = 20000;
        // Gives one new row per requested row, or 0 where the fetch failed. The whole message
        // replaces the header-only row, and the server copy is deleted.
        const std::vector<int64_t> whole = d.FetchWhole({recOf("stranger one")});
        EXPECT_TRUE(d.failedLines().empty());
        ASSERT_NE(whole[0], 0);
        ASSERT_TRUE(p.gotoRow(whole[0]));
        EXPECT_EQ(p.readBlob("EML"), MaildirFiller::crlf(sent["stranger one"]));
        EXPECT_NO_THROW(wm::mail::PreSort(*dd).MoveToInBox());
    }
    EXPECT_EQ(maildir->count(), 2);
    const std::string fetching = lastLogout(sessions, sessions);
    EXPECT_EQ(fetching.substr(0, 15), "top=0/0, retr=1") << fetching;

    // Two deleted here goes on the server at the next check, unfetched;
    // three is deleted on the server meanwhile, and asking for it says so.
    wm::mail::PreSort(*dd).DeleteRecs({recOf("stranger two")});
    const int before = sessions;
    EXPECT_EQ(check(), 0);
    const std::string deleting = lastLogout(before, sessions);
    EXPECT_EQ(deleting.substr(0, 6), "top=0/") << deleting;
    EXPECT_NE(deleting.find("retr=0/"), std::string::npos) << deleting;
    EXPECT_EQ(maildir->count(), 1);
    // Removes stranger three from the server behind the program's back.
    maildir->clear();
    {
        Download d(*dd, progress);
        d.timeoutMs = 20000;
        // The fetch gives 0, and the failure line names the host, the sender and the subject.
        EXPECT_EQ(d.FetchWhole({recOf("stranger three")}), (std::vector<int64_t>{0}));
        EXPECT_EQ(d.failedLines(), (Strings{"127.0.0.1  (the message from three@stranger.test (\"stranger three\") is "
                                            "no longer on the server: only its header is here)"}));
    }
    EXPECT_EQ(p.recordCount(), 2);  // three and the friend's, which no sort took
    ASSERT_TRUE(p.gotoRow(recOf("stranger three")));
    // The row is kept, with its server id now starting with "gone ".
    EXPECT_EQ(p.asString("SERVERUID").substr(0, 5), "gone ");
    EXPECT_TRUE(failedHosts.empty());
}
