// MIME parse + decode, side by side with GMime 3 on the same bytes in memory.
//
//   bench_mime throughput CORPUS_DIR [PASSES] [lf]
//   bench_mime peak ours|gmime MESSAGE.eml
//
// Each message: parse, decode every leaf part into memory, find the HTML and
// plain-text bodies, decode the sender and subject. Throughput: passes over
// the corpus alternate between the sides (who goes first alternates too); the
// ratio printed is the median of the passes' ratios with their range, beside
// the load average. Peak prints the process's maximum resident size after
// doing the same work on one message read into memory, net of what the
// process held right after start (the GMime side's library set-up included).
// With lf, every CR LF of the corpus becomes a bare LF first.
//
// Each side starts from the message's bytes as the program has them: ours
// takes over a string of its own (made before the clock starts, as the
// program moves the bytes it read into the reader), GMime reads the same
// bytes in place.
//
// The work is not quite the same on both sides: GMime parses inside attached
// messages (message/rfc822) and decodes their parts, while ours keeps each
// attached message whole as one part, as the program stores it.
#include <dirent.h>
#include <gmime/gmime.h>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "mime/IpMessage.h"
#include "mime/MimeMess.h"

using namespace wm::mime;

namespace {

struct Work {
    size_t parts = 0, decodedBytes = 0, bodies = 0, headerBytes = 0, attachedMessages = 0;
};

// Read in one piece of the file's size, so that reading does not set the peak.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(std::filesystem::file_size(path), '\0');
    in.read(s.data(), std::streamsize(s.size()));
    s.resize(size_t(in.gcount()));
    return s;
}

std::string bareLf(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::vector<std::string> loadCorpus(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".eml") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto &n : names) out.push_back(readFile(dir + "/" + n));
    return out;
}

// ---- ours ----

void oursDecodeAll(const TIpMimeEntity &e, std::string &buf, Work &w)
{
    if (e.SubParts.Count() == 0) {
        if (strcasecmp(e.MainType.c_str(), "message") == 0 && strcasecmp(e.SubType.c_str(), "rfc822") == 0)
            ++w.attachedMessages;
        buf.clear();
        try {
            e.DecodeBodyTo(buf);
        } catch (const TIpMimeError &) {
        }
        ++w.parts;
        w.decodedBytes += buf.size();
        return;
    }
    for (int i = 0; i < e.SubParts.Count(); ++i) oursDecodeAll(*e.SubParts[i], buf, w);
}

void oursOne(std::string raw, Work &w, std::string &buf)
{
    TIpMessage m;
    m.LoadRawMessage(std::move(raw));
    // Sender and subject, as the download cycle decodes them.
    TMimeMess h;
    h.Header.DecodeCharset = Utf8;
    h.Lines.assign(m.Headers().begin(), m.Headers().end());
    h.DecodeMessage();
    w.headerBytes += h.Header.SenderText.size() + h.Header.SubjectText.size();
    oursDecodeAll(m, buf, w);
    w.bodies += (m.FindHtmlPart() != nullptr) + (m.FindPlainPart() != nullptr);
}

// ---- GMime ----

struct GmimeBodies {
    GMimeObject *html = nullptr;
    GMimeObject *plain = nullptr;
};

void gmimeDecodeAll(GMimeObject *obj, GByteArray *arr, GMimeStream *out, Work &w, GmimeBodies &b)
{
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart *mp = GMIME_MULTIPART(obj);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) gmimeDecodeAll(g_mime_multipart_get_part(mp, i), arr, out, w, b);
    } else if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (inner && g_mime_message_get_mime_part(inner)) {
            GmimeBodies ignored;
            gmimeDecodeAll(g_mime_message_get_mime_part(inner), arr, out, w, ignored);
        }
    } else if (GMIME_IS_PART(obj)) {
        GMimeContentType *ct = g_mime_object_get_content_type(obj);
        if (!b.html && g_mime_content_type_is_type(ct, "text", "html")) b.html = obj;
        if (!b.plain && g_mime_content_type_is_type(ct, "text", "plain")) b.plain = obj;
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(obj));
        g_byte_array_set_size(arr, 0);
        g_mime_stream_reset(out);
        if (content) g_mime_data_wrapper_write_to_stream(content, out);
        ++w.parts;
        w.decodedBytes += arr->len;
    }
}

void gmimeOne(const std::string &raw, Work &w, GByteArray *arr, GMimeStream *out)
{
    // The stream reads the caller's bytes in place, as ours does: a copy
    // (g_mime_stream_mem_new_with_buffer) would cost GMime time and memory
    // the program would not spend. The parser only reads from it.
    GByteArray *bytes = g_byte_array_new_take(reinterpret_cast<guint8 *>(const_cast<char *>(raw.data())), raw.size());
    GMimeStream *in = g_mime_stream_mem_new_with_byte_array(bytes);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(in), FALSE);
    GMimeParser *parser = g_mime_parser_new_with_stream(in);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(in);
    if (!msg) {
        g_byte_array_free(bytes, FALSE);
        return;
    }
    const char *subject = g_mime_message_get_subject(msg);
    InternetAddressList *from = g_mime_message_get_from(msg);
    char *fromText = from ? internet_address_list_to_string(from, nullptr, FALSE) : nullptr;
    w.headerBytes += (subject ? std::strlen(subject) : 0) + (fromText ? std::strlen(fromText) : 0);
    g_free(fromText);
    GmimeBodies b;
    if (GMimeObject *root = g_mime_message_get_mime_part(msg)) gmimeDecodeAll(root, arr, out, w, b);
    w.bodies += (b.html != nullptr) + (b.plain != nullptr);
    // The parts read their content from the stream when decoded: the bytes
    // must stay until the message is gone.
    g_object_unref(msg);
    g_byte_array_free(bytes, FALSE);
}

