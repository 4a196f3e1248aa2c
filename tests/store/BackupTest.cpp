// The zip backup: a standard archive of the ten table files that restores to
// the same rows, and a failure that never costs the backup already there.
#include "StoreFixture.h"
#include "../support/Files.h"
#include "TableDump.h"

#include "store/Backup.h"
#include "store/StoreError.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/resource.h>

using namespace wm;
using wm::test::dumpTable;
using wm::test::StoreTest;
using wm::test::TempFolder;
namespace fs = std::filesystem;

using wm::test::readFile;

namespace {

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = char(rng());
    return s;
}

void writeFile(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {"popen failed", -1};
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = pclose(p);
    return {out, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
}

// Files in folder other than the given ones.
std::vector<std::string> strayFiles(const std::string &folder, const std::vector<std::string> &known)
{
    std::vector<std::string> stray;
    for (const auto &e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) stray.push_back(name);
    }
    return stray;
}

class BackupTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A row or more in every table, some of them large and incompressible.
        auto add = [](Cursor &c, std::initializer_list<std::pair<const char *, std::string>> fields) {
            c.insert();
            for (auto &[f, v] : fields) c.setField(f, v);
            c.post();
        };
        for (int i = 0; i < 20; ++i) {
            add(*dd->EMemails, {{"SUBJECT", "subject " + std::to_string(i)}, {"HTML", std::string(8000, 'h')}});
            add(*dd->EMimages, {{"ENTITY", "img" + std::to_string(i)}});
            dd->EMimages->edit();
            dd->EMimages->writeBlob("FILE", randomBytes(30000, i));
            dd->EMimages->post();
        }
        add(*dd->EMfiles, {{"ENTITY", "a.pdf"}});
        add(*dd->EMfilesout, {{"FILEPATH", "/home/x/a.pdf"}});
        add(*dd->EMpresort, {{"SUBJECT", "waiting"}, {"EML", "Subject: waiting\r\n\r\nbody"}});
        add(*dd->EMout, {{"SUBJECT", "to send"}, {"EML", "Subject: to send\r\n\r\nbody"}});
        add(*dd->EMbook, {{"NAME", "Ann"}, {"EMAIL", "ann@example.org"}});
        add(*dd->EMaccounts, {{"TITLE", "Home"}, {"FROM", "me@example.org"}});
        dd->EMmessageid->open();
        add(*dd->EMmessageid, {{"MESSAGEID", "uid-1"}});
        dd->closeConnection();
    }

    std::string mail() const { return dd->MailFolder; }
};

TEST_F(BackupTest, ArchiveIsAStandardZipThatRestoresEveryRow)
{
    TempFolder out;
    std::string target = out / "WendriskBAK-2009-12-27.zip";
    writeFile(target, "an older file of that name");  // replaced
    std::vector<std::pair<int64_t, int64_t>> calls;
    BackupFiles(mail(), target, [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });

    ASSERT_FALSE(calls.empty());
    for (size_t i = 1; i < calls.size(); ++i) ASSERT_GE(calls[i].first, calls[i - 1].first) << "progress went back";
    EXPECT_EQ(calls.back().first, calls.back().second);
    EXPECT_GT(calls.back().second, 20 * 30000);
    EXPECT_EQ(strayFiles(out.path(), {"WendriskBAK-2009-12-27.zip"}), std::vector<std::string>{});

    // Other tools read it: the ten names alone, in order, deflated, no password.
    auto [py, pyRc] = run("python3 -c \"import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "assert z.testzip() is None\n"
                          "for i in z.infolist(): print(i.filename, i.compress_type, i.flag_bits & 1)\" " +
                          target);
    ASSERT_EQ(pyRc, 0) << py;
    std::string expected;
    for (const auto &f : backupTableFiles()) expected += f + " 8 0\n";
    EXPECT_EQ(py, expected);
    auto [test, testRc] = run("unzip -tq " + target);
    EXPECT_EQ(testRc, 0) << test;

    // Extracted into an empty folder, the mail tables open as a store and hold
    // the same rows as the originals.
    TempFolder restored;
    std::string restoredMail = restored / "MAIL/";
    auto [unz, unzRc] = run("unzip -q " + target + " -d " + restoredMail);
    ASSERT_EQ(unzRc, 0) << unz;
    EXPECT_EQ(strayFiles(restoredMail, backupTableFiles()), std::vector<std::string>{});
    for (const auto &f : backupTableFiles()) {
        std::string table = f.substr(0, f.size() - 4);
        EXPECT_EQ(dumpTable(restoredMail + f, table), dumpTable(mail() + f, table)) << table;
    }
    {
        Database db(restoredMail, mainConnectionTables(), true);
        Database config(restoredMail, {"Config"}, false);
    }

    // With the to-do tables of a new store beside them the program opens it.
    TempFolder fresh;
    installStore(fresh.path());
    for (const char *t : {"TODO1.FF2", "TODO2.FF2"})
        fs::copy_file(fresh / ("MAIL/" + std::string(t)), restoredMail + t);
    TDD back(restored.path());
    back.openStore();
    back.EMemails->cancelRange();
    EXPECT_EQ(back.EMemails->recordCount(), 20);
    EXPECT_EQ(back.EMimages->recordCount(), 20);
}

