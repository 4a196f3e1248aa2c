// Message view benchmark: a message opened from the list until the page has
// reported loaded and the viewer has painted it, for a plain message and for
// a 200 KB HTML newsletter with ten embedded images; the first open (the
// engine starting) and warm opens; peak memory with the viewer running (the
// program and the engine's processes). Beside it, Qt's own rich-text viewer
// (QTextBrowser) showing the same page files, as a light-weight peer without
// CSS layout: warm opens alternate with the peer's, and the median of the
// pairs' ratios is printed with their range and the load average.
//
//   bench_view [--shot FILE]   --shot: also saves the main window with the
//                              newsletter open (run it under Xvfb for that)
//   WM_BENCH_DETAIL=1 prints each open: handler returned, loaded, painted.
//
// Offscreen with software rendering unless a display is given.
#include "Newsletter.h"

#include "app/Program.h"
#include "bench/common/SilentDialogs.h"
#include "mail/MessagePage.h"
#include "calendar/Calendar.h"
#include "text/HtmlConvert.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/HtmlView.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace wm;
namespace fs = std::filesystem;

namespace {


double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool hasColour(const QImage &img, QColor c, bool notWhite = false)
{
    const QImage i = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < i.height(); y += 3)
        for (int x = 0; x < i.width(); x += 3) {
            const QColor p = i.pixelColor(x, y);
            if (notWhite ? p.lightness() < 120
                         : std::abs(p.red() - c.red()) < 12 && std::abs(p.green() - c.green()) < 12 &&
                               std::abs(p.blue() - c.blue()) < 12)
                return true;
        }
    return false;
}

// The engine's processes: our descendants.
std::vector<int> descendants()
{
    std::map<int, int> parent;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string line;
        std::getline(st, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state;
        std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
        parent[std::stoi(name)] = ppid;
    }
    std::vector<int> out;
    for (auto [pid, ppid] : parent) {
        int p = ppid;
        while (p > 1 && p != getpid()) p = parent.count(p) ? parent[p] : 0;
        if (p == getpid()) out.push_back(pid);
    }
    return out;
}

// Peak resident memory of the engine's processes, in kB.
long descendantsPeakKb()
{
    long total = 0;
    for (int pid : descendants()) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) total += std::atol(line.c_str() + 6);
    }
    return total;
}

// Resident memory now of this process and of the engine's processes: RSS
// counts the pages they share (the engine's libraries) once in each
// process, PSS splits them, so the PSS sum is what they take together.
struct Resident {
    long programRss = 0, programPss = 0, engineRss = 0, enginePss = 0;
    int engineProcesses = 0;
};

long smapsField(int pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

Resident residentNow(bool detail)
{
    Resident r;
    r.programRss = smapsField(getpid(), "Rss");
    r.programPss = smapsField(getpid(), "Pss");
    for (int pid : descendants()) {
        const long rss = smapsField(pid, "Rss"), pss = smapsField(pid, "Pss");
        r.engineRss += rss;
        r.enginePss += pss;
        ++r.engineProcesses;
        if (detail) {
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string args, a;
            while (std::getline(cmd, a, '\0'))
                if (a.rfind("--type=", 0) == 0) args = a;
            std::fprintf(stderr, "  engine process %d %s: rss %.1f MB, pss %.1f MB\n", pid, args.c_str(), rss / 1024.0,
                         pss / 1024.0);
        }
    }
    return r;
}

// Times of the paints a widget gets.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget *w) : w_(w)
    {
        if (w_) w_->installEventFilter(this);
    }
    ~PaintClock() override
    {
        if (w_) w_->removeEventFilter(this);
    }
    double lastBefore(double limit, double fallback) const
    {
        double last = -1;
        for (double t : times_)
            if (t <= limit) last = t;
        return last < 0 ? fallback : last;
    }
    const std::vector<double> &times() const { return times_; }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) times_.push_back(nowMs());
        return QObject::eventFilter(o, e);
    }

private:
    QWidget *w_;
    std::vector<double> times_;
};

struct Bench {
    Program *program;
    TDD *dd;
    TF1 *f1;

    EmailViewPage &view() { return f1->emailViewPage(); }

