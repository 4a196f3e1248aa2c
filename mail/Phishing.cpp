#include "mail/Phishing.h"

#include "text/Ascii.h"

#include <string>

namespace wm::mail {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// One leading scheme, then one leading "www.". Both schemes count: a fraud
// shown as "https://bank.example" is the usual case, not the exception.
std::string_view bareAddress(std::string_view s)
{
    for (std::string_view scheme : {"http://", "https://"})
        if (startsWith(s, scheme)) {
            s.remove_prefix(scheme.size());
            break;
        }
    if (startsWith(s, "www.")) s.remove_prefix(4);
    return s;
}

}  // namespace

bool PossPhishing(std::string_view linkText, std::string_view target)
{
    const std::string text = lowerAscii(linkText), to = lowerAscii(target);
    if (!startsWith(text, "http://") && !startsWith(text, "https://") && !startsWith(text, "www.")) return false;
    return bareAddress(text) != bareAddress(to);
}

}  // namespace wm::mail
