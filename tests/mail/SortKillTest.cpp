// The spam sort killed at random steps (in the middle of a batch of moves,
// right after a commit): every message is afterwards in exactly one box with
// all it holds, and the next sort moves the rest. The child tells when it has
// reached the chosen step and waits there for the kill, so every kill lands
// in the middle of a sort however busy the machine.
#include "../store/StoreFixture.h"
#include "../support/KillChild.h"
#include "mail/PreSort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <algorithm>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace wm;
using wm::test::TempFolder;

namespace {

constexpr int kRounds = 4;
constexpr int kMessagesPerRound = 600;

// The attachment of message n: its own bytes, so a mix-up shows.
std::string attachment(const std::string &subject)
{
    std::string bytes;
    std::mt19937 rng(uint32_t(std::hash<std::string>()(subject)));
    bytes.resize(40000 + rng() % 60000);
    for (char &c : bytes) c = char(rng());
    return bytes;
}

std::string base64(const std::string &in)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
        if (out.size() % 78 == 76) out += "\r\n";
    }
    if (i < in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out + "\r\n";
}

void addMessages(TDD &dd, int round)
{
    TDD::Transaction tx(dd);
    auto &p = *dd.EMpresort;
    for (int i = 0; i < kMessagesPerRound; ++i) {
        const std::string subject = "r" + std::to_string(round) + " m" + std::to_string(i);
        p.insert();
        p.setField("ADDRESS", "Known <known@example.test>");
        p.setField("SUBJECT", subject);
        p.setField("DATE", "2026-12-01 10:00:00.000");
        p.setField("SIZE", "1");
        p.setField("ACCID", 1);
        p.writeBlob("EML", "From: known@example.test\r\nSubject: " + subject +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                               "--b\r\nContent-Type: text/plain\r\n\r\nbody of " +
                               subject +
                               "\r\n--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n" +
                               base64(attachment(subject)) + "--b--\r\n");
        p.post();
    }
    tx.commit();
}

// Sorts, and at move `step` tells the parent through fd and waits for the kill.
void sortInChild(const std::string &folder, int fd, int step)
{
    TDD dd(folder);
    dd.openStore();
    mail::NoProgress progress;
    mail::SpamSort(dd, progress, nullptr, [fd, step](int moved) {
        if (moved != step) return;
        test::GiveSign(fd);
        for (;;) pause();
    });
}

struct Boxes {
    std::map<std::string, int> preSort, inBox;  // how often each subject is there
    int64_t waiting = 0, moved = 0, files = 0;
    std::vector<std::string> faults;
};

Boxes readBoxes(TDD &dd)
{
    Boxes b;
    auto &p = *dd.EMpresort;
    for (p.first(); !p.isEmpty() && !p.eof(); p.next()) ++b.preSort[p.asString("SUBJECT")], ++b.waiting;
    auto &em = *dd.EMemails;
    auto &files = *dd.EMfiles;
    files.setIndex("emrec");
    em.cancelRange();
    for (em.first(); !em.isEmpty() && !em.eof(); em.next()) {
        const std::string subject = em.asString("SUBJECT");
        ++b.inBox[subject];
        ++b.moved;
        if (em.asString("TEXT").find("body of " + subject) == std::string::npos)
            b.faults.push_back(subject + ": text missing");
        files.setRange({em.asInt("EMREC")});
        if (files.recordCount() != 1 || files.readBlob("FILE") != attachment(subject))
            b.faults.push_back(subject + ": attachment missing or wrong");
    }
    files.cancelRange();
    Statement st = dd.mailDb().prepare("SELECT count(*) FROM EMfiles");
    b.files = st.step() ? st.columnInt(0) : -1;
    return b;
}

}  // namespace

TEST(SortKill, KilledSortsLoseNothingAndMoveEachMessageOnce)
{
    TempFolder dir;
    installStore(dir.path());
    {
        TDD dd(dir.path());
        dd.openStore();
        dd.EMbook->insert();
        dd.EMbook->setField("NAME", "Known");
        dd.EMbook->setField("EMAIL", "known@example.test");
        dd.EMbook->post();
    }
    std::mt19937 rng(7);
    std::vector<std::string> subjects;
    int killedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            TDD dd(dir.path());
            dd.openStore();
            addMessages(dd, round);
        }
        for (int i = 0; i < kMessagesPerRound; ++i)
            subjects.push_back("r" + std::to_string(round) + " m" + std::to_string(i));
        for (int k = 0; k < 2; ++k) {
            int64_t waiting;
            {
                TDD dd(dir.path());
                dd.openStore();
                waiting = dd.EMpresort->recordCount();
            }
            ASSERT_GE(waiting, 2);
            // A step before the last, so that mail is still waiting when it falls.
            const int step = 1 + int(rng() % uint32_t(waiting - 1));
            const test::KilledChild child = test::KillAfterSigns(1, [&](int fd) { sortInChild(dir.path(), fd, step); });
            const int status = child.status;
            ASSERT_EQ(child.signs, 1) << "the sort ended before step " << step << " (exit "
                                      << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
            ASSERT_TRUE(child.killed());

            TDD dd(dir.path());
            dd.openStore();  // rolls back a commit the kill cut short
            Boxes b = readBoxes(dd);
            for (const auto &s : subjects)
                ASSERT_EQ(b.preSort[s] + b.inBox[s], 1) << s << " is in " << b.preSort[s] << " + " << b.inBox[s];
            EXPECT_EQ(b.faults, std::vector<std::string>{});
            EXPECT_EQ(b.files, b.moved) << "an attachment without its message";
            if (b.waiting > 0) ++killedMidway;
        }
        // A sort to the end moves the rest.
        TDD dd(dir.path());
        dd.openStore();
        mail::NoProgress none;
        mail::SpamSort(dd, none);
        Boxes b = readBoxes(dd);
        EXPECT_EQ(b.waiting, 0);
        for (const auto &s : subjects) ASSERT_EQ(b.inBox[s], 1) << s;
        EXPECT_EQ(b.faults, std::vector<std::string>{});
    }
    EXPECT_GT(killedMidway, 0) << "no kill fell in the middle of a sort: the test shows nothing";
}
