// The download cycle and the spam sort against private Dovecot on loopback
// (tests/net/mailservers.sh), with net_bench's corpus of generated messages:
//   check: a whole CHECK NEW of the mailbox into the Pre-Sort box of a new
//          store, each message durable before its DELE, against mpop fetching
//          and deleting the same mailbox into a Maildir; plain and implicit
//          TLS, the Maildir refilled the same way before every run. Both
//          sides are timed alike, each a process of its own from start to
//          exit; runs alternate (who goes first too), and the median of the
//          pairs' ratios is printed with their range and the load average.
//   sort:  the spam sort of the fetched messages, every sender in the address
//          book: messages per second and the longest gap between heartbeats.
//   screen (--screen on, or only): CHECK NEW of the mailbox with 4 of its 37
//          senders in the address book (about 11% of the messages), the
//          account screening unknown senders and not, beside mpop fetching
//          everything: time, and the bytes the server sent as its log tells
//          (TOP and RETR), the three taking turns.
// Run as root (the servers need it):  bench_download [--messages 2000]
//   [--runs 3] [--keep DIR] [--tls off] [--peer off] [--sort off] [--sort-only DIR]
//   [--screen on|only]; WM_BENCH_DETAIL=1
//   adds where our check's time goes. --sort-only puts the corpus straight into the Pre-Sort box of a new
//   store in DIR (as a check would store it) and times the spam sort alone, without the servers, --runs
//   times with a new store each time, and prints the medians.
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "mime/MessHeader.h"
#include "net/TPOP3Send.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wm;

#include "bench/common/BenchSupport.h"

using namespace wm::bench;

namespace {

constexpr int kSenders = 37;

std::vector<size_t> corpusSizes(int messages)
{
    std::vector<size_t> sizes;
    std::mt19937 rng(1);
    for (int i = 0; i < messages; ++i) {
        if (i % (messages / 5 > 0 ? messages / 5 : 1) == messages / 10) sizes.push_back(10'000'000 + rng() % 5'000'000);
        else sizes.push_back(2'000 + size_t(std::exponential_distribution<double>(1.0 / 120'000)(rng)));
    }
    return sizes;
}

// The messages themselves, generated once and written again before each run.
std::vector<std::pair<std::string, std::string>> corpus(const std::vector<size_t> &sizes, size_t &bytes)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::mt19937 rng(42);
    bytes = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string m = makeMessage(int(i), sizes[i], rng);
        size_t lines = size_t(std::count(m.begin(), m.end(), '\n'));
        std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) +
                           "P1.bench,S=" + std::to_string(m.size()) + ",W=" + std::to_string(m.size() + lines) + ":2,S";
        bytes += m.size();
        files.emplace_back(std::move(name), std::move(m));
    }
    return files;
}

