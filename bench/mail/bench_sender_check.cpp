// What the sender check costs CHECK NEW as the address book grows: the same
// mailbox checked (download and spam sort, as the window runs them) from
// private Dovecot on loopback (tests/net/mailservers.sh) into two new
// stores that differ only in the address book: the known senders alone, or
// those among BOOK entries. Both sides do the same work but for the book's
// size: each message's sender looked up, the lookalike checks against every
// contact, the known ones moved to the In Box. Runs alternate, the order
// turning; the median of each pair's ratio (large book / small book) is
// printed with its range and the load.
// Run as root (the servers need it):  bench_sender_check [--messages 500]
//   [--runs 5] [--book 20000]
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "net/TPOP3Send.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace wm;

#include "bench/common/BenchSupport.h"

using namespace wm::bench;

namespace {

// The generator's messages come from 37 senders; the first of them are known.
constexpr int kSenders = 37, kKnown = 19;

class QuietProgress final : public mail::Progress {
public:
    void status(const std::string &) override {}
    void heartbeat() override {}
    bool stopRequested() const override { return false; }
};

// A new store with the account and a book of `book` entries: the known
// senders, then made-up contacts on many domains.
void layStore(const std::string &folder, const std::map<std::string, std::string> &env, int book)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    auto &a = *dd.EMaccounts;
    a.insert();
    a.setField("TITLE", "bench");
    a.setField("FROM", "rcpt@example.test");
    a.setField("POP3HOST", "127.0.0.1");
    a.setField("POP3USER", env.at("MAIL_USER"));
    a.setField("POP3PW", dd.PWencode(env.at("MAIL_PASSWORD")));
    a.setField("POP3PORT", std::stoi(env.at("POP3_PORT")));
    a.setField("POP3AUTO", true);
    a.setField("DELETEIN", 0);
    a.setField("DEFAULT", 1);
    a.post();
    TDD::Transaction tx(dd);
    auto &b = *dd.EMbook;
    for (int i = 0; i < book; ++i) {
        b.insert();
        if (i < kKnown) {
            b.setField("NAME", "Sender " + std::to_string(i));
            b.setField("EMAIL", "sender" + std::to_string(i) + "@example.test");
        } else {
            b.setField("NAME", "Person " + std::to_string(i));
            b.setField("EMAIL", "person" + std::to_string(i) + "@org" + std::to_string(i % 997) + ".example");
        }
        b.post();
    }
    tx.commit();
}

// The Maildir holds the corpus again; the server indexes it untimed.
void refill(const std::string &maildir, const std::string &corpus, int count,
            const std::map<std::string, std::string> &env)
{
    for (const char *sub : {"cur", "new", "tmp"}) {
        fs::remove_all(maildir + "/" + sub);
        fs::create_directories(maildir + "/" + sub);
    }
    for (const auto &e : fs::directory_iterator(maildir))
        if (e.path().filename().string().rfind("dovecot", 0) == 0) fs::remove_all(e.path());
    for (const auto &e : fs::directory_iterator(corpus))
        fs::copy_file(e.path(), maildir + "/cur/" + e.path().filename().string());
    if (passwd *nobody = getpwnam("nobody")) {
        for (const auto &e : fs::recursive_directory_iterator(maildir))
            [[maybe_unused]] int rc = chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        [[maybe_unused]] int rc = chown(maildir.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    net::TPOP3Send pop;
    pop.TargetPort = env.at("POP3_PORT");
    pop.UserName = env.at("MAIL_USER");
    pop.Password = env.at("MAIL_PASSWORD");
    if (!pop.OpenMailbox() || !pop.QueryStat() || pop.StatCount != count) {
        std::fprintf(stderr, "POP3 login failed or the mailbox is not whole: %s\n", pop.ResultString.c_str());
        die();
    }
    pop.CloseMailbox();
    sync();
}

// One check into the store: the seconds it took and how many it moved.
double check(const std::string &folder, const std::string &certs, int count)
{
    TDD dd(folder);
    dd.openStore();
    QuietProgress progress;
    const double t0 = now();
    mail::Download d(dd, progress);
    d.certsFolder = certs;
    d.PullAutoPRESORT();
    mail::SpamSort(dd, progress);
    const double took = now() - t0;
    if (!d.failedHosts().empty() || d.stored() != count) {
        std::fprintf(stderr, "the check failed: %d stored%s%s\n", d.stored(), d.failedLines().empty() ? "" : ": ",
                     d.failedLines().empty() ? "" : d.failedLines().front().c_str());
        die();
    }
    return took;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    int messages = 500, runs = 5, book = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--messages") messages = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--book") book = std::max(kKnown, std::atoi(argv[i + 1]));
    }
    char tmpl[] = "/tmp/wm-sendercheck.XXXXXX";
    const std::string work = mkdtemp(tmpl);
    chmod(work.c_str(), 0755);
    const std::string servers = work + "/servers";
    const std::string script = std::string(WM_SOURCE_DIR) + "/tests/net/mailservers.sh";
    const std::string startCmd =
        "WM_FIXTURES=" + shellQuote(WM_FIXTURES) + " " + shellQuote(script) + " start " + shellQuote(servers);
    if (std::system(startCmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot start the mail servers\n");
        return 1;
    }
    stopServersOnSignal(shellQuote(script) + " stop " + shellQuote(servers));
    const auto env = readEnv(servers + "/servers.env");

    const std::string corpus = work + "/corpus";
    fs::create_directories(corpus);
    std::mt19937 rng(11);
    for (int i = 0; i < messages; ++i) {
        const std::string m = makeMessage(i, 4000, rng);
        const size_t lines = size_t(std::count(m.begin(), m.end(), '\n'));
        std::ofstream(corpus + "/1700000000.M" + std::to_string(i) + "P1.bench,S=" + std::to_string(m.size()) +
                          ",W=" + std::to_string(m.size() + lines) + ":2,S",
                      std::ios::binary)
            << m;
    }
    std::printf("%d messages from %d senders, %d of them known; address book of %d against %d entries\n", messages,
                kSenders, kKnown, book, kKnown);
    std::fflush(stdout);

    std::vector<double> small, large, ratio;
    for (int r = 0; r < runs; ++r) {
        double t[2];
        for (int k = 0; k < 2; ++k) {  // the order turns each run
            const int side = (k + r) % 2;
            const std::string store = work + "/store" + std::to_string(side);
            layStore(store, env, side ? book : kKnown);
            refill(env.at("MAILDIR"), corpus, messages, env);
            t[side] = check(store, env.at("CERTS"), messages);
        }
        small.push_back(t[0]), large.push_back(t[1]), ratio.push_back(t[1] / t[0]);
        std::printf("  run %d: %d entries %.2f s, %d entries %.2f s\n", r + 1, kKnown, t[0], book, t[1]);
        std::fflush(stdout);
    }
    std::ifstream loadFile("/proc/loadavg");
    std::string l1, l5, l15;
    loadFile >> l1 >> l5 >> l15;
    std::printf("CHECK NEW  %d entries %.2f ms/msg, %d entries %.2f ms/msg; ratio of each pair: median %.2f "
                "[%.2f-%.2f] of %d runs; load %s %s %s\n",
                kKnown, median(small) * 1e3 / messages, book, median(large) * 1e3 / messages, median(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()), runs,
                l1.c_str(), l5.c_str(), l15.c_str());
    std::system(stopCommand);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
