// Side-by-side download and sending benchmark against private Dovecot and
// Postfix on loopback (tests/net/mailservers.sh):
//   POP3: the whole mailbox, each message written to a file, with TPOP3Send,
//         against mpop fetching into a Maildir; plain and implicit TLS; a
//         corpus of 2,000 generated messages (5 large) and one of 20 large.
//   SMTP: N messages, one connection each with STARTTLS and CRAM-MD5, with
//         TSMTPSend against Python's smtplib and msmtp.
// Run as root (the servers need it):  net_bench [--messages 2000] [--large 20]
//   [--send 500] [--msmtp-send 500] [--runs 3] [--keep DIR]; WM_BENCH_DETAIL=1 adds
//   per-command latency percentiles of the POP3 fetches.
#include "net/TPOP3Send.h"
#include "net/TSMTPSend.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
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
using namespace wm::net;

#include "bench/common/BenchSupport.h"

using namespace wm::bench;

namespace {

// Fills the Maildir with the corpus; names carry the sizes so that the
// server's order and sizes are exact without reading the files.
size_t fillMaildir(const std::string &maildir, const std::vector<size_t> &sizes)
{
    for (const char *sub : {"cur", "new", "tmp"}) {
        fs::remove_all(maildir + "/" + sub);
        fs::create_directories(maildir + "/" + sub);
    }
    for (const auto &e : fs::directory_iterator(maildir))
        if (e.path().filename().string().rfind("dovecot", 0) == 0) fs::remove_all(e.path());
    std::mt19937 rng(42);
    size_t total = 0;
    passwd *nobody = getpwnam("nobody");
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string m = makeMessage(int(i), sizes[i], rng);
        size_t lines = size_t(std::count(m.begin(), m.end(), '\n'));
        std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) +
                           "P1.bench,S=" + std::to_string(m.size()) + ",W=" + std::to_string(m.size() + lines) + ":2,S";
        std::string path = maildir + "/cur/" + name;
        std::ofstream(path, std::ios::binary) << m;
        if (nobody) chown(path.c_str(), nobody->pw_uid, nobody->pw_gid);
        total += m.size();
    }
    if (nobody)
        for (const auto &e : fs::recursive_directory_iterator(maildir))
            chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    if (nobody) chown(maildir.c_str(), nobody->pw_uid, nobody->pw_gid);
    return total;
}

struct Setup {
    std::map<std::string, std::string> env;
    std::string work;
};

// The test servers' settings, as an account would give them.
ServerSettings serverOf(const Setup &s, const char *portName, TlsMode tls)
{
    ServerSettings v;
    v.host = "127.0.0.1";
    v.port = std::stoi(s.env.at(portName));
    v.tls = tls;
    v.user = s.env.at("MAIL_USER");
    v.password = s.env.at("MAIL_PASSWORD");
    v.certsFolder = s.env.at("CERTS");
    return v;
}