    int64_t add(const std::string &subject, const std::string &html, const std::string &text,
                const std::vector<bench::NewsImage> &images = {})
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("BOX", 4);
        c.setField("WAY", "IN");
        c.setField("BOOKREC", 1);
        c.setField("ADDRESS", "The Garden Post <news@news.example>");
        c.setField("SUBJECT", subject);
        c.setField("DATE", "2026-04-01 08:00:00");
        c.writeBlob("HTML", html);
        c.writeBlob("TEXT", text);
        c.post();
        const int64_t emrec = c.asInt("EMREC");
        Cursor im(dd->mailDb(), *findTable("EMimages"));
        im.open();
        for (const auto &i : images) {
            im.insert();
            im.setField("EMREC", emrec);
            im.setField("ENTITY", i.entity);
            im.setField("CID", i.cid);
            im.writeBlob("FILE", i.bytes);
            im.post();
        }
        return emrec;
    }

    void select(int64_t emrec)
    {
        f1->headerSection(TF1::BoxCabinet)->click();
        CursorModel *m = f1->emailsPage().model();
        for (int r = 0; r < m->rowCount(); ++r) {
            f1->emailsPage().grid()->selectRow(r);
            if (dd->EMemails->asInt("EMREC") == emrec) return;
        }
        std::fprintf(stderr, "message %lld not listed\n", (long long)emrec);
        std::exit(1);
    }

    // From the list's double-click to the page painted (marker seen), in ms;
    // loadedMs: to the engine's load finished (the page and its images).
    double open(int64_t emrec, QColor marker, bool anyText, double *loadedMs = nullptr)
    {
        select(emrec);
        if (view().viewer()) {
            // The last page has gone from the screen before the clock starts.
            (void)QTest::qWaitFor(
                [&] { return !hasColour(view().viewer()->widget()->grab().toImage(), marker, anyText); }, 5000);
        }
        // A real event loop, as the program runs: the engine's work is driven
        // by it, and a polling wait with sleeps would slow it down.
        QEventLoop loop;
        QTimer poll, limit;
        double t0 = 0, loaded = -1, t = -1;
        int grabs = 0;
        std::string grabLog;
        poll.setInterval(2);
        // The frame arrives as a paint of the viewer's surface; a grab (slow
        // itself) then confirms what that paint showed, and the time is the
        // last paint before the grab that saw the page.
        std::unique_ptr<PaintClock> paints;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ++grabs;
            const double g0 = nowMs();
            const bool seen = hasColour(view().viewer()->widget()->grab().toImage(), marker, anyText);
            grabLog += " grab " + std::to_string(int(g0 - t0)) + "-" + std::to_string(int(nowMs() - t0));
            if (seen) {
                // Loaded and painted: a page painted before it reported
                // loaded counts from the report.
                t = std::max(paints->lastBefore(g0, g0) - t0, loaded);
                loop.quit();
            }
        });
        auto conn = QObject::connect(&view(), &EmailViewPage::emailShown, [&] {
            loaded = nowMs() - t0;
            poll.start();
        });
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(30000);
        t0 = nowMs();
        if (view().viewer()) paints = std::make_unique<PaintClock>(view().viewer()->widget()->focusProxy());
        emit f1->emailsPage().grid()->rowActivated();
        const double opened = nowMs() - t0;
        // A viewer made by this open: its paints are watched from now.
        if (!paints) paints = std::make_unique<PaintClock>(view().viewer()->widget()->focusProxy());
        if (t < 0) loop.exec();
        poll.stop();
        QObject::disconnect(conn);
        const bool painted = t >= 0;
        if (loadedMs) *loadedMs = loaded;
        if (getenv("WM_BENCH_DETAIL")) {
            std::string ps;
            for (double p : paints->times()) ps += " " + std::to_string(int(p - t0));
            std::fprintf(stderr, "  opened %.1f loaded %.1f painted %.1f ms (%d grabs)\n    paints%s\n   %s\n", opened,
                         loaded, t, grabs, ps.c_str(), grabLog.c_str());
        }
        if (!painted) {
            std::fprintf(stderr, "the page was never painted\n");
            std::exit(1);
        }
        return t;
    }
    void close() { view().closeButton()->click(); }
};

