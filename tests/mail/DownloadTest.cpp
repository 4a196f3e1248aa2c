// The download cycle against scripted POP3 servers on loopback, into a real store.
#include "RecordingProgress.h"
#include "../net/FakeServer.h"
#include "../store/StoreFixture.h"
#include "mail/Download.h"
#include "mail/PreSort.h"

#include <gtest/gtest.h>

#include <algorithm>

using wm::mail::Download;
using wm::mail::test::RecordingProgress;
using wm::net::test::FakeServer;

namespace {

const std::string Login = "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\n";
const std::string Logout = "C: QUIT\nS: +OK bye\nEOF";

// A server that takes several commands in one write (RFC 2449).
const std::string PipeliningLogin =
    "S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: PIPELINING\nS: .\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\n";

// The reply to RETR for a small message; its lines as stored end in CR LF.
std::string retrReply(const std::string &from, const std::string &subject, const std::string &body)
{
    return "S: +OK\nS: From: " + from + "\nS: Subject: " + subject + "\nS: \nS: " + body + "\nS: .\n";
}

std::string retr(int n, const std::string &from, const std::string &subject, const std::string &body)
{
    return "C: RETR " + std::to_string(n) + "\n" + retrReply(from, subject, body);
}

std::string stored(const std::string &from, const std::string &subject, const std::string &body)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n";
}

class DownloadTest : public wm::test::StoreTest {
protected:
    // An account on the fake server; returns its ACCID.
    int64_t addAccount(const FakeServer &server, bool autoCheck = true, bool leaveOnServer = false,
                       const std::string &host = "127.0.0.1")
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField("TITLE", "t" + server.port());
        a.setField("FROM", "me@example.org");
        a.setField("POP3HOST", host);
        a.setField("POP3USER", "u");
        a.setField("POP3PW", dd->PWencode("p"));
        a.setField("POP3PORT", std::stoi(server.port()));
        a.setField("POP3AUTO", autoCheck);
        a.setField("DELETEIN", leaveOnServer ? -1 : 0);
        a.setField("DEFAULT", a.recordCount() == 0 ? 1 : 0);
        a.post();
        return a.asInt("ACCID");
    }
    Download download()
    {
        Download d(*dd, progress);
        d.timeoutMs = 5000;
        return d;
    }
    void rememberId(const std::string &uid)
    {
        dd->EMmessageid->open();
        dd->EMmessageid->insert();
        dd->EMmessageid->setField("MESSAGEID", uid);
        dd->EMmessageid->post();
        dd->EMmessageid->close();
    }
    std::vector<std::string> presortSubjects()
    {
        std::vector<std::string> v;
        auto &p = *dd->EMpresort;
        p.first();
        while (!p.isEmpty()) {
            v.push_back(p.asString("SUBJECT"));
            p.next();
            if (p.eof()) break;
        }
        return v;
    }
    std::vector<std::string> sortedSubjects()
    {
        auto v = presortSubjects();
        std::sort(v.begin(), v.end());
        return v;
    }
    RecordingProgress progress;
};

}  // namespace

TEST_F(DownloadTest, NewMessagesAreStoredRememberedAndDeletedOnTheServer)
{
    // Both messages are committed before either is deleted on the server.
    FakeServer server({Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n" +
                       "C: LIST 1\nS: +OK 1 120\n" +
                       retr(1, "=?ISO-8859-1?Q?Ren=E9?= <rene@example.org>", "Re: =?UTF-8?B?SMOpbGxv?=", "one") +
                       "C: LIST 2\nS: +OK 2 180\n" + retr(2, "bob@example.org", "Second", "..dot-stuffed") +
                       "C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\n" + Logout});
    int64_t accid = addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_TRUE(d.failedHosts().empty());
    EXPECT_EQ(d.stored(), 2);

    auto &p = *dd->EMpresort;
    ASSERT_EQ(p.recordCount(), 2);
    p.setIndex("rec");  // in the order of arrival
    p.first();
    EXPECT_EQ(p.asString("ADDRESS"), "René <rene@example.org>");
    EXPECT_EQ(p.asString("SUBJECT"), "Héllo");
    EXPECT_EQ(p.asString("SIZE"), "120");
    EXPECT_EQ(p.asString("FROMTO"), "me@example.org");
    EXPECT_EQ(p.asInt("ACCID"), accid);
    EXPECT_EQ(p.readBlob("EML"),
              stored("=?ISO-8859-1?Q?Ren=E9?= <rene@example.org>", "Re: =?UTF-8?B?SMOpbGxv?=", "one"));
    EXPECT_EQ(p.asString("DATE").size(), 23u);
    p.next();
    EXPECT_EQ(p.readBlob("EML"), stored("bob@example.org", "Second", ".dot-stuffed"));

    dd->EMmessageid->open();
    EXPECT_TRUE(dd->EMmessageid->findKey({"aaa"}));
    EXPECT_TRUE(dd->EMmessageid->findKey({"bbb"}));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"LOGGING IN", "GETTING COUNT", "RETRIEVING EMAIL 1 OF 2",
                                                        "RETRIEVING EMAIL 2 OF 2", "LOGGING OUT"}));
}

