#pragma once
// Transfer and header codecs shared by the reader, the header decoder and the
// builder. Decoders append to `out` and never fail.
#include <string>
#include <string_view>

namespace wm::mime {

// RFC 2045 base64 decode: characters outside the alphabet ("=" and line
// breaks included) are skipped; a final group of two or three characters
// gives one or two bytes, a lone final character nothing.
void Base64Decode(std::string_view in, std::string &out);
// Standard base64 with "=" padding, no line breaks.
void Base64Encode(std::string_view in, std::string &out);
std::string Base64Encode(std::string_view in);

// Quoted-printable as encoded words use it ("_" is not touched here): "=XX"
// in either case gives the byte, "=" before a line break is dropped with the
// break, an "=" in the last two positions ends the text, any other "=" stays.
void QuotedPrintableDecodeWord(std::string_view in, std::string &out);

// Appends text with every line ended by CR LF: a bare LF gets its CR, and a
// last line without an end gets CR LF.
void AppendWithCrlf(std::string_view text, std::string &out);
// True when text is empty or each of its lines ends in CR LF.
[[nodiscard]] bool EndsEveryLineWithCrlf(std::string_view text);

// Value of a hexadecimal digit in either case, or -1.
inline int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace wm::mime
