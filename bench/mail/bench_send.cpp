// The sending run against private Postfix on loopback (tests/net/mailservers.sh):
// N generated messages queued in the Out Box of a new store with their
// kept copies, sent by DoEmailSend (one connection each, STARTTLS and
// CRAM-MD5, each sent row removed and its copy marked sent in a commit of its
// own), against Python's smtplib sending the same
// N messages the same way from a queue folder, keeping each copy in an mbox and
// taking its file off the queue, both synced, as a careful program keeps its
// queue (bench/net/smtplib_send.py). Runs alternate; each
// side's median is reported, per message, with the ratio.
// Run as root (the servers need it):  bench_send [--messages 500] [--runs 3]
//   [--size 4000] [--keep DIR] [--store DIR]; WM_BENCH_DETAIL=1 adds where each
//   side's time goes. --store puts the store elsewhere (/dev/shm: without the
//   disk's syncs, to tell the network's share from the store's).
#include "mail/Send.h"
#include "store/Installer.h"
#include "store/Names.h"
#include "store/TDD.h"

#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace wm;

#include "bench/common/BenchSupport.h"

using namespace wm::bench;

namespace {

// net_bench's generator, with CR LF lines as the Out Box stores them.
std::string makeCrlfMessage(int n, size_t size, std::mt19937 &rng)
{
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string m;
    m.reserve(size + 1024);
    m += "From: Sender <sender@example.test>\r\n";
    m += "To: rcpt@example.test\r\nSubject: Generated message " + std::to_string(n) + "\r\n";
    m += "Date: Sun, 13 Dec 2026 12:00:00 +0000\r\nMessage-ID: <send." + std::to_string(n) + "@example.test>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n";
    m += "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello,\r\n.\r\n..a line with dots\r\n";
    for (int i = 0; i < 20; ++i) m += "Some words of text for line " + std::to_string(i) + " of the body.\r\n";
    m += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    std::string line(76, 'A');
    while (m.size() < size) {
        for (char &c : line) c = b64[rng() & 63];
        m += line;
        m += "\r\n";
    }
    m += "--b--\r\n";
    return m;
}

struct Setup {
    std::map<std::string, std::string> env;
    std::string work, store, folder;  // folder: the messages as files, for smtplib
    std::vector<std::string> messages;
};

void newStore(const Setup &s)
{
    fs::remove_all(s.store);
    fs::create_directories(s.store);
    installStore(s.store);
    TDD dd(s.store);
    dd.openStore();
    auto &a = *dd.EMaccounts;
    a.insert();
    a.setField("TITLE", "bench");
    a.setField("FROM", "sender@example.test");
    a.setField("SMTPHOST", "127.0.0.1");
    a.setField("SMTPPORT", std::stoi(s.env.at("SMTP_PORT")));
    a.setField("SMTPTLS", true);
    a.setField("SMTPTLSMODE", 1);  // STARTTLS
    a.setField("SMTPAUTH", true);
    a.setField("SMTPUSER", s.env.at("MAIL_USER"));
    a.setField("SMTPPW", dd.PWencode(s.env.at("MAIL_PASSWORD")));
    a.setField("DEFAULT", 1);
    a.post();
}

// Queues every message, untimed, in one commit.
void fillOutBox(TDD &dd, const Setup &s)
{
    auto &a = *dd.EMaccounts;
    a.first();
    const int64_t accid = a.asInt("ACCID");
    TDD::Transaction tx(dd);
    auto &o = *dd.EMout;
    auto &kept = *dd.EMemails;
    for (size_t i = 0; i < s.messages.size(); ++i) {
        // The kept copy the program writes beside each queued message: the
        // run marks it sent in the commit that takes the message off the
        // Out Box.
        kept.insert();
        kept.setField("WAY", "OUT");
        kept.setField("ANS", std::string(mail::kQueuedMark));
        kept.setField("ADDRESS", "rcpt@example.test");
        kept.setField("BOX", box::Pending);
        kept.setField("ACCID", accid);
        kept.post();
        o.insert();
        o.setField("EMREC", kept.asInt("EMREC"));
        o.setField("ADDRESS", "rcpt@example.test");
        o.setField("ACCID", accid);
        char date[32];
        std::snprintf(date, sizeof date, "2026-12-13 12:%02zu:%02zu.%03zu", i / 3600 % 60, i / 60 % 60, i % 60);
        o.setField("DATE", date);
        o.writeBlob("EML", s.messages[i]);
        o.post();
    }
    tx.commit();
}

// Where our run's time goes: the time from each status change to the next.
class PhaseProgress final : public mail::Progress {
public:
    void status(const std::string &text) override { marks.emplace_back(text, now()); }
    void heartbeat() override {}
    bool stopRequested() const override { return false; }
    std::vector<std::pair<std::string, double>> marks;