TEST_F(DownloadTest, LeaveOnServerFetchesOnlyUnseenIdsCaseIgnoredAndDeletesNothing)
{
    rememberId("AAA");
    FakeServer server({Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n" +
                       "C: LIST 2\nS: +OK 2 180\n" + retr(2, "bob@example.org", "New", "x") + Logout});
    addAccount(server, true, true);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"New"}));
    EXPECT_FALSE(dd->EMmessageid->active()) << "EMmessageid is open only during a check";
}

TEST_F(DownloadTest, AMessageThatCouldNotBeFetchedStaysOnTheServer)
{
    // A broken UIDL line, a refused LIST and a refused RETR: none of those
    // messages is stored, remembered or deleted; the good one after them is.
    FakeServer server({Login + "C: STAT\nS: +OK 4 400\nC: UIDL\nS: +OK\nS: x bad\nS: 2 two\nS: 3 three\nS: 4 four\n" +
                       "S: .\nC: LIST 2\nS: -ERR no such message\nC: LIST 3\nS: +OK 3 100\nC: RETR 3\n" +
                       "S: -ERR gone\nC: LIST 4\nS: +OK 4 100\n" + retr(4, "a@b.c", "Good", "g") +
                       "C: DELE 4\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"Good"}));
    dd->EMmessageid->open();
    EXPECT_EQ(dd->EMmessageid->recordCount(), 1);
}

TEST_F(DownloadTest, EmptyMailboxSendsNoUidl)
{
    FakeServer server({Login + "C: STAT\nS: +OK 0 0\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(d.stored(), 0);
}

TEST_F(DownloadTest, FailedLoginIsListedAndTheOtherAccountsStillPolled)
{
    FakeServer refusing({"S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: -ERR wrong password\nEOF"});
    FakeServer working({Login + "C: STAT\nS: +OK 1 10\nC: UIDL\nS: +OK\nS: 1 one\nS: .\nC: LIST 1\nS: +OK 1 10\n" +
                        retr(1, "a@b.c", "Arrived", "x") + "C: DELE 1\nS: +OK\n" + Logout});
    FakeServer notAuto({});
    addAccount(refusing, true, false, "localhost");
    addAccount(working);
    addAccount(notAuto, false);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(refusing.finish(), "");
    EXPECT_EQ(working.finish(), "");
    EXPECT_EQ(notAuto.finish(), "");
    EXPECT_EQ(d.failedHosts(), (std::vector<std::string>{"localhost"}));
    EXPECT_EQ(d.failedLines(), (std::vector<std::string>{"localhost  (the server answered \"-ERR wrong password\")"}));
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"Arrived"}));
}

TEST_F(DownloadTest, AFailedLoginSaysWhyInPrintableText)
{
    FakeServer refusing({"S: -ERR \x1b[31mgo away\x01\nEOF"});
    FakeServer silent({"SLEEP 1500\nEOF"});
    addAccount(refusing);
    addAccount(silent);
    auto d = download();
    d.timeoutMs = 200;
    d.PullAutoPRESORT();
    EXPECT_EQ(refusing.finish(), "");
    EXPECT_EQ(silent.finish(), "");
    ASSERT_EQ(d.failureReasons().size(), 2u);
    EXPECT_EQ(d.failureReasons()[0], "the server answered \"-ERR  [31mgo away \"");
    EXPECT_NE(d.failureReasons()[1].find("time"), std::string::npos) << d.failureReasons()[1];
}

TEST_F(DownloadTest, OnePickedAccountIsPolledEvenWhenLeftOutOfCheckNew)
{
    FakeServer server({Login + "C: STAT\nS: +OK 0 0\n" + Logout});
    addAccount(server, false);
    auto d = download();
    d.PullOnePRESORT();
    EXPECT_EQ(server.finish(), "");
}

TEST_F(DownloadTest, AServerThatCannotBeReachedIsListedUnlessTheMachineIsOffline)
{
    // A port nobody listens on refuses at once; an empty host name fails
    // without any lookup.
    std::string closedPort;
    {
        FakeServer gone({});
        closedPort = gone.port();
        gone.finish();
    }
    struct Row {
        const char *what;
        std::string host;
        bool networkUp;
        std::string line;  // empty: nothing listed
    } rows[] = {
        {"refused", "127.0.0.1", true, "127.0.0.1  (cannot connect to port " + closedPort + ": connection refused)"},
        {"refused while offline: a refusal is an answer", "127.0.0.1", false,
         "127.0.0.1  (cannot connect to port " + closedPort + ": connection refused)"},
        {"no name", "", true, "  (cannot connect to port " + closedPort + ": host name unknown)"},
        {"no name while offline", "", false, ""},
    };
    auto &a = *dd->EMaccounts;
    a.insert();
    a.setField("TITLE", "gone");
    a.setField("POP3USER", "u");
    a.setField("POP3PORT", std::stoi(closedPort));
    a.setField("POP3AUTO", true);
    a.post();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        a.first();
        a.edit();
        a.setField("POP3HOST", r.host);
        a.post();
        auto d = download();
        d.networkUp = [&] { return r.networkUp; };
        d.PullAutoPRESORT();
        EXPECT_EQ(d.failedLines(), r.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.line});
    }
}