// Qt's rich-text viewer showing a page file with its images: setSource until
// painted, in ms.
double peerOpen(QTextBrowser &browser, const QString &pageFile)
{
    const double t0 = nowMs();
    browser.clear();
    browser.setSource(QUrl::fromLocalFile(pageFile));
    browser.viewport()->grab();
    return nowMs() - t0;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool coldNewsletter = argc > 1 && std::string(argv[1]) == "--cold-newsletter";
    const std::string shot = argc > 2 && std::string(argv[1]) == "--shot" ? argv[2] : "";
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    QApplication::setApplicationName("WendriskMail");

    char tmpl[] = "/tmp/wmbenchview-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    cal::installProgramStores(folder);
    bench::SilentDialogs dialogs;
    ProgramOptions options;
    options.programFolder = QString::fromStdString(folder);
    options.converterLibrary = QCoreApplication::applicationDirPath() + "/librhconv.so";  // built beside the bench
    options.instanceName = QString("WendriskMailBenchView-%1").arg(getpid());
    options.prepareViewer = !coldNewsletter;  // the cold case opens before the engine runs
    auto program = std::make_unique<Program>(options, dialogs);
    if (program->start() != Program::Start::Run) return 1;
    program->showMain();
    if (!QTest::qWaitForWindowExposed(program->F1.get())) return 1;
    // The engine starts in the background once the window is idle; the
    // first open comes after it, as a person's would. How long the window
    // was kept from answering meanwhile: the longest gap of a 5 ms timer.
    double readyMs = -1, longestGap = 0;
    if (!coldNewsletter) {
        const double t0 = nowMs();
        double last = t0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, nowMs() - last);
            last = nowMs();
        });
        tick.start(5);
        QEventLoop wait;
        QObject::connect(&program->F1->emailViewPage(), &EmailViewPage::viewerReady, &wait, [&](bool ok) {
            if (ok) readyMs = nowMs() - t0;
            wait.quit();
        });
        QTimer::singleShot(60000, &wait, &QEventLoop::quit);
        wait.exec();
        if (readyMs < 0) {
            std::fprintf(stderr, "the viewer did not start in the background\n");
            return 1;
        }
    }
    Bench b{program.get(), program->DD.get(), program->F1.get()};

    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Hi Ann, thanks for the notes from Tuesday. I have gone through the figures again and the totals "
                "agree now.\r\n";
    const int64_t plain = b.add("Figures", MakeHTMLfromTEXT(text), text);
    std::vector<bench::NewsImage> pictures;
    const std::string news = bench::newsletterHtml(10, 200 * 1024, pictures);
    size_t pictureBytes = 0;
    for (const auto &p : pictures) pictureBytes += p.bytes.size();
    const int64_t letter = b.add("Ten things to plant this April", news, MakeTEXTfromHTML(news), pictures);
    const QColor green(0x2a, 0x6f, 0x4e);

    if (coldNewsletter) {
        std::printf("%.1f\n", b.open(letter, green, false));
        b.close();
        return 0;
    }
    if (!shot.empty()) {
        b.open(letter, green, false);
        QTest::qWait(500);
        program->F1->grab().save(QString::fromStdString(shot));
        b.close();
        b.open(plain, {}, true);
        QTest::qWait(300);
        const std::string plainShot = shot.substr(0, shot.rfind('.')) + "-plain.png";
        program->F1->grab().save(QString::fromStdString(plainShot));
        std::printf("saved %s and %s\n", shot.c_str(), plainShot.c_str());
        b.close();
        return 0;
    }

    std::printf("newsletter: %zu KB of HTML, %zu embedded images (%zu KB)\n", news.size() / 1024, pictures.size(),
                pictureBytes / 1024);
    const double firstPlain = b.open(plain, {}, true);
    b.close();
    const double firstLetter = b.open(letter, green, false);
    b.close();
    // The peer shows the page files of both messages, as the view writes them.
    QTextBrowser browser;
    browser.resize(b.view().width(), b.view().height());
    browser.show();
    const QString pageFile = QString::fromStdString(mail::EmailPageFile(*b.dd));
    browser.setSearchPaths({QString::fromStdString(b.dd->ReposFolder)});
    // Warm opens alternate with the peer's (who goes first alternates too);
    // each pair gives a ratio.
    struct Series {
        std::vector<double> ours, peer, ratio, loaded;
    } plainRuns, letterRuns;
    for (int64_t m : {plain, letter}) {
        Series &s = m == plain ? plainRuns : letterRuns;
        // Closing our view removes the page file: the peer's is written
        // again before each of its opens, untimed.
        auto runPeer = [&] {
            b.select(m);
            mail::WriteEmailPage(*b.dd, *b.dd->EMemails);
            return peerOpen(browser, pageFile);
        };
        (void)runPeer();  // its first run reads the image files first
        for (int i = 0; i < 7; ++i) {
            double loaded = 0, ours = 0, peer = 0;
            auto runOurs = [&] {
                ours = m == plain ? b.open(plain, {}, true, &loaded) : b.open(letter, green, false, &loaded);
                b.close();
            };
            if (i % 2 == 0) {
                runOurs();
                peer = runPeer();
            } else {
                peer = runPeer();
                runOurs();
            }
            s.ours.push_back(ours);
            s.peer.push_back(peer);
            s.ratio.push_back(ours / peer);
            s.loaded.push_back(loaded);
        }
    }
    // Resident memory with the newsletter shown, once the engine has settled.
    b.open(letter, green, false);
    QTest::qWait(1000);
    const Resident shown = residentNow(getenv("WM_BENCH_DETAIL"));
    b.close();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const long engineKb = descendantsPeakKb();

    // The newsletter's first open with the engine cold, in a process of its own.
    double coldLetter = -1;
    {
        const std::string cmd = std::string("'") + argv[0] + "' --cold-newsletter";
        if (FILE *p = popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%lf", &coldLetter) != 1) coldLetter = -1;
            pclose(p);
        }
    }

    auto range = [](const std::vector<double> &v) {
        char b[48];
        std::snprintf(b, sizeof b, "[%.1f-%.1f]", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(b);
    };
    std::printf("\nopen until loaded and painted (ms)   ours   QTextBrowser   ratio (median of 7 pairs)   target\n");
    std::printf("engine started in the background, ready %.0f ms after the window showed (the window's longest\n"
                " wait meanwhile %.0f ms)\n",
                readyMs, longestGap);
    std::printf("plain, first open              %7.1f   (engine started in the background)          < 50\n",
                firstPlain);
    std::printf("plain, warm (median)           %7.1f   %7.1f        %5.1fx %-14s      < 50\n", median(plainRuns.ours),
                median(plainRuns.peer), median(plainRuns.ratio), range(plainRuns.ratio).c_str());
    std::printf("newsletter, first open         %7.1f   (engine cold, own process)                < 1000\n",
                coldLetter);
    std::printf("newsletter, first open (warm)  %7.1f   (engine started in the background)          < 100\n",
                firstLetter);
    std::printf("newsletter, warm (median)      %7.1f   %7.1f        %5.2fx %-14s      < 100   (loaded after %.1f)\n",
                median(letterRuns.ours), median(letterRuns.peer), median(letterRuns.ratio),
                range(letterRuns.ratio).c_str(), median(letterRuns.loaded));
    std::printf("(painted: confirmed by grabbing the viewer, which itself holds the event loop for tens of ms; a\n"
                " page painted before the engine reported it loaded counts from the report)\n");
    {
        std::ifstream in("/proc/loadavg");
        std::string l1, l5, l15;
        in >> l1 >> l5 >> l15;
        std::printf("load average: %s %s %s\n", l1.c_str(), l5.c_str(), l15.c_str());
    }
    std::printf("\npeak memory: program %.1f MB, the engine's processes %.1f MB (sum of their peaks)\n",
                ru.ru_maxrss / 1024.0, engineKb / 1024.0);
    std::printf("with the newsletter shown: program %.1f MB, %d engine processes %.1f MB; together %.1f MB resident\n"
                "  (PSS: each shared page counted once; RSS sum %.1f MB)                          target <= 250\n",
                shown.programPss / 1024.0, shown.engineProcesses, shown.enginePss / 1024.0,
                (shown.programPss + shown.enginePss) / 1024.0, (shown.programRss + shown.engineRss) / 1024.0);
    program.reset();
    fs::remove_all(folder);
    return 0;
}
