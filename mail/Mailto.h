#pragma once
// mailto: links (RFC 6068) as a browser or the desktop hands them over:
// recipients, subject and body for a new message. Hostile links are made
// harmless here, before any window sees them: headers other than to, cc,
// subject and body are dropped (a hidden bcc= above all), no line break
// reaches an address or the subject, and over-long links are refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

struct MailtoLink {
    std::vector<std::string> to;  // in the link's order, UTF-8
    std::vector<std::string> cc;
    std::string subject;               // one line, UTF-8, encoded words decoded
    std::string body;                  // UTF-8, lines ending in "\n"
    std::vector<std::string> ignored;  // names of the headers left out, lower case
};

// Longest link taken; browsers stop near this size as well.
inline constexpr std::size_t kMailtoLimit = 1 << 20;
// Most recipients taken from one link, to and cc together.
inline constexpr std::size_t kMailtoRecipients = 100;

// The link's parts; nullopt when text is not a mailto: link or is longer
// than kMailtoLimit. Never throws.
[[nodiscard]] std::optional<MailtoLink> ParseMailto(std::string_view text);

}  // namespace wm::mail