TEST_F(DownloadTest, TheCountIsOfThisChecksMessagesLeftInPreSortWhateverTheSortTookOut)
{
    // Older mail of a sender who became known meanwhile leaves Pre-Sort in
    // the same sort that keeps the two strangers' new messages there: the
    // box's size changes by one, the count says two.
    dd->EMpresort->insert();
    dd->EMpresort->setField("ADDRESS", "friend@example.org");
    dd->EMpresort->setField("SUBJECT", "Older");
    dd->EMpresort->writeBlob("EML", stored("friend@example.org", "Older", "x"));
    dd->EMpresort->post();
    FakeServer server({Login + "C: STAT\nS: +OK 3 300\nC: UIDL\nS: +OK\nS: 1 a\nS: 2 b\nS: 3 c\nS: .\n" +
                       "C: LIST 1\nS: +OK 1 10\n" + retr(1, "stranger@example.org", "New 1", "x") +
                       "C: LIST 2\nS: +OK 2 10\n" + retr(2, "known@example.org", "New 2", "x") +
                       "C: LIST 3\nS: +OK 3 10\n" + retr(3, "other@example.org", "New 3", "x") +
                       "C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\nC: DELE 3\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    for (const char *email : {"friend@example.org", "known@example.org"}) {
        dd->EMbook->insert();
        dd->EMbook->setField("EMAIL", email);
        dd->EMbook->post();
    }
    EXPECT_EQ(wm::mail::SpamSort(*dd, progress), 2);
    EXPECT_EQ(sortedSubjects(), (std::vector<std::string>{"New 1", "New 3"}));
    EXPECT_EQ(d.stored(), 3);
    EXPECT_EQ(d.stillInPreSort(), 2);
}

TEST_F(DownloadTest, ADroppedConnectionKeepsWhatWasStoredAndDeletesNothing)
{
    FakeServer server({Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n" +
                       "C: LIST 1\nS: +OK 1 10\n" + retr(1, "a@b.c", "Whole", "x") +
                       "C: LIST 2\nS: +OK 2 10\nC: RETR 2\nS: +OK\nS: From: a@b.c\nCLOSE"});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"Whole"}));
    dd->EMmessageid->open();
    EXPECT_TRUE(dd->EMmessageid->findKey({"one"}));
    EXPECT_FALSE(dd->EMmessageid->findKey({"two"})) << "fetched again next time";
    EXPECT_EQ(d.failedLines(), (std::vector<std::string>{"127.0.0.1  (connection lost during message 2 of 2 (13 of 10 "
                                                         "bytes arrived): connection closed by the server)"}));
}

