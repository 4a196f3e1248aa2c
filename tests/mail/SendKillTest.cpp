// The sending run through the real Postfix, killed at random steps: a message
// the server accepted is off the Out Box before the next one's data goes out,
// so each kill leaves at most the one message in flight to go again. The
// child reports every step on a pipe and the kill follows the chosen one, so
// it lands in the middle of the run however busy the machine.
#include "MaildirFiller.h"
#include "../net/MailServers.h"
#include "../store/StoreFixture.h"
#include "../support/KillChild.h"
#include "mail/Send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wm;
using wm::mail::test::MaildirFiller;
using wm::net::test::MailServers;
using wm::test::TempFolder;

namespace {

constexpr int kRounds = 2;
constexpr int kMessagesPerRound = 30;
constexpr int kKillsPerRound = 3;

// A byte on the pipe for every step the run reports.
class PipeProgress final : public mail::Progress {
public:
    explicit PipeProgress(int fd) : fd_(fd) {}
    void status(const std::string &) override { test::GiveSign(fd_); }
    void heartbeat() override {}
    bool stopRequested() const override { return false; }

private:
    int fd_;
};

void runSend(TDD &dd, mail::Progress &progress, const std::string &certs)
{
    mail::Send send(dd, progress);
    send.timeoutMs = 20000;
    send.certsFolder = certs;
    send.DoEmailSend();
}

void sendInChild(const std::string &folder, const std::string &certs, int fd)
{
    TDD dd(folder);
    dd.openStore();
    PipeProgress progress(fd);
    runSend(dd, progress, certs);
}

std::string messageId(int round, int i)
{
    return "<sk." + std::to_string(round) + "." + std::to_string(i) + "@example.test>";
}

// How often each Message-ID was delivered into the sink.
std::map<std::string, int> deliveries(const std::string &maildir)
{
    std::map<std::string, int> n;
    for (const char *sub : {"/new", "/cur"}) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(maildir + sub, ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line) && !line.empty())
                if (line.rfind("Message-ID: ", 0) == 0) ++n[line.substr(12)];
        }
    }
    return n;
}

// Postfix delivers after it answered: wait until the sink stops growing.
std::map<std::string, int> settledDeliveries(const std::string &maildir)
{
    auto count = [&] {
        int total = 0;
        for (const auto &[id, k] : deliveries(maildir)) total += k;
        return total;
    };
    int last = -1;
    auto stableSince = std::chrono::steady_clock::now();
    const auto giveUp = stableSince + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        const int now = count();
        if (now != last) {
            last = now;
            stableSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stableSince > std::chrono::milliseconds(1500)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return deliveries(maildir);
}

// The Message-IDs the next run would send: in the Out Box, with no kept
// copy marked sent (a row whose copy is marked goes without being sent).
std::set<std::string> queued(TDD &dd)
{
    std::set<std::string> ids;
    auto &o = *dd.EMout;
    Cursor kept(dd.mailDb(), dd.EMemails->table(), "kept", "emrec");
    kept.open();
    for (o.first(); !o.isEmpty() && !o.eof(); o.next()) {
        if (o.asInt("EMREC") > 0 && kept.findKey({o.asInt("EMREC")}) && kept.asString("ANS") == "A") continue;
        const std::string eml = o.readBlob("EML");
        const size_t at = eml.find("Message-ID: ");
        ids.insert(eml.substr(at + 12, eml.find("\r\n", at) - at - 12));
    }
    return ids;
}

}  // namespace

