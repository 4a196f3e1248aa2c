// Peak memory of CHECK NEW with one large message, against private Dovecot
// on loopback (tests/net/mailservers.sh): our check (the download and the
// spam sort, into a new store) beside the program's own mailcheck fetching
// the message to a file and mpop fetching it into a Maildir, each deleting
// it on the server. Each side is a process of its own, started afresh; its
// peak is its resident-set high-water mark (wait4's ru_maxrss). Runs
// alternate with the order turning, the Maildir refilled before each; the
// median peak of each side and the median ratio to the message's size are
// printed with their range (target: ours <= 1.5x).
// Run as root (the servers need it):  bench_fetch_memory [--mb 200] [--runs 3]
//   [--known on]   the sender in the address book, so the sort moves it too
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wm;

#include "bench/common/BenchSupport.h"

using namespace wm::bench;

namespace {

class QuietProgress final : public mail::Progress {
public:
    void status(const std::string &) override {}
    void heartbeat() override {}
    bool stopRequested() const override { return false; }
};

// Runs argv in a new process; its peak resident set in bytes, or -1 when it failed.
double peakOf(const std::vector<std::string> &argv, const std::string &log,
              const std::map<std::string, std::string> &env = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    return double(ru.ru_maxrss) * 1024;
}

// The child side of our check: the store laid down by the parent, then the
// check as the window runs it (download, then the sort).
int oursChild(const std::string &folder, const std::string &certs)
{
    TDD dd(folder);
    dd.openStore();
    QuietProgress progress;
    mail::Download d(dd, progress);
    d.certsFolder = certs;
    d.PullAutoPRESORT();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("download peak %.0f MB\n", double(ru.ru_maxrss) / 1024);
    mail::SpamSort(dd, progress);
    const bool ok = d.failedHosts().empty() && d.stored() == 1;
    if (!ok)
        for (const auto &l : d.failedLines()) std::printf("%s\n", l.c_str());
    return ok ? 0 : 1;
}

void layStore(const std::string &folder, const std::map<std::string, std::string> &env, bool known)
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
    if (known) {
        dd.EMbook->insert();
        dd.EMbook->setField("NAME", "Sender 0");
        dd.EMbook->setField("EMAIL", "sender0@example.test");
        dd.EMbook->post();
    }
}

