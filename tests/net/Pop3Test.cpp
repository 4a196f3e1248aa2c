// TPOP3Send against scripted servers on loopback.
#include "FakeServer.h"
#include "net/NetError.h"
#include "net/TPOP3Send.h"

#include <gtest/gtest.h>

#include <functional>

using namespace wm::net;
using wm::net::test::FakeServer;
using wm::net::test::testCertsFolder;

namespace {

// The fake server's settings, as an account would give them.
ServerSettings serverAt(const FakeServer &server, TlsMode tls = TlsMode::None)
{
    ServerSettings s;
    s.host = "127.0.0.1";
    s.port = std::stoi(server.port());
    s.user = "mrose";
    s.password = "tanstaaf";
    s.tls = tls;
    s.timeoutMs = 3000;
    s.certsFolder = testCertsFolder();
    return s;
}

void point(TPOP3Send &pop, const FakeServer &server, TlsMode tls = TlsMode::None) { pop.apply(serverAt(server, tls)); }

// RFC 1939's own APOP example.
const char *RfcGreeting = "S: +OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
const char *RfcApop = "C: APOP mrose c4c9334bac560ecc979e58001b3e22fb";

}  // namespace

TEST(Pop3, StartValues)
{
    TPOP3Send pop;
    EXPECT_EQ(pop.TargetHost, "127.0.0.1");
    EXPECT_EQ(pop.TargetPort, "110");
    EXPECT_EQ(pop.IPInterface, "0.0.0.0");
    EXPECT_EQ(pop.Timeout, 60000);
    EXPECT_EQ(pop.AuthType, TPOP3AuthType::POP3AuthAll);
    EXPECT_FALSE(pop.AutoTLS);
    EXPECT_FALSE(pop.FullSSL);
    EXPECT_EQ(pop.ResultCode, 0);
}

