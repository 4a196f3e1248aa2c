// The sending run through a real Postfix on loopback: messages of the Out Box
// reach the sink Maildir exactly as stored, by STARTTLS ("Alternative") and
// by TLS from the start ("Normal"), both with authentication.
#include "../net/MailServers.h"
#include "../store/StoreFixture.h"
#include "mail/Send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using wm::net::test::MailServers;

namespace {

bool required()
{
    const char *v = std::getenv("WM_REQUIRE_SERVERS");
    return v && std::string(v) == "1";
}

// A message as the Out Box stores it, lines ended by CR LF, with an id of its own.
std::string message(const std::string &id, const std::string &subject)
{
    std::string m = "From: Sender <sender@example.test>\r\nTo: rcpt@example.test\r\nSubject: " + subject +
                    "\r\nDate: Sun, 13 Dec 2026 12:00:00 +0000\r\nMessage-ID: " + id +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                    "Content-Transfer-Encoding: 8bit\r\n\r\n.\r\n..two dots\r\n.leading dot\r\ncaf\xe9 8-bit\r\n" +
                    std::string(900, 'x') + "\r\n\r\n";
    for (int i = 0; i < 300; ++i) m += "line " + std::to_string(i) + (i % 7 ? "" : " .") + "\r\n";
    return m + "last line\r\n";
}

// The delivered file holding this Message-ID (new/ or cur/), "" while none.
std::string delivered(const std::string &maildir, const std::string &id)
{
    for (const char *sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(maildir + "/" + sub, ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            if (text.find("Message-ID: " + id + "\n") != std::string::npos) return text;
        }
    }
    return {};
}

class SendServers : public wm::test::StoreTest {
protected:
    static void SetUpTestSuite() { servers = new MailServers; }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        if (!servers->ok()) {
            if (required()) FAIL() << servers->why();
            GTEST_SKIP() << servers->why();
        }
        StoreTest::SetUp();
    }
    int64_t addAccount(const char *portName, bool alternative)
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField("TITLE", portName);
        a.setField("FROM", "sender@example.test");
        a.setField("SMTPHOST", "127.0.0.1");
        a.setField("SMTPPORT", std::stoi((*servers)[portName]));
        a.setField("SMTPTLS", true);
        a.setField("SMTPTLSMODE", alternative ? 1 : 0);
        a.setField("SMTPAUTH", true);
        a.setField("SMTPUSER", (*servers)["MAIL_USER"]);
        a.setField("SMTPPW", dd->PWencode((*servers)["MAIL_PASSWORD"]));
        a.setField("DEFAULT", a.recordCount() == 0 ? 1 : 0);
        a.post();
        return a.asInt("ACCID");
    }
    void queue(int64_t accid, const std::string &eml)
    {
        auto &o = *dd->EMout;
        o.insert();
        o.setField("ADDRESS", "rcpt@example.test");
        o.setField("ACCID", accid);
        o.setField("DATE", "2026-12-13 12:00:00.000");
        o.writeBlob("EML", eml);
        o.post();
    }
    static MailServers *servers;
};

MailServers *SendServers::servers = nullptr;

}  // namespace

TEST_F(SendServers, OutBoxMessagesArriveByteForByte)
{
    const std::string stamp = std::to_string(::getpid());
    const std::string viaStartTls = "<starttls." + stamp + "@example.test>";
    const std::string viaImplicit = "<implicit." + stamp + "@example.test>";
    queue(addAccount("SMTP_PORT", true), message(viaStartTls, "Alternative"));
    queue(addAccount("SMTPS_PORT", false), message(viaImplicit, "Normal"));

    wm::mail::NoProgress progress;
    wm::mail::Send send(*dd, progress);
    send.timeoutMs = 10000;
    send.certsFolder = (*servers)["CERTS"];
    send.DoEmailSend();
    EXPECT_TRUE(send.errorLines().empty()) << send.errorLines().front();
    EXPECT_EQ(dd->EMout->recordCount(), 0);

    // Delivery is asynchronous: look until both files are there.
    for (const auto &[id, subject] : {std::pair{viaStartTls, "Alternative"}, std::pair{viaImplicit, "Normal"}}) {
        SCOPED_TRACE(subject);
        std::string got;
        for (int attempt = 0; attempt < 100 && got.empty(); ++attempt) {
            got = delivered((*servers)["MAILDIR"], id);
            if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(got.empty());
        // The Maildir keeps lines with LF; the server's trace headers come
        // first and the client's Return-Path is dropped: compare from our first line.
        size_t from = got.find("\nFrom: Sender <sender@example.test>\n");
        ASSERT_NE(from, std::string::npos);
        std::string sent = message(id, subject), lf;
        for (size_t i = 0; i < sent.size(); ++i)
            if (!(sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n')) lf += sent[i];
        EXPECT_EQ(got.substr(from + 1), lf);
    }
}
