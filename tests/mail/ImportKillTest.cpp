// An import killed half-way (the child writes a byte on a pipe after each
// commit; the kill lands after a few): the next import brings the rest, and
// no message is lost or comes in twice.
#include "MailboxMaker.h"
#include "../store/StoreFixture.h"
#include "../support/KillChild.h"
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

    const wm::test::KilledChild child = wm::test::KillAfterSigns(kCommitsBeforeKill, [&](int fd) {
        TDD dd(program);
        dd.openStore();
        ImportOptions o;
        o.batchMessages = 50;
        o.committed = [&](int64_t) { wm::test::GiveSign(fd); };
        NoProgress quiet;
        ImportMail(dd, quiet, {dir / "big.mbox"}, o);
    });
    ASSERT_EQ(child.signs, kCommitsBeforeKill) << "the import ended before the kill";
    ASSERT_TRUE(child.killed());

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
