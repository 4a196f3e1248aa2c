// mimebuild: builds an outgoing message the way the program does.
//
//   mimebuild -f FROM -t TO -s SUBJECT -T TEXT_FILE -H HTML_FILE
//             [-l LOGO.jpg] [-a FILE]... [-o OUT.eml]
//
// Text is read in the local charset, one line per line of the files. The
// tree is mixed(alternative | related(alternative, logo), files...) as with
// attachments and a logo, or just alternative / related(alternative, logo)
// without files. Writes to OUT.eml or standard output.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "mime/MimeMess.h"

using namespace wm::mime;

namespace {

bool readLines(const std::string &path, std::vector<std::string> &lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

int usage()
{
    std::cerr << "usage: mimebuild -f FROM -t TO -s SUBJECT -T TEXT_FILE -H HTML_FILE "
                 "[-l LOGO.jpg] [-a FILE]... [-o OUT.eml]\n";
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string from, to, subject, textFile, htmlFile, logo, outFile;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "-f") from = v;
        else if (a == "-t") to = v;
        else if (a == "-s") subject = v;
        else if (a == "-T") textFile = v;
        else if (a == "-H") htmlFile = v;
        else if (a == "-l") logo = v;
        else if (a == "-a") files.push_back(v);
        else if (a == "-o") outFile = v;
        else return usage();
    }
    if (from.empty() || to.empty() || textFile.empty() || htmlFile.empty()) return usage();

    std::vector<std::string> text, html;
    if (!readLines(textFile, text) || !readLines(htmlFile, html)) {
        std::cerr << "mimebuild: cannot read the text or HTML file\n";
        return 1;
    }
    std::string logoBytes;
    if (!logo.empty()) {
        std::ifstream in(logo, std::ios::binary);
        if (!in) {
            std::cerr << "mimebuild: cannot read " << logo << "\n";
            return 1;
        }
        logoBytes.assign(std::istreambuf_iterator<char>(in), {});
    }

    TMimeMess m;
    m.Header.SenderText = from;
    m.Header.ToList = {to};
    m.Header.SubjectText = subject;
    m.Header.XMailer = "WendriskMail by Korvel Ltd";
    try {
        TMimePart *mixed = files.empty() ? nullptr : m.AddMultipart("mixed", nullptr);
        TMimePart *related = logo.empty() ? nullptr : m.AddMultipart("related", mixed);
        TMimePart *alt = m.AddMultipart("alternative", related ? related : mixed);
        m.AddTextBody(text, alt);
        m.AddHtmlBody(html, alt);
        if (related) m.AddInlineImage(logoBytes, "logo.jpg", related, "logo.jpg");
        for (const auto &f : files) m.AddFileAttachment(f, mixed);
    } catch (const std::exception &e) {
        std::cerr << "mimebuild: " << e.what() << "\n";
        return 1;
    }
    m.ComposeMessage();
    if (outFile.empty()) {
        std::cout << m.Text();
        return std::cout ? 0 : 1;
    }
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    out << m.Text();
    return out ? 0 : 1;
}