TEST(Pop3, ApplyTakesEverySettingAndTheTlsMode)
{
    struct Row {
        const char *name;
        TlsMode tls;
        bool fullSsl, autoTls;
    } rows[] = {
        {"plain", TlsMode::None, false, false},
        {"implicit TLS", TlsMode::Implicit, true, false},
        {"STLS when offered", TlsMode::StartTls, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TPOP3Send pop;
        pop.AuthType = TPOP3AuthType::POP3AuthAPOP;
        pop.Sock().HeartbeatRate = 500;
        // Whatever was set before, apply sets the whole TLS choice anew.
        pop.FullSSL = pop.AutoTLS = true;
        ServerSettings s;
        s.host = "pop.example.test";
        s.port = 1995;
        s.localAddress = "127.0.0.2";
        s.user = "user";
        s.password = "pass word";
        s.tls = r.tls;
        s.timeoutMs = 1234;
        s.certsFolder = "/certs";
        pop.apply(s);
        EXPECT_EQ(pop.TargetHost, "pop.example.test");
        EXPECT_EQ(pop.TargetPort, "1995");
        EXPECT_EQ(pop.IPInterface, "127.0.0.2");
        EXPECT_EQ(pop.UserName, "user");
        EXPECT_EQ(pop.Password, "pass word");
        EXPECT_EQ(pop.Timeout, 1234);
        EXPECT_EQ(pop.Sock().CertsFolder, "/certs");
        EXPECT_EQ(pop.FullSSL, r.fullSsl);
        EXPECT_EQ(pop.AutoTLS, r.autoTls);
        EXPECT_EQ(pop.AuthType, TPOP3AuthType::POP3AuthAPOP) << "not a server setting";
        EXPECT_EQ(pop.Sock().HeartbeatRate, 500) << "not a server setting";
    }
}

TEST(Pop3, GreetingTimeStampLeadsToApop)
{
    FakeServer server({std::string(RfcGreeting) + R"(
        C: CAPA
        S: +OK
        S: TOP
        S: UIDL
        S: .
        )" + RfcApop + R"(
        S: +OK maildrop has 2 messages
        C: QUIT
        S: +OK bye
        EOF)"});
    TPOP3Send pop;
    point(pop, server);
    EXPECT_TRUE(pop.OpenMailbox());
    EXPECT_EQ(pop.TimeStamp, "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(pop.Capabilities, (std::vector<std::string>{"TOP", "UIDL"}));
    EXPECT_TRUE(pop.CloseMailbox());
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, TimeStampForms)
{
    struct Row {
        const char *name, *greeting, *stamp;
    } rows[] = {
        {"plain", "+OK ready <1.2@host>", "<1.2@host>"},
        {"equals signs inside", "+OK Dovecot ready. <3d1.2.675a2b3c.Xyz/AbC+dE==@box>",
         "<3d1.2.675a2b3c.Xyz/AbC+dE==@box>"},
        {"blanks trimmed", "+OK ready < a@b >", "<a@b>"},
        {"no brackets", "+OK ready", ""},
        {"only an opening bracket", "+OK ready <a@b", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        bool apop = *r.stamp != 0;
        std::string script = std::string("S: ") + r.greeting + "\nC: CAPA\nS: -ERR no\n";
        script += apop ? "C~ APOP mrose \nS: +OK\n" : "C: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK\n";
        FakeServer server({script});
        TPOP3Send pop;
        point(pop, server);
        EXPECT_TRUE(pop.OpenMailbox());
        EXPECT_EQ(pop.TimeStamp, r.stamp);
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Pop3, RefusedApopReconnectsForUserPass)
{
    // The first connection must be closed (EOF) before the second greeting is
    // awaited, and CAPA is not repeated.
    FakeServer server({std::string(RfcGreeting) + "\nC: CAPA\nS: -ERR\n" + RfcApop + R"(
                           S: -ERR authentication failed
                           EOF)",
                       std::string(RfcGreeting) + R"(
                           C: USER mrose
                           S: +OK
                           C: PASS tanstaaf
                           S: +OK logged in)"});
    TPOP3Send pop;
    point(pop, server);
    EXPECT_TRUE(pop.OpenMailbox());
    EXPECT_EQ(pop.ResultString, "+OK logged in");
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, AuthTypeChoices)
{
    struct Row {
        const char *name;
        TPOP3AuthType type;
        std::vector<std::string> scripts;
        bool ok;
    } rows[] = {
        {"login only ignores the time stamp",
         TPOP3AuthType::POP3AuthLogin,
         {std::string(RfcGreeting) + "\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK"},
         true},
        {"APOP only without a time stamp sends nothing more",
         TPOP3AuthType::POP3AuthAPOP,
         {"S: +OK ready\nC: CAPA\nS: -ERR\nEOF"},
         false},
        {"wrong password",
         TPOP3AuthType::POP3AuthAll,
         {"S: +OK ready\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: -ERR denied"},
         false},
        {"unknown user stops before PASS",
         TPOP3AuthType::POP3AuthAll,
         {"S: +OK ready\nC: CAPA\nS: -ERR\nC: USER mrose\nS: -ERR who\nEOF"},
         false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeServer server(r.scripts);
        {
            TPOP3Send pop;
            point(pop, server);
            pop.AuthType = r.type;
            EXPECT_EQ(pop.OpenMailbox(), r.ok);
        }  // freeing closes the connection
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Pop3, NegativeGreetingSendsNothing)
{
    FakeServer server({"S: -ERR too busy\nEOF"});
    {
        TPOP3Send pop;
        point(pop, server);
        EXPECT_FALSE(pop.OpenMailbox());
        EXPECT_EQ(pop.ResultString, "-ERR too busy");
        EXPECT_EQ(pop.ResultCode, 0);
    }
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, StatParsing)
{
    struct Row {
        const char *name, *reply;
        int64_t count, size;
        bool ok;
    } rows[] = {
        {"count and size", "+OK 2 320", 2, 320, true},
        {"bare OK", "+OK", 0, 0, true},
        {"not a number", "+OK two 320", 0, 320, true},
        {"extra text after the size", "+OK 2 320 octets", 2, 0, true},
        {"large mailbox", "+OK 70000 9000000000", 70000, 9000000000LL, true},
        {"refused", "-ERR no", 0, 0, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeServer server({std::string("S: +OK\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK\n"
                                       "C: STAT\nS: ") +
                           r.reply});
        TPOP3Send pop;
        point(pop, server);
        ASSERT_TRUE(pop.OpenMailbox());
        EXPECT_EQ(pop.QueryStat(), r.ok);
        EXPECT_EQ(pop.StatCount, r.count);
        EXPECT_EQ(pop.StatSize, r.size);
        EXPECT_EQ(server.finish(), "");
    }
}

// One logged-in session, then the given exchange.
class Pop3Session : public ::testing::Test {
protected:
    std::unique_ptr<FakeServer> server;
    TPOP3Send pop;
    void open(const std::string &rest)
    {
        server = std::make_unique<FakeServer>(std::vector<std::string>{
            "S: +OK\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK\n" + rest});
        point(pop, *server);
        ASSERT_TRUE(pop.OpenMailbox());
    }
};

TEST_F(Pop3Session, ListUidsAndListSize)
{
    open(R"(C: UIDL
            S: +OK
            S: 1 whqtswO00WBw418f9t5JxYwZ
            S: 2 QhdPYR:00WBw1Ph7x7
            S: .
            C: LIST 2
            S: +OK 2 1420
            C: LIST 9
            S: -ERR no such message)");
    EXPECT_TRUE(pop.ListUids());
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{"1 whqtswO00WBw418f9t5JxYwZ", "2 QhdPYR:00WBw1Ph7x7"}));
    EXPECT_TRUE(pop.QueryListSize(2));
    EXPECT_EQ(pop.ListSize, 1420);
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{"2 1420"}));
    EXPECT_FALSE(pop.QueryListSize(9));
    EXPECT_TRUE(pop.FullResult.empty());
    EXPECT_EQ(pop.ResultString, "-ERR no such message");
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, RetrieveUndoesDotStuffingOnEveryDotLine)
{
    // Line ends mixed on purpose: CR LF, lone LF, lone CR.
    open(R"(C: RETR 1
            R: +OK 120 octets\r\nSubject: dots\r\n\r\n..two dots\n.one dot\r...\r\nlast\r\n.\r\n
            C: DELE 1
            S: +OK deleted)");
    EXPECT_TRUE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{"Subject: dots", "", ".two dots", "one dot", "..", "last"}));
    EXPECT_EQ(pop.ResultCode, 1);
    EXPECT_TRUE(pop.DeleteMessage(1));
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, SilentServerInRetrieveTimesOut)
{
    open(R"(C: RETR 1
            S: +OK
            S: Subject: half
            SLEEP 800)");
    pop.Timeout = 300;
    EXPECT_FALSE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.ResultCode, 0);
    EXPECT_EQ(pop.Sock().lastError(), NetTimedOut);
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{"Subject: half"}));
    // The rest of the message must never be read as the next reply.
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_FALSE(pop.QueryListSize(2));
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, ClosedInRetrieveFails)
{
    open("C: RETR 1\nS: +OK\nS: Subject: cut\nCLOSE");
    EXPECT_FALSE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.Sock().lastError(), NetClosed);
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{"Subject: cut"}));
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, OverlongLineAndReplyAreRefused)
{
    // In a message a line may be as long as the whole reply may be.
    open("C: RETR 1\nS: +OK\nS: " + std::string(200, 'x') + "\nSLEEP 200");
    pop.Sock().MaxLineLength = 100;
    pop.MaxReplySize = 150;
    EXPECT_FALSE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.Sock().lastError(), NetLineTooLong);
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, AMessageLineLongerThanALineLimitIsTakenWithinTheReplyLimit)
{
    const std::string header = "X-Long: " + std::string(300, 'x');
    open("C: LIST 1\nS: +OK 1 400\nC: RETR 1\nS: +OK\nS: " + header + "\nS: \nS: body\nS: .\nC: NOOP\nS: -ERR");
    pop.Sock().MaxLineLength = 100;
    ASSERT_TRUE(pop.QueryListSize(1));
    EXPECT_TRUE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.FullResult, (std::vector<std::string>{header, "", "body"}));
    EXPECT_EQ(pop.Sock().MaxLineLength, 100u) << "other replies keep the line limit";
    EXPECT_FALSE(pop.SendCommand("NOOP", false));
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, ReplyPastTheLimitFailsAndCloses)
{
    std::string lines;
    for (int i = 0; i < 50; ++i) lines += "S: line " + std::to_string(i) + "\n";
    open("C: RETR 1\nS: +OK\n" + lines + "S: .\nEOF");
    pop.MaxReplySize = 200;
    EXPECT_FALSE(pop.RetrieveMessage(1));
    EXPECT_TRUE(pop.FullResult.empty());
    EXPECT_EQ(pop.Sock().lastError(), NetLineTooLong);
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, CommandWithLineBreakIsNotSent)
{
    open("C: NOOP\nS: +OK");
    EXPECT_FALSE(pop.SendCommand("DELE 1\r\nDELE 2", false));
    EXPECT_EQ(pop.Sock().lastError(), 0);
    EXPECT_TRUE(pop.SendCommand("NOOP", false));
    EXPECT_EQ(server->finish(), "");
}