TEST_F(DownloadTest, AMessageOrListingTheServerRefusesIsListedAndTheRestFetched)
{
    FakeServer server({Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n" +
                           "C: LIST 1\nS: +OK 1 10\nC: RETR 1\nS: -ERR locked\n" + "C: LIST 2\nS: +OK 2 10\n" +
                           retr(2, "a@b.c", "Second", "x") + "C: DELE 2\nS: +OK\n" + Logout,
                       Login + "C: STAT\nS: +OK 1 10\nC: UIDL\nS: -ERR no ids here\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"Second"}));
    EXPECT_EQ(d.failedLines(),
              (std::vector<std::string>{"127.0.0.1  (message 1 of 2 was not sent: the server answered \"-ERR locked\")",
                                        "127.0.0.1  (the list of messages could not be read: the server answered "
                                        "\"-ERR no ids here\")"}));
}

TEST_F(DownloadTest, APipeliningServerIsAskedForTheNextMessageAheadAndGetsADeleBatchInOneWrite)
{
    // The script reads on only once the client has written all it expects, so
    // a client waiting for each reply would hang here. Message 2 was fetched
    // before: no LIST or RETR for it, but its DELE. A DELE refused in the
    // middle of the batch leaves the replies after it in step.
    rememberId("two");
    FakeServer server({PipeliningLogin + "C: STAT\nS: +OK 3 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: 3 three\n" +
                       "S: .\nC: LIST 1\nC: RETR 1\nC: LIST 3\nC: RETR 3\nS: +OK 1 10\n" +
                       retrReply("a@b.c", "First", "x") + "S: +OK 3 30\n" + retrReply("a@b.c", "Third", "..y") +
                       "C: DELE 1\nC: DELE 2\nC: DELE 3\nS: +OK\nS: -ERR not now\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(d.stored(), 2);
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    p.first();
    EXPECT_EQ(p.asString("SIZE"), "10");
    EXPECT_EQ(p.readBlob("EML"), stored("a@b.c", "First", "x"));
    p.next();
    EXPECT_EQ(p.asString("SIZE"), "30");
    EXPECT_EQ(p.readBlob("EML"), stored("a@b.c", "Third", ".y"));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"LOGGING IN", "GETTING COUNT", "RETRIEVING EMAIL 1 OF 3",
                                                        "RETRIEVING EMAIL 3 OF 3", "LOGGING OUT"}));
}

TEST_F(DownloadTest, APipelinedCheckCutShortLosesNothingAndStoresNothingTwice)
{
    // First check: the connection drops in the middle of the message asked
    // for ahead. Second: it drops in the middle of the DELE batch. Third:
    // everything was stored once, so nothing is fetched and all is deleted.
    const std::string listing = "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n";
    FakeServer first({PipeliningLogin + listing + "C: LIST 1\nC: RETR 1\nC: LIST 2\nC: RETR 2\nS: +OK 1 10\n" +
                      retrReply("a@b.c", "One", "x") + "S: +OK 2 20\nS: +OK\nS: From: a@b.c\nCLOSE"});
    FakeServer second({PipeliningLogin + listing + "C: LIST 2\nC: RETR 2\nS: +OK 2 20\n" +
                       retrReply("a@b.c", "Two", "y") + "C: DELE 1\nC: DELE 2\nS: +OK\nCLOSE"});
    FakeServer third({PipeliningLogin + listing + "C: DELE 1\nC: DELE 2\nS: +OK\nS: +OK\n" + Logout});
    addAccount(first);
    for (FakeServer *server : {&first, &second, &third}) {
        auto &a = *dd->EMaccounts;
        a.first();
        a.edit();
        a.setField("POP3PORT", std::stoi(server->port()));
        a.post();
        auto d = download();
        d.PullAutoPRESORT();
        EXPECT_EQ(server->finish(), "");
        // Only the first loses a message on the way; the second, DELEs.
        EXPECT_EQ(d.failedHosts().size(), server == &first ? 1u : 0u);
    }
    EXPECT_EQ(presortSubjects().size(), 2u);
    dd->EMmessageid->open();
    EXPECT_EQ(dd->EMmessageid->recordCount(), 2);
}

TEST_F(DownloadTest, AServerWithoutPipeliningGetsOneCommandAtATime)
{
    FakeServer server({"S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: TOP\nS: .\nC: USER u\nS: +OK\nC: PASS p\n" +
                       std::string("S: +OK in\nC: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n") +
                       "C: LIST 1\nQUIET 100\nS: +OK 1 10\nC: RETR 1\nQUIET 100\n" + retrReply("a@b.c", "One", "x") +
                       "C: LIST 2\nQUIET 100\nS: +OK 2 20\nC: RETR 2\nQUIET 100\n" + retrReply("a@b.c", "Two", "y") +
                       "C: DELE 1\nQUIET 100\nS: +OK\nC: DELE 2\nQUIET 100\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects().size(), 2u);
}

TEST_F(DownloadTest, AMessageThatCannotBeTakenBlocksNoneAfterIt)
{
    // 2 is over the size limit: only its LIST is asked. 3 sends more than
    // LIST announced: that connection is given up and a new one takes the
    // rest. 4 holds a header line far longer than a usual line limit.
    const std::string listing =
        "C: STAT\nS: +OK 4 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: 3 three\nS: 4 four\nS: .\n";
    const std::string hugeLine(5u << 20, 'h');
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 10\n" + retr(1, "a@b.c", "One", "x") +
                           "C: LIST 2\nS: +OK 2 600000000\nC: LIST 3\nS: +OK 3 10\nC: RETR 3\nS: +OK\nS: " +
                           std::string(100000, 'x') + "\nEOF",
                       Login + listing + "C: LIST 4\nS: +OK 4 5300000\nC: RETR 4\nS: +OK\nS: From: a@b.c\n" +
                           "S: Subject: Four\nS: X-Long: " + hugeLine + "\nS: \nS: y\nS: .\n" +
                           "C: DELE 1\nS: +OK\nC: DELE 4\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(sortedSubjects(), (std::vector<std::string>{"Four", "One"}));
    EXPECT_EQ(d.failedLines(),
              (std::vector<std::string>{
                  "127.0.0.1  (message 2 of 4 (600000000 bytes) was skipped: larger than the limit of 536870912 "
                  "bytes; it stays on the server)",
                  "127.0.0.1  (message 3 of 4 (10 bytes) was skipped: larger than the server announced; it stays on "
                  "the server)"}));
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    p.last();
    EXPECT_NE(p.readBlob("EML").find(hugeLine), std::string::npos);
}

TEST_F(DownloadTest, AMessageOverTheLimitAskedForAheadCostsOnlyItsConnection)
{
    const std::string listing = "C: STAT\nS: +OK 3 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: 3 three\nS: .\n";
    FakeServer server({PipeliningLogin + listing + "C: LIST 1\nC: RETR 1\nC: LIST 2\nC: RETR 2\nS: +OK 1 10\n" +
                           retrReply("a@b.c", "One", "x") + "C: LIST 3\nC: RETR 3\nS: +OK 2 5000\nEOF",
                       PipeliningLogin + listing + "C: LIST 3\nC: RETR 3\nS: +OK 3 10\n" +
                           retrReply("a@b.c", "Three", "z") + "C: DELE 1\nC: DELE 3\nS: +OK\nS: +OK\n" + Logout});
    addAccount(server);
    auto d = download();
    d.maxMessageBytes = 4096;
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(sortedSubjects(), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(d.failedLines(), (std::vector<std::string>{"127.0.0.1  (message 2 of 3 (5000 bytes) was skipped: larger "
                                                         "than the limit of 4096 bytes; it stays on the server)"}));
}

TEST_F(DownloadTest, AFullDiskEndsTheCheckSayingWhatWasStoredAndLeavesTheRestOnTheServer)
{
    // 52 messages of 20 KB; the disk fills while the second batch is written,
    // after the first batch of 50 was committed and deleted on the server.
    const int total = 52;
    std::string body;
    for (int i = 0; i < 200; ++i) body += "S: " + std::string(100, char('a' + i % 26)) + "\n";
    std::string script = Login + "C: STAT\nS: +OK " + std::to_string(total) + " 1040000\nC: UIDL\nS: +OK\n";
    for (int n = 1; n <= total; ++n) script += "S: " + std::to_string(n) + " u" + std::to_string(n) + "\n";
    script += "S: .\n";
    // LIST gives each message's exact size: its row is then written in place,
    // with no copy that would leave free pages for the full file to reuse.
    auto fetch = [&](int n) {
        const size_t size =
            std::string("From: a@example.org\r\nSubject: m" + std::to_string(n) + "\r\n\r\n").size() + 200 * 102;
        return "C: LIST " + std::to_string(n) + "\nS: +OK " + std::to_string(n) + " " + std::to_string(size) +
               "\nC: RETR " + std::to_string(n) + "\nS: +OK\nS: From: a@example.org\nS: Subject: m" +
               std::to_string(n) + "\nS: \n" + body + "S: .\n";
    };
    for (int n = 1; n <= int(Download::kBatchMessages); ++n) script += fetch(n);
    for (int n = 1; n <= int(Download::kBatchMessages); ++n) script += "C: DELE " + std::to_string(n) + "\nS: +OK\n";
    script += fetch(51) + fetch(52) + "EOF";
    FakeServer server({script});
    addAccount(server);

    // The file may grow no further from the moment the 52nd is asked for.
    class FillingDisk final : public wm::mail::Progress {
    public:
        explicit FillingDisk(wm::TDD &dd) : dd_(dd) {}
        void status(const std::string &text) override
        {
            if (text.rfind("RETRIEVING EMAIL 52 ", 0) != 0) return;
            wm::Statement st = dd_.mailDb().prepare("PRAGMA EMpresort.page_count");
            st.step();
            dd_.mailDb().exec("PRAGMA EMpresort.max_page_count = " + std::to_string(st.columnInt(0)));
        }
        void heartbeat() override {}
        bool stopRequested() const override { return false; }

    private:
        wm::TDD &dd_;
    } disk(*dd);
    Download d(*dd, disk);
    d.timeoutMs = 5000;
    d.PullAutoPRESORT();  // listed, not thrown
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(d.failedLines(),
              (std::vector<std::string>{
                  "127.0.0.1  (the disk is full: 50 new messages were stored, the others stay on the server)"}));
    EXPECT_EQ(dd->EMpresort->recordCount(), 50);
    dd->EMmessageid->open();
    EXPECT_EQ(dd->EMmessageid->recordCount(), 50);
    EXPECT_FALSE(dd->EMmessageid->findKey({std::string("u51")})) << "an id remembered without its message";
    dd->EMmessageid->close();
}

TEST_F(DownloadTest, ASkippedMessageIsRememberedUntilThePersonChooses)
{
    // Four checks of one mailbox, mail left on the server. 2 is over the
    // limit: the first check skips it; the second neither asks for it nor
    // deletes it, but lists it; after "try again" the third fetches it
    // whatever its size. In a second mailbox, "delete it on the server"
    // deletes it unfetched though mail stays on the server.
    const std::string listing = "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n";
    const std::string big(6000, 'b');
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 30\n" + retr(1, "a@b.c", "One", "x") +
                           "C: LIST 2\nS: +OK 2 6000\n" + Logout,
                       Login + listing + Logout,
                       Login + listing + "C: LIST 2\nS: +OK 2 6000\n" + retr(2, "a@b.c", "Two", big) + Logout,
                       Login + listing + Logout});
    int64_t accid = addAccount(server, true, true);
    auto check = [&] {
        auto d = download();
        d.maxMessageBytes = 4096;
        d.PullAutoPRESORT();
        return d;
    };
    auto first = check();
    EXPECT_EQ(first.failedLines(), (std::vector<std::string>{"127.0.0.1  (message 2 of 2 (6000 bytes) was skipped: "
                                                             "larger than the limit of 4096 bytes; it stays on the "
                                                             "server)"}));
    ASSERT_EQ(first.skippedMessages().size(), 1u);
    EXPECT_EQ(first.skippedMessages()[0].uid, "two");
    EXPECT_EQ(first.skippedMessages()[0].accid, accid);

    auto second = check();
    EXPECT_EQ(second.failedLines(), (std::vector<std::string>{"127.0.0.1  (message 2 of 2 stays on the server: it "
                                                              "was skipped by an earlier check)"}));
    ASSERT_EQ(second.skippedMessages().size(), 1u);
    EXPECT_EQ(second.stored(), 0);

    wm::mail::ChooseForSkipped(*dd, second.skippedMessages()[0], wm::mail::SkipChoice::TryAgain);
    auto third = check();
    EXPECT_TRUE(third.failedLines().empty());
    EXPECT_EQ(third.stored(), 1);
    auto fourth = check();  // fetched once: nothing more to say
    EXPECT_TRUE(fourth.failedLines().empty());
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(sortedSubjects(), (std::vector<std::string>{"One", "Two"}));
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    p.last();
    EXPECT_EQ(p.readBlob("EML"), stored("a@b.c", "Two", big));
}

TEST_F(DownloadTest, DeletingASkippedMessageOnTheServerFetchesNothingThoughMailStaysThere)
{
    const std::string listing = "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 one\nS: 2 two\nS: .\n";
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 30\n" + retr(1, "c@d.e", "One", "x") +
                           "C: LIST 2\nS: +OK 2 6000\n" + Logout,
                       Login + listing + "C: DELE 2\nS: +OK\n" + Logout,
                       Login + "C: STAT\nS: +OK 1 30\nC: UIDL\nS: +OK\nS: 1 one\nS: .\n" + Logout});
    addAccount(server, true, true);
    std::vector<std::vector<std::string>> failures;
    for (int i = 0; i < 3; ++i) {
        auto d = download();
        d.maxMessageBytes = 4096;
        d.PullAutoPRESORT();
        failures.push_back(d.failedLines());
        if (i == 0) {
            ASSERT_EQ(d.skippedMessages().size(), 1u);
            wm::mail::ChooseForSkipped(*dd, d.skippedMessages()[0], wm::mail::SkipChoice::DeleteOnServer);
        }
    }
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(failures[0].size(), 1u);
    EXPECT_TRUE(failures[1].empty());
    EXPECT_TRUE(failures[2].empty());
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"One"}));
}

