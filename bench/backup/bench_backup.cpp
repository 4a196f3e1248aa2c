// Backup benchmark: the zip backup of a store of generated mail against
// `zip -9 -j` of the same ten files, in the same run, alternating.
//
// The store holds the MIME corpus generator's messages (bench/mime/
// gen_corpus.py: the mixed and hard corpora) as the program keeps them: each
// message written to Pre-Sort as a download does, nine in ten then moved to
// the In Box (bodies, images, attachments, address book), the rest left
// waiting. The peer writes the same files and then forces its archive and
// folder to disk, as the backup does; the backup also reads its archive back
// (every CRC), which the peer does not. Each side runs in a child process so
// its CPU time and peak memory are its own; the file cache is warmed first.
//
//   bench_backup [pairs] [folder] [corpus]
//       pairs: alternating runs of each side (default 5, at least 3)
//       folder: the store (made when it has no MAIL folder; default a
//               temporary folder, removed afterwards)
//       corpus: the generator's output (made when missing; default the
//               build folder's mime-corpus, as bench/mime/run.sh makes it)
//
// Prints each pair and the median of the pairs' time ratios with its range,
// beside the load average.
#include "store/Backup.h"
#include "mail/PreSort.h"
#include "mime/MessHeader.h"
#include "store/DateTime.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wm;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0, cpu = 0;
    long peakKb = 0;
    int64_t bytes = 0;
    bool ok = false;
};

// Runs body in a child process; its wall time, CPU time and peak resident memory.
template <class F>
Run inChild(F body)
{
    auto t0 = SteadyClock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void warm(const std::string &mail)
{
    std::vector<char> buf(1 << 20);
    for (const auto &f : backupTableFiles()) {
        std::ifstream in(mail + f, std::ios::binary);
        while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount()) {}
    }
}

