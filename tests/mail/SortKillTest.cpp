// The spam sort killed at random moments (reading, writing on its own thread,
// committing): every message is afterwards in exactly one box with all it
// holds, and the next sort moves the rest.
#include "../store/StoreFixture.h"
#include "mail/PreSort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <algorithm>
#include <random>
#include <sys/wait.h>
#include <thread>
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

// Writes a byte at the first heartbeat: the sort is under way.
class PipeProgress final : public mail::Progress {
public:
    explicit PipeProgress(int fd) : fd_(fd) {}
    void status(const std::string &) override {}
    void heartbeat() override
    {
        if (fd_ < 0) return;
        [[maybe_unused]] ssize_t n = write(fd_, "b", 1);
        fd_ = -1;
    }
    bool stopRequested() const override { return false; }

private:
    int fd_;
};

[[noreturn]] void sortInChild(const std::string &folder, int fd)
{
    try {
        TDD dd(folder);
        dd.openStore();
        PipeProgress progress(fd);
        mail::SpamSort(dd, progress);
        _exit(0);
    } catch (...) {
        _exit(3);
    }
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
    // How long to wait at most before a kill: halved whenever a sort ends
    // first, so that a fast machine still sees kills in the middle.
    int range = 700;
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
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(fds[0]);
                sortInChild(dir.path(), fds[1]);
            }
            close(fds[1]);
            char c;
            const bool started = read(fds[0], &c, 1) == 1;
            close(fds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % range));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(started || WIFEXITED(status));
            ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << "the sort failed in the child";
            if (WIFEXITED(status)) range = std::max(10, range / 2);

            TDD dd(dir.path());
            dd.openStore();  // rolls back a commit the kill cut short
            Boxes b = readBoxes(dd);
            for (const auto &s : subjects)
                ASSERT_EQ(b.preSort[s] + b.inBox[s], 1) << s << " is in " << b.preSort[s] << " + " << b.inBox[s];
            EXPECT_EQ(b.faults, std::vector<std::string>{});
            EXPECT_EQ(b.files, b.moved) << "an attachment without its message";
            if (WIFSIGNALED(status) && b.waiting > 0 && b.moved > round * kMessagesPerRound) ++killedMidway;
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
