#pragma once
// Digests and encodings the login exchanges need (APOP, CRAM-MD5, AUTH LOGIN).
#include <string>
#include <string_view>

namespace wm::net {

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view data);
// HMAC-MD5 (RFC 2104) of data with key, as 32 lower-case hexadecimal digits.
std::string hmacMd5Hex(std::string_view key, std::string_view data);
// Base64 (RFC 4648) without line breaks.
std::string base64Encode(std::string_view data);
// Decodes base64; characters outside the alphabet are skipped, decoding
// stops at the first "=".
std::string base64Decode(std::string_view text);

}  // namespace wm::net
