// Search benchmark: the filter over a store of N messages (5 KB of word text
// each, the store benchmark's generator), each case until the first screen of
// the Found list is read (the select run, then the list's seven fields of its
// first 40 rows). Side by side on the same store, alternating: the plain
// select as a careful program runs it (walking the date index, newest first,
// with a limit of one screen: kFirstScreenRows rows), and the filter as the
// program runs it (DoSQLfilter: narrowed through the search index unless the
// word is too common, rows found through the EMREC-only twin, the first
// screen read before the list shows); cold (the store's files dropped from
// the page cache, a new connection) and warm (median of the pairs' ratios
// with their range; also the ratio of CPU time, which the other programs on a
// shared machine disturb less). "all" is the time until the program's Found list holds
// every row; its rows must be those of the plain select run to its end, in
// the same order (checked once per case, not timed).
//
// The cases are taken from the store itself: TEXT words at chosen shares of
// the messages holding them (rare, middle, common, in a sample of the rows),
// a piece of an address, a subject word and a piece of a subject, and
// combinations. Also: the disk space of the index (beside the bytes of the
// text it indexes: ADDRESS, SUBJECT and TEXT) and the time it adds to
// storing one message (each in its own transaction, and 200 in one).
//
//   [WM_BENCH_CASES=piece] bench_search [rows] [folder] [pairs]
//       (default 100000 rows in /tmp/wm-bench-search, an existing store there
//        is reused; 5 warm pairs per case)
#include "bench/common/StoreFill.h"
#include "mail/Search.h"
#include "store/SearchIndex.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

