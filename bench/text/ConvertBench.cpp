// Throughput of the HTML-to-text converter and the blank-line squeezer, over
// one large body at 1x, 2x and 4x its size (time must grow linearly) and over
// a batch of ordinary-sized bodies.
#include "text/HtmlConvert.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBigBody = 5u << 20;  // 5 MB
constexpr int kTypicalBodies = 10000;

const char *const kWords[] = {"the",     "order",   "shipped",  "today",      "please", "find",
                              "your",    "invoice", "attached", "meeting",    "Monday", "thanks",
                              "regards", "account", "update",   "newsletter", "offer",  "price"};

std::string sentence(std::mt19937 &rng, int words)
{
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % std::size(kWords)];
    }
    return s;
}

// An HTML body of roughly `size` bytes in the shape mail programs send: a
// head with a style block, then paragraphs, links, line breaks, a table and
// the common entities, on CR LF lines.
std::string htmlBody(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string h = "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
                    "charset=utf-8\">\r\n<title>News</title>\r\n<style>\r\np { margin: 0; }\r\n"
                    "td { padding: 4px; }\r\n</style>\r\n</head>\r\n<body>\r\n";
    while (h.size() < size) {
        switch (rng() % 5) {
        case 0:
            h += "<p>" + sentence(rng, 8) + " &amp; " + sentence(rng, 6) + ".</p>\r\n";
            break;
        case 1:
            h += "<div style=\"font-family: Arial\">" + sentence(rng, 12) + "<br>\r\n" + sentence(rng, 10) +
                 "&nbsp;<a href=\"http://example.com/x\">link</a></div>\r\n";
            break;
        case 2:
            h += "<table>\r\n<tr><td>" + sentence(rng, 2) +
                 "</td><td>&pound;12.50</td></tr>\r\n"
                 "<tr><td>" +
                 sentence(rng, 3) + "</td><td>&copy; 2026</td></tr>\r\n</table>\r\n";
            break;
        case 3:
            h += "    <p>\r\n      " + sentence(rng, 20) + "\r\n      " + sentence(rng, 20) + "\r\n    </p>\r\n\r\n";
            break;
        default:
            h += "<p><b>" + sentence(rng, 3) + "</b> &quot;" + sentence(rng, 4) + "&quot; &lt;tag&gt;</p>\r\n";
            break;
        }
    }
    return h + "</body>\r\n</html>\r\n";
}

// The same body with every line end removed: one line of the whole size,
// which the converter must take whole and at the same speed.
std::string oneLineBody(size_t size, unsigned seed)
{
    std::string h = htmlBody(size, seed), r;
    r.reserve(h.size());
    for (char c : h)
        if (c != '\r' && c != '\n') r += c;
    return r;
}

// A plain-text body of roughly `size` bytes with quoted lines and runs of
// blank lines, as received mail has.
std::string textBody(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string t;
    while (t.size() < size) {
        const int lines = 1 + rng() % 5;
        for (int i = 0; i < lines; ++i) t += (rng() % 3 ? "" : "> ") + sentence(rng, 11) + "\r\n";
        const int blanks = rng() % 4;
        for (int i = 0; i < blanks; ++i) t += rng() % 2 ? "\r\n" : "   \r\n";
    }
    return t;
}

// Ordinary bodies range from a short note to a long newsletter.
std::vector<std::string> typical(std::string (*make)(size_t, unsigned))
{
    std::vector<std::string> bodies;
    std::mt19937 rng(7);
    for (int i = 0; i < kTypicalBodies; ++i) {
        const size_t size = 500 + rng() % (rng() % 10 == 0 ? 60000 : 8000);
        bodies.push_back(make(size, static_cast<unsigned>(i)));
    }
    return bodies;
}

template <std::string (*Convert)(std::string_view), std::string (*Make)(size_t, unsigned)>
void bigBody(benchmark::State &state)
{
    const std::string body = Make(kBigBody * static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        std::string out = Convert(body);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.counters["input_MB"] = static_cast<double>(body.size()) / (1 << 20);
}

template <std::string (*Convert)(std::string_view), std::string (*Make)(size_t, unsigned)>
void typicalBodies(benchmark::State &state)
{
    static const std::vector<std::string> bodies = typical(Make);
    int64_t bytes = 0;
    for (const auto &b : bodies) bytes += static_cast<int64_t>(b.size());
    for (auto _ : state)
        for (const auto &b : bodies) {
            std::string out = Convert(b);
            benchmark::DoNotOptimize(out.data());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["bodies"] = kTypicalBodies;
    state.counters["input_MB"] = static_cast<double>(bytes) / (1 << 20);
}

BENCHMARK(bigBody<wm::MakeTEXTfromHTML, htmlBody>)
    ->Name("MakeTEXTfromHTML/5MBx")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bigBody<wm::MakeTEXTfromHTML, oneLineBody>)
    ->Name("MakeTEXTfromHTML/one_line_5MBx")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(typicalBodies<wm::MakeTEXTfromHTML, htmlBody>)
    ->Name("MakeTEXTfromHTML/10000_bodies")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bigBody<wm::NoBigGapsInTEXT, textBody>)
    ->Name("NoBigGapsInTEXT/5MBx")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(typicalBodies<wm::NoBigGapsInTEXT, textBody>)
    ->Name("NoBigGapsInTEXT/10000_bodies")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
