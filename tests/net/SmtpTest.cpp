// TSMTPSend against scripted servers on loopback.
#include "FakeServer.h"
#include "net/NetError.h"
#include "net/TSMTPSend.h"

#include <gtest/gtest.h>

using namespace wm::net;
using wm::net::test::FakeServer;
using wm::net::test::testCertsFolder;

namespace {

// The fake server's settings, as an account would give them; user and
// password only where a test sets them (no AUTH otherwise).
ServerSettings serverAt(const FakeServer &server, TlsMode tls = TlsMode::None, const char *user = "",
                        const char *password = "")
{
    ServerSettings s;
    s.host = "127.0.0.1";
    s.port = std::stoi(server.port());
    s.user = user;
    s.password = password;
    s.tls = tls;
    s.timeoutMs = 3000;
    s.certsFolder = testCertsFolder();
    return s;
}

void point(TSMTPSend &smtp, const FakeServer &server, TlsMode tls = TlsMode::None, const char *user = "",
           const char *password = "")
{
    smtp.apply(serverAt(server, tls, user, password));
    smtp.HeloName = "client.test";
}

const std::string Greeting = "S: 220 mx.test ESMTP\nC: EHLO client.test\n";

}  // namespace

TEST(Smtp, StartValues)
{
    TSMTPSend smtp;
    EXPECT_EQ(smtp.TargetPort, "25");
    EXPECT_EQ(smtp.Timeout, 60000);
    EXPECT_EQ(smtp.IPInterface, "0.0.0.0");
    EXPECT_FALSE(smtp.HeloName.empty());
    EXPECT_FALSE(smtp.FullSSL);
}