TEST_F(DownloadTest, AMessageIsStoredWholeWhateverSizeItsServerAnnounced)
{
    // The row is laid down at the announced size and filled as the lines
    // come; a message of another size ends up in a row of its right size.
    const std::string body(3 * 1024 * 1024 + 17, 'q');  // over one piece of the writer
    const std::string eml = stored("a@b.c", "Sized", body);
    struct Case {
        const char *name;
        std::string announced;
    } cases[] = {{"exact", std::to_string(eml.size())},
                 {"shorter", std::to_string(eml.size() + 5000)},
                 {"longer", std::to_string(eml.size() - 3000)},
                 {"unknown", "x"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dd->EMpresort->first();
        while (!dd->EMpresort->isEmpty()) dd->EMpresort->remove();
        FakeServer server({Login + "C: STAT\nS: +OK 1 300\nC: UIDL\nS: +OK\nS: 1 " + std::string(c.name) +
                           "\nS: .\nC: LIST 1\nS: +OK 1 " + c.announced + "\n" + retr(1, "a@b.c", "Sized", body) +
                           "C: DELE 1\nS: +OK\n" + Logout});
        int64_t accid = addAccount(server);
        auto d = download();
        d.PullAutoPRESORT();
        EXPECT_EQ(server.finish(), "");
        EXPECT_TRUE(d.failedLines().empty());
        ASSERT_EQ(dd->EMpresort->recordCount(), 1);
        dd->EMpresort->first();
        EXPECT_TRUE(dd->EMpresort->readBlob("EML") == eml);  // no megabytes in a failure text
        EXPECT_EQ(dd->EMpresort->asString("SUBJECT"), "Sized");
        EXPECT_EQ(dd->EMpresort->asString("SIZE"), c.announced);  // as LIST gave it
        dd->EMaccounts->setIndex("accid");
        ASSERT_TRUE(dd->EMaccounts->findKey({accid}));
        dd->EMaccounts->remove();
    }
}

namespace {

// The reply to TOP n 0 for a small message.
std::string top(int n, const std::string &from, const std::string &subject)
{
    return "C: TOP " + std::to_string(n) + " 0\nS: +OK\nS: From: " + from + "\nS: Subject: " + subject +
           "\nS: \nS: .\n";
}

class ScreeningTest : public DownloadTest {
protected:
    // The account on which EMaccounts stands screens unknown senders.
    void screen()
    {
        auto &a = *dd->EMaccounts;
        a.edit();
        a.setField("SCREEN", true);
        a.post();
    }
    void knowSender(const std::string &email)
    {
        auto &b = *dd->EMbook;
        b.insert();
        b.setField("NAME", "Known");
        b.setField("EMAIL", email);
        b.post();
    }
    // Subject, whether only the header is here (the unique id) and the stored bytes of each Pre-Sort row, in
    // the order of arrival.
    struct Row {
        std::string subject, serverUid, eml;
        bool operator==(const Row &) const = default;
    };
    std::vector<Row> rows()
    {
        std::vector<Row> v;
        auto &p = *dd->EMpresort;
        p.setIndex("rec");
        p.first();
        while (!p.isEmpty()) {
            v.push_back({p.asString("SUBJECT"), p.asString("SERVERUID"), p.readBlob("EML")});
            p.next();
            if (p.eof()) break;
        }
        return v;
    }
};

}  // namespace

TEST_F(ScreeningTest, UnknownSendersComeAsHeadersAndStayOnTheServerKnownOnesWhole)
{
    // 1 is from a contact: fetched whole and deleted. 2 and 3 are not: their
    // headers are stored, they are neither fetched nor deleted, and the next
    // check asks for nothing again.
    const std::string listing = "C: STAT\nS: +OK 3 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: 3 ccc\nS: .\n";
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 40\n" + top(1, "Ann <ann@known.example>", "Hi") +
                           "C: LIST 1\nS: +OK 1 40\n" + retr(1, "Ann <ann@known.example>", "Hi", "body") +
                           "C: LIST 2\nS: +OK 2 5000\n" + top(2, "x@stranger.example", "Offer") +
                           "C: LIST 3\nS: +OK 3 70\n" + top(3, "y@stranger.example", "Hello") + "C: DELE 1\nS: +OK\n" +
                           Logout,
                       Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 bbb\nS: 2 ccc\nS: .\n" + Logout});
    addAccount(server);
    screen();
    knowSender("ann@known.example");
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_TRUE(d.failedLines().empty());
    EXPECT_EQ(d.stored(), 3);
    EXPECT_EQ(d.screened(), 2);
    EXPECT_EQ(rows(), (std::vector<Row>{{"Hi", "", stored("Ann <ann@known.example>", "Hi", "body")},
                                        {"Offer", "bbb", "From: x@stranger.example\r\nSubject: Offer\r\n\r\n"},
                                        {"Hello", "ccc", "From: y@stranger.example\r\nSubject: Hello\r\n\r\n"}}));
    // The size is the whole message's, as the server told it.
    dd->EMpresort->setIndex("rec");
    dd->EMpresort->last();
    EXPECT_EQ(dd->EMpresort->asString("SIZE"), "70");

    auto again = download();
    again.PullAutoPRESORT();
    EXPECT_TRUE(again.failedLines().empty());
    EXPECT_EQ(again.stored(), 0);
    EXPECT_EQ(server.finish(), "");

    // The sort takes the contact's message and leaves the headers, whoever
    // is known by now, and a move refuses a header alone.
    knowSender("x@stranger.example");
    EXPECT_EQ(wm::mail::SpamSort(*dd, progress), 1);
    dd->EMpresort->setIndex("rec");
    dd->EMpresort->first();
    EXPECT_THROW(wm::mail::PreSort(*dd).MoveToInBox(), wm::mail::MoveError);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ScreeningTest, AServerWithoutTopGivesWholeMessagesAndANote)
{
    const std::string listing = "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n";
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 40\nC: TOP 1 0\nS: -ERR unknown command\n" +
                       "C: LIST 1\nS: +OK 1 40\n" + retr(1, "x@stranger.example", "One", "1") +
                       "C: LIST 2\nS: +OK 2 40\n" + retr(2, "y@stranger.example", "Two", "2") +
                       "C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\n" + Logout});
    addAccount(server);
    screen();
    auto d = download();
    d.PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(d.failedLines(), (std::vector<std::string>{"127.0.0.1  (the server does not send headers alone (TOP): "
                                                         "messages are fetched whole)"}));
    EXPECT_EQ(rows(), (std::vector<Row>{{"One", "", stored("x@stranger.example", "One", "1")},
                                        {"Two", "", stored("y@stranger.example", "Two", "2")}}));
}

