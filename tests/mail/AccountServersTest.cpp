// An EMaccounts row read into the POP3 and the SMTP server settings of the
// account, on a real store.
#include "../store/StoreFixture.h"

#include "../net/FakeServer.h"
#include "net/TPOP3Send.h"
#include "net/TSMTPSend.h"
#include "mail/AccountServers.h"
#include "store/StoreError.h"

#include <ostream>

namespace wm::net {
// Readable failures; the password shows too, these are test values.
void PrintTo(const ServerSettings &s, std::ostream *os) { *os << describe(s) << " pw=\"" << s.password << "\""; }
}  // namespace wm::net

namespace wm::test {

using net::ServerSettings;
using net::TlsMode;

namespace {

// An account row as the accounts window writes it; passwords in clear.
struct Row {
    std::string title = "Home", from = "me@example.test";
    bool pop3Auto = true;
    std::string pop3Host = "pop.example.test", pop3User = "me", pop3Pw = "pop secret";
    int pop3Port = 110;
    bool pop3Tls = false;
    int deleteIn = 0;
    std::string smtpHost = "smtp.example.test", smtpUser, smtpPw;
    int smtpPort = 25;
    bool smtpTls = false, smtpAuth = false;
    int smtpTlsMode = 0;
    int isDefault = 0;
};

int64_t addAccount(TDD &dd, const Row &r)
{
    Cursor &acc = *dd.EMaccounts;
    acc.insert();
    acc.setField("TITLE", r.title);
    acc.setField("FROM", r.from);
    acc.setField("POP3AUTO", r.pop3Auto);
    acc.setField("POP3HOST", r.pop3Host);
    acc.setField("POP3PORT", r.pop3Port);
    acc.setField("POP3TLS", r.pop3Tls);
    acc.setField("POP3USER", r.pop3User);
    acc.setField("POP3PW", dd.PWencode(r.pop3Pw));
    acc.setField("DELETEIN", r.deleteIn);
    acc.setField("SMTPHOST", r.smtpHost);
    acc.setField("SMTPPORT", r.smtpPort);
    acc.setField("SMTPTLS", r.smtpTls);
    acc.setField("SMTPTLSMODE", r.smtpTlsMode);
    acc.setField("SMTPAUTH", r.smtpAuth);
    acc.setField("SMTPUSER", r.smtpUser);
    acc.setField("SMTPPW", r.smtpPw.empty() ? std::string() : dd.PWencode(r.smtpPw));
    acc.setField("DEFAULT", r.isDefault);
    acc.post();
    return acc.asInt("ACCID");
}

ServerSettings server(const char *host, int port, const char *user, const char *password, TlsMode tls)
{
    ServerSettings s;
    s.host = host;
    s.port = port;
    s.user = user;
    s.password = password;
    s.tls = tls;
    return s;
}

}  // namespace

using AccountServersTest = StoreTest;

TEST_F(AccountServersTest, RowGivesTheServersOfBothClients)
{
    struct Case {
        const char *name;
        Row row;
        ServerSettings pop3, smtp;
        bool leaveOnServer = false;
    };
    auto row = [](auto change) {
        Row r;
        change(r);
        return r;
    };
    const ServerSettings plainPop = server("pop.example.test", 110, "me", "pop secret", TlsMode::None);
    const ServerSettings plainSmtp = server("smtp.example.test", 25, "", "", TlsMode::None);
    const Case cases[] = {
        {"plain POP3, plain SMTP without authentication", Row{}, plainPop, plainSmtp},
        {"POP3 over TLS from the start", row([](Row &r) {
             r.pop3Tls = true;
             r.pop3Port = 995;
         }),
         server("pop.example.test", 995, "me", "pop secret", TlsMode::Implicit), plainSmtp},
        {"SMTP TLS Normal: from the start", row([](Row &r) {
             r.smtpTls = true;
             r.smtpPort = 465;
         }),
         plainPop, server("smtp.example.test", 465, "", "", TlsMode::Implicit)},
        {"SMTP TLS Alternative: STARTTLS", row([](Row &r) {
             r.smtpTls = true;
             r.smtpTlsMode = 1;
             r.smtpPort = 587;
         }),
         plainPop, server("smtp.example.test", 587, "", "", TlsMode::StartTls)},
        {"SMTP TLS off: the mode does not matter", row([](Row &r) { r.smtpTlsMode = 1; }), plainPop, plainSmtp},
        {"SMTP TLS with a mode the window shows as Normal", row([](Row &r) {
             r.smtpTls = true;
             r.smtpTlsMode = 7;
         }),
         plainPop, server("smtp.example.test", 25, "", "", TlsMode::Implicit)},
        {"SMTP authentication: user and decoded password", row([](Row &r) {
             r.smtpAuth = true;
             r.smtpUser = "smtp-user";
             r.smtpPw = "s\xe9"
                        "cret \x01!";
         }),
         plainPop,
         server("smtp.example.test", 25, "smtp-user",
                "s\xe9"
                "cret \x01!",
                TlsMode::None)},
        {"no SMTP authentication: a user left in the row is not used", row([](Row &r) {
             r.smtpUser = "stale";
             r.smtpPw = "stale";
         }),
         plainPop, plainSmtp},
        {"empty POP3 password stays empty", row([](Row &r) { r.pop3Pw.clear(); }),
         server("pop.example.test", 110, "me", "", TlsMode::None), plainSmtp},
        {"leave mail on the server", row([](Row &r) { r.deleteIn = -1; }), plainPop, plainSmtp, true},
        {"ports above 32767 in their 16-bit fields", row([](Row &r) {
             r.pop3Port = 40995;
             r.smtpPort = 65535;
         }),
         server("pop.example.test", 40995, "me", "pop secret", TlsMode::None),
         server("smtp.example.test", 65535, "", "", TlsMode::None)},
        {"DELETEIN above 0 deletes as 0 does", row([](Row &r) { r.deleteIn = 3; }), plainPop, plainSmtp, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t accid = addAccount(*dd, c.row);
        AccountServers a = readAccountServers(*dd, *dd->EMaccounts);
        EXPECT_EQ(a.accid, accid);
        EXPECT_EQ(a.title, c.row.title);
        EXPECT_EQ(a.from, c.row.from);
        EXPECT_EQ(a.pop3Auto, c.row.pop3Auto);
        EXPECT_EQ(a.leaveOnServer, c.leaveOnServer);
        EXPECT_EQ(a.pop3, c.pop3);
        EXPECT_EQ(a.smtp, c.smtp);
        // The same through the account number.
        auto byId = findAccountServers(*dd, accid);
        ASSERT_TRUE(byId);
        EXPECT_EQ(*byId, a);
    }
}

TEST_F(AccountServersTest, LookupByNumberLeavesTheAccountsCursorAlone)
{
    Row home, work;
    work.title = "Work";
    work.pop3Host = "pop.work.test";
    int64_t homeId = addAccount(*dd, home);
    int64_t workId = addAccount(*dd, work);
    Cursor &acc = *dd->EMaccounts;
    acc.first();
    const int64_t row = acc.rowId();
    const std::string index = acc.indexName();

    auto w = findAccountServers(*dd, workId);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "Work");
    EXPECT_EQ(w->pop3.host, "pop.work.test");
    EXPECT_EQ(findAccountServers(*dd, homeId)->title, "Home");
    EXPECT_FALSE(findAccountServers(*dd, workId + 100));
    EXPECT_EQ(acc.rowId(), row);
    EXPECT_EQ(acc.indexName(), index);
}

TEST_F(AccountServersTest, SendingFallsBackToTheDefaultAccount)
{
    EXPECT_FALSE(sendingAccountServers(*dd, 1)) << "no account at all";
    Row other, main;
    other.title = "Other";
    main.title = "Main";
    main.from = "main@example.test";
    main.isDefault = 1;
    int64_t otherId = addAccount(*dd, other);
    addAccount(*dd, main);
    EXPECT_EQ(sendingAccountServers(*dd, otherId)->title, "Other");
    auto gone = sendingAccountServers(*dd, otherId + 100);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->title, "Main");
    EXPECT_EQ(gone->from, "main@example.test");
    EXPECT_TRUE(gone->isDefault);
}

