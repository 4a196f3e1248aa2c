#pragma once
// Generated mail for the import tests and benchmark: plain, quoted-printable
// Latin-1, UTF-8 HTML, attachments, related images and several charsets,
// each message different, with LF line ends as mail files keep them; and the
// writers of the three file forms.
#include "net/Digest.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace wm::mail::test {

inline std::string base64Lines(const std::string &bytes)
{
    const std::string b = net::base64Encode(bytes);
    std::string out;
    for (size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\n";
    return out;
}

inline std::string randomBytes(uint32_t seed, size_t n)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = char(rng());
    return s;
}

// Message i of a generated mailbox; bodyLines adds plain text to grow it.
inline std::string makeMessage(int i, int bodyLines = 0)
{
    const std::string n = std::to_string(i);
    std::string h = "Date: Tue, " + std::to_string(1 + i % 28) + " Dec 2026 10:" + std::to_string(10 + i % 50) +
                    ":00 +0100\nMessage-ID: <m" + n + "@example.org>\nTo: me@example.org\n";
    std::string filler;
    for (int k = 0; k < bodyLines; ++k)
        filler += "Line " + std::to_string(k) + " of message " + n + ", some words to make it longer.\n";
    switch (i % 5) {
    case 0:
        // Lines an mbox must quote, and one a POP3 server must dot-stuff.
        return h + "From: Ann " + n + " <ann" + n + "@example.org>\nSubject: Plain " + n + "\n\nHello " + n +
               "\n\nFrom the start of a line\n>From quoted once\n.leading dot\n" + filler;
    case 1:
        return h + "From: =?ISO-8859-1?Q?Ren=E9_" + n + "?= <rene" + n +
               "@example.org>\nSubject: =?ISO-8859-1?Q?Caf=E9?= " + n +
               "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n"
               "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 cr=E8me " +
               n + "\n" + filler;
    case 2: {
        const std::string html = "<html><body><p>H\xC3\xA9llo <b>" + n + "</b> \xE2\x82\xAC</p></body></html>\n";
        return h + "From: Bo " + n + " <bo" + n + "@example.org>\nSubject: =?UTF-8?B?SMOpbGxv?= " + n +
               "\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" +
               base64Lines(html + filler);
    }
    case 3:
        return h + "From: Cy " + n + " <cy" + n + "@example.org>\nSubject: Attached " + n +
               "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b" + n + "\"\n\n--b" + n +
               "\nContent-Type: text/plain; charset=windows-1252\n\nSee the file \x80 " + n + "\n" + filler + "--b" +
               n + "\nContent-Type: application/octet-stream; name=\"data-" + n +
               ".bin\"\nContent-Disposition: attachment; filename=\"data-" + n +
               ".bin\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(randomBytes(uint32_t(i), 1500 + i)) +
               "--b" + n + "--\n";
    default:
        return h + "From: Di " + n + " <di" + n + "@example.org>\nSubject: Picture " + n +
               "\nMIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"r" + n + "\"\n\n--r" + n +
               "\nContent-Type: multipart/alternative; boundary=\"a" + n + "\"\n\n--a" + n +
               "\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4 " + n + "\n" + filler + "--a" +
               n + "\nContent-Type: text/html; charset=utf-8\n\n<p><img src=\"cid:img" + n + "\"></p>\n--a" + n +
               "--\n--r" + n + "\nContent-Type: image/png; name=\"pic" + n + ".png\"\nContent-ID: <img" + n +
               ">\nContent-Transfer-Encoding: base64\n\n" + base64Lines(randomBytes(uint32_t(i) + 7, 800)) + "--r" + n +
               "--\n";
    }
}

inline std::string crlf(const std::string &lf)
{
    std::string r;
    for (char c : lf) {
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

// The mboxrd form: a postmark, every ">*From " line quoted once more, an
// empty line after each message.
inline std::string mboxEntry(const std::string &lf)
{
    std::string out = "From sender@example.org Tue Dec  1 09:10:00 2026\n";
    size_t start = 0;
    while (start < lf.size()) {
        size_t nl = lf.find('\n', start);
        std::string line = lf.substr(start, nl - start);
        size_t q = line.find_first_not_of('>');
        if (q != std::string::npos && line.compare(q, 5, "From ") == 0) out += '>';
        out += line + "\n";
        start = nl + 1;
    }
    return out + "\n";
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void writeMbox(const std::string &path, const std::vector<std::string> &messages)
{
    std::ofstream out(path, std::ios::binary);
    for (const auto &m : messages) out << mboxEntry(m);
}

inline void writeMaildir(const std::string &dir, const std::vector<std::string> &messages)
{
    for (const char *sub : {"/cur", "/new", "/tmp"}) std::filesystem::create_directories(dir + sub);
    for (size_t i = 0; i < messages.size(); ++i) {
        // Half read already (cur/, with flags), half new.
        const std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) + ".host";
        writeFile(dir + (i % 2 ? "/cur/" + name + ":2,S" : "/new/" + name), messages[i]);
    }
}

inline void writeEmlFolder(const std::string &dir, const std::vector<std::string> &messages)
{
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < messages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/%05zu.eml", i);
        writeFile(dir + name, messages[i]);
    }
}

}  // namespace wm::mail::test
