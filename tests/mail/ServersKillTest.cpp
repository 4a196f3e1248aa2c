// A check against the real Dovecot killed at random moments: every message
// that left the server is in Pre-Sort, none twice, and the next check picks up
// the rest.
#include "MaildirFiller.h"
#include "../net/MailServers.h"
#include "../store/StoreFixture.h"
#include "../support/KillChild.h"
#include "mail/Download.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wm;
using wm::mail::Download;
using wm::mail::test::MaildirFiller;
using wm::net::test::MailServers;
using wm::test::TempFolder;

namespace {

constexpr int kRounds = 4;
constexpr int kMessagesPerRound = 300;

// Writes a byte to the pipe as each message is about to be retrieved, so the
// parent knows how far the check has gone.
class PipeProgress final : public mail::Progress {
public:
    explicit PipeProgress(int fd) : fd_(fd) {}
    void status(const std::string &text) override
    {
        if (text.rfind("RETRIEVING", 0) == 0) test::GiveSign(fd_);
    }
    void heartbeat() override {}
    bool stopRequested() const override { return false; }

private:
    int fd_;
};

void runCheck(TDD &dd, mail::Progress &progress)
{
    Download d(dd, progress);
    d.timeoutMs = 20000;
    d.PullAutoPRESORT();
}

void checkInChild(const std::string &folder, int fd)
{
    TDD dd(folder);
    dd.openStore();
    PipeProgress progress(fd);
    runCheck(dd, progress);
}

struct Stored {
    std::map<std::string, int> subjects;  // how often each is in Pre-Sort
    int64_t rows = 0, ids = 0, distinctIds = 0;
};

Stored readStore(TDD &dd)
{
    Stored s;
    auto &p = *dd.EMpresort;
    for (p.first(); !p.isEmpty() && !p.eof(); p.next()) ++s.subjects[p.asString("SUBJECT")];
    s.rows = p.recordCount();
    auto &m = *dd.EMmessageid;
    m.open();
    std::set<std::string> ids;
    for (m.first(); !m.isEmpty() && !m.eof(); m.next()) ids.insert(m.asString("MESSAGEID"));
    s.ids = m.recordCount();
    s.distinctIds = int64_t(ids.size());
    m.close();
    return s;
}

}  // namespace

TEST(ServersKill, KilledChecksLoseNothingAndStoreEachMessageOnce)
{
    MailServers servers;
    if (!servers.ok()) {
        if (MailServers::required()) FAIL() << servers.why();
        GTEST_SKIP() << servers.why();
    }
    MaildirFiller maildir(servers["MAILDIR"]);
    maildir.clear();
    TempFolder dir;
    installStore(dir.path());
    {
        TDD dd(dir.path());
        dd.openStore();
        auto &a = *dd.EMaccounts;
        a.insert();
        a.setField("TITLE", "test");
        a.setField("POP3HOST", "127.0.0.1");
        a.setField("POP3USER", servers["MAIL_USER"]);
        a.setField("POP3PW", dd.PWencode(servers["MAIL_PASSWORD"]));
        a.setField("POP3PORT", std::stoi(servers["POP3_PORT"]));
        a.setField("POP3AUTO", true);
        a.setField("DELETEIN", 0);
        a.setField("DEFAULT", 1);
        a.post();
    }

    std::mt19937 rng(42);
    std::map<std::string, std::string> fileSubject;  // every message ever put
    int killedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < kMessagesPerRound; ++i) {
            std::string subject = "r" + std::to_string(round) + " m" + std::to_string(i);
            fileSubject[maildir.put("From: s@example.test\nSubject: " + subject + "\nMessage-ID: <" +
                                    std::to_string(round) + "." + std::to_string(i) + "@example.test>\n\nbody\n")] =
                subject;
        }
        const int kills = 1 + int(rng() % 2);
        for (int k = 0; k < kills; ++k) {
            // Let it retrieve a random number of messages, then a little
            // more, so that the kill falls anywhere: in a RETR, a commit, the
            // DELEs after it.
            const int retrievals = 1 + int(rng() % (kMessagesPerRound * 2 / 3));
            const auto more = std::chrono::microseconds(rng() % 3000);
            const test::KilledChild child = test::KillAfterSigns(
                retrievals, [&](int fd) { checkInChild(dir.path(), fd); }, [&] { std::this_thread::sleep_for(more); });
            const int status = child.status;
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << "the check failed in the child";

            // Read the server's side first: whatever is gone from it must be
            // in the store.
            std::set<std::string> onServer = maildir.names();
            TDD dd(dir.path());
            dd.openStore();
            Stored s = readStore(dd);
            int storedThisRound = 0;
            for (const auto &[file, subject] : fileSubject) {
                int n = s.subjects.count(subject) ? s.subjects[subject] : 0;
                ASSERT_LE(n, 1) << subject << " stored twice";
                ASSERT_TRUE(n == 1 || onServer.count(file)) << subject << " deleted on the server but not stored";
                if (n == 1 && subject.rfind("r" + std::to_string(round) + " ", 0) == 0) ++storedThisRound;
            }
            EXPECT_EQ(s.ids, s.rows) << "each stored message has its id, and no id is without its message";
            EXPECT_EQ(s.distinctIds, s.ids);
            if (WIFSIGNALED(status) && storedThisRound > 0 && storedThisRound < kMessagesPerRound) ++killedMidway;
        }

        // A check to the end takes the rest.
        TDD dd(dir.path());
        dd.openStore();
        mail::NoProgress none;
        runCheck(dd, none);
        EXPECT_EQ(maildir.count(), 0);
        Stored s = readStore(dd);
        EXPECT_EQ(s.rows, int64_t(fileSubject.size()));
        EXPECT_EQ(s.ids, s.rows);
        EXPECT_EQ(s.distinctIds, s.ids);
        for (const auto &[file, subject] : fileSubject) EXPECT_EQ(s.subjects[subject], 1) << subject;
    }
    EXPECT_GT(killedMidway, 0) << "no kill fell in the middle of a check: the test shows nothing";
}
