#pragma once
// The two secrets the store keeps: the start-up password, kept only as a
// salted slow hash, and the mail account passwords, kept scrambled so they do
// not show on a casual look into the store file.
#include "store/Names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wm {

// ---- start-up password ----

// A salted PBKDF2-HMAC-SHA256 hash of the password (upper-cased here, so the
// letter case typed never matters), as printable text of at most 100 bytes.
std::string hashPassword(std::string_view password);
// True when stored has the form hashPassword produces.
bool isPasswordHash(std::string_view stored);
// True when typed (upper-cased here) is the password stored. An empty typed
// text never matches. A stored value that is not a hash (set by hand in an
// older store) is compared as upper-case text so such a store still opens.
bool verifyPassword(std::string_view typed, std::string_view stored);

// ---- account password scrambler ----

// Starting state, multiplier and addend of the byte-wise scrambler. Drawn at
// random per store by the installer; passwords can only be read back with the
// values they were scrambled with.
struct ScramblerKey {
    uint16_t key = 0, mul = 0, add = 0;
    bool operator==(const ScramblerKey &) const = default;
};

// The name of the setting that holds a store's key.
inline constexpr const char *kScramblerSetting = setting::PWKEY;

std::string scramble(std::string_view clear, ScramblerKey k);
std::string unscramble(std::string_view scrambled, ScramblerKey k);

// Fresh values from the system's random source.
ScramblerKey randomScramblerKey();
// Text form of a key for the setting: three decimal numbers joined by ",".
std::string formatScramblerKey(ScramblerKey k);
std::optional<ScramblerKey> parseScramblerKey(std::string_view text);

}  // namespace wm
