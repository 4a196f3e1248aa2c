#pragma once
// Header text: RFC 2047 encoded words, decoded for display and made for
// outgoing headers, and the choice of a charset for outgoing text.
#include <string>
#include <string_view>

#include "mime/Charset.h"

namespace wm::mime {

// Decodes the encoded words of a header value into `target`. Blanks between
// two encoded words (and before a first one with nothing else in front)
// disappear; text around them is kept as it stands; a word with an unknown
// encoding letter is kept whole; a "=?" without its end leaves the rest of the
// value unchanged. Never fails.
[[nodiscard]] std::string DecodeEncodedWords(std::string_view value, CharsetCode target);

// The charset for outgoing text held in `source`: the first candidate
// (ISO-8859-1 ... ISO-8859-10, KOI8-R, KOI8-U, ISO-2022-JP, CN-GB, EUC-TW,
// EUC-KR) through which the first 1024 characters survive a round trip; when
// none does, the one keeping the most characters.
[[nodiscard]] CharsetCode ChooseCharset(std::string_view text, CharsetCode source);
// The charset outgoing text is written in: ChooseCharset's choice when it
// holds every character of the whole text, else UTF-8, which holds them all
// (emoji, or a script that first appears after the 1024 characters looked at).
[[nodiscard]] CharsetCode CharsetKeepingText(std::string_view text, CharsetCode source);

// Header text (subject, display names, file names) held in `source`. Text of
// harmless characters comes back unchanged; otherwise Q-encoded words of at
// most about 32 characters each, cut at spaces, joined by single spaces.
[[nodiscard]] std::string EncodeHeaderText(std::string_view text, CharsetCode source);

// An address as `"Display Name" <user@host>` with the name through
// EncodeHeaderText, or the bare address when there is no display name. The
// name is found between double quotes, before "<", or between "(" and ")".
[[nodiscard]] std::string EncodeAddress(std::string_view text, CharsetCode source);

}  // namespace wm::mime