Cost fetchOurs(const Setup &s, bool tls, size_t &count)
{
    std::string out = s.work + "/ours";
    fs::remove_all(out);
    fs::create_directories(out);
    double c0 = cpuSeconds(RUSAGE_SELF), t0 = now();
    TPOP3Send pop;
    pop.apply(serverOf(s, tls ? "POP3S_PORT" : "POP3_PORT", tls ? TlsMode::Implicit : TlsMode::None));
    count = 0;
    if (!pop.OpenMailbox() || !pop.QueryStat()) {
        std::fprintf(stderr, "POP3 login failed: %s %s\n", pop.ResultString.c_str(),
                     pop.Sock().lastErrorText().c_str());
        die();
    }
    if (pop.StatCount > 0 && pop.ListUids()) {
        std::vector<std::string> uids = pop.FullResult.toVector();
        std::vector<double> lists, retrs;
        for (const auto &u : uids) {
            int64_t n = std::atoll(u.c_str());
            double a = now();
            bool listed = pop.QueryListSize(n);
            double b = now();
            bool got = listed && pop.RetrieveMessage(n);
            lists.push_back((b - a) * 1e3);
            retrs.push_back((now() - b) * 1e3);
            if (!got) {
                std::fprintf(stderr, "RETR %lld failed\n", (long long)n);
                die();
            }
            const std::string &text = pop.FullResult.text();  // CR LF lines, as the store keeps them
            FILE *f = std::fopen((out + "/" + std::to_string(n) + ".eml").c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            ++count;
        }
        if (std::getenv("WM_BENCH_DETAIL") && !lists.empty()) {
            std::sort(lists.begin(), lists.end());
            std::sort(retrs.begin(), retrs.end());
            auto at = [](const std::vector<double> &v, double q) { return v[size_t(double(v.size() - 1) * q)]; };
            std::printf(
                "    LIST ms p50 %.2f p90 %.2f p99 %.2f max %.2f; RETR ms p50 %.2f p90 %.2f p99 %.2f max %.2f\n",
                at(lists, .5), at(lists, .9), at(lists, .99), lists.back(), at(retrs, .5), at(retrs, .9),
                at(retrs, .99), retrs.back());
        }
    }
    pop.CloseMailbox();
    return {now() - t0, cpuSeconds(RUSAGE_SELF) - c0};
}

Cost fetchMpop(const Setup &s, bool tls, size_t &count) { return runMpop(s.env, s.work, tls, true, count); }

void popRound(const Setup &s, const char *corpus, size_t bytes, int runs)
{
    for (bool tls : {false, true}) {
        std::vector<double> ow, oc, mw, mc;
        size_t on = 0, mn = 0;
        for (int r = 0; r < runs; ++r) {  // alternate, so drift hits both alike
            Cost o = fetchOurs(s, tls, on);
            Cost m = fetchMpop(s, tls, mn);
            ow.push_back(o.wall), oc.push_back(o.cpu), mw.push_back(m.wall), mc.push_back(m.cpu);
        }
        if (on != mn) std::printf("  (message counts differ: ours %zu, mpop %zu)\n", on, mn);
        double o = median(ow), m = median(mw);
        std::printf("POP3 %-14s %-5s  TPOP3Send %6.2f s (%6.1f MB/s, cpu %5.2f s, %.3f ms/msg)  mpop %6.2f s "
                    "(cpu %5.2f s)  ratio %.2f\n",
                    corpus, tls ? "TLS" : "plain", o, double(bytes) / 1e6 / o, median(oc),
                    median(oc) * 1e3 / double(on), m, median(mc), o / m);
        std::fflush(stdout);
    }
}

void smtpRound(const Setup &s, int count, int msmtpCount)
{
    std::string msg = s.work + "/send.eml";
    {
        std::mt19937 rng(7);
        std::string m = makeMessage(999999, 4000, rng);
        std::string crlf;
        for (char c : m) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        std::ofstream(msg, std::ios::binary) << crlf;
    }
    std::ifstream in(msg, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (size_t p = 0; p < all.size();) {
        size_t e = all.find("\r\n", p);
        lines.push_back(all.substr(p, e - p));
        p = e + 2;
    }
    const std::string port = s.env.at("SMTP_PORT");

    // Ours and smtplib take turns in rounds, so that the server's state
    // (queue, growing Maildir) weighs on both alike.
    TSMTPSend smtp;  // one client object for the run, as the Out Box uses it
    smtp.apply(serverOf(s, "SMTP_PORT", TlsMode::StartTls));
    const int rounds = 5;
    Cost ours, py;
    for (int round = 0; round < rounds; ++round) {
        int n = count / rounds + (round < count % rounds ? 1 : 0);
        double c0 = cpuSeconds(RUSAGE_SELF), t0 = now();
        for (int i = 0; i < n; ++i) {
            bool ok = smtp.Login() && smtp.StartTLS() && smtp.AuthDone &&
                      smtp.MailFrom("sender@example.test", int64_t(all.size())) && smtp.MailTo("rcpt@example.test") &&
                      smtp.MailData(lines);
            smtp.Logout();
            if (!ok) {
                std::fprintf(stderr, "TSMTPSend failed: %s %s\n", smtp.ResultString.c_str(),
                             smtp.Sock().lastErrorText().c_str());
                die();
            }
        }
        ours.wall += now() - t0;
        ours.cpu += cpuSeconds(RUSAGE_SELF) - c0;

        // Python's smtplib, timed inside the script (interpreter start-up excluded).
        std::string pyOut = s.work + "/smtplib.out";
        std::string script = std::string(WM_SOURCE_DIR) + "/bench/net/smtplib_send.py";
        int rc = spawn({"python3", script, "127.0.0.1", port, s.env.at("MAIL_USER"), s.env.at("MAIL_PASSWORD"),
                        s.env.at("CERTS") + "/ca.pem", std::to_string(n), msg},
                       "/dev/null", pyOut);
        Cost part;
        std::string first;
        std::getline(std::ifstream(pyOut) >> std::ws, first);
        if (rc != 0 || std::sscanf(first.c_str(), "%lf %lf", &part.wall, &part.cpu) != 2) {
            std::fprintf(stderr, "smtplib failed, see %s\n", pyOut.c_str());
            die();
        }
        py.wall += part.wall;
        py.cpu += part.cpu;
    }

    // msmtp: one process per message, as it is used.
    std::vector<std::string> argv = {"msmtp",
                                     "-C",
                                     "/dev/null",
                                     "--host=127.0.0.1",
                                     "--port=" + port,
                                     "--tls=on",
                                     "--tls-starttls=on",
                                     "--tls-trust-file=" + s.env.at("CERTS") + "/ca.pem",
                                     "--auth=cram-md5",
                                     "--user=" + s.env.at("MAIL_USER"),
                                     "--passwordeval=echo " + shellQuote(s.env.at("MAIL_PASSWORD")),
                                     "--from=sender@example.test",
                                     "--",
                                     "rcpt@example.test"};
    double c0 = cpuSeconds(RUSAGE_CHILDREN), t0 = now();
    for (int i = 0; i < msmtpCount; ++i)
        if (spawn(argv, msg, s.work + "/msmtp.log") != 0) {
            std::fprintf(stderr, "msmtp failed, see %s/msmtp.log\n", s.work.c_str());
            die();
        }
    Cost ms{now() - t0, cpuSeconds(RUSAGE_CHILDREN) - c0};

    auto per = [](double v, int n) { return v * 1e3 / n; };
    std::printf("SMTP STARTTLS+CRAM-MD5, %zu-byte message:\n", all.size());
    std::printf("  TSMTPSend %5.1f ms/msg (cpu %.2f ms/msg, %d msgs)\n", per(ours.wall, count), per(ours.cpu, count),
                count);
    std::printf("  smtplib   %5.1f ms/msg (cpu %.2f ms/msg, %d msgs)   ratio TSMTPSend/smtplib %.2f\n",
                per(py.wall, count), per(py.cpu, count), count, ours.wall / py.wall);
    std::printf("  msmtp     %5.1f ms/msg (cpu %.2f ms/msg, %d msgs)   ratio TSMTPSend/msmtp %.2f\n",
                per(ms.wall, msmtpCount), per(ms.cpu, msmtpCount), msmtpCount,
                per(ours.wall, count) / per(ms.wall, msmtpCount));
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    int messages = 2000, large = 20, send = 500, msmtpSend = 500, runs = 3;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--messages") messages = v;
        else if (a == "--large") large = v;
        else if (a == "--send") send = v;
        else if (a == "--msmtp-send") msmtpSend = v;
        else if (a == "--runs") runs = v;
        else if (a == "--keep") keep = argv[i + 1];
    }
    char tmpl[] = "/tmp/wm-netbench.XXXXXX";
    Setup s;
    s.work = keep.empty() ? mkdtemp(tmpl) : keep;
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
    const std::string maildir = s.env.at("MAILDIR");

    // Corpus 1: small and medium messages with a few large ones.
    std::vector<size_t> sizes;
    std::mt19937 rng(1);
    for (int i = 0; i < messages; ++i) {
        if (i % (messages / 5 > 0 ? messages / 5 : 1) == messages / 10) sizes.push_back(10'000'000 + rng() % 5'000'000);
        else sizes.push_back(2'000 + size_t(std::exponential_distribution<double>(1.0 / 120'000)(rng)));
    }
    size_t bytes = fillMaildir(maildir, sizes);
    std::printf("corpus: %d messages, %.0f MB\n", messages, double(bytes) / 1e6);
    size_t warm = 0;
    fetchOurs(s, false, warm);  // the server indexes the mailbox once
    popRound(s, "2000 corpus", bytes, runs);

    std::vector<size_t> big;
    for (int i = 0; i < large; ++i) big.push_back(5'000'000 + rng() % 15'000'000);
    bytes = fillMaildir(maildir, big);
    std::printf("corpus: %d large messages, %.0f MB\n", large, double(bytes) / 1e6);
    fetchOurs(s, false, warm);
    popRound(s, "large", bytes, runs);

    fillMaildir(maildir, {});
    smtpRound(s, send, msmtpSend);

    std::system(stopCommand);
    std::error_code ec;
    if (keep.empty()) fs::remove_all(s.work, ec);
    return 0;
}
