// An import killed half-way (the child writes a byte on a pipe after each
// commit; the kill lands after a few): the next import brings the rest, and
// no message is lost or comes in twice.
#include "MailboxMaker.h"
#include "../store/StoreFixture.h"
#include "mail/Import.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace wm;
using namespace wm::mail;
using namespace wm::mail::test;
using wm::test::TempFolder;

namespace {

constexpr int kMessages = 3000;
constexpr int kCommitsBeforeKill = 4;

std::multiset<std::string> presortSubjects(TDD &dd)
{
    std::multiset<std::string> s;
    Statement st = dd.mailDb().prepare("SELECT SUBJECT FROM EMpresort");
    while (st.step()) s.insert(st.columnText(0));
    return s;
}

TEST(ImportKillTest, AKilledImportIsFinishedByTheNextWithNoneLostOrDoubled)
{
    TempFolder dir;
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i) messages.push_back(makeMessage(i, 20));
    writeMbox(dir / "big.mbox", messages);
    const std::string program = dir / "program";
    std::filesystem::create_directories(program);
    installStore(program);
    std::multiset<std::string> before;
    {
        TDD dd(program);
        dd.openStore();
        before = presortSubjects(dd);
    }

    int sign[2];
    ASSERT_EQ(pipe(sign), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sign[0]);
        try {
            TDD dd(program);
            dd.openStore();
            ImportOptions o;
            o.batchMessages = 50;
            o.committed = [&](int64_t) { [[maybe_unused]] auto n = write(sign[1], "c", 1); };
            NoProgress quiet;
            ImportMail(dd, quiet, {dir / "big.mbox"}, o);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    close(sign[1]);
    char c;
    int commits = 0;
    while (commits < kCommitsBeforeKill && read(sign[0], &c, 1) == 1) ++commits;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(sign[0]);
    ASSERT_EQ(commits, kCommitsBeforeKill) << "the import ended before the kill";
    ASSERT_TRUE(WIFSIGNALED(status));

    TDD dd(program);
    dd.openStore();
    const int64_t kept = int64_t(presortSubjects(dd).size() - before.size());
    EXPECT_GE(kept, 50 * kCommitsBeforeKill);
    EXPECT_LT(kept, kMessages);
    NoProgress quiet;
    ImportResult r = ImportMail(dd, quiet, {dir / "big.mbox"});
    EXPECT_EQ(r.skipped, kept);
    EXPECT_EQ(r.stored, kMessages - kept);
    const auto after = presortSubjects(dd);
    EXPECT_EQ(after.size(), before.size() + kMessages);
    std::set<std::string> distinct(after.begin(), after.end());
    EXPECT_EQ(distinct.size(), std::set<std::string>(before.begin(), before.end()).size() + kMessages)
        << "a message came in twice";
}

}  // namespace