TEST_F(ScreeningTest, DeletingAScreenedMessageDeletesItOnTheServerAtTheNextCheckUnfetched)
{
    // Mail stays on the server, yet the person's deletion goes there; the
    // message that stays screened is neither fetched nor deleted.
    const std::string listing = "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n";
    FakeServer server({Login + listing + "C: LIST 1\nS: +OK 1 40\n" + top(1, "x@stranger.example", "One") +
                           "C: LIST 2\nS: +OK 2 40\n" + top(2, "y@stranger.example", "Two") + Logout,
                       Login + listing + "C: DELE 1\nS: +OK\n" + Logout,
                       Login + "C: STAT\nS: +OK 1 40\nC: UIDL\nS: +OK\nS: 1 bbb\nS: .\n" + Logout});
    addAccount(server, true, true);
    screen();
    for (int i = 0; i < 3; ++i) {
        auto d = download();
        d.PullAutoPRESORT();
        EXPECT_TRUE(d.failedLines().empty()) << i;
        if (i == 0) {
            dd->EMpresort->setIndex("rec");
            dd->EMpresort->first();
            wm::mail::PreSort(*dd).DeleteRecs({dd->EMpresort->asInt("REC")});
        }
    }
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(presortSubjects(), (std::vector<std::string>{"Two"}));
}

