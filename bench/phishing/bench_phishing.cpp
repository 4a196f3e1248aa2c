// The fraud check's cost at the open of a message: a 200 KB newsletter with
// 300 links (tracking links under words, addresses of the sender's own
// domains, image links, a few look-alikes) is opened as the message view
// builds its page (the bytes read as UTF-8 and the page file written), with
// and without every link of it checked as a click would check it, the two
// alternating. Reports the median of each, the median time the check adds
// and its spread (quartiles of the per-round differences), and the first
// check of the run (the suffix list and Unicode tables loading) apart.
//
//   bench_phishing [ROUNDS]   default 51
#include "mail/MessagePage.h"
#include "mail/Phishing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace wm;

namespace {

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

std::string newsletter(size_t size, int links)
{
    const char *words[] = {"Read more", "Shop the collection", "View in your browser", "Unsubscribe", "Book now"};
    std::string h = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>The Garden Post</title></head>"
                    "<body><table width=\"600\">";
    for (int i = 0; i < links; ++i) {
        h += "<tr><td style=\"padding:12px;font-family:Arial\"><p>Article " + std::to_string(i) +
             ": the soil is warming, the days are longer and the seed trays are ready. Here is what our growers "
             "are sowing this month.</p>";
        const std::string track = "https://click.news.example/ls/click?upn=" + std::to_string(i * 7919) +
                                  "-a8F3kq9Zx2&amp;utm_source=newsletter&amp;utm_medium=email";
        switch (i % 6) {
        case 0:
        case 1:
            h += "<a href=\"" + track + "\">" + words[i % 5] + "</a>";
            break;
        case 2:
            h += "<a href=\"" + track + "\">https://www.news.example/articles/" + std::to_string(i) + "</a>";
            break;
        case 3:
            h += "<a href=\"" + track + "\"><img src=\"cid:pic" + std::to_string(i) + "\" alt=\"\"></a>";
            break;
        case 4:
            h += "<a href=\"https://shop.example/p/" + std::to_string(i) + "\">shop.example/p/" + std::to_string(i) +
                 "</a>";
            break;
        default:
            h += "<a href=\"https://xn--pypal-4ve.example/\">https://www.paypal.example/\u200B</a>";
        }
        h += "</td></tr>";
    }
    while (h.size() < size)
        h += "<tr><td><p style=\"color:#333\">Small print about the garden club and its "
             "members, the shows and the seed exchange.</p></td></tr>";
    return h + "</table></body></html>";
}

// Every link of the page: its target and its text without tags, as the
// viewer would hand them over.
std::vector<std::pair<std::string, std::string>> linksOf(const std::string &html)
{
    std::vector<std::pair<std::string, std::string>> links;
    for (size_t at = html.find("<a href=\""); at != std::string::npos; at = html.find("<a href=\"", at + 1)) {
        const size_t from = at + 9, to = html.find('"', from);
        const size_t textFrom = html.find('>', to) + 1, textTo = html.find("</a>", textFrom);
        std::string text;
        bool inTag = false;
        for (size_t i = textFrom; i < textTo; ++i) {
            if (html[i] == '<') inTag = true;
            else if (html[i] == '>') inTag = false;
            else if (!inTag) text += html[i];
        }
        links.emplace_back(html.substr(from, to - from), text);
    }
    return links;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 51;
    const std::string html = newsletter(200 * 1024, 300);
    const std::string page = (std::filesystem::temp_directory_path() / "bench-phishing-email.htm").string();
    int warned = 0;
    auto open = [&](bool check) {
        const double t0 = nowMs();
        mail::WriteNewFile(page, mail::PageAsUtf8(html));
        if (check) {
            warned = 0;
            for (const auto &[target, text] : linksOf(html)) warned += mail::PossPhishing(text, target);
        }
        return nowMs() - t0;
    };
    const double first = open(true);
    std::vector<double> plain, checked, added;
    for (int r = 0; r < rounds; ++r) {
        // Alternating which goes first, so neither always finds the caches warm.
        double a, b;
        if (r % 2) a = open(false), b = open(true);
        else b = open(true), a = open(false);
        plain.push_back(a);
        checked.push_back(b);
        added.push_back(b - a);
    }
    std::filesystem::remove(page);
    std::printf("newsletter %zu bytes, %zu links, %d warned of; %d rounds\n", html.size(), linksOf(html).size(), warned,
                rounds);
    std::printf("first open with the check (tables loading): %.2f ms\n", first);
    std::printf("open without the check: median %.3f ms\n", quantile(plain, 0.5));
    std::printf("open with every link checked: median %.3f ms\n", quantile(checked, 0.5));
    std::printf("added by the check: median %.3f ms (quartiles %.3f .. %.3f); ratio %.2f\n", quantile(added, 0.5),
                quantile(added, 0.25), quantile(added, 0.75), quantile(checked, 0.5) / quantile(plain, 0.5));
    return 0;
}