void fillMaildir(const std::string &maildir, const std::vector<std::pair<std::string, std::string>> &files)
{
    for (const char *sub : {"cur", "new", "tmp"}) {
        fs::remove_all(maildir + "/" + sub);
        fs::create_directories(maildir + "/" + sub);
    }
    for (const auto &e : fs::directory_iterator(maildir))
        if (e.path().filename().string().rfind("dovecot", 0) == 0) fs::remove_all(e.path());
    for (const auto &[name, text] : files) std::ofstream(maildir + "/cur/" + name, std::ios::binary) << text;
    if (passwd *nobody = getpwnam("nobody")) {
        for (const auto &e : fs::recursive_directory_iterator(maildir))
            [[maybe_unused]] int rc = chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        [[maybe_unused]] int rc = chown(maildir.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    sync();  // neither side pays for writing the corpus out
}

size_t maildirCount(const std::string &maildir)
{
    size_t n = 0;
    for (const char *sub : {"/new", "/cur"})
        for (const auto &e : fs::directory_iterator(maildir + sub)) (void)e, ++n;
    return n;
}

struct Setup {
    std::map<std::string, std::string> env;
    std::string work, maildir;
    std::vector<std::pair<std::string, std::string>> files;
};

// Refills the Maildir and lets the server index it, untimed.
void refill(const Setup &s)
{
    fillMaildir(s.maildir, s.files);
    net::TPOP3Send pop;
    pop.TargetHost = "127.0.0.1";
    pop.TargetPort = s.env.at("POP3_PORT");
    pop.UserName = s.env.at("MAIL_USER");
    pop.Password = s.env.at("MAIL_PASSWORD");
    if (!pop.OpenMailbox() || !pop.QueryStat() || !pop.ListUids()) {
        std::fprintf(stderr, "POP3 login failed: %s\n", pop.ResultString.c_str());
        die();
    }
    pop.CloseMailbox();
}

// Where our check's time goes: the status changes timed.
class PhaseProgress final : public mail::Progress {
public:
    void status(const std::string &text) override { marks.emplace_back(text, now()); }
    void heartbeat() override {}
    bool stopRequested() const override { return false; }
    std::vector<std::pair<std::string, double>> marks;

    // Login to the first RETR; the stretches between two RETRs that hold a
    // group commit and its DELEs, and the others; QUIT.
    void print(double start, double end) const
    {
        double login = 0, commits = 0, others = 0, quit = 0, worst = 0;
        int groups = 0;
        for (size_t i = 0; i < marks.size(); ++i) {
            const auto &[text, t] = marks[i];
            double next = i + 1 < marks.size() ? marks[i + 1].second : end;
            if (text.rfind("RETRIEVING", 0) != 0) {
                if (text == "LOGGING OUT") quit += end - t;
                else login += next - t;
                continue;
            }
            int n = std::atoi(text.c_str() + 17);
            bool group = i + 1 < marks.size() && (n % int(mail::Download::kBatchMessages) == 0);
            (group ? commits : others) += next - t;
            groups += group;
            worst = std::max(worst, next - t);
        }
        if (!marks.empty()) login += marks.front().second - start;
        std::printf("    login+STAT+UIDL %.2f s; %d message stretches with a group commit %.2f s, others %.2f s "
                    "(longest %.0f ms); QUIT %.2f s\n",
                    login, groups, commits, others, worst * 1e3, quit);
    }
};

// Our check as mpop's is timed: a process of its own from start to exit
// (opening the store, the whole check, closing), its CPU time included. The
// store and its account are laid down first, as mpop's Maildir is.
// Screening round: the senders in the address book, and whether the account screens.
constexpr int kKnownSenders = 4;
enum class Screening { None, Off, On };

Cost checkOurs(const Setup &s, bool tls, const std::string &folder, size_t &count,
               Screening screening = Screening::None)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    installStore(folder);
    {
        TDD dd(folder);
        dd.openStore();
        auto &a = *dd.EMaccounts;
        a.insert();
        a.setField("TITLE", "bench");
        a.setField("FROM", "rcpt@example.test");
        a.setField("POP3HOST", "127.0.0.1");
        a.setField("POP3USER", s.env.at("MAIL_USER"));
        a.setField("POP3PW", dd.PWencode(s.env.at("MAIL_PASSWORD")));
        a.setField("POP3PORT", std::stoi(s.env.at(tls ? "POP3S_PORT" : "POP3_PORT")));
        a.setField("POP3TLS", tls);
        a.setField("POP3AUTO", true);
        a.setField("DELETEIN", 0);
        a.setField("DEFAULT", 1);
        a.setField("SCREEN", screening == Screening::On);
        a.post();
        if (screening != Screening::None) {
            for (int i = 0; i < kKnownSenders; ++i) {
                dd.EMbook->insert();
                dd.EMbook->setField("NAME", "Sender " + std::to_string(i));
                dd.EMbook->setField("EMAIL", "sender" + std::to_string(i) + "@example.test");
                dd.EMbook->post();
            }
        }
    }
    const double c0 = cpuSeconds(RUSAGE_CHILDREN), t0 = now();
    const pid_t pid = fork();
    if (pid == 0) {
        TDD dd(folder);
        dd.openStore();
        // For looking into the store's settings: e.g. "PRAGMA EMpresort.cache_size=-65536".
        if (const char *sql = std::getenv("WM_BENCH_SQL")) dd.mailDb().exec(sql);
        PhaseProgress progress;
        mail::Download d(dd, progress);
        d.certsFolder = s.env.at("CERTS");
        const double start = now();
        d.PullAutoPRESORT();
        const bool ok = d.failedHosts().empty() && size_t(dd.EMpresort->recordCount()) == size_t(d.stored());
        if (std::getenv("WM_BENCH_DETAIL")) progress.print(start, now());
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Cost c{now() - t0, cpuSeconds(RUSAGE_CHILDREN) - c0};
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "our check failed\n");
        die();
    }
    TDD dd(folder);
    dd.openStore();
    count = size_t(dd.EMpresort->recordCount());
    return c;
}