using namespace wm;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double ms(SteadyClock::time_point a, SteadyClock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Drops the store's files (only they) from the page cache.
void dropStoreCache(const std::string &mailFolder)
{
    for (const auto &e : fs::directory_iterator(mailFolder)) {
        int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// CPU time of this thread: beside the wall time, since on a shared machine a
// run's wall time is mostly waiting for a core.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Run {
    double ms = 0, allMs = 0, cpu = 0;
    std::vector<int64_t> ids;
};

const std::vector<std::string> kFields{"DATE", "WAY", "ANS", "ADDRESS", "SUBJECT", "SIZE", "ATT"};

// The program: the filter through EMsql as the Found list runs it, its first
// screen read; then the rest.
Run ours(TDD &dd, const mail::FilterInput &in)
{
    Query &q = *dd.EMsql;
    auto t0 = SteadyClock::now();
    const double c0 = cpuMs();
    mail::DoSQLfilter(dd, in);
    for (size_t r = 0; r < 40 && r < size_t(q.recordCount()); ++r) q.readRow(r, kFields);
    Run run;
    run.ms = ms(t0, SteadyClock::now());
    run.cpu = cpuMs() - c0;
    q.fetchAll();
    run.allMs = ms(t0, SteadyClock::now());
    for (size_t r = 0; r < size_t(q.recordCount()); ++r) run.ids.push_back(q.cell(r, "EMREC").toInt());
    return run;
}

// The peer: the plain select walking the date index, newest first, limited
// to one screen of rows, its first screen read. With all, the plain select as
// written, run to its end (the rows the program must find).
Run plain(TDD &dd, const mail::FilterQuery &plainQuery, bool all = false)
{
    std::string sql = plainQuery.sql();
    if (!all) {
        const std::string head = "select * from EMemails where";
        sql = "select * from " + quoteIdent(tbl::EMemails) + " indexed by " + quoteIdent(idx::date) + " where" +
              sql.substr(head.size()) + "\nlimit " + std::to_string(mail::kFirstScreenRows);
    }
    Query &q = *dd.EMsql;
    auto t0 = SteadyClock::now();
    const double c0 = cpuMs();
    q.close();
    q.setSql(sql, plainQuery.params);
    q.open();
    for (size_t r = 0; r < 40 && r < size_t(q.recordCount()); ++r) q.readRow(r, kFields);
    Run run;
    run.ms = ms(t0, SteadyClock::now());
    run.cpu = cpuMs() - c0;
    if (all) q.fetchAll();
    for (size_t r = 0; r < size_t(q.recordCount()); ++r) run.ids.push_back(q.cell(r, "EMREC").toInt());
    return run;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Words of the store's own TEXT by the share of sampled messages holding
// them, most held first.
std::vector<std::pair<std::string, double>> wordShares(TDD &dd, int sample)
{
    Statement st =
        dd.mailDb().prepare("SELECT TEXT FROM EMemails WHERE EMREC % ((SELECT max(EMREC) FROM EMemails) / ? + 1) = 0");
    st.bindInt(1, sample);
    std::map<std::string, int> held;
    int rows = 0;
    while (st.step()) {
        ++rows;
        const std::string text = st.columnText(0);
        std::vector<std::string> words;
        std::string w;
        for (char c : text + " ") {
            if (std::isalpha(static_cast<unsigned char>(c))) {
                w += char(std::tolower(static_cast<unsigned char>(c)));
            } else {
                if (w.size() >= 3) words.push_back(w);
                w.clear();
            }
        }
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        for (const auto &x : words) ++held[x];
    }
    std::vector<std::pair<std::string, double>> out;
    for (const auto &[word, n] : held) out.emplace_back(word, double(n) / std::max(rows, 1));
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return out;
}

// The word whose share is nearest to share.
std::pair<std::string, double> nearest(const std::vector<std::pair<std::string, double>> &shares, double share)
{
    auto best = shares.front();
    for (const auto &s : shares)
        if (std::abs(s.second - share) < std::abs(best.second - share)) best = s;
    return best;
}

std::string cellOf(TDD &dd, const std::string &field, int64_t nth)
{
    Statement st =
        dd.mailDb().prepare("SELECT " + quoteIdent(field) + " FROM EMemails ORDER BY EMREC LIMIT 1 OFFSET ?");
    st.bindInt(1, nth);
    return st.step() ? st.columnText(0) : std::string();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t indexBytes(TDD &dd)
{
    Statement st = dd.mailDb().prepare("SELECT sum(pgsize) FROM dbstat('main') WHERE name LIKE ?");
    st.bindText(1, std::string(kSearchIndex) + "%");
    return st.step() ? st.columnInt(0) : 0;
}

// Stores n messages of word text, each in its own transaction as a download
// does (or all in one); milliseconds per message, of wall and of CPU time.
struct PerMessage {
    double wall = 0, cpu = 0;
};
PerMessage storeEach(TDD &dd, int n, bench::Words &words, bool oneTransaction = false)
{
    Cursor &em = *dd.EMemails;
    auto t0 = SteadyClock::now();
    const double c0 = cpuMs();
    std::optional<TDD::Transaction> all;
    if (oneTransaction) all.emplace(dd);
    for (int i = 0; i < n; ++i) {
        TDD::Transaction tx(dd);
        em.insert();
        em.setField("DATE", "2026-06-01 10:00:00.000");
        em.setField("WAY", "IN");
        em.setField("ADDRESS", "New Correspondent <new@example.org>");
        em.setField("SUBJECT", words.text(30));
        em.setField("TEXT", words.text(5000));
        em.setField("HTML", std::string(10000, 'h'));
        em.setField("BOX", 1);
        em.post();
        tx.commit();
    }
    if (all) all->commit();
    return {ms(t0, SteadyClock::now()) / n, (cpuMs() - c0) / n};
}

// Storing, beside a store without the index (its triggers dropped),
// alternating: each round stores messages one per transaction, then 200 in
// one, on both sides; the added cost is the median of the rounds'
// differences, with their range.
void storingCost(const std::string &folder, int pairs, bench::Words &words)
{
    std::vector<std::unique_ptr<TDD>> sides;
    for (const char *name : {"-store-with", "-store-without"}) {
        const std::string small = folder + name;
        fs::remove_all(small);
        fs::create_directories(small);
        installStore(small);
        sides.push_back(std::make_unique<TDD>(small));
        sides.back()->openStore();
        (void)storeEach(*sides.back(), 20, words);  // warm up
    }
    for (const char *t : {"_ai", "_ad", "_au"})
        sides[1]->mailDb().exec("DROP TRIGGER " + quoteIdent(std::string(kSearchIndex) + t));
    // Per round and side: one per transaction, 200 in one; wall and CPU.
    std::vector<PerMessage> runs[2][2];
    for (int round = 0; round < pairs; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int side = (round + k) % 2;
            runs[side][0].push_back(storeEach(*sides[size_t(side)], 50, words));
            runs[side][1].push_back(storeEach(*sides[size_t(side)], 200, words, true));
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<double> with, without, wallDiff, cpuDiff;
        for (int r = 0; r < pairs; ++r) {
            const PerMessage &a = runs[0][kind][size_t(r)], &b = runs[1][kind][size_t(r)];
            with.push_back(a.wall);
            without.push_back(b.wall);
            wallDiff.push_back(a.wall - b.wall);
            cpuDiff.push_back(a.cpu - b.cpu);
        }
        auto range = [](const std::vector<double> &v) {
            char b[48];
            std::snprintf(b, sizeof b, "[%.2f-%.2f]", *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            return std::string(b);
        };
        std::printf("%s: %.2f ms per message with the index, %.2f ms without: %+.2f ms %s wall, %+.2f ms %s CPU; "
                    "%d alternating rounds, load %s\n",
                    kind ? "storing 200 messages in one transaction"
                         : "storing one message (own transaction, full sync)",
                    median(with), median(without), median(wallDiff), range(wallDiff).c_str(), median(cpuDiff),
                    range(cpuDiff).c_str(), pairs, loadAverage().c_str());
    }
    for (auto &side : sides) side->closeConnection();
    sides.clear();
    for (const char *name : {"-store-with", "-store-without"}) fs::remove_all(folder + name);
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/wm-bench-search";
    const int pairs = std::max(3, argc > 3 ? std::atoi(argv[3]) : 5);
    // WM_BENCH_CASES: run only the cases whose name holds it, to profile one
    // path; "storing": only the cost of storing.
    const char *only = std::getenv("WM_BENCH_CASES");
    bench::Words words;
    if (only && std::string(only) == "storing") {
        storingCost(folder, pairs, words);
        return 0;
    }
    if (!fs::exists(folder + "/MAIL")) {
        fs::create_directories(folder);
        bench::fillStore(folder, rows, true);
    }
    // WM_BENCH_PACKED=1: the index merged into one piece as Maintenance leaves
    // it; otherwise as stored a message at a time (many pieces).
    if (const char *packed = std::getenv("WM_BENCH_PACKED"); packed && std::string(packed) == "1") {
        TDD dd(folder);
        dd.openStore();
        const auto t0 = SteadyClock::now();
        mergeSearchIndex(dd.mailDb());
        std::printf("index merged into one piece in %.0f ms\n", ms(t0, SteadyClock::now()));
    }

    // The cases, from the store itself.
    struct Case {
        std::string name;
        mail::FilterInput in;
    };
    std::vector<Case> cases;
    {
        TDD dd(folder);
        dd.openStore();
        const auto shares = wordShares(dd, 3000);
        auto text = [](const std::string &t) {
            mail::FilterInput in;
            in.text = t;
            return in;
        };
        auto label = [](const char *what, const std::pair<std::string, double> &w) {
            char b[160];
            std::snprintf(b, sizeof b, "TEXT %s \"%s\" (%.2f%%)", what, w.first.c_str(), 100 * w.second);
            return std::string(b);
        };
        const auto rare = nearest(shares, 0.001), middle = nearest(shares, 0.03), common = nearest(shares, 0.3),
                   commonest = shares.front();
        cases.push_back({label("rare", rare), text(rare.first)});
        cases.push_back({label("middle", middle), text(middle.first)});
        cases.push_back({label("common", common), text(common.first)});
        cases.push_back({label("commonest", commonest), text(commonest.first)});
        // An address piece: the name's end and the number, as typed.
        const std::string address = cellOf(dd, "ADDRESS", rows / 3);
        const size_t lt = address.find(" <");
        mail::FilterInput addr;
        addr.address = address.substr(2, (lt == std::string::npos ? address.size() : lt) - 2);
        cases.push_back({"ADDRESS piece \"" + addr.address + "\"", addr});
        // A word of a subject, and a piece across two words of another.
        const std::string subject = cellOf(dd, "SUBJECT", rows / 2);
        mail::FilterInput subjWord, subjPiece;
        subjWord.subject = subject.substr(0, subject.find(' '));
        const std::string other = cellOf(dd, "SUBJECT", rows / 5);
        const size_t blank = other.find(' ');
        subjPiece.subject = blank != std::string::npos && blank >= 2 ? other.substr(blank - 2, 6) : other.substr(0, 5);
        cases.push_back({"SUBJECT word \"" + subjWord.subject + "\"", subjWord});
        cases.push_back({"SUBJECT piece \"" + subjPiece.subject + "\"", subjPiece});
        mail::FilterInput both = text(middle.first);
        both.address = addr.address.substr(0, addr.address.size() - 2);
        cases.push_back({"TEXT middle+ADDRESS piece", both});
        mail::FilterInput all = text(common.first);
        all.subject = subjWord.subject;
        all.way = "IN";
        all.att = "ATT";
        cases.push_back({"TEXT common+SUBJECT+WAY+ATTACH", all});
        cases.push_back({"TEXT of two letters (no index)", text("qx")});
    }

    std::printf("store: %d messages in %s; %d warm pairs per case; load %s\n", rows, folder.c_str(), pairs,
                loadAverage().c_str());
    std::printf("%-44s %6s %5s %10s %9s %10s %9s %7s %13s %7s %13s %9s %5s\n", "case", "rows", "index", "plain cold",
                "ours cold", "plain warm", "ours warm", "ratio", "range", "cpu", "range", "ours all", "same");
    bool allSame = true;
    for (const Case &c : cases) {
        if (only && c.name.find(only) == std::string::npos) continue;
        const mail::FilterQuery plainQuery = mail::plainFilterQuery(c.in);
        TDD dd(folder);
        dd.openStore();
        // Cold: each side after the cache is dropped, on a new connection.
        double cold[2];
        for (int k = 0; k < 2; ++k) {
            dd.closeConnection();
            dropStoreCache(dd.MailFolder);
            dd.openStore();
            cold[k] = k ? ours(dd, c.in).ms : plain(dd, plainQuery).ms;
        }
        std::vector<double> warmPlain, warmOurs, ratios, cpuRatios, all;
        Run lastOurs, lastPlain;
        for (int i = 0; i < pairs; ++i) {
            Run p, o;
            if (i % 2 == 0) {
                p = plain(dd, plainQuery);
                o = ours(dd, c.in);
            } else {
                o = ours(dd, c.in);
                p = plain(dd, plainQuery);
            }
            warmPlain.push_back(p.ms);
            warmOurs.push_back(o.ms);
            ratios.push_back(o.ms / p.ms);
            cpuRatios.push_back(o.cpu / std::max(p.cpu, 1e-3));
            all.push_back(o.allMs);
            lastOurs = o;
            lastPlain = p;
        }
        const bool narrowed = dd.EMsql->sql().find(kSearchIndex) != std::string::npos;
        const Run full = plain(dd, plainQuery, true);
        const size_t screen = std::min(lastPlain.ids.size(), lastOurs.ids.size());
        const bool same = full.ids == lastOurs.ids &&
                          std::equal(lastPlain.ids.begin(), lastPlain.ids.begin() + long(screen), full.ids.begin());
        allSame = allSame && same;
        char range[32];
        std::snprintf(range, sizeof range, "[%.2f-%.2f]", *std::min_element(ratios.begin(), ratios.end()),
                      *std::max_element(ratios.begin(), ratios.end()));
        char cpuRange[32];
        std::snprintf(cpuRange, sizeof cpuRange, "[%.2f-%.2f]", *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                      *std::max_element(cpuRatios.begin(), cpuRatios.end()));
        std::printf("%-44s %6zu %5s %8.1fms %7.1fms %8.1fms %7.1fms %7.2f %13s %7.2f %13s %7.1fms %5s\n",
                    c.name.c_str(), full.ids.size(), narrowed ? "yes" : "no", cold[0], cold[1], median(warmPlain),
                    median(warmOurs), median(ratios), range, median(cpuRatios), cpuRange, median(all),
                    same ? "yes" : "NO");
    }
    std::printf("ratio: ours over plain, warm, median of the pairs (below 1: ours is faster); cpu: the same for "
                "the thread's CPU time; load %s\n",
                loadAverage().c_str());

    if (only) return allSame ? 0 : 1;
    // Space and the cost of storing one message, on the big store (rolled back after).
    {
        TDD dd(folder);
        dd.openStore();
        const int64_t ix = indexBytes(dd);
        const int64_t file = int64_t(fs::file_size(dd.MailFolder + "EMemails.FF2"));
        Statement st = dd.mailDb().prepare("SELECT sum(length(CAST(ADDRESS AS BLOB)) + length(CAST(SUBJECT AS BLOB)) + "
                                           "length(CAST(TEXT AS BLOB))) FROM EMemails");
        const int64_t text = st.step() ? st.columnInt(0) : 0;
        std::printf("index: %.1f MB of EMemails.FF2's %.1f MB (%.0f%% added to the table without it; %.0f%% of the "
                    "%.1f MB of indexed text)\n",
                    ix / 1e6, file / 1e6, 100.0 * double(ix) / double(file - ix), 100.0 * double(ix) / double(text),
                    text / 1e6);
    }
    storingCost(folder, pairs, words);
    return allSame ? 0 : 1;
}
