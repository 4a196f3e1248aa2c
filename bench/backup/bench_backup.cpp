// Backup benchmark: the zip backup of a store of N EMemails rows (the store
// benchmark's rows: text ~5 KB, HTML ~10 KB each) against `zip -9 -j` of the
// same ten files, in the same run. Each side runs in a child process so its
// peak memory is its own; the file cache is warmed first.
//
//   bench_backup [rows] [folder]   (default 100000 rows in a temporary folder;
//                                   an existing store folder is reused)
//
// Each side runs three times, alternating; the fastest run of each counts.
#include "store/Backup.h"
#include "bench/common/StoreFill.h"
#include "store/Installer.h"
#include "store/TDD.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wm;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds = 0, cpu = 0;
    long peakKb = 0;
    int64_t bytes = 0;
    bool ok = false;
};

// Runs body in a child process; its wall time and peak resident memory.
template <class F>
Run inChild(F body)
{
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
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

}  // namespace

int main(int argc, char **argv)
{
    int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeats = 3;
    std::string folder;
    bool temp = argc <= 2;
    if (temp) {
        std::string tmpl = (fs::temp_directory_path() / "wmbench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
    } else {
        folder = argv[2];
    }
    if (!fs::exists(folder + "/MAIL")) wm::bench::fillStore(folder, rows);
    const std::string mail = folder + "/MAIL/";
    int64_t storeBytes = 0;
    for (const auto &f : backupTableFiles()) storeBytes += int64_t(fs::file_size(mail + f));
    std::printf("store: %.1f MB in %zu files\n", double(storeBytes) / 1e6, backupTableFiles().size());

    const std::string ours = folder + "/ours.zip", peer = folder + "/peer.zip";
    fs::remove(ours);
    fs::remove(peer);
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
            if (chdir(mail.c_str()) != 0) return 1;
            std::vector<std::string> args{"zip", "-9", "-j", "-q", peer};
            for (const auto &f : backupTableFiles()) args.push_back(f);
            std::vector<char *> argvz;
            for (auto &s : args) argvz.push_back(s.data());
            argvz.push_back(nullptr);
            execvp("zip", argvz.data());
            return 127;
        });
        r.bytes = r.ok ? int64_t(fs::file_size(peer)) : 0;
        return r;
    };
    // The machine is shared: runs alternate and the faster of each side counts.
    auto better = [](const Run &x, const Run &y) { return !y.ok || (x.ok && x.seconds < y.seconds) ? x : y; };
    Run a, z;
    for (int i = 0; i < repeats; ++i) {
        Run ra = ourRun(), rz = zipRun();
        std::printf("  run %d: ours %.2f s (cpu %.2f s), zip %.2f s (cpu %.2f s)\n", i + 1, ra.seconds, ra.cpu,
                    rz.seconds, rz.cpu);
        a = i ? better(ra, a) : ra;
        z = i ? better(rz, z) : rz;
    }

    std::printf("%-28s %10s %10s %12s %12s\n", "", "time s", "cpu s", "peak MB", "archive MB");
    std::printf("%-28s %10.2f %10.2f %12.1f %12.2f%s\n", "BackupFiles (write+check)", a.seconds, a.cpu,
                a.peakKb / 1024.0, double(a.bytes) / 1e6, a.ok ? "" : "  FAILED");
    std::printf("%-28s %10.2f %10.2f %12.1f %12.2f%s\n", "zip -9 -j", z.seconds, z.cpu, z.peakKb / 1024.0,
                double(z.bytes) / 1e6, z.ok ? "" : "  FAILED (is zip installed?)");
    if (a.ok && z.ok)
        std::printf("ratio ours/zip: time %.2f, cpu %.2f, peak memory %.2f, archive size %.3f\n", a.seconds / z.seconds,
                    a.cpu / z.cpu, double(a.peakKb) / double(z.peakKb), double(a.bytes) / double(z.bytes));
    fs::remove(ours);
    fs::remove(peer);
    if (temp) fs::remove_all(folder);
    return a.ok && z.ok ? 0 : 1;
}
