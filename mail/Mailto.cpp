#include "mail/Mailto.h"

#include "mime/HeaderText.h"

#include <algorithm>
#include <cctype>

namespace wm::mail {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX to its octet; a "%" not followed by two hex digits stays as it is.
// "+" stays "+": it is no space in a mailto: link.
std::string percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Invalid UTF-8 (a stray Latin-1 octet, a cut sequence) becomes U+FFFD, so
// the window never guesses at bytes.
std::string validUtf8(std::string_view s)
{
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and code points past U+10FFFF.
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
                   (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4);
        }
        if (!ok) {
            out += replacement;
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// One header line: every control character (CR and LF above all) becomes a
// blank, blanks at the ends go.
std::string oneLine(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s) out += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ? ' ' : ch;
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The body keeps its lines: CRLF and a lone CR become "\n"; other control
// characters but the tab are dropped.
std::string bodyText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        if (ch == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (ch == '\n' || ch == '\t' || !(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)) {
            out += ch;
        }
    }
    return out;
}

// Addresses separated by commas; each decoded on its own, so an encoded
// comma inside a quoted local part stays in its address.
void addAddresses(std::string_view list, std::vector<std::string> &into, std::size_t &taken)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string a = oneLine(validUtf8(percentDecode(list.substr(start, end - start))));
        if (!a.empty() && taken < kMailtoRecipients) {
            into.push_back(std::move(a));
            ++taken;
        }
        start = end + 1;
    }
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<MailtoLink> ParseMailto(std::string_view text)
{
    if (text.size() > kMailtoLimit) return std::nullopt;
    constexpr std::string_view scheme = "mailto:";
    if (text.size() < scheme.size() || lower(std::string(text.substr(0, scheme.size()))) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());

    MailtoLink link;
    std::size_t taken = 0;
    const std::size_t q = text.find('?');
    addAddresses(text.substr(0, q), link.to, taken);
    if (q == std::string_view::npos) return link;

    bool haveSubject = false, haveBody = false;
    std::string_view fields = text.substr(q + 1);
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t end = fields.find('&', start);
        if (end == std::string_view::npos) end = fields.size();
        const std::string_view field = fields.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = field.find('=');
        if (field.empty()) continue;
        const std::string name = lower(percentDecode(field.substr(0, eq)));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
        if (eq == std::string_view::npos) {
            link.ignored.push_back(oneLine(validUtf8(name)));
        } else if (name == "to") {
            addAddresses(value, link.to, taken);
        } else if (name == "cc") {
            addAddresses(value, link.cc, taken);
        } else if (name == "subject" && !haveSubject) {
            haveSubject = true;
            // An RFC 2047 encoded word is decoded as a mail header would be.
            const std::string raw = percentDecode(value);
            link.subject = oneLine(validUtf8(mime::DecodeEncodedWords(raw, mime::Utf8)));
        } else if (name == "body" && !haveBody) {
            haveBody = true;
            link.body = bodyText(validUtf8(percentDecode(value)));
        } else {
            link.ignored.push_back(oneLine(validUtf8(name)));
        }
    }
    return link;
}

}  // namespace wm::mail
