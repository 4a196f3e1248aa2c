#include "store/Secrets.h"

#include "store/StoreError.h"
#include "text/Ascii.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

namespace wm {

namespace {

constexpr std::string_view kHashTag = "PBKDF2$";
constexpr int kIterations = 200000;
constexpr size_t kSaltLen = 16, kHashLen = 32;

std::string base64(const unsigned char *p, size_t n)
{
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), p, int(n));
    out.resize(size_t(len));
    return out;
}

std::optional<std::string> unbase64(std::string_view s)
{
    if (s.empty() || s.size() % 4 != 0) return std::nullopt;
    std::string out(s.size() / 4 * 3 + 1, '\0');
    int len = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                              reinterpret_cast<const unsigned char *>(s.data()), int(s.size()));
    if (len < 0) return std::nullopt;
    size_t pad = s.size() - s.find_last_not_of('=') - 1;  // DecodeBlock keeps the padding bytes
    out.resize(size_t(len) - pad);
    return out;
}

std::string derive(std::string_view password, std::string_view salt, int iterations)
{
    unsigned char out[kHashLen];
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.data()),
                          int(salt.size()), iterations, EVP_sha256(), int(kHashLen), out) != 1)
        throw StoreError("The password could not be hashed.");
    return std::string(reinterpret_cast<char *>(out), kHashLen);
}

struct ParsedHash {
    int iterations;
    std::string salt, hash;
};

// "PBKDF2$<iterations>$<salt base64>$<hash base64>"
std::optional<ParsedHash> parseHash(std::string_view s)
{
    if (s.substr(0, kHashTag.size()) != kHashTag) return std::nullopt;
    s.remove_prefix(kHashTag.size());
    size_t a = s.find('$');
    if (a == std::string_view::npos) return std::nullopt;
    size_t b = s.find('$', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    ParsedHash p{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + a, p.iterations);
    if (ec != std::errc() || end != s.data() + a || p.iterations < 1 || p.iterations > 10000000) return std::nullopt;
    auto salt = unbase64(s.substr(a + 1, b - a - 1));
    auto hash = unbase64(s.substr(b + 1));
    if (!salt || !hash || hash->size() != kHashLen) return std::nullopt;
    p.salt = std::move(*salt);
    p.hash = std::move(*hash);
    return p;
}

}  // namespace

std::string hashPassword(std::string_view password)
{
    unsigned char salt[kSaltLen];
    if (RAND_bytes(salt, int(kSaltLen)) != 1) throw StoreError("No random numbers for the password's salt.");
    std::string saltText(reinterpret_cast<char *>(salt), kSaltLen);
    std::string h = derive(upperAscii(std::string(password)), saltText, kIterations);
    return std::string(kHashTag) + std::to_string(kIterations) + "$" + base64(salt, kSaltLen) + "$" +
           base64(reinterpret_cast<const unsigned char *>(h.data()), h.size());
}

bool isPasswordHash(std::string_view stored) { return parseHash(stored).has_value(); }

bool verifyPassword(std::string_view typed, std::string_view stored)
{
    if (typed.empty() || stored.empty()) return false;
    std::string up = upperAscii(std::string(typed));
    auto p = parseHash(stored);
    if (!p) return up == stored;
    std::string h = derive(up, p->salt, p->iterations);
    return CRYPTO_memcmp(h.data(), p->hash.data(), kHashLen) == 0;
}

std::string scramble(std::string_view clear, ScramblerKey k)
{
    std::string out(clear.size(), '\0');
    uint16_t state = k.key;
    for (size_t i = 0; i < clear.size(); ++i) {
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(clear[i]) ^ (state >> 8));
        out[i] = static_cast<char>(c);
        state = static_cast<uint16_t>((static_cast<uint16_t>(state + c)) * k.mul + k.add);
    }
    return out;
}

std::string unscramble(std::string_view scrambled, ScramblerKey k)
{
    std::string out(scrambled.size(), '\0');
    uint16_t state = k.key;
    for (size_t i = 0; i < scrambled.size(); ++i) {
        auto c = static_cast<unsigned char>(scrambled[i]);
        out[i] = static_cast<char>(c ^ (state >> 8));
        state = static_cast<uint16_t>((static_cast<uint16_t>(state + c)) * k.mul + k.add);
    }
    return out;
}

ScramblerKey randomScramblerKey()
{
    unsigned char b[6];
    if (RAND_bytes(b, 6) != 1) throw StoreError("No random numbers for the password key.");
    ScramblerKey k{uint16_t(b[0] << 8 | b[1]), uint16_t(b[2] << 8 | b[3]), uint16_t(b[4] << 8 | b[5])};
    k.mul |= 1;  // an odd multiplier keeps the state running through all values
    return k;
}

std::string formatScramblerKey(ScramblerKey k)
{
    return std::to_string(k.key) + "," + std::to_string(k.mul) + "," + std::to_string(k.add);
}

std::optional<ScramblerKey> parseScramblerKey(std::string_view text)
{
    uint16_t v[3];
    const char *p = text.data(), *end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') return std::nullopt;
            ++p;
        }
        auto [q, ec] = std::from_chars(p, end, v[i]);
        if (ec != std::errc() || q == p) return std::nullopt;
        p = q;
    }
    if (p != end) return std::nullopt;
    return ScramblerKey{v[0], v[1], v[2]};
}

}  // namespace wm