// The whole road: account row, settings, client, wire.
TEST_F(AccountServersTest, AccountReachesItsServersAsItsRowSays)
{
    using net::test::FakeServer;
    FakeServer pop3({"TLS\nS: +OK ready\nC: CAPA\nS: -ERR\nC: USER me\nS: +OK\nC: PASS pop secret\nS: +OK\n"
                     "C: QUIT\nS: +OK\nEOF"});
    // STARTTLS ("Alternative"), and the login only over TLS.
    FakeServer smtp({R"(S: 220 mx.test ESMTP
        C: EHLO client.test
        S: 250-mx.test
        S: 250 STARTTLS
        C: STARTTLS
        S: 220 go
        TLS
        C: EHLO client.test
        S: 250-mx.test
        S: 250 AUTH LOGIN
        C: AUTH LOGIN
        S: 334 x
        C: c210cC11c2Vy
        S: 334 x
        C: c+ljcmV0
        S: 235 ok
        C: QUIT
        S: 221 bye
        EOF)"});
    Row r;
    r.pop3Host = r.smtpHost = "127.0.0.1";
    r.pop3Tls = true;
    r.pop3Port = std::stoi(pop3.port());
    r.smtpTls = true;
    r.smtpTlsMode = account::TlsStartTls;
    r.smtpPort = std::stoi(smtp.port());
    r.smtpAuth = true;
    r.smtpUser = "smtp-user";
    r.smtpPw = "s\xe9"
               "cret";
    int64_t accid = addAccount(*dd, r);
    auto a = sendingAccountServers(*dd, accid);
    ASSERT_TRUE(a);
    // The test CA is not an account's business: the program trusts the folder beside it.
    a->pop3.certsFolder = a->smtp.certsFolder = net::test::testCertsFolder();

    net::TPOP3Send pop;
    pop.apply(a->pop3);
    ASSERT_TRUE(pop.OpenMailbox()) << pop.ResultString << pop.Sock().lastErrorText();
    EXPECT_TRUE(pop.Sock().isTls());
    EXPECT_TRUE(pop.CloseMailbox());
    EXPECT_EQ(pop3.finish(), "");

    net::TSMTPSend send;
    send.apply(a->smtp);
    send.HeloName = "client.test";
    ASSERT_TRUE(send.Login()) << send.Sock().lastErrorText();
    EXPECT_FALSE(send.AuthDone);
    ASSERT_TRUE(send.StartTLS()) << send.Sock().lastErrorText();
    EXPECT_TRUE(send.AuthDone);
    EXPECT_TRUE(send.Logout());
    EXPECT_EQ(smtp.finish(), "");
}

TEST_F(AccountServersTest, EmptyOrClosedCursorAndClosedStoreAreErrors)
{
    EXPECT_THROW(readAccountServers(*dd, *dd->EMaccounts), StoreError);
    addAccount(*dd, Row{});
    dd->EMaccounts->close();
    EXPECT_THROW(readAccountServers(*dd, *dd->EMaccounts), StoreError);
    dd->closeConnection();
    EXPECT_THROW(findAccountServers(*dd, 1), StoreError);
}

}  // namespace wm::test