TEST_F(ScreeningTest, AScreenedMessageIsFetchedWholeByItsIdAndOneGoneFromTheServerIsListed)
{
    // The first check screens both. The person asks for 2, now number 1 on
    // the server: it is found by its id, stored whole and only then deleted
    // there. 1 has gone meanwhile: it is listed and its header row says so.
    FakeServer server({Login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n" +
                           "C: LIST 1\nS: +OK 1 40\n" + top(1, "x@stranger.example", "One") +
                           "C: LIST 2\nS: +OK 2 40\n" + top(2, "y@stranger.example", "Two") + Logout,
                       Login + "C: STAT\nS: +OK 1 40\nC: UIDL\nS: +OK\nS: 1 bbb\nS: .\n" + "C: LIST 1\nS: +OK 1 40\n" +
                           retr(1, "y@stranger.example", "Two", "body") + "C: DELE 1\nS: +OK\n" + Logout,
                       Login + "C: STAT\nS: +OK 0 0\n" + Logout});
    addAccount(server);
    screen();
    download().PullAutoPRESORT();
    auto &p = *dd->EMpresort;
    p.setIndex("rec");
    p.first();
    const int64_t one = p.asInt("REC");
    p.next();
    const int64_t two = p.asInt("REC");
    const std::string arrived = p.asString("DATE");

    auto d = download();
    const std::vector<int64_t> whole = d.FetchWhole({two});
    EXPECT_TRUE(d.failedLines().empty());
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_NE(whole[0], 0);
    EXPECT_EQ(rows(), (std::vector<Row>{{"One", "aaa", "From: x@stranger.example\r\nSubject: One\r\n\r\n"},
                                        {"Two", "", stored("y@stranger.example", "Two", "body")}}));
    p.setIndex("rec");
    ASSERT_TRUE(p.findKey({whole[0]}));
    EXPECT_EQ(p.asString("DATE"), arrived);
    EXPECT_NO_THROW(wm::mail::PreSort(*dd).MoveToInBox());

    auto gone = download();
    EXPECT_EQ(gone.FetchWhole({one}), (std::vector<int64_t>{0}));
    EXPECT_EQ(gone.failedLines(),
              (std::vector<std::string>{"127.0.0.1  (the message from x@stranger.example (\"One\") is no longer on "
                                        "the server: only its header is here)"}));
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(rows(), (std::vector<Row>{{"One", "gone aaa", "From: x@stranger.example\r\nSubject: One\r\n\r\n"}}));
}