bool syncFile(const std::string &path, int flags)
{
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header lines of a raw message, without their line ends.
std::vector<std::string> headerLines(const std::string &eml)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < eml.size()) {
        size_t nl = eml.find('\n', pos);
        size_t end = nl == std::string::npos ? eml.size() : nl;
        std::string line = eml.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string withCrlf(const std::string &s)
{
    if (s.find('\r') != std::string::npos) return s;
    std::string out;
    out.reserve(s.size() + s.size() / 30);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Stores every message of the corpus as a download and the pre-sort would.
void fillStore(const std::string &folder, const std::string &corpus)
{
    installStore(folder);
    TDD dd(folder);
    dd.openStore();
    // Filling is not what is measured: no wait for the disk per message.
    dd.mailDb().exec("PRAGMA synchronous=OFF");
    dd.EMmessageid->open();
    std::vector<fs::path> files;
    for (const char *sub : {"mixed", "hard"})
        for (const auto &e : fs::directory_iterator(fs::path(corpus) / sub))
            if (e.path().extension() == ".eml") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    mail::PreSort pre(dd);
    int n = 0, moved = 0;
    auto t0 = SteadyClock::now();
    for (const auto &f : files) {
        const std::string eml = withCrlf(readFile(f));
        mime::TMessHeader header;
        header.DecodeHeaders(headerLines(eml));
        TDD::Transaction tx(dd);
        Cursor &ids = *dd.EMmessageid;
        ids.insert();
        ids.setField("MESSAGEID", "uid-" + std::to_string(n));
        ids.post();
        Cursor &p = *dd.EMpresort;
        p.insert();
        p.writeBlob("EML", eml);
        p.setField("ADDRESS", header.SenderText);
        p.setField("SUBJECT", header.SubjectText);
        p.setField("DATE", nowDateTime());
        p.setField("SIZE", std::to_string(eml.size()));
        p.setField("FROMTO", "me@example.org");
        p.setField("ACCID", 1);
        p.post();
        tx.commit();
        if (n++ % 10 != 9) {
            try {
                pre.MoveToInBox();
                ++moved;
            } catch (const mail::MoveError &) {
                // An undecodable message stays in Pre-Sort, as it would.
            }
        }
    }
    std::printf("filled: %d messages (%d moved to the In Box) in %.1f s\n", n, moved,
                std::chrono::duration<double>(SteadyClock::now() - t0).count());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int pairs = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
    std::string folder;
    const bool temp = argc <= 2;
    if (temp) {
        std::string tmpl = (fs::temp_directory_path() / "wmbench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
    } else {
        folder = argv[2];
    }
    const std::string corpus = argc > 3 ? argv[3] : WM_MIME_CORPUS;
    if (!fs::exists(corpus + "/mixed") || !fs::exists(corpus + "/hard")) {
        std::printf("generating the corpus into %s\n", corpus.c_str());
        const std::string cmd = std::string("/usr/bin/python3 ") + WM_GEN_CORPUS + " '" + corpus + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot generate the corpus\n");
            return 1;
        }
    }
    if (!fs::exists(folder + "/MAIL")) fillStore(folder, corpus);
    const std::string mail = folder + "/MAIL/";
    int64_t storeBytes = 0;
    for (const auto &f : backupTableFiles()) storeBytes += int64_t(fs::file_size(mail + f));
    std::printf("store: %.1f MB in %zu files; EMemails.FF2 %.1f MB\n", double(storeBytes) / 1e6,
                backupTableFiles().size(), double(fs::file_size(mail + "EMemails.FF2")) / 1e6);

    const std::string ours = folder + "/ours.zip", peer = folder + "/peer.zip";
    auto ourRun = [&] {
        fs::remove(ours);
        warm(mail);
        Run r = inChild([&] {
            try {
                BackupFiles(mail, ours);
                return 0;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        });
        r.bytes = r.ok ? int64_t(fs::file_size(ours)) : 0;
        return r;
    };
    auto zipRun = [&] {
        fs::remove(peer);
        warm(mail);
        Run r = inChild([&] {
            pid_t pid = fork();
            if (pid == 0) {
                if (chdir(mail.c_str()) != 0) _exit(1);
                std::vector<std::string> args{"zip", "-9", "-j", "-q", peer};
                for (const auto &f : backupTableFiles()) args.push_back(f);
                std::vector<char *> argvz;
                for (auto &s : args) argvz.push_back(s.data());
                argvz.push_back(nullptr);
                execvp("zip", argvz.data());
                _exit(127);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return 1;
            // The same durability as the backup: the archive and its folder on disk.
            return syncFile(peer, O_RDONLY) && syncFile(folder, O_RDONLY | O_DIRECTORY) ? 0 : 1;
        });
        r.bytes = r.ok ? int64_t(fs::file_size(peer)) : 0;
        return r;
    };

    std::printf("load average before: %s\n", loadAverage().c_str());
    std::vector<double> ratios, cpuRatios;
    Run lastOurs, lastZip;
    long oursPeak = 0, zipPeak = 0;
    bool ok = true;
    for (int i = 0; i < pairs; ++i) {
        // Who goes first alternates too.
        Run a, z;
        if (i % 2 == 0) {
            a = ourRun();
            z = zipRun();
        } else {
            z = zipRun();
            a = ourRun();
        }
        ok = ok && a.ok && z.ok;
        if (!a.ok || !z.ok) {
            std::printf("  pair %d: %s failed\n", i + 1, a.ok ? "zip" : "the backup");
            continue;
        }
        ratios.push_back(a.seconds / z.seconds);
        cpuRatios.push_back(a.cpu / z.cpu);
        oursPeak = std::max(oursPeak, a.peakKb);
        zipPeak = std::max(zipPeak, z.peakKb);
        lastOurs = a;
        lastZip = z;
        std::printf("  pair %d: ours %.2f s (cpu %.2f s), zip %.2f s (cpu %.2f s), ratio %.3f; load %s\n", i + 1,
                    a.seconds, a.cpu, z.seconds, z.cpu, ratios.back(), loadAverage().c_str());
    }
    if (!ratios.empty()) {
        std::printf("%-34s %12s %12s\n", "", "peak MB", "archive MB");
        std::printf("%-34s %12.1f %12.2f\n", "BackupFiles (write, check, sync)", oursPeak / 1024.0,
                    double(lastOurs.bytes) / 1e6);
        std::printf("%-34s %12.1f %12.2f\n", "zip -9 -j, then sync", zipPeak / 1024.0, double(lastZip.bytes) / 1e6);
        std::printf("time ratio ours/zip: median %.3f [%.3f-%.3f] of %zu pairs; cpu ratio median %.3f; archive size "
                    "%.3f; load average after: %s\n",
                    median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), ratios.size(), median(cpuRatios),
                    double(lastOurs.bytes) / double(lastZip.bytes), loadAverage().c_str());
    }
    fs::remove(ours);
    fs::remove(peer);
    if (temp) fs::remove_all(folder);
    return ok ? 0 : 1;
}
