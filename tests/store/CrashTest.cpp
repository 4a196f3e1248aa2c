// A process killed in the middle of changes that span several table files
// leaves every table as before or as after each change, never in between.
#include "StoreFixture.h"

#include <csignal>
#include <poll.h>
#include <unistd.h>
#include <random>
#include <sys/wait.h>
#include <thread>

using namespace wm;
using wm::test::TempFolder;

namespace {

void signalStarted(int &fd)
{
    if (fd < 0) return;
    char c = 1;
    if (write(fd, &c, 1) != 1) _exit(4);
    close(fd);
    fd = -1;
}

// Waits up to timeoutMs for the byte; false when none came.
bool waitStarted(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return poll(&p, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1;
}

constexpr int kPresortRows = 400;
constexpr int kImagesPerMessage = 3;

// One "sort a Pre-Sort message into the In Box" change after another, each in
// one transaction over five files; once Pre-Sort is empty, the messages go
// back the same way. It never ends by itself, however fast the disk. After
// its first commit it writes one byte to `started`, so the killer knows the
// kill falls among changes, however slow a loaded machine opens the store.
[[noreturn]] void sortForever(const std::string &folder, int started)
{
    try {
        TDD dd(folder);
        dd.openStore();
        dd.EMmessageid->open();
        dd.EMemails->cancelRange();
        std::string image(64 * 1024, 'i');
        for (;;) {
            Database::Transaction tx(dd.mailDb());
            dd.EMpresort->first();
            if (dd.EMpresort->isEmpty()) {
                dd.EMemails->first();
                int64_t rec = dd.EMemails->asInt("EMREC");
                std::string subject = dd.EMemails->asString("SUBJECT");
                for (Cursor *c : {dd.EMimages.get(), dd.EMfiles.get()}) {
                    c->setRange({rec});
                    while (!c->isEmpty()) c->remove();
                    c->cancelRange();
                }
                if (dd.EMmessageid->findKey({subject})) dd.EMmessageid->remove();
                dd.EMpresort->insert();
                dd.EMpresort->setField("SUBJECT", subject);
                dd.EMpresort->post();
                dd.EMemails->remove();
                tx.commit();
                signalStarted(started);
                continue;
            }
            std::string subject = dd.EMpresort->asString("SUBJECT");
            dd.EMemails->insert();
            dd.EMemails->setField("SUBJECT", subject);
            dd.EMemails->setField("BOX", 1);
            dd.EMemails->setField("HTML", std::string(20000, 'h'));
            dd.EMemails->post();
            double rec = double(dd.EMemails->asInt("EMREC"));
            for (int i = 0; i < kImagesPerMessage; ++i) {
                dd.EMimages->insert();
                dd.EMimages->setField("EMREC", rec);
                dd.EMimages->writeBlob("FILE", image);
                dd.EMimages->post();
            }
            dd.EMfiles->insert();
            dd.EMfiles->setField("EMREC", rec);
            dd.EMfiles->post();
            dd.EMmessageid->insert();
            dd.EMmessageid->setField("MESSAGEID", subject);
            dd.EMmessageid->post();
            dd.EMpresort->remove();
            tx.commit();
            signalStarted(started);
        }
    } catch (...) {
        _exit(3);
    }
}

}  // namespace

TEST(CrashSafety, KilledMidChangeLeavesTablesInStep)
{
    TempFolder dir;
    installStore(dir.path());
    {
        TDD dd(dir.path());
        dd.openStore();
        Database::Transaction tx(dd.mailDb());
        for (int i = 0; i < kPresortRows; ++i) {
            dd.EMpresort->insert();
            dd.EMpresort->setField("SUBJECT", "msg" + std::to_string(i));
            dd.EMpresort->setField("EML", std::string(5000, 'e'));
            dd.EMpresort->post();
        }
        tx.commit();
    }
    std::mt19937 rng(42);
    bool changed = false;
    for (int round = 0; round < 6; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            sortForever(dir.path(), pipeFds[1]);
        }
        close(pipeFds[1]);
        const bool started = waitStarted(pipeFds[0], 60000);
        close(pipeFds[0]);
        if (started) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed; round " << round;
        ASSERT_TRUE(started) << "the child committed nothing within a minute; round " << round;

        TDD dd(dir.path());
        dd.openStore();
        dd.EMemails->cancelRange();
        dd.EMmessageid->open();
        int64_t presort = dd.EMpresort->recordCount(), emails = dd.EMemails->recordCount();
        EXPECT_EQ(presort + emails, kPresortRows) << "round " << round;
        EXPECT_EQ(dd.EMmessageid->recordCount(), emails);
        EXPECT_EQ(dd.EMimages->recordCount(), emails * kImagesPerMessage);
        EXPECT_EQ(dd.EMfiles->recordCount(), emails);
        for (dd.EMemails->first(); !dd.EMemails->eof(); dd.EMemails->next()) {
            int64_t rec = dd.EMemails->asInt("EMREC");
            dd.EMimages->setRange({rec});
            ASSERT_EQ(dd.EMimages->recordCount(), kImagesPerMessage) << "message " << rec;
            ASSERT_TRUE(dd.EMmessageid->findKey({dd.EMemails->asString("SUBJECT")}));
        }
        changed = changed || emails > 0;
    }
    EXPECT_TRUE(changed) << "no change was ever committed: the test shows nothing";
}
