// A process killed while packing leaves every table with all its rows: the
// engine rebuilds a file under its rollback journal, and the next start rolls
// a half-copied file back.
#include "StoreFixture.h"
#include "TableDump.h"
#include "store/StoreError.h"

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>

using namespace wm;
using wm::test::dumpTable;
using wm::test::integrityOf;
using wm::test::TableDump;
using wm::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// These are the four tables whose files MainTablesPack is expected to rewrite. Only these are
// dumped and checked for a journal.
const char *const kPacked[] = {"EMemails", "EMfiles", "EMfilesout", "EMimages"};

// Runs in the forked child: it opens and packs again and again until the parent kills it, so the
// kill lands at an unplanned point. Any exception ends the child with _exit(3), which skips the
// at-exit handlers. The parent then sees a normal exit instead of a signal and fails the round.
[[noreturn]] void packForever(const std::string &folder)
{
    try {
        for (;;) {
            TDD dd(folder);
            dd.openStore();
            dd.MainTablesPack();
        }
    } catch (...) {
        _exit(3);
    }
}

// Each table is read straight from its own file, so the result does not depend on a store being
// open.
std::map<std::string, TableDump> dumpAll(const std::string &mail)
{
    std::map<std::string, TableDump> d;
    for (const char *t : kPacked) d[t] = dumpTable(mail + t + ".FF2", t);
    return d;
}

// A "-journal" file beside a table file is the rollback journal, which remains after a kill that
// landed while that file was being rewritten.
bool anyJournal(const std::string &mail)
{
    for (const char *t : kPacked)
        if (fs::exists(mail + t + ".FF2-journal")) return true;
    return false;
}

}  // namespace

// 400 messages each get 16 KiB of HTML, 48 KiB of random bytes in both EMimages and EMfiles, and a
// row in EMfilesout. Then half of every table is deleted so that packing has work to do. The dumps
// taken after closing are what every round must match exactly.
TEST(PackCrash, KilledWhilePackingLosesNoRow)
{
    TempFolder dir;
    installStore(dir.path());
    std::map<std::string, TableDump> expected;
    std::string mail;
    {
        TDD dd(dir.path());
        dd.openStore();
        mail = dd.MailFolder;
        std::mt19937 rng(7);
        std::string blob(48 * 1024, '\0');
        Database::Transaction tx(dd.mailDb());
        for (int i = 0; i < 400; ++i) {
            for (auto &c : blob) c = char(rng());
            dd.EMemails->insert();
            dd.EMemails->setField("SUBJECT", "message " + std::to_string(i));
            dd.EMemails->setField("HTML", blob.substr(0, 16 * 1024));
            dd.EMemails->post();
            double rec = double(dd.EMemails->asInt("EMREC"));
            for (Cursor *c : {dd.EMimages.get(), dd.EMfiles.get()}) {
                c->insert();
                c->setField("EMREC", rec);
                c->writeBlob("FILE", blob);
                c->post();
            }
            dd.EMfilesout->insert();
            dd.EMfilesout->setField("EMREC", rec);
            dd.EMfilesout->post();
        }
        tx.commit();
        // Half the rows go, so packing has space to recover.
        for (const char *t : kPacked) dd.mailDb().exec(std::string("delete from ") + t + " where rowid % 2 = 0");
        dd.closeConnection();
        expected = dumpAll(mail);
    }
    ASSERT_EQ(expected["EMemails"].rows, 200);

    // A fixed seed makes the kill delays the same on every run: 30 to 429 ms.
    std::mt19937 rng(42);
    int midPack = 0;
    for (int round = 0; round < 8; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // packForever never returns, so the child never runs the parent's code below.
        if (child == 0) packForever(dir.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 400));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed; round " << round;
        // The bool adds 0 or 1, counting the rounds whose kill caught a file being rewritten.
        midPack += anyJournal(mail);

        // Opening rolls back any half-written file from its journal. After that, every dump must
        // equal the one taken before the kills, and every file must pass the integrity check.
        TDD dd(dir.path());
        dd.openStore();  // rolls back a half-packed file
        dd.EMemails->cancelRange();
        EXPECT_EQ(dd.EMemails->recordCount(), 200) << "round " << round;
        dd.closeConnection();
        EXPECT_EQ(dumpAll(mail), expected) << "round " << round;
        for (const char *t : kPacked) EXPECT_EQ(integrityOf(mail + t + ".FF2"), "ok") << t << ", round " << round;
    }
    std::printf("killed while a table file was being rewritten: %d of 8 rounds\n", midPack);
    // If no round left a journal, no kill hit a rewrite and the rounds proved nothing, so the test
    // fails.
    EXPECT_GT(midPack, 0) << "no kill landed inside a pack: the test shows nothing";
}

// Packing a table file with one garbled block must throw, name the file, tell the person to
// restore it, and leave the file byte for byte as it was.
TEST(PackCrash, ADamagedTableFileIsNotPackedAndIsNamed)
{
    TempFolder dir;
    installStore(dir.path());
    std::string file;
    {
        TDD dd(dir.path());
        dd.openStore();
        file = dd.MailFolder + "EMfiles.FF2";
        Database::Transaction tx(dd.mailDb());
        for (int i = 0; i < 300; ++i) {
            dd.EMfiles->insert();
            dd.EMfiles->setField("EMREC", double(i + 1));
            dd.EMfiles->setField("ENTITY", "f" + std::to_string(i));
            dd.EMfiles->writeBlob("FILE", std::string(3000, char('a' + i % 26)));
            dd.EMfiles->post();
        }
        tx.commit();
        dd.closeConnection();
    }
    // A page in the middle of the file turned to garbage, as a failing disk
    // leaves it; the file still opens.
    const auto size = fs::file_size(file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // The middle of the file is rounded down to a multiple of 4096: a 1,000,000-byte file
        // gives 500000 / 4096 = 122, so writing starts at 499712. 4096 seeded random bytes are
        // written there.
        f.seekp(std::streamoff(size / 2 / 4096 * 4096));
        std::mt19937 rng(3);
        for (int i = 0; i < 4096; ++i) f.put(char(rng()));
    }
    // These are the file's bytes after the damage, to be compared once the pack has been refused.
    const std::string damaged = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    TDD dd(dir.path());
    dd.openStore();
    try {
        dd.MainTablesPack();
        FAIL() << "a damaged file was packed";
    } catch (const StoreError &e) {
        const std::string why = e.what();
        EXPECT_NE(why.find(file + " is damaged"), std::string::npos) << why;
        EXPECT_NE(why.find("restore it from a backup"), std::string::npos) << why;
        // The message must contain no '(' at all, so no parenthesised text from the engine reaches
        // the person.
        EXPECT_EQ(why.find('('), std::string::npos) << "the engine's verdict shown: " << why;
    }
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged) << "the damaged file was changed";
}