struct Side {
    GByteArray *arr = g_byte_array_new();
    GMimeStream *out = nullptr;
    std::string buf;
    Side()
    {
        out = g_mime_stream_mem_new_with_byte_array(arr);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
    }
    ~Side()
    {
        g_object_unref(out);
        g_byte_array_free(arr, TRUE);
    }
};

template <class F>
double timeIt(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long maxRssKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int throughput(const std::string &dir, int passes, bool lf)
{
    std::vector<std::string> corpus = loadCorpus(dir);
    if (lf)
        for (auto &m : corpus) m = bareLf(m);
    size_t bytes = 0;
    for (const auto &m : corpus) bytes += m.size();
    if (corpus.empty()) {
        std::cerr << "no messages in " << dir << "\n";
        return 1;
    }
    Side side;
    std::vector<double> ours, gmime, ratios;
    Work wo, wg;
    const std::string loadBefore = loadAverage();
    for (int p = 0; p < passes; ++p) {
        wo = {};
        wg = {};
        std::vector<std::string> copies = corpus;  // ours takes each over, as the program does
        auto runOurs = [&] {
            ours.push_back(timeIt([&] {
                for (auto &m : copies) oursOne(std::move(m), wo, side.buf);
            }));
        };
        auto runGmime = [&] {
            gmime.push_back(timeIt([&] {
                for (const auto &m : corpus) gmimeOne(m, wg, side.arr, side.out);
            }));
        };
        if (p % 2 == 0) {
            runOurs();
            runGmime();
        } else {
            runGmime();
            runOurs();
        }
        ratios.push_back(gmime.back() / ours.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double mb = double(bytes) / 1e6;
    std::printf("corpus %s%s: %zu messages, %.1f MB, %d passes each, alternating\n", dir.c_str(),
                lf ? " (made bare LF)" : "", corpus.size(), mb, passes);
    std::printf("  ours : %8.1f MB/s median  (%zu leaf parts, %.1f MB decoded, %zu bodies found)\n", mb / median(ours),
                wo.parts, wo.decodedBytes / 1e6, wo.bodies);
    std::printf("  gmime: %8.1f MB/s median  (%zu leaf parts, %.1f MB decoded, %zu bodies found)\n", mb / median(gmime),
                wg.parts, wg.decodedBytes / 1e6, wg.bodies);
    std::printf("  speed ratio ours/gmime: median %.2f [%.2f-%.2f] of %d pairs; load %s before, %s after\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), passes, loadBefore.c_str(), loadAverage().c_str());
    if (wo.attachedMessages)
        std::printf("  note: %zu attached messages (message/rfc822): gmime parses inside them and decodes their\n"
                    "        parts, ours keeps each whole as one part\n",
                    wo.attachedMessages);
    return 0;
}

// The base is taken right after start, so the figure is what the work itself
// held at most: the message read into memory, the tree and the decoded parts.
int peak(const std::string &who, const std::string &path)
{
    const long base = maxRssKb();
    std::string raw = readFile(path);
    const size_t size = raw.size();
    const bool bareLf = raw.find('\r') == std::string::npos;
    Work w;
    if (who == "ours") {
        std::string buf;
        TIpMessage m;
        m.LoadRawMessage(std::move(raw));
        oursDecodeAll(m, buf, w);
        w.bodies += (m.FindHtmlPart() != nullptr) + (m.FindPlainPart() != nullptr);
    } else {
        Side side;
        gmimeOne(raw, w, side.arr, side.out);
    }
    const long peakKb = maxRssKb();
    const double net = (peakKb - base) * 1e3;
    std::printf("peak %-5s: message %.1f MB (%s line ends), net peak %.1f MB = %.2f x size"
                " (max resident %.1f MB, %.1f MB at start)\n",
                who.c_str(), size / 1e6, bareLf ? "bare LF" : "CRLF", net / 1e6, net / double(size), peakKb / 1e3,
                base / 1e3);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    g_mime_init();
    std::string mode = argc > 1 ? argv[1] : "";
    const bool lf = std::string(argv[argc - 1]) == "lf";
    const int args = argc - lf;
    if (mode == "throughput" && args >= 3)
        return throughput(argv[2], std::max(3, args > 3 ? std::atoi(argv[3]) : 3), lf);
    if (mode == "peak" && args == 4) return peak(argv[2], argv[3]);
    std::cerr << "usage: bench_mime throughput CORPUS_DIR [PASSES] [lf] | peak ours|gmime MESSAGE.eml\n";
    return 2;
}
