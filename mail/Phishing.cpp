#include "mail/Phishing.h"

#include "mail/Domains.h"
#include "text/Ascii.h"

#include <algorithm>
#include <optional>
#include <string>

namespace wm::mail {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool hasBlank(std::string_view s) { return s.find_first_of(" \t\r\n\f\v") != std::string_view::npos; }

// The address a text names when a person would read it as one; nullopt for
// any other text. *named is set when the text looks like an address at all.
std::optional<WebAddress> addressInText(std::string_view linkText, bool &named)
{
    std::string text = ReadableText(linkText);
    named = false;
    // "<https://bank.example>", "(www.bank.example)": the marks around an
    // address are no part of it.
    const size_t first = text.find_first_not_of("<([{\"'");
    text.erase(0, std::min(first, text.size()));
    while (!text.empty() && std::string_view(">)]}\"'.,;:").find(text.back()) != std::string_view::npos)
        text.pop_back();
    const size_t sep = text.find("://");
    if (sep != std::string::npos && sep > 0) {
        // "һttps" with a Cyrillic һ reads as "https".
        std::string scheme = lowerAscii(text.substr(0, sep));
        for (const char *web : {"http", "https"})
            if (scheme != web && LookalikeKey(scheme) == LookalikeKey(web)) scheme = web;
        if (scheme != "http" && scheme != "https") return std::nullopt;
        named = true;
        text.replace(0, sep, scheme);
        // The address ends where the words after it begin.
        const size_t blank = text.find_first_of(" \t\r\n\f\v");
        return ParseWebAddress(std::string_view(text).substr(0, blank));
    }
    if (text.empty() || hasBlank(text) || text.find('@') != std::string::npos) return std::nullopt;
    // "www.bank.example", "bank.example/login": a host without a scheme.
    auto address = ParseWebAddress(text, "http");
    if (!address || address->host.find('.') == std::string::npos) return std::nullopt;
    if (!startsWith(lowerAscii(text), "www.") && !KnownTopLevel(address->host)) return std::nullopt;
    named = true;
    return address;
}

}  // namespace

bool PossPhishing(std::string_view linkText, std::string_view target)
{
    const auto to = ParseWebAddress(trimBlanks(target));
    // What the target hides is suspect whatever the text says.
    if (to && (!to->userInfo.empty() || MixedScripts(to->host))) return true;

    bool named = false;
    const auto shown = addressInText(linkText, named);
    if (!named) return false;
    if (!shown || !to || !shown->userInfo.empty()) return true;
    if (RegistrableDomain(shown->host) != RegistrableDomain(to->host)) return true;
    if (LookAlike(shown->host, to->host)) return true;
    return (shown->otherPort || to->otherPort) && shown->port != to->port;
}

}  // namespace wm::mail
