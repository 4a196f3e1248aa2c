#pragma once
// Web addresses and host names as a person reads them: what text says once
// invisible characters are gone, which host an address really names, who
// owns it (its registrable domain), and whether a host only looks like
// another one. The fraud check on links and the sender checks share these.
#include <optional>
#include <string>
#include <string_view>

namespace wm::mail {

// Text as it reads: format characters (zero-width, soft hyphen, bidi
// controls) taken out, compatibility forms folded (NFKC: full-width letters,
// ligatures), blanks at both ends trimmed. Text that is no valid UTF-8 is
// read with U+FFFD for its bad bytes.
[[nodiscard]] std::string ReadableText(std::string_view utf8);

// A host name in the form a resolver uses: lower case, international
// labels in ASCII (punycode, after the UTS 46 mapping), no trailing dot.
// Empty when the name cannot be a host.
[[nodiscard]] std::string AsciiHost(std::string_view host);
// The readable form of an ASCII host: its punycode labels decoded. A label
// that does not decode stays as it is.
[[nodiscard]] std::string UnicodeHost(std::string_view asciiHost);
// The part of a host that one owner registers ("bank.example" for
// "www.bank.example", "bank.co.uk" for "a.bank.co.uk"), from the Public
// Suffix List; an address literal, or a host that is itself a public suffix,
// is its own.
[[nodiscard]] std::string RegistrableDomain(std::string_view asciiHost);
// True when the host's last label is a top-level domain of the Public Suffix
// List or one of the names kept for examples and tests.
[[nodiscard]] bool KnownTopLevel(std::string_view asciiHost);
// True when a label of the host (in either form) mixes scripts in a way a
// real name does not, as Latin with Cyrillic in "pаypal".
[[nodiscard]] bool MixedScripts(std::string_view host);
// A key under which names that look alike on screen are equal ("paypal",
// "pаypal" with a Cyrillic а, "paypa1").
[[nodiscard]] std::string LookalikeKey(std::string_view text);
// True when two different hosts look alike.
[[nodiscard]] bool LookAlike(std::string_view hostA, std::string_view hostB);

// A web address taken apart.
struct WebAddress {
    std::string scheme;      // lower case
    std::string userInfo;    // what stands before an "@" in the authority
    std::string host;        // as AsciiHost gives it
    int port = 0;            // the port used, the scheme's default when none is named
    bool otherPort = false;  // a port other than the scheme's default is named
    std::string path;        // "/" when empty
    std::string rest;        // query and fragment, as written
};
// Parses an http or https address. Without "scheme://", defaultScheme is
// taken when given, else the text is no address. Nullopt for anything else
// or an authority without a valid host.
[[nodiscard]] std::optional<WebAddress> ParseWebAddress(std::string_view text, std::string_view defaultScheme = {});

// An address shown as it is, to be read and never applied: a host that is
// an international name in its ASCII form, and every byte outside printable
// ASCII percent-escaped (bidi controls, blanks and all), escapes already in
// the text kept as they stand.
[[nodiscard]] std::string ShownAddress(std::string_view address);
// The host of an address as ParseWebAddress finds it, or the text between
// "//" and the path for other schemes; empty when there is none.
[[nodiscard]] std::string HostOf(std::string_view address);

}  // namespace wm::mail
