// A damaged table file is noticed and contained: found by the opening's check
// or met later, it is named, nothing more is written to it, the person is
// told to restore from a backup, and the other files go on working.
#include "StoreFixture.h"

#include "store/StoreError.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace wm;
using wm::test::TempFolder;

namespace {

std::string readFile(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t pageSize(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char h[18] = {};
    in.read(reinterpret_cast<char *>(h), sizeof h);
    const int64_t size = int64_t(h[16]) << 8 | h[17];
    return size == 1 ? 65536 : size;
}

// One page of the file (counted from 1) turned to garbage, as a failing disk
// leaves it.
void garblePage(const std::string &file, int64_t page)
{
    const int64_t size = pageSize(file);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff((page - 1) * size));
    std::mt19937 rng{uint32_t(page)};
    for (int64_t i = 0; i < size; ++i) f.put(char(rng()));
}

void fillFiles(TDD &dd)
{
    Database::Transaction tx(dd.mailDb());
    for (int i = 0; i < 300; ++i) {
        dd.EMfiles->insert();
        dd.EMfiles->setField("EMREC", double(i + 1));
        dd.EMfiles->setField("ENTITY", "f" + std::to_string(i));
        dd.EMfiles->writeBlob("FILE", std::string(3000, char('a' + i % 26)));
        dd.EMfiles->post();
    }
    tx.commit();
}

void addFile(TDD &dd, int64_t emrec)
{
    dd.EMfiles->insert();
    dd.EMfiles->setField("EMREC", double(emrec));
    dd.EMfiles->setField("ENTITY", "new");
    dd.EMfiles->writeBlob("FILE", "bytes");
    dd.EMfiles->post();
}

// Throws unless the write is refused as a write to a damaged file.
void expectRefused(TDD &dd, const std::string &file, int64_t emrec)
{
    try {
        addFile(dd, emrec);
        ADD_FAILURE() << "a write to the damaged file went through";
    } catch (const StoreError &e) {
        EXPECT_TRUE(e.damaged()) << e.what();
        const std::string why = e.what();
        EXPECT_NE(why.find(file), std::string::npos) << why;
        EXPECT_NE(why.find("restore the mail store from a backup"), std::string::npos) << why;
    }
    try {
        dd.EMfiles->cancel();
    } catch (const StoreError &) {
        // its row may be the damaged page
    }
}

// The rest of the store still takes changes.
void expectOthersWork(TDD &dd)
{
    dd.EMbook->insert();
    dd.EMbook->setField("NAME", "Ann");
    dd.EMbook->setField("EMAIL", "ann@example.org");
    dd.EMbook->post();
    EXPECT_TRUE(dd.EMbook->findKey({"ann@example.org"}));
}

}  // namespace

TEST(Damage, AGarbledPageMidFileIsFoundAtOpeningAndTheFileTakesNoMoreWrites)
{
    TempFolder dir;
    installStore(dir.path());
    std::string file;
    {
        TDD dd(dir.path());
        dd.openStore();
        EXPECT_EQ(dd.mailDb().damageReport(), "");
        file = dd.MailFolder + "EMfiles.FF2";
        fillFiles(dd);
    }
    garblePage(file, int64_t(fs::file_size(file)) / pageSize(file) / 2 + 1);
    const std::string damaged = readFile(file);

    TDD dd(dir.path());
    dd.openStore();  // what can be read still is
    EXPECT_EQ(dd.mailDb().damagedTables(), std::set<std::string>{"EMfiles"});
    // In words: which file, what happens to it, what to do; the engine's
    // own verdict is not for the person.
    EXPECT_EQ(dd.mailDb().damageReport(),
              "The mail store's file " + file +
                  " is damaged (a failing disk or a power cut can do this). Nothing more is written to it; the rest "
                  "of your mail keeps working. Close WendriskMail and restore the mail store from a backup (Backup "
                  "in Help tells how).");
    expectRefused(dd, file, 9999);
    expectOthersWork(dd);
    dd.closeConnection();
    EXPECT_EQ(readFile(file), damaged) << "the damaged file was written to";
}

TEST(Damage, AGarbledHeaderIsRefusedAtOpeningNamingTheFile)
{
    struct Case {
        const char *what;
        int64_t offset;
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"page size", 16, std::string("\x03\x00", 2), "no valid page size"},
        {"payload fractions", 21, "\x11", "header is garbled"},
        {"page count", 28, std::string("\x00\x00\x7f\x00", 4), "pages where its header says"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        installStore(dir.path());
        const std::string file = dir / "MAIL/EMout.FF2";
        {
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.offset);
            f.write(c.bytes.data(), std::streamsize(c.bytes.size()));
        }
        TDD dd(dir.path());
        try {
            dd.openStore();
            ADD_FAILURE() << "the store opened";
        } catch (const StoreError &e) {
            const std::string why = e.what();
            EXPECT_TRUE(e.damaged()) << why;
            EXPECT_NE(why.find(file), std::string::npos) << why;
            EXPECT_NE(why.find("restore the mail store from a backup"), std::string::npos) << why;
            EXPECT_EQ(why.find(c.reason), std::string::npos) << "a technical verdict shown: " << why;
        }
        EXPECT_NE(tableFileHeaderFault(file).find(c.reason), std::string::npos) << tableFileHeaderFault(file);
    }
}

TEST(Damage, DamageMetDuringAWriteIsNamedAndStopsWritesToThatFile)
{
    TempFolder dir;
    installStore(dir.path());
    TDD dd(dir.path());
    dd.openStore();
    fillFiles(dd);
    const std::string file = dd.MailFolder + "EMfiles.FF2";
    int64_t root = 0;
    {
        Statement st = dd.mailDb().prepare("SELECT rootpage FROM EMfiles.sqlite_master WHERE name='EMfiles'");
        ASSERT_TRUE(st.step());
        root = st.columnInt(0);
    }
    // Damaged while the program runs: its cache let go, the next write reads
    // the page from the disk.
    garblePage(file, root);
    sqlite3_db_release_memory(dd.mailDb().raw());
    const std::string damaged = readFile(file);

    expectRefused(dd, file, 10001);  // meets the damage
    EXPECT_EQ(dd.mailDb().damagedTables(), std::set<std::string>{"EMfiles"});
    expectRefused(dd, file, 10002);  // refused from now on
    expectOthersWork(dd);
    dd.closeConnection();
    EXPECT_EQ(readFile(file), damaged) << "the damaged file was written to";
}