TEST_F(Pop3Session, CloseMailboxClosesWhateverTheReply)
{
    open("C: QUIT\nS: -ERR some deleted messages not removed\nEOF");
    EXPECT_FALSE(pop.CloseMailbox());
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_EQ(server->finish(), "");
}

TEST(Pop3, HeartbeatDuringWaitsAndStopFlagEndsIt)
{
    FakeServer server({"SLEEP 600"});
    TPOP3Send pop;
    point(pop, server);
    pop.Timeout = 30000;
    int beats = 0;
    pop.Sock().HeartbeatRate = 50;
    pop.Sock().OnHeartbeat = [&] {
        if (++beats == 3) pop.Sock().StopFlag = true;
    };
    EXPECT_FALSE(pop.OpenMailbox());
    EXPECT_EQ(beats, 3);
    EXPECT_EQ(pop.Sock().lastError(), NetTimedOut);
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, ImplicitTls)
{
    FakeServer server({"TLS\nS: +OK secure\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK\n"
                       "C: STAT\nS: +OK 1 5\nC: QUIT\nS: +OK\nEOF"});
    TPOP3Send pop;
    point(pop, server, TlsMode::Implicit);
    ASSERT_TRUE(pop.OpenMailbox()) << pop.Sock().lastErrorText();
    EXPECT_TRUE(pop.Sock().isTls());
    EXPECT_TRUE(pop.QueryStat());
    EXPECT_EQ(pop.StatCount, 1);
    EXPECT_TRUE(pop.CloseMailbox());
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, CertificateRefused)
{
    struct Row {
        const char *name, *cert, *host, *certsFolder, *reason;
    } rows[] = {
        {"not signed by a trusted CA", "selfsigned", "127.0.0.1", nullptr, "self-signed"},
        {"issued for another host", "wrongname", "127.0.0.1", nullptr, "IP address mismatch"},
        {"issued for another host name", "wrongname", "localhost", nullptr, "hostname mismatch"},
        {"test CA not in the certs folder", "server", "127.0.0.1", "/nonexistent", "unable to get local issuer"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeServer server({"TLSFAIL"}, r.cert);
        ServerSettings s = serverAt(server, TlsMode::Implicit);
        s.host = r.host;
        if (r.certsFolder) s.certsFolder = r.certsFolder;
        TPOP3Send pop;
        pop.apply(s);
        EXPECT_FALSE(pop.OpenMailbox());
        EXPECT_EQ(pop.Sock().lastError(), NetTlsFailed);
        EXPECT_NE(pop.Sock().lastErrorText().find(r.reason), std::string::npos) << pop.Sock().lastErrorText();
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Pop3, StlsOnlyWithAutoTls)
{
    const std::string capa = "S: +OK\nC: CAPA\nS: +OK\nS: STLS\nS: USER\nS: .\n";
    {
        FakeServer server({capa + "C: STLS\nS: +OK begin\nTLS\nC: CAPA\nS: +OK\nS: USER\nS: .\n"
                                  "C: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK"});
        TPOP3Send pop;
        point(pop, server, TlsMode::StartTls);
        EXPECT_TRUE(pop.OpenMailbox()) << pop.Sock().lastErrorText();
        EXPECT_TRUE(pop.Sock().isTls());
        EXPECT_EQ(pop.Capabilities, (std::vector<std::string>{"USER"}));
        EXPECT_EQ(server.finish(), "");
    }
    {
        FakeServer server({capa + "C: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK"});
        TPOP3Send pop;
        point(pop, server);
        EXPECT_TRUE(pop.OpenMailbox());
        EXPECT_FALSE(pop.Sock().isTls());
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Pop3, UnreachableServer)
{
    int port;
    {
        FakeServer probe({"CLOSE"});  // a port that was just free
        port = std::stoi(probe.port());
        TPOP3Send once;
        point(once, probe);
        once.OpenMailbox();
    }
    ServerSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    TPOP3Send pop;
    pop.apply(s);
    EXPECT_FALSE(pop.OpenMailbox());
    EXPECT_EQ(pop.Sock().lastError(), NetRefused);
    EXPECT_EQ(pop.ResultString, "");
}

// Each reply is bounded by what it is for, so a hostile server cannot make
// the client hold an endless reply in memory.
TEST(Pop3, RepliesAreBoundedByTheirPurpose)
{
    const std::string login = "S: +OK\nC: CAPA\nS: -ERR\nC: USER mrose\nS: +OK\nC: PASS tanstaaf\nS: +OK\n";
    auto lines = [](size_t n, size_t width) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "S: " + std::string(width, 'x') + "\n";
        return s;
    };
    struct Row {
        const char *name;
        std::string script;
        std::function<bool(TPOP3Send &)> call;
        bool ok;
    } rows[] = {
        {"an endless CAPA ends the session", "S: +OK\nC: CAPA\nS: +OK\n" + lines(700, 100) + "S: .\nEOF",
         [](TPOP3Send &p) { return p.OpenMailbox(); }, false},
        {"UIDL within the room of the count STAT gave",
         login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\nS: 1 a\nS: 2 b\nS: .\n",
         [](TPOP3Send &p) { return p.OpenMailbox() && p.QueryStat() && p.ListUids(); }, true},
        {"UIDL far longer than the count STAT gave",
         login + "C: STAT\nS: +OK 2 300\nC: UIDL\nS: +OK\n" + lines(400, 200) + "S: .\nEOF",
         [](TPOP3Send &p) { return p.OpenMailbox() && p.QueryStat() && p.ListUids(); }, false},
        {"a message of the size LIST gave",
         login + "C: LIST 1\nS: +OK 1 100000\nC: RETR 1\nS: +OK\n" + lines(900, 100) + "S: .\n",
         [](TPOP3Send &p) { return p.OpenMailbox() && p.QueryListSize(1) && p.RetrieveMessage(1); }, true},
        {"a message far larger than LIST gave",
         login + "C: LIST 1\nS: +OK 1 100\nC: RETR 1\nS: +OK\n" + lines(900, 100) + "S: .\nEOF",
         [](TPOP3Send &p) { return p.OpenMailbox() && p.QueryListSize(1) && p.RetrieveMessage(1); }, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeServer server({r.script});
        TPOP3Send pop;
        point(pop, server);
        EXPECT_EQ(r.call(pop), r.ok);
        if (!r.ok) {
            EXPECT_EQ(pop.Sock().lastError(), NetLineTooLong);
            EXPECT_FALSE(pop.Sock().isOpen());
        }
        pop.Sock().close();
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Pop3, AServerDrippingAReplyMeetsTheReplyDeadline)
{
    // Every byte comes well within the per-wait limit, the whole reply not.
    std::string drip = "S: +OK\nC: CAPA\n";
    for (char c : std::string("+OK capabilities follow")) drip += std::string("R: ") + c + "\nSLEEP 60\n";
    FakeServer server({drip + "EOF"});
    TPOP3Send pop;
    point(pop, server);
    pop.Timeout = 3000;
    pop.ReplyDeadline = 400;
    EXPECT_FALSE(pop.OpenMailbox());
    EXPECT_EQ(pop.Sock().lastError(), NetTimedOut);
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, DefaultBoundsKeepADrippingServerUnderAMinute)
{
    TPOP3Send pop;
    EXPECT_LE(pop.ReplyDeadline, 30000);
    EXPECT_EQ(pop.DataFloorBytes, 1024u);
    EXPECT_LE(pop.DataWindowMs, 30000);
}

TEST(Pop3, AGreetingDrippingInMeetsTheDeadline)
{
    std::string drip;
    for (char c : std::string("+OK ready, slowly")) drip += std::string("R: ") + c + "\nSLEEP 60\n";
    FakeServer server({drip + "EOF"});
    TPOP3Send pop;
    point(pop, server);
    pop.Timeout = 3000;
    pop.ReplyDeadline = 400;
    EXPECT_FALSE(pop.OpenMailbox());
    EXPECT_EQ(pop.Sock().lastError(), NetTimedOut);
    EXPECT_FALSE(pop.Sock().isOpen());
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, MessageDataMustKeepItsPace)
{
    // Message data has no deadline: a large message takes its time, as long
    // as every window brings the floor's bytes. A trickle fails, with why.
    const std::string chunk(300, 'x');
    std::string steady = "C: RETR 1\nS: +OK\n";
    for (int i = 0; i < 4; ++i) steady += "S: " + chunk + "\nSLEEP 150\n";
    std::string trickle = "C: RETR 2\nS: +OK\nS: Subject: slow\n";
    for (int i = 0; i < 40; ++i) trickle += "R: y\nSLEEP 50\n";
    FakeServer server(
        {"S: +OK\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK\n" + steady + "S: .\n" + trickle + "EOF"});
    TPOP3Send pop;
    point(pop, server);
    pop.UserName = "u";
    pop.Password = "p";
    pop.Timeout = 3000;
    pop.DataFloorBytes = 256;
    pop.DataWindowMs = 250;
    ASSERT_TRUE(pop.OpenMailbox());
    EXPECT_TRUE(pop.RetrieveMessage(1));
    EXPECT_EQ(pop.FullResult.size(), 4u);
    EXPECT_FALSE(pop.RetrieveMessage(2));
    EXPECT_EQ(pop.Sock().lastError(), NetTimedOut);
    EXPECT_NE(pop.Sock().lastErrorText().find("less than 256 bytes in 250 ms"), std::string::npos)
        << pop.Sock().lastErrorText();
    EXPECT_EQ(server.finish(), "");
}

TEST(Pop3, RequiredTlsRefusesToLogInInClear)
{
    // STARTTLS asked through the settings: a server without STLS never sees
    // the user name or the password.
    FakeServer server({"S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: .\nEOF"});
    TPOP3Send pop;
    wm::net::ServerSettings s;
    s.host = "127.0.0.1";
    s.port = std::stoi(server.port());
    s.user = "mrose";
    s.password = "tanstaaf";
    s.tls = wm::net::TlsMode::StartTls;
    s.timeoutMs = 3000;
    pop.apply(s);
    EXPECT_TRUE(pop.RequireTLS);
    EXPECT_FALSE(pop.OpenMailbox());
    EXPECT_EQ(pop.Sock().lastError(), NetTlsFailed);
    EXPECT_EQ(server.finish(), "");
    for (const auto &line : server.received()) EXPECT_EQ(line.find("tanstaaf"), std::string::npos) << line;
}
