#pragma once
// The check behind the link window: does a link's visible text name another
// web address than the one the link leads to?
#include <string_view>

namespace wm::mail {

// True when the link is not what it seems. linkText is the text as shown
// (UTF-8); it is read as a person reads it: format characters (zero-width,
// bidi controls) ignored, compatibility forms folded, a scheme written in
// look-alike letters read as the scheme. Then:
//  - a target with user info ("https://www.bank.example@evil.example/") or
//    whose host mixes scripts ("pаypal.org" with a Cyrillic а) is suspected
//    whatever the text;
//  - a text that looks like a web address ("http://", "https://", "www.",
//    or a host of a known top-level domain, with or without a path) is
//    compared with the target by registrable domain ("www.bank.example" and
//    "https://bank.example/" agree), by look-alike hosts and by a port other
//    than the scheme's default; a target that is no web address differs;
//  - any other text (ordinary words, an image) is never suspected.
[[nodiscard]] bool PossPhishing(std::string_view linkText, std::string_view target);

}  // namespace wm::mail