Cost checkMpop(const Setup &s, bool tls, size_t &count) { return runMpop(s.env, s.work, tls, false, count); }

void checkRound(const Setup &s, size_t bytes, int runs, const std::string &sortStore, bool withTls, bool withPeer)
{
    for (bool tls : {false, true}) {
        if (tls && !withTls) break;
        std::vector<double> ow, oc, mw, mc, ratios;
        size_t on = 0, mn = 0;
        for (int r = 0; r < runs; ++r) {  // alternate, so drift hits both alike
            Cost o, m{1, 0};
            auto runOurs = [&] {
                refill(s);
                o = checkOurs(s, tls, tls ? s.work + "/store" : sortStore, on);
                if (maildirCount(s.maildir) != 0) std::printf("  (our check left messages on the server)\n");
            };
            auto runPeer = [&] {
                if (!withPeer) {
                    mn = on;
                    return;
                }
                refill(s);
                m = checkMpop(s, tls, mn);
                if (maildirCount(s.maildir) != 0) std::printf("  (mpop left messages on the server)\n");
            };
            if (r % 2 == 0) {  // who goes first alternates too
                runOurs();
                runPeer();
            } else {
                runPeer();
                runOurs();
            }
            ow.push_back(o.wall), oc.push_back(o.cpu), mw.push_back(m.wall), mc.push_back(m.cpu);
            ratios.push_back(o.wall / m.wall);
        }
        if (on != mn || on != s.files.size())
            std::printf("  (message counts differ: ours %zu, mpop %zu, server %zu)\n", on, mn, s.files.size());
        double o = median(ow), m = median(mw);
        std::ifstream loadFile("/proc/loadavg");
        std::string l1, l5, l15;
        loadFile >> l1 >> l5 >> l15;
        std::printf("CHECK NEW %-5s  ours %6.2f s (%6.1f MB/s, cpu %5.2f s)  mpop %6.2f s (cpu %5.2f s)  "
                    "ratio median %.2f [%.2f-%.2f] of %d pairs (target <= %s); load %s %s %s\n",
                    tls ? "TLS" : "plain", o, double(bytes) / 1e6 / o, median(oc), m, median(mc), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    runs, tls ? "0.8" : "0.6", l1.c_str(), l5.c_str(), l15.c_str());
        std::fflush(stdout);
    }
}

// The server's account of its sessions: how many ended, and the bytes of
// TOP and RETR replies sent in those after the first `after`. Waits for the
// log to show more than `after` when asked to.
std::pair<int, double> serverSent(const std::string &servers, int after, bool wait)
{
    for (int tries = 0;; ++tries) {
        std::ifstream log(servers + "/dovecot.log");
        std::string line;
        int sessions = 0;
        double bytes = 0;
        while (std::getline(log, line)) {
            const size_t at = line.find("Logged out top=");
            if (at == std::string::npos) continue;
            if (++sessions <= after) continue;
            unsigned long long tops = 0, topBytes = 0, retrs = 0, retrBytes = 0;
            if (std::sscanf(line.c_str() + at, "Logged out top=%llu/%llu, retr=%llu/%llu", &tops, &topBytes, &retrs,
                            &retrBytes) == 4)
                bytes += double(topBytes + retrBytes);
        }
        if (!wait || sessions > after || tries > 200) return {sessions, bytes};
        usleep(20000);
    }
}

