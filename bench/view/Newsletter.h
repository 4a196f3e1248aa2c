#pragma once
// A newsletter shaped like real ones: a 600-pixel table layout with inline
// styles, a logo and a banner, two-column article rows each with a picture,
// buttons, a footer of small print and links; the pictures are embedded
// images (cid:). Filled with articles up to the size asked for.
#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <string>
#include <vector>

namespace wm::bench {

struct NewsImage {
    std::string entity, cid, bytes;
};

// A picture of w x h with a gradient, shapes and a caption, as JPEG.
inline std::string newsPicture(int w, int h, int seed, const QString &caption)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    const QColor a = QColor::fromHsv((seed * 47) % 360, 160, 230),
                 b = QColor::fromHsv((seed * 47 + 60) % 360, 200, 140);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 6; ++i) {
        p.setBrush(QColor::fromHsv((seed * 31 + i * 50) % 360, 120, 255, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint((i * 97 + seed * 13) % w, (i * 53 + seed * 7) % h), 20 + i * 9, 20 + i * 9);
    }
    p.setPen(Qt::white);
    QFont f("DejaVu Sans", h / 8);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, caption);
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 85);
    return bytes.toStdString();
}

// The HTML of the newsletter and its embedded images (images of them).
inline std::string newsletterHtml(int images, size_t size, std::vector<NewsImage> &pictures)
{
    pictures.clear();
    auto picture = [&](int n, int w, int h, const QString &caption) {
        NewsImage im{"picture" + std::to_string(n) + ".jpg", "pic" + std::to_string(n) + "@news.example", {}};
        im.bytes = newsPicture(w, h, n, caption);
        pictures.push_back(im);
        return "cid:" + im.cid;
    };
    std::string h =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>The Garden Post</title>"
        "<style>a{color:#2a6f4e} .btn{background:#2a6f4e;color:#fff;padding:8px 16px;border-radius:4px;"
        "text-decoration:none;font-weight:bold} td{font-family:Arial,Helvetica,sans-serif}</style></head>"
        "<body style=\"margin:0;background:#eef2ee\">"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" bgcolor=\"#eef2ee\"><tr><td align=\"center\">"
        "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:#ffffff;margin:16px 0\">"
        "<tr><td style=\"background:#2a6f4e;padding:14px 20px;color:#fff\"><img src=\"" +
        picture(0, 120, 40, "GP") +
        "\" width=\"120\" height=\"40\" align=\"left\" alt=\"The Garden Post\">"
        "<div style=\"text-align:right;font-size:12px;line-height:40px\">Issue 48 &middot; Spring 2026 &middot; "
        "<a href=\"https://news.example/view\" style=\"color:#fff\">View in your browser</a></div></td></tr>"
        "<tr><td><img src=\"" +
        picture(1, 600, 220, "Spring is here") +
        "\" width=\"600\" height=\"220\" style=\"display:block\" alt=\"\"></td></tr>"
        "<tr><td style=\"padding:20px 24px 8px\"><h1 style=\"margin:0 0 8px;font-size:26px;color:#1d3b2c\">"
        "Ten things to plant this April</h1><p style=\"font-size:15px;line-height:22px;color:#333\">"
        "The soil is warming, the days are longer and the seed trays are ready. Here is what our growers are "
        "sowing this month, with tips from the allotment and a few offers for readers.</p>"
        "<p><a class=\"btn\" href=\"https://news.example/april\">Read the guide</a></p></td></tr>";
    int n = 2;
    int article = 0;
    static const char *titles[] = {"Tomatoes in pots", "A herb spiral", "Sweet peas",           "Feeding the soil",
                                   "Rain barrels",     "Courgettes",    "Bee-friendly borders", "Compost corner"};
    while (h.size() + 2000 < size) {
        const std::string title = titles[article % 8];
        std::string img;
        if (n < images) img = picture(n, 260, 170, QString::fromStdString(title));
        ++n;
        h += "<tr><td style=\"padding:12px 24px\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>";
        if (!img.empty())
            h += "<td width=\"270\" valign=\"top\"><img src=\"" + img +
                 "\" width=\"260\" height=\"170\" style=\"display:block;border-radius:6px\" alt=\"\"></td>";
        h += "<td valign=\"top\" style=\"padding-left:12px\"><h2 style=\"margin:0 0 6px;font-size:19px;"
             "color:#1d3b2c\">" +
             title + "</h2><p style=\"font-size:14px;line-height:21px;color:#444;margin:0 0 8px\">";
        for (int s = 0; s < 6; ++s)
            h += "Start them indoors in a bright spot, harden them off for a week, and plant out once the nights "
                 "stay above ten degrees; water at the base and mulch well. ";
        h += "</p><a href=\"https://news.example/a/" + std::to_string(article) +
             "\" style=\"font-size:14px;font-weight:bold\">Read more &rsaquo;</a></td></tr></table></td></tr>";
        ++article;
    }
    h += "<tr><td style=\"padding:16px 24px;background:#f6f8f6;font-size:11px;color:#777;line-height:16px\">"
         "You receive this because you subscribed at news.example. "
         "<a href=\"https://news.example/unsubscribe\">Unsubscribe</a> &middot; "
         "<a href=\"https://news.example/prefs\">Preferences</a><br>The Garden Post, 1 Allotment Lane, "
         "Greenfield</td></tr></table></td></tr></table>"
         "<img src=\"https://track.news.example/open.gif\" width=\"1\" height=\"1\" alt=\"\"></body></html>";
    return h;
}

}  // namespace wm::bench
