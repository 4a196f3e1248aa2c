#include "mail/Domains.h"

#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <idn2.h>
#include <libpsl.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>

namespace wm::mail {

namespace {

bool isAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One checker for the whole run: its checks only read it, from any thread.
const USpoofChecker *spoofChecker()
{
    static const USpoofChecker *checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *sc = uspoof_open(&status);
        uspoof_setChecks(sc, USPOOF_RESTRICTION_LEVEL, &status);
        // Latin beside any script but Cyrillic, Greek and Cherokee, whose
        // letters pass for Latin ones.
        uspoof_setRestrictionLevel(sc, USPOOF_MODERATELY_RESTRICTIVE);
        return U_SUCCESS(status) ? sc : nullptr;
    }();
    return checker;
}

const psl_ctx_t *suffixList()
{
    // The newer of the built-in list and the system's copy.
    static const psl_ctx_t *list = psl_latest(nullptr);
    return list;
}

bool isAddressLiteral(std::string_view host)
{
    if (!host.empty() && host.front() == '[') return true;
    for (char c : host)
        if (!isDigit(c) && c != '.') return false;
    return !host.empty();
}

template <typename Each>
void eachLabel(std::string_view host, Each each)
{
    size_t from = 0;
    for (;;) {
        const size_t dot = host.find('.', from);
        each(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) return;
        from = dot + 1;
    }
}

std::string percentDecoded(std::string_view s)
{
    auto hex = [](char c) {
        if (isDigit(c)) return c - '0';
        c = lowerAscii(c);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            r += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

}  // namespace

std::string ReadableText(std::string_view utf8)
{
    const std::string visible = DropFormatChars(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(visible);
    if (nfkc && U_SUCCESS(status)) {
        icu::UnicodeString folded = nfkc->normalize(text, status);
        if (U_SUCCESS(status)) text = folded;
    }
    std::string out;
    text.toUTF8String(out);
    // Folding may bring format characters of its own.
    out = DropFormatChars(out);
    const size_t first = out.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const size_t last = out.find_last_not_of(" \t\r\n\f\v");
    return out.substr(first, last - first + 1);
}

std::string AsciiHost(std::string_view host)
{
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return {};
    if (isAscii(host)) {
        std::string r = lowerAscii(host);
        if (r.front() == '[') return r.back() == ']' ? r : std::string();
        bool emptyLabel = false;
        eachLabel(r, [&](std::string_view l) { emptyLabel |= l.empty(); });
        if (emptyLabel) return {};
        for (char c : r)
            if (!isAlpha(c) && !isDigit(c) && c != '-' && c != '_' && c != '.') return {};
        return r;
    }
    const std::string in(host);
    for (int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
        char *out = nullptr;
        if (idn2_to_ascii_8z(in.c_str(), &out, flags) == IDN2_OK && out) {
            std::string r = lowerAscii(out);
            idn2_free(out);
            return r;
        }
        idn2_free(out);
    }
    return {};
}

std::string UnicodeHost(std::string_view asciiHost)
{
    std::string r;
    bool first = true;
    eachLabel(asciiHost, [&](std::string_view label) {
        if (!first) r += '.';
        first = false;
        if (label.size() > 4 && equalsNoCase(label.substr(0, 4), "xn--")) {
            char *out = nullptr;
            const std::string in(label);
            if (idn2_to_unicode_8z8z(in.c_str(), &out, 0) == IDN2_OK && out) {
                r += out;
                idn2_free(out);
                return;
            }
            idn2_free(out);
        }
        r += label;
    });
    return r;
}

std::string RegistrableDomain(std::string_view asciiHost)
{
    const std::string host(asciiHost);
    if (host.empty() || isAddressLiteral(host) || !suffixList()) return host;
    const char *domain = psl_registrable_domain(suffixList(), host.c_str());
    return domain ? std::string(domain) : host;
}

bool KnownTopLevel(std::string_view asciiHost)
{
    const size_t dot = asciiHost.rfind('.');
    const std::string top = lowerAscii(dot == std::string_view::npos ? asciiHost : asciiHost.substr(dot + 1));
    if (top == "example" || top == "test" || top == "invalid" || top == "localhost") return true;
    return !top.empty() && suffixList() &&
           psl_is_public_suffix2(suffixList(), top.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

bool MixedScripts(std::string_view host)
{
    const USpoofChecker *sc = spoofChecker();
    if (!sc) return false;
    bool mixed = false;
    eachLabel(UnicodeHost(host), [&](std::string_view label) {
        if (mixed || isAscii(label)) return;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t result = uspoof_check2UTF8(sc, label.data(), int32_t(label.size()), nullptr, &status);
        mixed = U_SUCCESS(status) && (result & USPOOF_RESTRICTION_LEVEL) != 0;
    });
    return mixed;
}

std::string LookalikeKey(std::string_view text)
{
    const USpoofChecker *sc = spoofChecker();
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(UnicodeHost(text));
    lower.toLower();
    std::string in;
    lower.toUTF8String(in);
    if (!sc) return in;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t need = uspoof_getSkeletonUTF8(sc, 0, in.data(), int32_t(in.size()), nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return in;
    std::string key(size_t(need) + 1, '\0');
    status = U_ZERO_ERROR;
    uspoof_getSkeletonUTF8(sc, 0, in.data(), int32_t(in.size()), key.data(), int32_t(key.size()), &status);
    if (U_FAILURE(status)) return in;
    key.resize(size_t(need));
    // Look-alikes of capitals ("0" for "O") meet the small letters.
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(key);
    folded.toLower();
    key.clear();
    folded.toUTF8String(key);
    return key;
}

bool LookAlike(std::string_view hostA, std::string_view hostB)
{
    const std::string a = AsciiHost(hostA), b = AsciiHost(hostB);
    if (a.empty() || b.empty() || a == b) return false;
    return LookalikeKey(a) == LookalikeKey(b);
}

std::optional<WebAddress> ParseWebAddress(std::string_view text, std::string_view defaultScheme)
{
    WebAddress w;
    const size_t sep = text.find("://");
    const size_t firstStop = text.find_first_of("/?#");
    if (sep != std::string_view::npos && sep > 0 && firstStop == sep + 1) {
        const std::string_view scheme = text.substr(0, sep);
        for (char c : scheme)
            if (!isAlpha(c)) return std::nullopt;
        w.scheme = lowerAscii(scheme);
        text.remove_prefix(sep + 3);
    } else if (!defaultScheme.empty()) {
        w.scheme = lowerAscii(defaultScheme);
    } else {
        return std::nullopt;
    }
    if (w.scheme != "http" && w.scheme != "https") return std::nullopt;
    const int defaultPort = w.scheme == "https" ? 443 : 80;

    // Browsers end the authority at a backslash too.
    const size_t end = std::min(text.find_first_of("/?#\\"), text.size());
    std::string_view authority = text.substr(0, end);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        w.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view hostText = authority, portText;
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        hostText = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    w.host = AsciiHost(percentDecoded(hostText));
    if (w.host.empty()) return std::nullopt;
    w.port = defaultPort;
    if (!portText.empty()) {
        if (portText.size() > 5) return std::nullopt;
        int port = 0;
        for (char c : portText) {
            if (!isDigit(c)) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port > 65535) return std::nullopt;
        w.port = port;
    }
    w.otherPort = w.port != defaultPort;

    text.remove_prefix(end);
    const size_t query = std::min(text.find_first_of("?#"), text.size());
    w.path = std::string(text.substr(0, query));
    if (w.path.empty()) w.path = "/";
    w.rest = std::string(text.substr(query));
    return w;
}

std::string HostOf(std::string_view address)
{
    if (auto w = ParseWebAddress(address)) return w->host;
    const size_t sep = address.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view authority = address.substr(sep + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#\\"), authority.size()));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(authority);
}

std::string ShownAddress(std::string_view address)
{
    std::string text(address);
    // An international host in the form it really has.
    const size_t sep = text.find("://");
    if (sep != std::string::npos) {
        const size_t start = sep + 3;
        size_t end = std::min(text.find_first_of("/?#\\", start), text.size());
        const size_t at = text.rfind('@', end);
        const size_t hostStart = at != std::string::npos && at >= start ? at + 1 : start;
        size_t hostEnd = end;
        const size_t colon = text.rfind(':', end);
        if (colon != std::string::npos && colon >= hostStart && text.find(']', hostStart) == std::string::npos)
            hostEnd = colon;
        const std::string_view host = std::string_view(text).substr(hostStart, hostEnd - hostStart);
        if (!isAscii(host)) {
            const std::string ascii = AsciiHost(host);
            if (!ascii.empty()) text.replace(hostStart, hostEnd - hostStart, ascii);
        }
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7f) {
            r += ch;
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

}  // namespace wm::mail
