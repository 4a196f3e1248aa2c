// Both clients against real Dovecot and Postfix on loopback: logins in every
// mode the program uses, and a message sent through one and fetched back
// through the other.
#include "MailServers.h"
#include "net/TPOP3Send.h"
#include "net/TSMTPSend.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace wm::net;
using wm::net::test::MailServers;

namespace {

MailServers *servers = nullptr;

class Servers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { servers = new MailServers; }
    static void TearDownTestSuite()
    {
        delete servers;
        servers = nullptr;
    }
    void SetUp() override
    {
        if (servers->ok()) return;
        if (required()) FAIL() << servers->why();
        GTEST_SKIP() << servers->why();
    }
    // The test command (ctest) sets WM_REQUIRE_SERVERS: there the servers are
    // part of the suite, and not starting them is a failure. This program run
    // alone where they are not installed skips, saying why.
    static bool required()
    {
        const char *v = std::getenv("WM_REQUIRE_SERVERS");
        return v && std::string(v) == "1";
    }
    static const MailServers &env() { return *servers; }

    // The test servers' settings, as an account would give them.
    static ServerSettings server(const char *portName, TlsMode tls)
    {
        ServerSettings s;
        s.host = "127.0.0.1";
        s.port = std::stoi(env()[portName]);
        s.tls = tls;
        s.user = env()["MAIL_USER"];
        s.password = env()["MAIL_PASSWORD"];
        s.timeoutMs = 10000;
        s.certsFolder = env()["CERTS"];
        return s;
    }
    static void pointPop(TPOP3Send &pop, bool tls)
    {
        pop.apply(tls ? server("POP3S_PORT", TlsMode::Implicit) : server("POP3_PORT", TlsMode::None));
    }
    enum class Mode { StartTls, ImplicitTls, StartTlsLoginOnly, Plain };
    static void pointSmtp(TSMTPSend &smtp, Mode mode)
    {
        switch (mode) {
        case Mode::StartTls:
            smtp.apply(server("SMTP_PORT", TlsMode::StartTls));
            break;
        case Mode::ImplicitTls:
            smtp.apply(server("SMTPS_PORT", TlsMode::Implicit));
            break;
        case Mode::StartTlsLoginOnly:
            smtp.apply(server("SMTP_LOGIN_PORT", TlsMode::StartTls));
            break;
        case Mode::Plain:
            smtp.apply(server("SMTP_PORT", TlsMode::None));
            break;
        }
    }
    // Login (and StartTLS when the mode asks for it).
    static bool open(TSMTPSend &smtp, Mode mode)
    {
        if (!smtp.Login()) return false;
        return !smtp.UpgradeTLS || smtp.StartTLS();
    }
};

}  // namespace