// A failure anywhere leaves the earlier archive of that name byte for byte
// and no half-written file beside it.
TEST_F(BackupTest, FailureKeepsThePreviousArchive)
{
    struct Case {
        const char *name;
        const char *reason;  // part of the error text
        std::function<void(const std::string &mailFolder)> breakIt;
        std::function<void()> mend;
    };
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const Case cases[] = {
        {"disk full: writes fail past 64 KB", "cannot write",
         [&](const std::string &) {
             signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
             rlimit small = saved;
             small.rlim_cur = 64 * 1024;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &saved); }},
        {"a table file missing", "EMout.FF2",
         [](const std::string &m) { fs::rename(m + "EMout.FF2", m + "EMout.away"); },
         [this] { fs::rename(mail() + "EMout.away", mail() + "EMout.FF2"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder out;
        std::string target = out / "backup.zip";
        BackupFiles(mail(), target);
        const std::string before = readFile(target);
        ASSERT_GT(before.size(), 20 * 30000u);

        c.breakIt(mail());
        std::string error;
        try {
            BackupFiles(mail(), target);
        } catch (const StoreError &e) {
            error = e.what();
        }
        c.mend();
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(strayFiles(out.path(), {"backup.zip"}), std::vector<std::string>{});
    }
}

// A table far larger than the pieces the archive is deflated in (text that
// compresses, runs of one byte and random bytes, in turn) still makes one
// entry that other tools read back byte for byte.
TEST_F(BackupTest, LargeTableReadsBackWholeInOtherTools)
{
    std::string big;
    std::mt19937 rng(7);
    for (int i = 0; big.size() < (6u << 20) + 12345; ++i) {
        if (i % 3 == 0) big += randomBytes(100000 + rng() % 50000, unsigned(i));
        else if (i % 3 == 1) big += std::string(70000 + rng() % 90000, char('a' + i % 26));
        else
            for (int k = 0; k < 3000; ++k) big += "Line " + std::to_string(rng() % 1000) + " of a letter\r\n";
    }
    writeFile(mail() + "EMemails.FF2", big);
    TempFolder out;
    std::string target = out / "big.zip";
    BackupFiles(mail(), target);

    auto [py, pyRc] = run("python3 -c \"import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "assert z.testzip() is None\n"
                          "sys.stdout.buffer.write(z.read('EMemails.FF2'))\" " +
                          target);
    ASSERT_EQ(pyRc, 0) << py.substr(0, 2000);
    EXPECT_TRUE(py == big) << "python reads " << py.size() << " bytes of " << big.size();
    auto [test, testRc] = run("unzip -tq " + target);
    EXPECT_EQ(testRc, 0) << test;
    auto [unz, unzRc] = run("unzip -p " + target + " EMemails.FF2");
    EXPECT_EQ(unzRc, 0);
    EXPECT_TRUE(unz == big) << "unzip gives " << unz.size() << " bytes of " << big.size();
}

TEST_F(BackupTest, MissingTargetFolderFailsWithItsName)
{
    TempFolder out;
    try {
        BackupFiles(mail(), out / "gone/backup.zip");
        FAIL() << "no error";
    } catch (const StoreError &e) {
        EXPECT_NE(std::string(e.what()).find(out / "gone/backup.zip"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

// Files half-written by a restore, left in folder.
std::vector<std::string> partialFiles(const std::string &folder)
{
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".partial-") != std::string::npos) left.push_back(e.path().string());
    return left;
}

// Where each backup entry lives in a store folder.
std::vector<BackupEntry> entriesIn(const std::string &programFolder)
{
    return backupEntries(programFolder + "/MAIL/", {{"Data/Calendar.FF2", programFolder + "/Data/Calendar.FF2"}});
}

}  // namespace

// The archive holds the to-do tables and the calendar's store after the ten,
// and a restore into another store brings every row of all three back; an
// archive of an older version (the ten alone) still restores the mail.
TEST_F(BackupTest, RestoreBringsBackMailToDoAndCalendarAndTakesOlderArchives)
{
    TDD todo(dir.path());
    todo.openStore();
    todo.TODO1->insert();
    todo.TODO1->setField("TASK", "Renew the passport");
    todo.TODO1->post();
    todo.closeConnection();
    fs::create_directories(dir / "Data");
    writeFile(dir / "Data/Calendar.FF2", "the calendar's store " + randomBytes(5000, 3));
    TempFolder out;
    const std::string full = out / "full.zip", older = out / "older.zip";
    BackupFiles(entriesIn(dir.path()), full);
    BackupFiles(mail(), older);

    auto [py, pyRc] = run("python3 -c \"import sys, zipfile\n"
                          "print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                          full);
    ASSERT_EQ(pyRc, 0) << py;
    std::string names;
    for (const auto &f : backupTableFiles()) names += f + " ";
    EXPECT_EQ(py, names + "TODO1.FF2 TODO2.FF2 Data/Calendar.FF2\n");

    struct Case {
        const char *what;
        std::string archive;
        bool all;
    } cases[] = {{"this version's archive", full, true}, {"an older version's archive", older, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder other;
        installStore(other.path());
        fs::create_directories(other / "Data");
        writeFile(other / "Data/Calendar.FF2", "another calendar");
        const std::string otherTodo = readFile(other / "MAIL/TODO1.FF2");
        const std::vector<std::string> restored = RestoreFiles(c.archive, entriesIn(other.path()));
        EXPECT_EQ(restored.size(), c.all ? 13u : 10u);
        for (const auto &f : backupTableFiles()) {
            const std::string table = f.substr(0, f.size() - 4);
            EXPECT_EQ(dumpTable(other / ("MAIL/" + f), table), dumpTable(mail() + f, table)) << table;
        }
        if (c.all) {
            EXPECT_EQ(dumpTable(other / "MAIL/TODO1.FF2", "TODO1"), dumpTable(mail() + "TODO1.FF2", "TODO1"));
            EXPECT_EQ(readFile(other / "Data/Calendar.FF2"), readFile(dir / "Data/Calendar.FF2"));
        } else {
            EXPECT_EQ(readFile(other / "MAIL/TODO1.FF2"), otherTodo) << "left as it was";
            EXPECT_EQ(readFile(other / "Data/Calendar.FF2"), "another calendar");
        }
        EXPECT_EQ(partialFiles(other / "MAIL"), std::vector<std::string>{});
        TDD back(other.path());
        back.openStore();
        back.EMemails->cancelRange();
        EXPECT_EQ(back.EMemails->recordCount(), 20);
        EXPECT_EQ(back.TODO1->recordCount(), c.all ? 1 : 0);
    }
}

// An archive that is not whole, or not a backup, changes nothing.
TEST_F(BackupTest, ABadArchiveRestoresNothing)
{
    TempFolder out;
    const std::string good = out / "good.zip";
    BackupFiles(mail(), good);
    std::string bytes = readFile(good);
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x55;  // inside some entry's data
    writeFile(out / "flipped.zip", flipped);
    writeFile(out / "cut.zip", bytes.substr(0, bytes.size() / 2));
    auto [made, madeRc] = run("cd " + out.path() +
                              " && echo hello > EMemails.FF2 && python3 -c \"import zipfile\n"
                              "z = zipfile.ZipFile('other.zip', 'w')\nz.write('EMemails.FF2')\"");
    ASSERT_EQ(madeRc, 0) << made;
    for (const char *name : {"flipped.zip", "cut.zip", "other.zip"}) {
        SCOPED_TRACE(name);
        TempFolder other;
        installStore(other.path());
        const std::string before = readFile(other / "MAIL/EMemails.FF2");
        std::string error;
        try {
            RestoreFiles(out / name, entriesIn(other.path()));
        } catch (const StoreError &e) {
            error = e.what();
        }
        EXPECT_NE(error.find("Restore from"), std::string::npos) << error;
        EXPECT_EQ(readFile(other / "MAIL/EMemails.FF2"), before);
        EXPECT_EQ(partialFiles(other / "MAIL"), std::vector<std::string>{});
    }
}
