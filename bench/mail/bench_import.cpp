// Importing a large generated mbox with wm-import (into the Pre-Sort box of a
// new store each run, batches committed as always) beside Python's mailbox
// module merely parsing the same file (every message read as a message
// object), run after run, alternating. Prints messages per second, the
// median ratio of the two times with its spread, and each side's peak memory.
//   bench_import [--messages 100000] [--size 15000] [--runs 3] [--dir DIR]
#include "bench/common/BenchSupport.h"
#include "store/Installer.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace wm::bench;

namespace {

struct Run {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

Run timed(const std::vector<std::string> &argv)
{
    const double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("/dev/null", O_WRONLY);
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
    Run r;
    r.seconds = now() - start;
    r.peakKb = ru.ru_maxrss;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    int messages = 100000, runs = 3;
    size_t size = 15000;
    std::string dir = (fs::temp_directory_path() / "wm-bench-import").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--messages") messages = std::stoi(v);
        else if (a == "--size") size = std::stoul(v);
        else if (a == "--runs") runs = std::stoi(v);
        else if (a == "--dir") dir = v;
    }
    fs::create_directories(dir);
    const std::string mbox = dir + "/big.mbox";
    {
        std::mt19937 rng(1);
        std::ofstream out(mbox, std::ios::binary);
        for (int n = 0; n < messages; ++n)
            out << "From sender@example.test Sun Dec 13 12:00:00 2026\n" << makeMessage(n, size, rng) << "\n";
    }
    const double gb = double(fs::file_size(mbox)) / 1e9;
    std::printf("mbox: %d messages, %.2f GB\n", messages, gb);
    const std::string py = "import mailbox, sys\nn = 0\nfor m in mailbox.mbox(sys.argv[1], create=False):\n"
                           "    n += 1\nassert n == " +
                           std::to_string(messages) + "\n";

    std::vector<double> ours, peer, ratios;
    long oursPeak = 0, peerPeak = 0;
    for (int r = 0; r < runs; ++r) {
        const std::string program = dir + "/program";
        fs::remove_all(program);
        fs::create_directories(program);
        wm::installStore(program);
        Run a = timed({WM_BINARY_DIR "/bin/wm-import", program, mbox});
        Run b = timed({"python3", "-c", py, mbox});
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "run %d failed: wm-import %d, python %d\n", r, a.status, b.status);
            return 1;
        }
        ours.push_back(a.seconds);
        peer.push_back(b.seconds);
        ratios.push_back(b.seconds / a.seconds);
        oursPeak = std::max(oursPeak, a.peakKb);
        peerPeak = std::max(peerPeak, b.peakKb);
        std::printf("run %d: wm-import %.1f s (%.0f msg/s, peak %ld MB), python parse %.1f s (peak %ld MB)\n", r,
                    a.seconds, messages / a.seconds, a.peakKb / 1024, b.seconds, b.peakKb / 1024);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median: wm-import %.1f s = %.0f msg/s; python parse %.1f s; python/wm-import %.2f "
                "(spread %.2f .. %.2f); peak memory wm-import %ld MB, python %ld MB\n",
                median(ours), messages / median(ours), median(peer), median(ratios), ratios.front(), ratios.back(),
                oursPeak / 1024, peerPeak / 1024);
    fs::remove_all(dir);
    return 0;
}