TEST_F(ScreeningTest, AScreenedMessageAskedForWhileItsServerIsUnreachableStaysAsItWas)
{
    FakeServer server({Login + "C: STAT\nS: +OK 1 40\nC: UIDL\nS: +OK\nS: 1 aaa\nS: .\n" + "C: LIST 1\nS: +OK 1 40\n" +
                       top(1, "x@stranger.example", "One") + Logout});
    addAccount(server);
    screen();
    download().PullAutoPRESORT();
    EXPECT_EQ(server.finish(), "");
    std::string closedPort;
    {
        FakeServer gone({});
        closedPort = gone.port();
        gone.finish();
    }
    auto &a = *dd->EMaccounts;
    a.edit();
    a.setField("POP3PORT", std::stoi(closedPort));
    a.post();
    const std::vector<Row> before = rows();
    dd->EMpresort->first();
    auto d = download();
    EXPECT_EQ(d.FetchWhole({dd->EMpresort->asInt("REC")}), (std::vector<int64_t>{0}));
    EXPECT_EQ(d.failedLines(),
              (std::vector<std::string>{"127.0.0.1  (cannot connect to port " + closedPort + ": connection refused)"}));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(before.at(0).serverUid, "aaa");
}

TEST_F(ScreeningTest, AScreenedMessageGoneFromTheServerIsToldByTheNextCheckOnce)
{
    FakeServer server({Login + "C: STAT\nS: +OK 2 80\nC: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n" +
                           "C: LIST 1\nS: +OK 1 40\n" + top(1, "x@stranger.example", "One") +
                           "C: LIST 2\nS: +OK 2 40\n" + top(2, "y@stranger.example", "Two") + Logout,
                       Login + "C: STAT\nS: +OK 1 40\nC: UIDL\nS: +OK\nS: 1 bbb\nS: .\n" + Logout,
                       Login + "C: STAT\nS: +OK 1 40\nC: UIDL\nS: +OK\nS: 1 bbb\nS: .\n" + Logout});
    addAccount(server);
    screen();
    std::vector<std::vector<std::string>> failures;
    for (int i = 0; i < 3; ++i) {
        auto d = download();
        d.PullAutoPRESORT();
        failures.push_back(d.failedLines());
    }
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(failures, (std::vector<std::vector<std::string>>{
                            {},
                            {"127.0.0.1  (the message from x@stranger.example (\"One\") is no longer on the server: "
                             "only its header is here)"},
                            {}}));
    EXPECT_EQ(rows(), (std::vector<Row>{{"One", "gone aaa", "From: x@stranger.example\r\nSubject: One\r\n\r\n"},
                                        {"Two", "bbb", "From: y@stranger.example\r\nSubject: Two\r\n\r\n"}}));
}
