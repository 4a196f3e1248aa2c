#include "ui/RtfWriter.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include <cmath>
#include <vector>

namespace wm {

namespace {

// Text escaped for RTF: markup characters with a backslash, everything
// outside printable ASCII as \uN with "?" for readers without Unicode.
void appendText(std::string &out, const QString &text)
{
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case '\\':
        case '{':
        case '}':
            out += '\\';
            out += char(c);
            continue;
        case '\t':
            out += "\\tab ";
            continue;
        case 0x2028:  // a line break inside the paragraph
        case '\n':
            out += "\\line ";
            continue;
        case 0x00A0:
            out += "\\~";
            continue;
        case 0xFFFC:  // an object's place holder: nothing to write
            continue;
        default:
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c >= 0x80) {
            out += "\\u" + std::to_string(int(int16_t(c))) + "?";
        }
    }
}

int indexOf(std::vector<QString> &list, const QString &v)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == v) return int(i);
    list.push_back(v);
    return int(list.size() - 1);
}

int indexOf(std::vector<QRgb> &list, QRgb v)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == v) return int(i);
    list.push_back(v);
    return int(list.size() - 1);
}

double pointsOf(const QFont &f)
{
    if (f.pointSizeF() > 0) return f.pointSizeF();
    if (f.pixelSize() > 0) return f.pixelSize() * 0.75;  // 96 pixels to the inch
    return 12;
}

}  // namespace

std::string DocumentToRtf(const QTextDocument &doc)
{
    const QFont base = doc.defaultFont();
    std::vector<QString> fonts{base.family()};
    std::vector<QRgb> colours;  // after the automatic colour (index 0)
    std::string body;

    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        body += "\\pard";
        switch (block.blockFormat().alignment() & Qt::AlignHorizontal_Mask) {
        case Qt::AlignHCenter:
            body += "\\qc";
            break;
        case Qt::AlignRight:
            body += "\\qr";
            break;
        case Qt::AlignJustify:
            body += "\\qj";
            break;
        default:
            break;
        }
        if (block.textList())
            body += "{\\pntext\\u8226?\\tab}{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\u8226?}}\\fi-360\\li720";
        body += ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            const QTextCharFormat fmt = frag.charFormat();
            const QFont f = fmt.font().resolve(base);
            body += "{\\f" + std::to_string(indexOf(fonts, f.family()));
            body += "\\fs" + std::to_string(std::lround(pointsOf(f) * 2));
            if (fmt.foreground().style() != Qt::NoBrush)
                body += "\\cf" + std::to_string(indexOf(colours, fmt.foreground().color().rgb()) + 1);
            if (f.bold()) body += "\\b";
            if (f.italic()) body += "\\i";
            if (f.underline()) body += "\\ul";
            body += ' ';
            appendText(body, frag.text());
            body += '}';
        }
        if (block.next().isValid()) body += "\\par\n";
    }

    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (size_t i = 0; i < fonts.size(); ++i) {
        QString name = fonts[i];
        name.remove(';');
        out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
        appendText(out, name);
        out += ";}";
    }
    out += "}\n{\\colortbl ;";
    for (QRgb c : colours)
        out += "\\red" + std::to_string(qRed(c)) + "\\green" + std::to_string(qGreen(c)) + "\\blue" +
               std::to_string(qBlue(c)) + ";";
    out += "}\n\\viewkind4\n";
    out += body;
    out += "}\n";
    return out;
}

}  // namespace wm
