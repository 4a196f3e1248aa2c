// Sending from the compose window: DoSend of a 20-page formatted body with a
// 10 MB attachment, from the editor's document to the kept copy and the Out
// Box row committed in the store. Reports the median wall and CPU time and
// the peak memory the send adds, beside Python's email package building the
// same message in the same run (the peer builds only; it neither converts
// nor stores). The machine is shared: the ratio is the figure to compare.
//
//   bench_compose [RUNS]
#include "bench/common/SilentDialogs.h"
#include "store/Installer.h"
#include "store/TDD.h"
#include "ui/RichEditor.h"
#include "ui/RtfWriter.h"
#include "ui/UserDialogs.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TNEWMAIL.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;


// Kilobytes of a /proc/self/status line.
long statusKb(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Resets the peak to the current size, so the next peak is this step's.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// About 20 printed pages: paragraphs of sentences in the toolbar's fonts,
// sizes and colours, bold, italic and underlined runs, bullet lists.
void writeBody(QTextEdit &edit)
{
    const char *fonts[] = {"Arial", "Comic Sans MS", "Courier New", "Georgia", "Tahoma", "Times New Roman", "Verdana"};
    const int sizes[] = {8, 10, 12, 14, 16, 20};
    const QString sentence = "The quick brown fox jumps over the lazy dog while the committee reviews the plan. ";
    QTextCursor c(edit.document());
    std::mt19937 rng(3);
    for (int para = 0; para < 200; ++para) {
        if (para) c.insertBlock();
        if (para % 10 == 7) c.createList(QTextListFormat::ListDisc);
        const int sentences = para % 10 >= 7 ? 1 : 4;
        for (int s = 0; s < sentences; ++s) {
            QTextCharFormat f;
            f.setFontFamilies(QStringList{fonts[rng() % 7]});
            f.setFontPointSize(sizes[rng() % 6]);
            f.setForeground(QColor(wm::RichEditor::kColours[rng() % 16]));
            f.setFontWeight(rng() % 3 == 0 ? QFont::Bold : QFont::Normal);
            f.setFontItalic(rng() % 4 == 0);
            f.setFontUnderline(rng() % 5 == 0);
            c.insertText(sentence, f);
        }
    }
}

double cpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string self = QCoreApplication::applicationDirPath().toStdString();

    std::string tmpl = (fs::temp_directory_path() / "wmbench-compose-XXXXXX").string();
    const std::string folder = mkdtemp(tmpl.data());
    wm::installStore(folder);
    const std::string attachment = folder + "/attachment.bin";
    const size_t attachmentSize = 10u << 20;
    {
        std::string bytes(attachmentSize, '\0');
        std::mt19937 rng(5);
        for (char &ch : bytes) ch = char(rng());
        std::ofstream(attachment, std::ios::binary) << bytes;
    }

    wm::TDD dd(folder);
    dd.openStore();
    dd.EMaccounts->insert();
    dd.EMaccounts->setField("TITLE", "bench");
    dd.EMaccounts->setField("FROM", "me@example.org");
    dd.EMaccounts->setField("NAME", "Bench Mark");
    dd.EMaccounts->setField("SIGNATURE", true);
    dd.EMaccounts->setField("DEFAULT", 1);
    dd.EMaccounts->post();

    wm::bench::SilentDialogs dialogs;
    wm::TATTACH attach(dialogs);
    wm::TNEWMAIL w(dd, dialogs, self + "/librhconv.so");
    w.ATTACH = &attach;

    std::vector<double> times, cpu, peaks;
    size_t rtfBytes = 0, htmlBytes = 0, emlBytes = 0;
    for (int i = 0; i < runs; ++i) {
        w.SetUp();
        w.EditTO->setText("bob@example.net");
        w.EditSUBJECT->setText("Benchmark");
        writeBody(*w.RE1);
        attach.ListBox1->addItem(QString::fromStdString(attachment));
        rtfBytes = wm::DocumentToRtf(*w.RE1->document()).size();

        // Memory freed by the run before goes back first, so that this send's
        // peak is not hidden in pages the allocator kept from the last one.
        malloc_trim(0);
        const long baseKb = statusKb("VmRSS:");
        resetPeak();
        const double c0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        w.SendToPending1Click();
        const auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(cpuSeconds() - c0);
        const long hwmKb = statusKb("VmHWM:");
        if (w.Tag != wm::TNEWMAIL::Stored) {
            std::fprintf(stderr, "the send was refused\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        peaks.push_back(double(hwmKb - baseKb) * 1024);
    }
    {
        dd.EMout->last();
        emlBytes = dd.EMout->readBlob("EML").size();
        wm::Cursor kept(dd.mailDb(), dd.EMemails->table(), "kept", "emrec");
        kept.open();
        kept.last();
        htmlBytes = kept.readBlob("HTML").size();
        std::ofstream(folder + "/body.txt") << kept.readBlob("TEXT");
        std::ofstream(folder + "/body.htm") << kept.readBlob("HTML");
    }

    // The peer, on the same text, HTML and file.
    const std::string out = folder + "/peer.txt";
    const std::string cmd = "python3 " + std::string(WM_SOURCE_DIR) + "/bench/compose/python_build.py " + folder +
                            "/body.txt " + folder + "/body.htm " + attachment + " " + std::to_string(runs) + " > " +
                            out;
    double peerSeconds = 0;
    long long peerPeak = 0, peerSize = 0;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out);
        in >> peerSeconds >> peerPeak >> peerSize;
    }

    const double ms = median(times) * 1000;
    const double mb = median(peaks) / (1 << 20);
    std::printf("DoSend, 20-page formatted body (RTF %zu bytes, HTML %zu bytes) + 10 MB attachment, message %zu "
                "bytes, %d runs\n",
                rtfBytes, htmlBytes, emlBytes, runs);
    std::printf("  ours: %.1f ms median (target < 300), %.1f ms CPU; peak memory added %.1f MB median = %.2f x the "
                "attachment (target < 4), %.2f x at most\n",
                ms, median(cpu) * 1000, mb, median(peaks) / double(attachmentSize),
                *std::max_element(peaks.begin(), peaks.end()) / double(attachmentSize));
    std::printf("  each send:");
    for (size_t i = 0; i < times.size(); ++i)
        std::printf(" %.0f ms %.2f x%s", times[i] * 1000, peaks[i] / double(attachmentSize),
                    i + 1 < times.size() ? "," : "\n");
    if (peerSeconds > 0)
        std::printf("  Python email, building only: %.1f ms median, peak memory added %.1f MB; time ratio ours/peer "
                    "%.2f\n",
                    peerSeconds * 1000, double(peerPeak) / (1 << 20), ms / (peerSeconds * 1000));
    else std::printf("  Python email peer did not run\n");
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