    void addTo(std::map<std::string, double> &phases, double end) const
    {
        for (size_t i = 0; i < marks.size(); ++i)
            phases[marks[i].first] += (i + 1 < marks.size() ? marks[i + 1].second : end) - marks[i].second;
    }
};

std::map<std::string, double> ourPhases;

Cost sendOurs(const Setup &s)
{
    TDD dd(s.store);
    dd.openStore();
    fillOutBox(dd, s);
    PhaseProgress progress;
    mail::Send send(dd, progress);
    send.timeoutMs = 10000;
    send.certsFolder = s.env.at("CERTS");
    double c0 = cpuSeconds(RUSAGE_SELF), t0 = now();
    send.DoEmailSend();
    Cost c{now() - t0, cpuSeconds(RUSAGE_SELF) - c0};
    if (!send.errorLines().empty() || send.sentIds().size() != s.messages.size() || dd.EMout->recordCount() != 0) {
        std::fprintf(stderr, "our sending run failed: %zu sent, %lld left; %s\n", send.sentIds().size(),
                     (long long)dd.EMout->recordCount(),
                     send.errorLines().empty() ? "" : send.errorLines().front().c_str());
        die();
    }
    progress.addTo(ourPhases, t0 + c.wall);
    return c;
}

// The store's share alone: the same rows removed and their copies marked,
// one commit each, as a sent message's are, without the network.
double removalsAlone(const Setup &s)
{
    TDD dd(s.store);
    dd.openStore();
    fillOutBox(dd, s);
    auto &out = *dd.EMout;
    out.setIndex("date");
    const std::vector<int64_t> rows = out.orderedRowIds();
    double t0 = now();
    Cursor kept(dd.mailDb(), dd.EMemails->table(), "kept", "emrec");
    kept.open();
    for (int64_t rowid : rows) {
        (void)out.readBlob("EML");
        TDD::Transaction tx(dd);
        if (out.gotoRow(rowid)) {
            if (kept.findKey({out.asInt("EMREC")})) {
                kept.edit();
                kept.setField("ANS", std::string("A"));
                kept.post();
            }
            out.remove();
        }
        tx.commit();
    }
    return now() - t0;
}

std::map<std::string, double> pyPhases;

Cost sendSmtplib(const Setup &s)
{
    std::string out = s.work + "/smtplib.out";
    std::string script = std::string(WM_SOURCE_DIR) + "/bench/net/smtplib_send.py";
    // Its queue filled untimed, as ours is: the files leave it as they go,
    // each copy kept in an mbox, both synced (the same durability as ours).
    const std::string queue = s.work + "/queue", sent = s.work + "/sent.mbox";
    fs::remove_all(queue);
    fs::remove(sent);
    fs::copy(s.folder, queue);
    int rc =
        spawn({"python3", script, "127.0.0.1", s.env.at("SMTP_PORT"), s.env.at("MAIL_USER"), s.env.at("MAIL_PASSWORD"),
               s.env.at("CERTS") + "/ca.pem", std::to_string(s.messages.size()), queue, sent},
              "/dev/null", out);
    Cost c;
    std::ifstream in(out);
    std::string first, second;
    std::getline(in >> std::ws, first);
    std::getline(in, second);
    if (rc != 0 || std::sscanf(first.c_str(), "%lf %lf", &c.wall, &c.cpu) != 2) {
        std::fprintf(stderr, "smtplib failed, see %s\n", out.c_str());
        die();
    }
    std::istringstream steps(second);
    std::string step;
    while (steps >> step) {
        size_t eq = step.find('=');
        if (eq != std::string::npos) pyPhases[step.substr(0, eq)] += std::atof(step.c_str() + eq + 1);
    }
    return c;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    int messages = 500, runs = 3, size = 4000;
    std::string keep, store;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--messages") messages = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--size") size = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--keep") keep = argv[i + 1];
        else if (a == "--store") store = argv[i + 1];
    }
    const bool detail = std::getenv("WM_BENCH_DETAIL") != nullptr;
    char tmpl[] = "/tmp/wm-sendbench.XXXXXX";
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
    s.store = store.empty() ? s.work + "/store" : store + "/wm-sendbench-store";
    s.folder = s.work + "/messages";

    std::mt19937 rng(7);
    fs::create_directories(s.folder);
    size_t bytes = 0;
    for (int i = 0; i < messages; ++i) {
        s.messages.push_back(makeCrlfMessage(i, size_t(size), rng));
        char name[32];
        std::snprintf(name, sizeof name, "/%06d.eml", i);
        std::ofstream(s.folder + name, std::ios::binary) << s.messages.back();
        bytes += s.messages.back().size();
    }
    newStore(s);
    std::printf("%d messages, %zu bytes each on average; STARTTLS + CRAM-MD5, one connection per message\n", messages,
                bytes / size_t(messages));
    std::fflush(stdout);

    std::vector<double> ow, oc, pw, pc;
    for (int r = 0; r < runs; ++r) {  // alternate, so drift hits both alike
        Cost o = sendOurs(s);
        Cost p = sendSmtplib(s);
        ow.push_back(o.wall), oc.push_back(o.cpu), pw.push_back(p.wall), pc.push_back(p.cpu);
        if (detail) std::printf("  run %d: ours %.2f s, smtplib %.2f s\n", r + 1, o.wall, p.wall);
    }
    auto per = [&](double v) { return v * 1e3 / messages; };
    double o = median(ow), p = median(pw);
    std::printf("SEND  DoEmailSend %6.2f ms/msg (cpu %.2f ms/msg)  smtplib %6.2f ms/msg (cpu %.2f ms/msg)  "
                "ratio %.2f (target <= 1.0)  [median of %d]\n",
                per(o), per(median(oc)), per(p), per(median(pc)), o / p, runs);
    // Each pair's own ratio: the spread the machine's noise leaves.
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) ratios.push_back(ow[size_t(r)] / pw[size_t(r)]);
    std::printf("      ratio of each pair: median %.2f, lowest %.2f, highest %.2f\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));

    if (detail) {
        const double n = double(messages) * runs;
        std::printf("  ours, ms/msg by step:");
        for (const char *step : {"LOGGING IN", "STARTING TLS", "MAIL FROM", "MAIL TO", "SENDING EMAIL", "LOGGING OUT"})
            std::printf("  %s %.2f", step, ourPhases[step] * 1e3 / n);
        std::printf("\n    (LOGGING IN: connect, greeting, EHLO; STARTING TLS: STARTTLS, handshake, EHLO, AUTH; "
                    "SENDING EMAIL: DATA and the row's removal)\n");
        std::printf("  the row's removal alone (read, remove, commit): %.2f ms/msg\n", per(removalsAlone(s)));
        std::printf("  smtplib, ms/msg by step:");
        for (const auto &[step, t] : pyPhases) std::printf("  %s %.2f", step.c_str(), t * 1e3 / n);
        std::printf("\n");
    }

    std::system(stopCommand);
    std::error_code ec;
    if (keep.empty()) fs::remove_all(s.work, ec);
    if (!store.empty()) fs::remove_all(s.store, ec);
    return 0;
}