TEST(Smtp, ApplyTakesEverySettingAndTheTlsMode)
{
    struct Row {
        const char *name;
        TlsMode tls;
        bool fullSsl, upgradeTls;
    } rows[] = {
        {"plain", TlsMode::None, false, false},
        {"implicit TLS (Normal)", TlsMode::Implicit, true, false},
        {"STARTTLS (Alternative)", TlsMode::StartTls, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TSMTPSend smtp;
        smtp.HeloName = "me.test";
        // Whatever was set before, apply sets the whole TLS choice anew.
        smtp.FullSSL = smtp.UpgradeTLS = true;
        ServerSettings s;
        s.host = "smtp.example.test";
        s.port = 2525;
        s.localAddress = "127.0.0.2";
        s.user = "user";
        s.password = "secret";
        s.tls = r.tls;
        s.timeoutMs = 4321;
        s.certsFolder = "/certs";
        smtp.apply(s);
        EXPECT_EQ(smtp.TargetHost, "smtp.example.test");
        EXPECT_EQ(smtp.TargetPort, "2525");
        EXPECT_EQ(smtp.IPInterface, "127.0.0.2");
        EXPECT_EQ(smtp.UserName, "user");
        EXPECT_EQ(smtp.Password, "secret");
        EXPECT_EQ(smtp.Timeout, 4321);
        EXPECT_EQ(smtp.Sock().CertsFolder, "/certs");
        EXPECT_EQ(smtp.FullSSL, r.fullSsl);
        EXPECT_EQ(smtp.UpgradeTLS, r.upgradeTls);
        EXPECT_EQ(smtp.HeloName, "me.test") << "not a server setting";
    }
    // An account without authentication clears what an earlier one set.
    TSMTPSend smtp;
    ServerSettings withAuth;
    withAuth.user = "u";
    withAuth.password = "p";
    smtp.apply(withAuth);
    smtp.apply(ServerSettings{});
    EXPECT_EQ(smtp.UserName, "");
    EXPECT_EQ(smtp.Password, "");
}

TEST(Smtp, WholeSessionWithCramMd5AndSize)
{
    // RFC 2195's own example exchange.
    FakeServer server({Greeting + R"(S: 250-mx.test
        S: 250-PIPELINING
        S: 250-SIZE 10240000
        S: 250-AUTH PLAIN LOGIN CRAM-MD5
        S: 250 8BITMIME
        C: AUTH CRAM-MD5
        S: 334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+
        C: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw
        S: 235 2.7.0 Authentication successful
        C: MAIL FROM:<tim@test> SIZE=1234
        S: 250 2.1.0 Ok
        C: RCPT TO:<bob@test>
        S: 250 2.1.5 Ok
        C: DATA
        S: 354 End data with <CR><LF>.<CR><LF>
        C: Subject: hi
        C: 
        C: body
        C: .
        S: 250 2.0.0 Ok: queued
        C: QUIT
        S: 221 2.0.0 Bye
        EOF)"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::None, "tim", "tanstaaftanstaaf");
    ASSERT_TRUE(smtp.Login());
    EXPECT_TRUE(smtp.ESMTP);
    EXPECT_TRUE(smtp.AuthDone);
    EXPECT_TRUE(smtp.SizeAnnounced);
    EXPECT_EQ(smtp.Capabilities.size(), 4u);
    EXPECT_TRUE(smtp.MailFrom("tim@test", 1234));
    EXPECT_TRUE(smtp.MailTo("bob@test"));
    EXPECT_TRUE(smtp.MailData({"Subject: hi", "", "body"}));
    EXPECT_EQ(smtp.StatusText(), "Success-Other undefined Status");
    EXPECT_TRUE(smtp.Logout());
    EXPECT_FALSE(smtp.Sock().isOpen());
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, AuthChoice)
{
    const std::string login = "C: AUTH LOGIN\nS: 334 VXNlcm5hbWU6\nC: dXNlcg==\nS: 334 UGFzc3dvcmQ6\n"
                              "C: c2VjcmV0\nS: 235 ok\n";
    const std::string cramFails = "C: AUTH CRAM-MD5\nS: 334 PDEyM0B4Pg==\nC~ dXNlciA\nS: 535 5.7.8 no\n";
    struct Row {
        const char *name, *caps, *exchange;
        bool authDone;
    } rows[] = {
        {"LOGIN and PLAIN: LOGIN", "250-AUTH LOGIN PLAIN", nullptr, true},
        {"equals form: CRAM-MD5 first, LOGIN after its refusal", "250-AUTH=CRAM-MD5 LOGIN", "cram+login", true},
        {"only PLAIN: no AUTH at all", "250-AUTH PLAIN", "", false},
        {"lower-case mechanism names", "250-auth login", nullptr, true},
        {"no AUTH capability", "250-PIPELINING", "", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string exchange = r.exchange == nullptr                     ? login
                               : std::string(r.exchange) == "cram+login" ? cramFails + login
                                                                         : "";
        FakeServer server({Greeting + "S: 250-mx.test\nS: " + r.caps + "\nS: 250 8BITMIME\n" + exchange +
                           "C: MAIL FROM:<user@test>\nS: 250 ok"});
        TSMTPSend smtp;
        point(smtp, server, TlsMode::None, "user", "secret");
        EXPECT_TRUE(smtp.Login());
        EXPECT_EQ(smtp.AuthDone, r.authDone);
        EXPECT_TRUE(smtp.MailFrom("user@test", 0));
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Smtp, RefusedAuthDoesNotFailLogin)
{
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250 AUTH LOGIN\n"
                                  "C: AUTH LOGIN\nS: 334 x\nC: dXNlcg==\nS: 334 x\nC: d3Jvbmc=\nS: 535 5.7.8 bad\n"
                                  "C: MAIL FROM:<user@test>\nS: 530 5.7.0 Authentication required"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::None, "user", "wrong");
    EXPECT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.AuthDone);
    EXPECT_FALSE(smtp.MailFrom("user@test", 10));
    EXPECT_EQ(smtp.StatusText(), "Permanent Failure-Other or undefined security status");
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, EhloRefusedFallsBackToHelo)
{
    FakeServer server({Greeting + "S: 502 5.5.2 Error: command not recognized\nC: HELO client.test\n"
                                  "S: 250 mx.test\nC: MAIL FROM:<a@test>\nS: 250 ok"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::None, "user", "secret");
    EXPECT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.ESMTP);
    EXPECT_TRUE(smtp.Capabilities.empty());
    EXPECT_FALSE(smtp.AuthDone);
    EXPECT_TRUE(smtp.MailFrom("a@test", 999));  // no SIZE without ESMTP
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, LoginFailures)
{
    struct Row {
        const char *name, *script;
    } rows[] = {
        {"greeting not 220", "S: 554 5.3.2 no service\nEOF"},
        {"HELO refused too", "S: 220 x\nC: EHLO client.test\nS: 500 no\nC: HELO client.test\nS: 501 no\nEOF"},
        {"silent server", "SLEEP 700"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FakeServer server({r.script});
        {
            TSMTPSend smtp;
            point(smtp, server);
            smtp.Timeout = 200;
            EXPECT_FALSE(smtp.Login());
        }
        EXPECT_EQ(server.finish(), "");
    }
}

TEST(Smtp, MultiLineReplyIsOneReply)
{
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250-SIZE 100\nS: 250 HELP\n"
                                  "C: NOOP\nS: 250-first\nS: 250-second\nS: 250 third"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    EXPECT_EQ(smtp.SendCommand("NOOP"), 250);
    EXPECT_EQ(smtp.ResultString, "250 third");
    EXPECT_EQ(smtp.FullResult, (std::vector<std::string>{"250-first", "250-second", "250 third"}));
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, EnhancedCodeAndStatusText)
{
    struct Row {
        const char *name, *reply;
        int code, cls, subject, detail;
        const char *text;
    } rows[] = {
        {"bad mailbox", "550 5.1.1 <x@y>: Recipient address rejected", 550, 5, 1, 1,
         "Permanent Failure-Bad destination mailbox address"},
        {"no enhanced code", "550 Mailbox unavailable", 550, 0, 0, 0, "?\?\?-Other undefined Status"},
        {"transient", "452 4.2.2 Mailbox full", 452, 4, 2, 2, "Persistent Transient Failure-Mailbox full"},
        {"success", "250 2.0.0 Ok", 250, 2, 0, 0, "Success-Other undefined Status"},
        {"pair not in the table", "554 5.9.9 odd", 554, 5, 9, 9, "Permanent Failure-"},
        {"class zero is no code", "550 0.1.1 x", 550, 0, 0, 0, "?\?\?-Other undefined Status"},
        {"class of two characters", "550 55.1.1 x", 550, 0, 0, 0, "?\?\?-Other undefined Status"},
        {"subject too long", "550 5.1234.1 x", 550, 0, 0, 0, "?\?\?-Other undefined Status"},
        {"message too big", "552 5.3.4 Message size exceeds fixed limit", 552, 5, 3, 4,
         "Permanent Failure-Message too big for system"},
        {"security", "554 5.7.1 Relay access denied", 554, 5, 7, 1,
         "Permanent Failure-Delivery not authorized, message refused"},
        {"code not a number", "abc 5.1.1 x", 0, 5, 1, 1, "Permanent Failure-Bad destination mailbox address"},
    };
    std::string script = Greeting + "S: 250 mx.test\n";
    for (const auto &r : rows) script += std::string("C: RCPT TO:<x@y>\nS: ") + r.reply + "\n";
    FakeServer server({script});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(smtp.MailTo("x@y"), r.code == 250);
        EXPECT_EQ(smtp.ResultCode, r.code);
        EXPECT_EQ(smtp.EnhCodeClass, r.cls);
        EXPECT_EQ(smtp.EnhCodeSubject, r.subject);
        EXPECT_EQ(smtp.EnhCodeDetail, r.detail);
        EXPECT_EQ(smtp.StatusText(), r.text);
    }
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, StatusTableIsComplete)
{
    // Every listed pair has its own description; an unlisted one has none.
    int described = 0;
    for (int s = 0; s <= 7; ++s)
        for (int d = 0; d <= 8; ++d)
            if (smtpStatusText(2, s, d) != "Success-") ++described;
    EXPECT_EQ(described, 49);
    EXPECT_EQ(smtpStatusText(5, 1, 8), "Permanent Failure-Bad sender's system address");
    EXPECT_EQ(smtpStatusText(4, 7, 7), "Persistent Transient Failure-Message integrity failure");
    EXPECT_EQ(smtpStatusText(3, 4, 7), "?\?\?-Delivery time expired");
}

TEST(Smtp, DataTransparencyAndBuffering)
{
    std::vector<std::string> lines = {"Subject: dots", "", ".", ".x", "..y", "end."};
    std::string expect = "C: Subject: dots\nC: \nC: ..\nC: ..x\nC: ...y\nC: end.\n";
    for (int i = 0; i < 2000; ++i) {  // well past the 64 KiB buffer
        lines.push_back("." + std::string(i % 90, 'a'));
        expect += "C: .." + std::string(i % 90, 'a') + "\n";
    }
    lines.push_back("broken\r\n.\r\nMAIL FROM:<evil@x>");  // a line must never end the data
    expect += "C: broken\nC: ..\nC: MAIL FROM:<evil@x>\n";
    FakeServer server({Greeting + "S: 250 mx.test\nC: DATA\nS: 354 go\n" + expect + "C: .\nS: 250 queued"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    EXPECT_TRUE(smtp.MailData(lines));
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, DataRefused)
{
    FakeServer server({Greeting + "S: 250 mx.test\nC: DATA\nS: 554 5.5.1 no valid recipients\nC: QUIT\nS: 221 bye"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.MailData({"x"}));
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, AddressWithLineBreakIsNotSent)
{
    FakeServer server({Greeting + "S: 250 mx.test\nC: RCPT TO:<ok@test>\nS: 250 ok"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.MailFrom("a@test>\r\nRCPT TO:<victim@test", 0));
    EXPECT_FALSE(smtp.MailTo("x@test>\nDATA"));
    EXPECT_TRUE(smtp.MailTo("ok@test"));
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, StartTlsNotAnnouncedSendsNothing)
{
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250 AUTH LOGIN\nC: QUIT\nS: 221 bye\nEOF"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::StartTls, "user", "secret");
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.AuthDone);  // no credentials on the plain connection
    EXPECT_FALSE(smtp.StartTLS());
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, StartTlsAuthenticatesOnlyAfterTheUpgrade)
{
    FakeServer server({Greeting + R"(S: 250-mx.test
        S: 250-STARTTLS
        S: 250 AUTH LOGIN
        C: STARTTLS
        S: 220 2.0.0 Ready to start TLS
        TLS
        C: EHLO client.test
        S: 250-mx.test
        S: 250-SIZE 5000
        S: 250 AUTH CRAM-MD5
        C: AUTH CRAM-MD5
        S: 334 PDEyM0B4Pg==
        C~ dXNlciA
        S: 235 ok
        C: MAIL FROM:<user@test> SIZE=10
        S: 250 ok)"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::StartTls, "user", "secret");
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.AuthDone);
    ASSERT_TRUE(smtp.StartTLS()) << smtp.Sock().lastErrorText();
    EXPECT_TRUE(smtp.Sock().isTls());
    EXPECT_TRUE(smtp.AuthDone);
    EXPECT_TRUE(smtp.SizeAnnounced);  // capabilities from the second EHLO
    EXPECT_TRUE(smtp.MailFrom("user@test", 10));
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, StartTlsRefusedCertificate)
{
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250 STARTTLS\nC: STARTTLS\nS: 220 go\nTLSFAIL"}, "selfsigned");
    TSMTPSend smtp;
    point(smtp, server, TlsMode::StartTls);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.StartTLS());
    EXPECT_EQ(smtp.Sock().lastError(), NetTlsFailed);
    EXPECT_NE(smtp.Sock().lastErrorText().find("certificate"), std::string::npos);
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, AFailedHandshakeHangsUpWithoutAnotherByte)
{
    // Neither an implicit handshake nor a STARTTLS one may be followed by a
    // QUIT in clear: the client closes at once, and the reason stays readable.
    FakeServer server(
        {"TLSFAIL\nEOF", Greeting + "S: 250-mx.test\nS: 250 STARTTLS\nC: STARTTLS\nS: 220 go\nTLSFAIL\nEOF"},
        "selfsigned");
    for (TlsMode mode : {TlsMode::Implicit, TlsMode::StartTls}) {
        SCOPED_TRACE(std::string(tlsModeName(mode)));
        TSMTPSend smtp;
        point(smtp, server, mode, "user", "secret");
        bool loggedIn = smtp.Login();
        EXPECT_EQ(loggedIn, mode == TlsMode::StartTls);
        if (loggedIn) {
            EXPECT_FALSE(smtp.StartTLS());
        }
        EXPECT_FALSE(smtp.Sock().isOpen());
        EXPECT_FALSE(smtp.Logout());
        EXPECT_EQ(smtp.Sock().lastError(), NetTlsFailed);
        EXPECT_NE(smtp.Sock().lastErrorText().find("certificate"), std::string::npos) << smtp.Sock().lastErrorText();
    }
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, AReplyDrippingSlowlyEndsAtTheDeadline)
{
    // Each piece comes well within the per-wait limit, but the whole reply
    // takes longer than the deadline allows.
    std::string drip = Greeting + "S: 250 mx.test\nC: RCPT TO:<a@test>\n";
    for (int i = 0; i < 8; ++i) drip += "S: 250-line\nSLEEP 100\n";
    drip += "S: 250 done";
    FakeServer server({drip});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    smtp.ReplyDeadline = 300;
    EXPECT_FALSE(smtp.MailTo("a@test")) << "a reply cut short is no 250";
    EXPECT_EQ(smtp.ResultCode, 0);
    EXPECT_EQ(smtp.Sock().lastError(), NetTimedOut);
    EXPECT_FALSE(smtp.Sock().isOpen());
    server.finish();
}

TEST(Smtp, AGreetingDrippingInMeetsTheDeadline)
{
    std::string drip;
    for (char c : std::string("220 mx.test slowly")) drip += std::string("R: ") + c + "\nSLEEP 60\n";
    FakeServer server({drip + "EOF"});
    TSMTPSend smtp;
    EXPECT_LE(smtp.ReplyDeadline, 30000);
    EXPECT_EQ(smtp.DataFloorBytes, 1024u);
    point(smtp, server);
    smtp.ReplyDeadline = 400;
    EXPECT_FALSE(smtp.Login());
    EXPECT_EQ(smtp.Sock().lastError(), NetTimedOut);
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, ImplicitTls)
{
    FakeServer server({"TLS\n" + Greeting +
                       "S: 250-mx.test\nS: 250 AUTH LOGIN\n"
                       "C: AUTH LOGIN\nS: 334 x\nC: dXNlcg==\nS: 334 x\nC: c2VjcmV0\nS: 235 ok\n"
                       "C: QUIT\nS: 221 bye"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::Implicit, "user", "secret");
    ASSERT_TRUE(smtp.Login()) << smtp.Sock().lastErrorText();
    EXPECT_TRUE(smtp.AuthDone);
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, LogoutAfterDroppedConnectionThenLoginAgain)
{
    FakeServer server({Greeting + "S: 250 mx.test\nCLOSE", Greeting + "S: 250 mx.test\nC: QUIT\nS: 221 bye"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    EXPECT_FALSE(smtp.Logout());
    EXPECT_EQ(smtp.ResultCode, 0);
    EXPECT_FALSE(smtp.Sock().isOpen());
    ASSERT_TRUE(smtp.Login());
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, UnreachableServerFailsEveryStep)
{
    int port;
    {
        FakeServer probe({"CLOSE"});
        port = std::stoi(probe.port());
        TSMTPSend once;
        point(once, probe);
        once.Login();
    }
    ServerSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.tls = TlsMode::StartTls;
    TSMTPSend smtp;
    smtp.apply(s);
    EXPECT_FALSE(smtp.Login());
    EXPECT_EQ(smtp.StatusText(), "?\?\?-Other undefined Status");
    EXPECT_FALSE(smtp.StartTLS());
    EXPECT_FALSE(smtp.Logout());
}

TEST(Smtp, PlainBytesSentAlongWithTheStartTlsReplyAreDropped)
{
    // A reply smuggled in before the handshake must not be taken for the
    // answer to the EHLO sent over TLS.
    FakeServer server({Greeting + "S: 250-mx.test\nS: 250 STARTTLS\nC: STARTTLS\n"
                                  "R: 220 go\\r\\n250-mx.test\\r\\n250 AUTH PLAIN\\r\\n\n"
                                  "TLS\nC: EHLO client.test\nS: 250-mx.test\nS: 250 SIZE 1000"});
    TSMTPSend smtp;
    point(smtp, server, TlsMode::StartTls);
    ASSERT_TRUE(smtp.Login());
    ASSERT_TRUE(smtp.StartTLS()) << smtp.Sock().lastErrorText();
    EXPECT_EQ(smtp.Capabilities, (std::vector<std::string>{"SIZE 1000"}));
    EXPECT_EQ(server.finish(), "");
}

TEST(Smtp, TimeoutClosesSoALateLineIsNeverTakenForTheNextReply)
{
    FakeServer server({Greeting + "S: 250 mx.test\nC: RCPT TO:<a@test>\nSLEEP 400\nS: 250 late"});
    TSMTPSend smtp;
    point(smtp, server);
    ASSERT_TRUE(smtp.Login());
    smtp.Timeout = 150;
    EXPECT_FALSE(smtp.MailTo("a@test"));
    EXPECT_EQ(smtp.ResultCode, 0);
    EXPECT_EQ(smtp.Sock().lastError(), NetTimedOut);
    EXPECT_FALSE(smtp.Sock().isOpen());
    EXPECT_FALSE(smtp.MailTo("b@test"));
    EXPECT_EQ(smtp.ResultCode, 0);
    EXPECT_EQ(smtp.Sock().lastError(), NetTimedOut) << "the first failure stays the reason";
    EXPECT_EQ(server.finish(), "");
}
