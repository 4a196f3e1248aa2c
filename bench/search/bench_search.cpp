// Search benchmark: the filter over a store of N messages (5 KB of word text
// each, the store benchmark's generator), each case until the first screen of
// the Found list is read (the select run, then the list's seven fields of its
// first 40 rows). Side by side on the same store: the plain select as the
// filter writes it, run to its end, and the filter as the program runs it
// (DoSQLfilter: narrowed through the search index unless the word is too
// common, rows found through the EMREC-only twin, the first screen read
// before the list shows); cold (the store's files dropped from the page
// cache, a new connection) and warm (median of 5). "all" is the time until
// the program's Found list holds every row. Both must find the same rows in
// the same order. Also: the disk space of the index and the time it adds to
// storing one message (each in its own transaction, and 200 in one).
//
//   bench_search [rows] [folder]   (default 100000 rows in /tmp/wm-bench-search;
//                                   an existing store there is reused)
#include "bench/common/StoreFill.h"
#include "mail/Search.h"
#include "store/SearchIndex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

struct Run {
    double ms = 0, allMs = 0;
    std::vector<int64_t> ids;
};

// Runs the filter (in) or the plain select as written (plain) through EMsql as
// the Found list does and reads its first screen; then the rest.
Run firstScreen(TDD &dd, const mail::FilterInput *in, const mail::FilterQuery *plain)
{
    static const std::vector<std::string> fields{"DATE", "WAY", "ANS", "ADDRESS", "SUBJECT", "SIZE", "ATT"};
    Query &q = *dd.EMsql;
    auto t0 = SteadyClock::now();
    if (in) {
        mail::DoSQLfilter(dd, *in);
    } else {
        q.close();
        q.setSql(plain->sql(), plain->params);
        q.open();
    }
    for (size_t r = 0; r < 40 && r < size_t(q.recordCount()); ++r) q.readRow(r, fields);
    Run run;
    run.ms = ms(t0, SteadyClock::now());
    q.fetchAll();
    run.allMs = ms(t0, SteadyClock::now());
    for (size_t r = 0; r < size_t(q.recordCount()); ++r) run.ids.push_back(q.cell(r, "EMREC").toInt());
    return run;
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
// does (or all in one); milliseconds per message.
double storeEach(TDD &dd, int n, bench::Words &words, bool oneTransaction = false)
{
    Cursor &em = *dd.EMemails;
    auto t0 = SteadyClock::now();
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
    return ms(t0, SteadyClock::now()) / n;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/wm-bench-search";
    if (!fs::exists(folder + "/MAIL")) {
        fs::create_directories(folder);
        bench::fillStore(folder, rows, true);
    }
    bench::Words words;
    // Word ranks chosen for their frequency: about 4% of messages hold the
    // word of rank 2000, under 1% that of rank 10000, most that of rank 30.
    struct Case {
        const char *name;
        mail::FilterInput in;
    };
    auto text = [](std::string t) {
        mail::FilterInput in;
        in.text = std::move(t);
        return in;
    };
    mail::FilterInput address, subject, all;
    address.address = "respondent 1234";
    subject.subject = words.word(2500);
    all.text = words.word(300);
    all.address = "respondent 12";
    all.subject = words.word(40);
    all.way = "IN";
    all.att = "ATT";
    const Case cases[] = {
        {"TEXT word (rank 2000)", text(words.word(2000))},
        {"TEXT rare word (rank 10000)", text(words.word(10000))},
        {"TEXT common word (rank 30)", text(words.word(30))},
        {"ADDRESS part", address},
        {"SUBJECT word (rank 2500)", subject},
        {"TEXT+ADDRESS+SUBJECT+WAY+ATTACH", all},
        {"TEXT of two letters (no index)", text("qx")},
    };

    std::printf("store: %d messages in %s\n", rows, folder.c_str());
    std::printf("%-34s %6s %5s %11s %10s %11s %10s %7s %10s %5s\n", "case", "rows", "index", "plain cold", "ours cold",
                "plain warm", "ours warm", "ratio", "ours all", "same");
    bool allSame = true;
    for (const Case &c : cases) {
        const mail::FilterQuery plain = mail::plainFilterQuery(c.in);
        double cold[2];
        std::vector<double> warm[2], all;
        std::vector<int64_t> ids[2];
        bool narrowed = false;
        for (int k = 0; k < 2; ++k) {
            TDD dd(folder);
            dd.openStore();
            dd.closeConnection();
            dropStoreCache(dd.MailFolder);
            dd.openStore();
            Run r = firstScreen(dd, k ? &c.in : nullptr, &plain);
            cold[k] = r.ms;
            ids[k] = r.ids;
            for (int i = 0; i < 5; ++i) {
                Run w = firstScreen(dd, k ? &c.in : nullptr, &plain);
                warm[k].push_back(w.ms);
                if (k) all.push_back(w.allMs);
            }
            if (k) narrowed = dd.EMsql->sql().find(kSearchIndex) != std::string::npos;
        }
        const bool same = ids[0] == ids[1];
        allSame = allSame && same;
        std::printf("%-34s %6zu %5s %9.1fms %8.1fms %9.1fms %8.1fms %6.0fx %8.1fms %5s\n", c.name, ids[0].size(),
                    narrowed ? "yes" : "no", cold[0], cold[1], median(warm[0]), median(warm[1]),
                    median(warm[0]) / median(warm[1]), median(all), same ? "yes" : "NO");
    }

    // Space and the cost of storing one message, on the big store (rolled back after).
    {
        TDD dd(folder);
        dd.openStore();
        const int64_t ix = indexBytes(dd);
        const int64_t file = int64_t(fs::file_size(dd.MailFolder + "EMemails.FF2"));
        std::printf("index: %.1f MB of EMemails.FF2's %.1f MB (%.0f%% added to the table without it)\n", ix / 1e6,
                    file / 1e6, 100.0 * double(ix) / double(file - ix));
    }
    {
        const std::string small = folder + "-store-one";
        fs::remove_all(small);
        fs::create_directories(small);
        installStore(small);
        TDD dd(small);
        dd.openStore();
        storeEach(dd, 20, words);  // warm up
        const double with = storeEach(dd, 200, words), withBatch = storeEach(dd, 200, words, true);
        for (const char *t : {"_ai", "_ad", "_au"})
            dd.mailDb().exec("DROP TRIGGER " + quoteIdent(std::string(kSearchIndex) + t));
        const double without = storeEach(dd, 200, words), withoutBatch = storeEach(dd, 200, words, true);
        std::printf("storing one message (own transaction, full sync): %.2f ms with the index, %.2f ms without "
                    "(+%.2f ms)\n",
                    with, without, with - without);
        std::printf("storing 200 messages in one transaction: %.2f ms per message with the index, %.2f ms without "
                    "(+%.2f ms)\n",
                    withBatch, withoutBatch, withBatch - withoutBatch);
        dd.closeConnection();
        fs::remove_all(small);
    }
    return allSame ? 0 : 1;
}