TEST_F(Servers, Pop3Logins)
{
    struct Row {
        const char *name;
        bool tls;
        TPOP3AuthType auth;
        bool goodPassword, ok;
    } rows[] = {
        {"plain, APOP", false, TPOP3AuthType::POP3AuthAPOP, true, true},
        {"plain, USER/PASS", false, TPOP3AuthType::POP3AuthLogin, true, true},
        {"plain, APOP first", false, TPOP3AuthType::POP3AuthAll, true, true},
        {"implicit TLS, APOP", true, TPOP3AuthType::POP3AuthAPOP, true, true},
        {"implicit TLS, USER/PASS", true, TPOP3AuthType::POP3AuthLogin, true, true},
        // Last, and from another address of its own: the server slows down
        // later logins from an address that failed.
        {"wrong password, APOP refused then USER/PASS refused", false, TPOP3AuthType::POP3AuthAll, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TPOP3Send pop;
        pointPop(pop, r.tls);
        pop.AuthType = r.auth;
        if (!r.goodPassword) {
            pop.Password = "wrong";
            pop.IPInterface = "127.0.0.2";
        }
        EXPECT_EQ(pop.OpenMailbox(), r.ok) << pop.ResultString << " " << pop.Sock().lastErrorText();
        if (!r.ok) continue;
        EXPECT_FALSE(pop.TimeStamp.empty());
        EXPECT_EQ(pop.Sock().isTls(), r.tls);
        EXPECT_TRUE(pop.QueryStat());
        EXPECT_TRUE(pop.CloseMailbox());
    }
}

TEST_F(Servers, SmtpLogins)
{
    struct Row {
        const char *name;
        Mode mode;
        bool authDone;
    } rows[] = {
        {"STARTTLS, CRAM-MD5", Mode::StartTls, true},
        {"implicit TLS, CRAM-MD5", Mode::ImplicitTls, true},
        {"STARTTLS, LOGIN", Mode::StartTlsLoginOnly, true},
        {"plain: the server offers no AUTH before TLS", Mode::Plain, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TSMTPSend smtp;
        pointSmtp(smtp, r.mode);
        ASSERT_TRUE(open(smtp, r.mode)) << smtp.ResultString << " " << smtp.Sock().lastErrorText();
        EXPECT_EQ(smtp.AuthDone, r.authDone);
        EXPECT_TRUE(smtp.SizeAnnounced);
        EXPECT_TRUE(smtp.MailFrom("sender@example.test", 100));
        EXPECT_EQ(smtp.MailTo("rcpt@example.test"), r.authDone);
        if (!r.authDone) {
            EXPECT_EQ(smtp.StatusText(), "Permanent Failure-Delivery not authorized, message refused");
        }
        EXPECT_TRUE(smtp.Logout());
    }
}

TEST_F(Servers, SizeAboveTheLimitIsRefusedAtMailFrom)
{
    TSMTPSend smtp;
    pointSmtp(smtp, Mode::StartTls);
    ASSERT_TRUE(open(smtp, Mode::StartTls));
    EXPECT_FALSE(smtp.MailFrom("sender@example.test", 200'000'000));
    EXPECT_EQ(smtp.ResultCode, 552);
    EXPECT_EQ(smtp.StatusText(), "Permanent Failure-Message too big for system");
    EXPECT_TRUE(smtp.Logout());
}

TEST_F(Servers, SentMessageArrivesIntact)
{
    const std::string id = "<roundtrip." + std::to_string(::getpid()) + "@example.test>";
    std::vector<std::string> message = {
        "From: Sender <sender@example.test>",
        "To: rcpt@example.test",
        "Subject: round trip",
        "Date: Sun, 13 Dec 2026 12:00:00 +0000",
        "Message-ID: " + id,
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=ISO-8859-1",
        "Content-Transfer-Encoding: 8bit",
        "",
        ".",
        "..two dots",
        ".leading dot",
        "caf\xe9 8-bit text",
        std::string(900, 'x'),
        "",
        "last line",
    };
    for (int i = 0; i < 300; ++i) message.push_back("line " + std::to_string(i) + (i % 7 ? "" : " ."));
    size_t size = 0;
    for (const auto &l : message) size += l.size() + 2;

    for (Mode mode : {Mode::StartTls, Mode::ImplicitTls}) {
        TSMTPSend smtp;
        pointSmtp(smtp, mode);
        ASSERT_TRUE(open(smtp, mode));
        ASSERT_TRUE(smtp.MailFrom("sender@example.test", int64_t(size)));
        ASSERT_TRUE(smtp.MailTo("rcpt@example.test"));
        ASSERT_TRUE(smtp.MailData(message)) << smtp.ResultString;
        EXPECT_TRUE(smtp.Logout());
    }

    // Delivery is asynchronous: look until both copies are there.
    for (bool tls : {false, true}) {
        std::vector<std::vector<std::string>> found;
        for (int attempt = 0; attempt < 100 && found.size() < 2; ++attempt) {
            found.clear();
            TPOP3Send pop;
            pointPop(pop, tls);
            ASSERT_TRUE(pop.OpenMailbox());
            ASSERT_TRUE(pop.QueryStat());
            for (int64_t n = 1; n <= pop.StatCount; ++n) {
                ASSERT_TRUE(pop.QueryListSize(n));
                ASSERT_TRUE(pop.RetrieveMessage(n));
                for (const auto &l : pop.FullResult)
                    if (l == "Message-ID: " + id) {
                        found.push_back(pop.FullResult.toVector());
                        break;
                    }
            }
            EXPECT_TRUE(pop.CloseMailbox());
            if (found.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(found.size(), 2u);
        for (auto got : found) {
            // The server puts its trace headers in front: compare from our first line.
            auto from = std::find(got.begin(), got.end(), message.front());
            ASSERT_NE(from, got.end());
            std::vector<std::string> ours(from, got.end());
            EXPECT_EQ(ours, message);
        }
    }
}

TEST_F(Servers, CommandLineToolSendsAndFetches)
{
    namespace fs = std::filesystem;
    const std::string tool = std::string(WM_BINARY_DIR) + "/bin/mailcheck";
    if (!fs::exists(tool)) {
        if (required()) FAIL() << "mailcheck not built: " << tool;
        GTEST_SKIP() << "mailcheck not built";
    }
    fs::path dir = fs::path(env().folder()) / "tool";
    fs::create_directories(dir / "fetched");
    const std::string id = "<tool." + std::to_string(::getpid()) + "@example.test>";
    const std::string body = "From: a@example.test\r\nTo: b@example.test\r\nSubject: tool\r\nMessage-ID: " + id +
                             "\r\nDate: Sun, 13 Dec 2026 12:00:00 +0000\r\n\r\n.\r\n..\r\nend\r\n";
    std::ofstream(dir / "msg.eml", std::ios::binary) << body;
    ::setenv("WM_TEST_PW", env()["MAIL_PASSWORD"].c_str(), 1);
    const std::string common = " --host 127.0.0.1 --user " + env()["MAIL_USER"] +
                               " --password-env WM_TEST_PW --certs '" + env()["CERTS"] + "' --quiet";
    auto run = [](const std::string &cmd) {
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    ASSERT_EQ(run(tool + " smtp --starttls --port " + env()["SMTP_PORT"] + common +
                  " --from a@example.test --to b@example.test '" + (dir / "msg.eml").string() + "'"),
              0);
    // Fetch until the delivery shows up, deleting what was fetched.
    std::string found;
    for (int attempt = 0; attempt < 100 && found.empty(); ++attempt) {
        ASSERT_EQ(run(tool + " pop3 --tls --delete --port " + env()["POP3S_PORT"] + common + " fetch '" +
                      (dir / "fetched").string() + "'"),
                  0);
        for (const auto &f : fs::directory_iterator(dir / "fetched")) {
            std::ifstream in(f.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str().find(id) != std::string::npos) found = ss.str();
            fs::remove(f.path());
        }
        if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(found.empty());
    size_t from = found.find("From: a@example.test");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(found.substr(from), body);
}

TEST_F(Servers, ServersStartedByAKilledTestStopWithIt)
{
    // A child starts its own servers, tells where, and is killed with no
    // chance to stop them: they must go all the same, their folder too.
    int tell[2];
    ASSERT_EQ(pipe(tell), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(tell[0]);
        MailServers own;
        std::string folder = own.ok() ? own.folder() : std::string();
        folder += "\n";
        if (write(tell[1], folder.data(), folder.size()) < 0) _exit(1);
        pause();
        _exit(0);
    }
    close(tell[1]);
    std::string folder;
    char c;
    while (read(tell[0], &c, 1) == 1 && c != '\n') folder += c;
    close(tell[0]);
    ASSERT_FALSE(folder.empty()) << "the child's servers did not start";
    auto pidIn = [&](const char *file) {
        std::ifstream in(folder + "/" + file);
        long pid = 0;
        in >> pid;
        return pid_t(pid);
    };
    // A process that ended but was not reaped yet counts as gone.
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        size_t paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
    };
    const pid_t dovecot = pidIn("dovecot.pid"), postfix = pidIn("postfix.pid");
    ASSERT_GT(dovecot, 0);
    ASSERT_GT(postfix, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Shutting down takes the servers a moment; a generous bound, not a speed check.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((alive(dovecot) || alive(postfix) || std::filesystem::exists(folder)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(alive(dovecot)) << "Dovecot still runs";
    EXPECT_FALSE(alive(postfix)) << "Postfix still runs";
    EXPECT_FALSE(std::filesystem::exists(folder));
}