// The Maildir holds the one message again; the server indexes it untimed.
void refill(const std::string &maildir, const std::string &corpus, const std::string &name,
            const std::map<std::string, std::string> &env)
{
    for (const char *sub : {"cur", "new", "tmp"}) {
        fs::remove_all(maildir + "/" + sub);
        fs::create_directories(maildir + "/" + sub);
    }
    for (const auto &e : fs::directory_iterator(maildir))
        if (e.path().filename().string().rfind("dovecot", 0) == 0) fs::remove_all(e.path());
    fs::copy_file(corpus, maildir + "/cur/" + name);
    if (passwd *nobody = getpwnam("nobody")) {
        for (const auto &e : fs::recursive_directory_iterator(maildir))
            [[maybe_unused]] int rc = chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        [[maybe_unused]] int rc = chown(maildir.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    net::TPOP3Send pop;
    pop.TargetPort = env.at("POP3_PORT");
    pop.UserName = env.at("MAIL_USER");
    pop.Password = env.at("MAIL_PASSWORD");
    if (!pop.OpenMailbox() || !pop.QueryStat() || pop.StatCount != 1) {
        std::fprintf(stderr, "POP3 login failed: %s\n", pop.ResultString.c_str());
        die();
    }
    pop.CloseMailbox();
    sync();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--ours-child") return oursChild(argv[2], argv[3]);
    signal(SIGPIPE, SIG_IGN);
    size_t mb = 200;
    int runs = 3;
    bool known = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--mb") mb = size_t(std::atoi(argv[i + 1]));
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--known") known = std::string(argv[i + 1]) == "on";
    }
    char tmpl[] = "/tmp/wm-fetchmem.XXXXXX";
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
    const std::string maildir = env.at("MAILDIR");

    // The message is written to a file once and then dropped, so no side
    // starts from a process that held it.
    const std::string corpus = work + "/message.eml";
    size_t size = 0, lines = 0;
    {
        std::mt19937 rng(7);
        std::string m = makeMessage(0, mb * 1000000, rng);
        size = m.size();
        lines = size_t(std::count(m.begin(), m.end(), '\n'));
        std::ofstream(corpus, std::ios::binary) << m;
    }
    const double onWire = double(size + lines);  // CR LF lines, as the message arrives
    const std::string name =
        "1700000000.M0P1.bench,S=" + std::to_string(size) + ",W=" + std::to_string(size + lines) + ":2,S";
    std::printf("one message of %.0f MB (%.0f MB with CR LF), sender %s\n", double(size) / 1e6, onWire / 1e6,
                known ? "in the address book" : "unknown");
    std::fflush(stdout);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string mailcheck = fs::path(self).parent_path().string() + "/mailcheck";
    std::vector<double> ours, mc, mp;
    for (int r = 0; r < runs; ++r) {
        auto runOurs = [&] {
            refill(maildir, corpus, name, env);
            layStore(work + "/store", env, known);
            double p = peakOf({self, "--ours-child", work + "/store", env.at("CERTS")}, work + "/ours.log");
            if (p < 0) {
                std::fprintf(stderr, "our check failed, see %s/ours.log\n", work.c_str());
                die();
            }
            ours.push_back(p);
        };
        auto runMailcheck = [&] {
            refill(maildir, corpus, name, env);
            fs::remove_all(work + "/fetched");
            fs::create_directories(work + "/fetched");
            double p = peakOf({mailcheck, "pop3", "--host", "127.0.0.1", "--port", env.at("POP3_PORT"), "--user",
                               env.at("MAIL_USER"), "--password-env", "WM_BENCH_PW", "--no-tls", "--delete", "--quiet",
                               "fetch", work + "/fetched"},
                              work + "/mailcheck.log", {{"WM_BENCH_PW", env.at("MAIL_PASSWORD")}});
            if (p < 0) {
                std::fprintf(stderr, "mailcheck failed, see %s/mailcheck.log\n", work.c_str());
                die();
            }
            mc.push_back(p);
        };
        auto runMpop = [&] {
            refill(maildir, corpus, name, env);
            const std::string out = work + "/mpop";
            fs::remove_all(out);
            for (const char *sub : {"cur", "new", "tmp"}) fs::create_directories(out + "/" + sub);
            fs::remove(work + "/mpop.uidls");
            double p = peakOf({"mpop", "-C", "/dev/null", "--host=127.0.0.1", "--port=" + env.at("POP3_PORT"),
                               "--tls=off", "--auth=user", "--user=" + env.at("MAIL_USER"),
                               "--passwordeval=echo " + shellQuote(env.at("MAIL_PASSWORD")),
                               "--delivery=maildir," + out, "--keep=off", "--only-new=off", "--received-header=off",
                               "--uidls-file=" + work + "/mpop.uidls", "--quiet"},
                              work + "/mpop.log");
            if (p < 0) {
                std::fprintf(stderr, "mpop failed, see %s/mpop.log\n", work.c_str());
                die();
            }
            mp.push_back(p);
        };
        std::vector<std::function<void()>> sides = {runOurs, runMailcheck, runMpop};
        std::rotate(sides.begin(), sides.begin() + r % 3, sides.end());  // who goes first turns
        for (auto &side : sides) side();
        std::ifstream detail(work + "/ours.log");
        std::string l;
        std::getline(detail, l);
        std::printf("  run %d: ours %.0f MB (%s), mailcheck %.0f MB, mpop %.0f MB\n", r + 1, ours.back() / 1e6,
                    l.c_str(), mc.back() / 1e6, mp.back() / 1e6);
        std::fflush(stdout);
    }
    auto report = [&](const char *who, const std::vector<double> &v) {
        std::vector<double> ratio;
        for (double p : v) ratio.push_back(p / double(size));
        std::printf("%-9s peak median %6.0f MB = %.2fx the message [%.2f-%.2f]\n", who, median(v) / 1e6, median(ratio),
                    *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    };
    report("ours", ours);
    report("mailcheck", mc);
    report("mpop", mp);
    std::vector<double> vsMpop;
    for (size_t i = 0; i < ours.size(); ++i) vsMpop.push_back(ours[i] / mp[i]);
    std::ifstream loadFile("/proc/loadavg");
    std::string l1, l5, l15;
    loadFile >> l1 >> l5 >> l15;
    std::printf("ours / mpop median %.2f [%.2f-%.2f] of %d runs (target: ours <= 1.5x the message); load %s %s %s\n",
                median(vsMpop), *std::min_element(vsMpop.begin(), vsMpop.end()),
                *std::max_element(vsMpop.begin(), vsMpop.end()), runs, l1.c_str(), l5.c_str(), l15.c_str());
    std::system(stopCommand);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
