// The sender check end to end: messages signed by Python's dkim go through
// the loopback Postfix, whose OpenDKIM milter writes its verdict into an
// Authentication-Results field; a check fetches them from Dovecot, and the
// Pre-Sort rows and then the In Box rows say what the server found.
#include "RecordingProgress.h"
#include "../net/MailServers.h"
#include "../store/StoreFixture.h"
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "mail/SenderTrust.h"
#include "store/Names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace wm::mail {
namespace {

using net::test::MailServers;

class ServersTrust : public ::wm::test::StoreTest {
protected:
    static MailServers *servers;
    static void SetUpTestSuite() { servers = new MailServers; }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        if (!servers->ok()) {
            if (MailServers::required()) FAIL() << servers->why();
            GTEST_SKIP() << servers->why();
        }
        ::wm::test::StoreTest::SetUp();
    }
    const MailServers &env() { return *servers; }

    void addAccount(const std::string &authId)
    {
        Cursor &a = *dd->EMaccounts;
        a.insert();
        a.setField(fld::TITLE, "loopback");
        a.setField(fld::FROM, "wmtest@example.test");
        a.setField(fld::POP3HOST, "127.0.0.1");
        a.setField(fld::POP3USER, env()["MAIL_USER"]);
        a.setField(fld::POP3PW, dd->PWencode(env()["MAIL_PASSWORD"]));
        a.setField(fld::POP3PORT, std::stoi(env()["POP3_PORT"]));
        a.setField(fld::POP3AUTO, true);
        a.setField(fld::DELETEIN, 0);
        a.setField(fld::DEFAULT, 1);
        a.setField(fld::AUTHID, authId);
        a.post();
    }

    // The three messages of dkim_send.py, until they are in the Maildir.
    void sendThree()
    {
        const std::string script = std::string(WM_SOURCE_DIR) + "/tests/mail/dkim_send.py";
        const std::string cmd = "/usr/bin/python3 '" + script + "' " + env()["SMTP_DKIM_PORT"] + " '" +
                                env()["DKIM_KEY"] + "' " + env()["DKIM_SELECTOR"] + " " + env()["DKIM_DOMAIN"];
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (int i = 0; i < 600 && delivered() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(delivered(), 3u);
    }

    size_t delivered()
    {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(env()["MAILDIR"] + "/new")) n += e.is_regular_file();
        return n;
    }
};

MailServers *ServersTrust::servers = nullptr;

TEST_F(ServersTrust, TheServersOwnVerdictReachesPreSortAndTheInBox)
{
    ASSERT_NO_FATAL_FAILURE(sendThree());

    addAccount(env()["DKIM_AUTHSERV_ID"]);
    ::wm::mail::test::RecordingProgress progress;
    Download d(*dd, progress);
    d.timeoutMs = 20000;
    d.PullAutoPRESORT();
    ASSERT_EQ(d.stored(), 3) << (d.failedLines().empty() ? "" : d.failedLines()[0]);

    std::map<std::string, SenderFacts> bySubject;
    Cursor &pre = *dd->EMpresort;
    for (pre.first(); !pre.eof(); pre.next())
        bySubject[pre.asString(fld::SUBJECT)] = DecodeTrust(pre.asString(fld::TRUST));

    const SenderFacts &good = bySubject["signed"];
    EXPECT_TRUE(good.checked);
    EXPECT_EQ(good.dkim, "pass");
    EXPECT_EQ(good.dkimDomain, "bank.example");
    EXPECT_EQ(good.verdict, verdict::Pass);
    EXPECT_EQ(PreSortReason(good), "unknown sender, verified");

    const SenderFacts &altered = bySubject["altered"];
    EXPECT_EQ(altered.dkim, "fail");
    EXPECT_EQ(altered.verdict, verdict::Broken);
    EXPECT_EQ(PreSortReason(altered), "failed verification");
    EXPECT_FALSE(TrustWarnings(altered, "Bank <info@bank.example>").empty());

    // The milter's own field stands above the made-up one and says "none".
    const SenderFacts &forged = bySubject["forged"];
    EXPECT_TRUE(forged.checked);
    EXPECT_EQ(forged.dkim, "none");
    EXPECT_EQ(forged.dmarc, "");
    EXPECT_NE(forged.verdict, verdict::Pass);

    // The verdict moves with the message: the In Box needs no raw message.
    pre.first();
    while (!pre.isEmpty()) PreSort(*dd).MoveToInBox();
    Cursor &em = *dd->EMemails;
    std::map<std::string, std::string> inBox;
    for (em.first(); !em.eof(); em.next()) inBox[em.asString(fld::SUBJECT)] = em.asString(fld::TRUST);
    EXPECT_EQ(DecodeTrust(inBox["signed"]), good);
    EXPECT_EQ(DecodeTrust(inBox["altered"]), altered);
    EXPECT_EQ(TrustMark(DecodeTrust(inBox["signed"])), "\u2713");
}

TEST_F(ServersTrust, WithoutTheServersIdNothingCounts)
{
    // The id left empty: the POP3 host's registrable domain (here the
    // address 127.0.0.1) is trusted, and the milter's "mx.test" is not it.
    ASSERT_NO_FATAL_FAILURE(sendThree());
    addAccount("");
    ::wm::mail::test::RecordingProgress progress;
    Download d(*dd, progress);
    d.timeoutMs = 20000;
    d.PullAutoPRESORT();
    ASSERT_EQ(d.stored(), 3);
    Cursor &pre = *dd->EMpresort;
    for (pre.first(); !pre.eof(); pre.next()) {
        const SenderFacts f = DecodeTrust(pre.asString(fld::TRUST));
        EXPECT_FALSE(f.checked) << pre.asString(fld::SUBJECT);
        EXPECT_EQ(VerificationLine(f), "");
    }
}

}  // namespace
}  // namespace wm::mail