void screenRound(const Setup &s, const std::string &servers, int runs)
{
    // 0: ours screening off, 1: ours screening on, 2: mpop.
    const char *names[] = {"ours, screening off", "ours, screening on", "mpop, everything"};
    std::vector<double> wall[3], sent[3], onToPeer, offToPeer, onToOff;
    size_t count[3] = {};
    for (int r = 0; r < runs; ++r) {
        double w[3], b[3];
        for (int k = 0; k < 3; ++k) {  // the order turns with each run
            const int side = (k + r) % 3;
            refill(s);
            const int before = serverSent(servers, 0, false).first;
            const Cost c = side == 2 ? checkMpop(s, false, count[side])
                                     : checkOurs(s, false, s.work + "/screenstore", count[side],
                                                 side == 1 ? Screening::On : Screening::Off);
            w[side] = c.wall;
            b[side] = serverSent(servers, before, true).second;
        }
        for (int side = 0; side < 3; ++side) wall[side].push_back(w[side]), sent[side].push_back(b[side]);
        onToPeer.push_back(w[1] / w[2]), offToPeer.push_back(w[0] / w[2]), onToOff.push_back(w[1] / w[0]);
    }
    size_t known = 0;
    for (size_t i = 0; i < s.files.size(); ++i) known += int(i % 37) < kKnownSenders;
    std::printf("SCREEN  %zu messages, %zu (%.0f%%) from senders in the address book\n", s.files.size(), known,
                100.0 * double(known) / double(s.files.size()));
    for (int side = 0; side < 3; ++side)
        std::printf("  %-20s %6.2f s, server sent %8.1f MB, %zu rows/messages\n", names[side], median(wall[side]),
                    median(sent[side]) / 1e6, count[side]);
    auto range = [](const std::vector<double> &v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", median(v), *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::ifstream loadFile("/proc/loadavg");
    std::string l1, l5, l15;
    loadFile >> l1 >> l5 >> l15;
    std::printf("  time ratio, median [range] of %d runs: screening on / mpop %s; off / mpop %s; on / off %s; "
                "load %s %s %s\n",
                runs, range(onToPeer).c_str(), range(offToPeer).c_str(), range(onToOff).c_str(), l1.c_str(), l5.c_str(),
                l15.c_str());
    std::fflush(stdout);
}

// Heartbeat times of the sort, to find its longest unresponsive stretch.
class BeatProgress final : public mail::Progress {
public:
    void status(const std::string &) override {}
    void heartbeat() override { beats.push_back(now()); }
    bool stopRequested() const override { return false; }
    std::vector<double> beats;
};

// Profiling the sort alone: with WM_BENCH_PERF_CTL naming the control fifo
// of "perf record -D -1 --control fifo:FILE", only the sort is recorded.
void perfControl(const char *command)
{
    const char *fifo = std::getenv("WM_BENCH_PERF_CTL");
    if (!fifo) return;
    int fd = open(fifo, O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = write(fd, command, std::strlen(command));
    close(fd);
}

// This process's bytes handed to write calls and sent to the disk so far.
std::pair<double, double> writtenMB()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double v, wchar = 0, disk = 0;
    while (io >> key >> v) {
        if (key == "wchar:") wchar = v / 1e6;
        if (key == "write_bytes:") disk = v / 1e6;
    }
    return {wchar, disk};
}

struct SortFigures {
    double rate = 0, gapMs = 0;
};

SortFigures sortRound(const std::string &folder)
{
    TDD dd(folder);
    dd.openStore();
    if (const char *sql = std::getenv("WM_BENCH_SQL")) dd.mailDb().exec(sql);
    const int64_t waiting = dd.EMpresort->recordCount();
    {
        Database::Transaction tx(dd.mailDb());
        for (int i = 0; i < kSenders; ++i) {
            dd.EMbook->insert();
            dd.EMbook->setField("NAME", "Sender " + std::to_string(i));
            dd.EMbook->setField("EMAIL", "sender" + std::to_string(i) + "@example.test");
            dd.EMbook->post();
        }
        tx.commit();
    }
    BeatProgress progress;
    perfControl("enable\n");
    const auto w0 = writtenMB();
    double c0 = cpuSeconds(RUSAGE_SELF), t0 = now();
    int moved = mail::SpamSort(dd, progress);
    double t1 = now(), cpu = cpuSeconds(RUSAGE_SELF) - c0;
    perfControl("disable\n");
    const auto w1 = writtenMB();
    double gap = 0;
    double prev = t0;
    for (double b : progress.beats) gap = std::max(gap, b - prev), prev = b;
    gap = std::max(gap, t1 - prev);
    std::printf("SPAM SORT  %d of %lld moved in %.2f s (cpu %.2f s): %.0f messages/s (target >= 1000), longest gap "
                "between heartbeats %.1f ms (target <= 100)\n",
                moved, (long long)waiting, t1 - t0, cpu, double(moved) / (t1 - t0), gap * 1e3);
    if (std::getenv("WM_BENCH_DETAIL"))
        std::printf("    written %.0f MB, to the disk %.0f MB\n", w1.first - w0.first, w1.second - w0.second);
    std::fflush(stdout);
    return {double(moved) / (t1 - t0), gap * 1e3};
}

// The corpus in the Pre-Sort box of a new store, as a check stores it: CR LF
// lines, the decoded sender and subject. One commit, untimed.
void fillPreSort(const std::string &folder, const std::vector<std::pair<std::string, std::string>> &files)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    TDD::Transaction tx(dd);
    for (const auto &[name, text] : files) {
        std::string eml;
        eml.reserve(text.size() + text.size() / 40);
        for (char c : text) {
            if (c == '\n') eml += '\r';
            eml += c;
        }
        std::vector<std::string> header;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == pos || end == std::string::npos) break;
            header.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        mime::TMessHeader h;
        h.DecodeHeaders(header);
        auto &p = *dd.EMpresort;
        p.insert();
        p.writeBlob("EML", eml);
        p.setField("ADDRESS", h.SenderText);
        p.setField("SUBJECT", h.SubjectText);
        p.setField("DATE", "2026-12-13 12:00:00.000");
        p.setField("SIZE", std::to_string(text.size()));
        p.setField("FROMTO", "rcpt@example.test");
        p.setField("ACCID", 1);
        p.post();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    int messages = 2000, runs = 3;
    bool withTls = true, withPeer = true, withSort = true;  // off only to look into our side alone
    std::string keep, sortOnly, screen = "off";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--messages") messages = std::atoi(argv[i + 1]);
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--keep") keep = argv[i + 1];
        else if (a == "--tls") withTls = std::string(argv[i + 1]) != "off";
        else if (a == "--peer") withPeer = std::string(argv[i + 1]) != "off";
        else if (a == "--sort") withSort = std::string(argv[i + 1]) != "off";
        else if (a == "--sort-only") sortOnly = argv[i + 1];
        else if (a == "--screen") screen = argv[i + 1];
    }
    if (!sortOnly.empty()) {
        size_t bytes = 0;
        auto files = corpus(corpusSizes(messages), bytes);
        std::printf("corpus: %d messages, %.0f MB, straight into Pre-Sort\n", messages, double(bytes) / 1e6);
        std::vector<double> rates, gaps;
        for (int r = 0; r < runs; ++r) {
            fillPreSort(sortOnly + "/sortstore", files);
            sync();
            SortFigures f = sortRound(sortOnly + "/sortstore");
            rates.push_back(f.rate), gaps.push_back(f.gapMs);
        }
        if (runs > 1)
            std::printf("SPAM SORT median of %d: %.0f messages/s, longest gap %.1f ms\n", runs, median(rates),
                        median(gaps));
        return 0;
    }
    char tmpl[] = "/tmp/wm-mailbench.XXXXXX";
    Setup s;
    s.work = keep.empty() ? mkdtemp(tmpl) : keep;
    fs::create_directories(s.work);
    chmod(s.work.c_str(), 0755);  // the servers' own users work below it
    std::string servers = s.work + "/servers";
    std::string script = std::string(WM_SOURCE_DIR) + "/tests/net/mailservers.sh";
    std::string startCmd =
        "WM_FIXTURES=" + shellQuote(WM_FIXTURES) + " " + shellQuote(script) + " start " + shellQuote(servers);
    if (std::system(startCmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot start the mail servers\n");
        return 1;
    }
    stopServersOnSignal(shellQuote(script) + " stop " + shellQuote(servers));
    s.env = readEnv(servers + "/servers.env");
    s.maildir = s.env.at("MAILDIR");

    size_t bytes = 0;
    s.files = corpus(corpusSizes(messages), bytes);
    std::printf("corpus: %d messages, %.0f MB; groups of %zu messages or %zu MB per commit\n", messages,
                double(bytes) / 1e6, mail::Download::kBatchMessages, mail::Download::kBatchBytes >> 20);
    std::fflush(stdout);
    const std::string sortStore = s.work + "/sortstore";
    if (screen != "only") {
        checkRound(s, bytes, runs, sortStore, withTls, withPeer);
        if (withSort) sortRound(sortStore);
    }
    if (screen != "off") screenRound(s, servers, runs);

    std::system(stopCommand);
    std::error_code ec;
    if (keep.empty()) fs::remove_all(s.work, ec);
    return 0;
}