TEST(SendKill, AKillSendsAgainAtMostTheMessageInFlight)
{
    MailServers servers;
    if (!servers.ok()) {
        if (MailServers::required()) FAIL() << servers.why();
        GTEST_SKIP() << servers.why();
    }
    const std::string maildir = servers["MAILDIR"];
    MaildirFiller(maildir).clear();
    TempFolder dir;
    installStore(dir.path());
    {
        TDD dd(dir.path());
        dd.openStore();
        auto &a = *dd.EMaccounts;
        a.insert();
        a.setField("TITLE", "test");
        a.setField("FROM", "sender@example.test");
        a.setField("SMTPHOST", "127.0.0.1");
        a.setField("SMTPPORT", std::stoi(servers["SMTP_PORT"]));
        a.setField("SMTPTLS", true);
        a.setField("SMTPTLSMODE", 1);
        a.setField("SMTPAUTH", true);
        a.setField("SMTPUSER", servers["MAIL_USER"]);
        a.setField("SMTPPW", dd.PWencode(servers["MAIL_PASSWORD"]));
        a.setField("DEFAULT", 1);
        a.post();
    }

    std::mt19937 rng(11);
    std::vector<std::string> all;
    int kills = 0, killedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            TDD dd(dir.path());
            dd.openStore();
            TDD::Transaction tx(dd);
            for (int i = 0; i < kMessagesPerRound; ++i) {
                const std::string id = messageId(round, i);
                all.push_back(id);
                auto &o = *dd.EMout;
                o.insert();
                o.setField("ADDRESS", "rcpt@example.test");
                o.setField("SUBJECT", "m" + std::to_string(i));
                o.setField("ACCID", 1);
                o.setField("DATE", "2026-12-13 12:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000");
                o.writeBlob("EML", "From: sender@example.test\r\nTo: rcpt@example.test\r\nSubject: m" +
                                       std::to_string(i) + "\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n");
                // The second round keeps copies as the compose window does:
                // their marks, not the rows' removal, then tell what was sent.
                if (round == 1) {
                    auto &k = *dd.EMemails;
                    k.insert();
                    k.setField("WAY", "OUT");
                    k.setField("ANS", std::string(mail::kQueuedMark));
                    k.setField("ADDRESS", "rcpt@example.test");
                    k.setField("BOX", box::Pending);
                    k.setField("ACCID", 1);
                    k.post();
                    o.setField("EMREC", k.asInt("EMREC"));
                }
                o.post();
            }
            tx.commit();
        }
        for (int k = 0; k < kKillsPerRound; ++k) {
            int waiting;
            {
                TDD dd(dir.path());
                dd.openStore();
                waiting = int(queued(dd).size());
            }
            ASSERT_GE(waiting, 2);
            // Five or six steps a message: a step before the last message's.
            const int step = 1 + int(rng() % uint32_t(5 * (waiting - 1)));
            const std::string certs = servers["CERTS"];
            const test::KilledChild child =
                test::KillAfterSigns(step, [&](int fd) { sendInChild(dir.path(), certs, fd); });
            ASSERT_TRUE(child.killed()) << "the run ended before step " << step;
            ++kills;

            TDD dd(dir.path());
            dd.openStore();
            const std::set<std::string> left = queued(dd);
            std::map<std::string, int> got = settledDeliveries(maildir);
            int again = 0;  // delivered and still queued: the next run sends it again
            for (const auto &id : left)
                if (got[id] > 0) ++again;
            EXPECT_LE(again, 1) << "kill " << k << " at step " << step;
            for (const auto &id : all) {
                if (!left.count(id)) EXPECT_GE(got[id], 1) << id << " left the Out Box undelivered";
            }
            if (!left.empty() && int(left.size()) < waiting) ++killedMidway;
        }
        TDD dd(dir.path());
        dd.openStore();
        mail::NoProgress none;
        runSend(dd, none, servers["CERTS"]);
        EXPECT_EQ(dd.EMout->recordCount(), 0);
        auto &copies = *dd.EMemails;
        copies.cancelRange();
        for (copies.first(); !copies.isEmpty() && !copies.eof(); copies.next())
            EXPECT_EQ(copies.asString("ANS"), "A") << "a kept copy not marked sent";
    }
    std::map<std::string, int> got = settledDeliveries(maildir);
    int extra = 0;
    for (const auto &id : all) {
        EXPECT_GE(got[id], 1) << id << " never arrived";
        extra += std::max(0, got[id] - 1);
    }
    EXPECT_LE(extra, kills) << "more messages went twice than there were kills";
    EXPECT_GT(killedMidway, 0) << "no kill fell in the middle of a run: the test shows nothing";
}
