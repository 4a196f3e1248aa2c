#include "mime/Codecs.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wm::mime {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable()
{
    std::array<int8_t, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[(unsigned char)kAlphabet[i]] = int8_t(i);
    return t;
}
constexpr auto kDecode = makeDecodeTable();

// Bytes written past the decoded ones by the 16-character step.
constexpr size_t kBlockSlack = 4;

#if defined(__x86_64__)
// Decodes 16 alphabet characters at a time into 12 bytes (and 4 bytes of
// slack), while the next 16 are all of the alphabet: a base64 line of 76
// characters is mostly such blocks.
__attribute__((target("ssse3"))) void decodeBlocks(const unsigned char *&p, const unsigned char *end, char *&o)
{
    // Which characters belong to the alphabet, by low and high half-byte,
    // and what to add to each to get its six bits.
    const __m128i lutLo =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i lutHi =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i mask2F = _mm_set1_epi8(0x2F);
    while (end - p >= 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(s, 4), mask2F);
        const __m128i loNibbles = _mm_and_si128(s, mask2F);
        const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
        const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0) return;
        const __m128i roll = _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(s, mask2F), hiNibbles));
        s = _mm_add_epi8(s, roll);
        // Four six-bit values into three bytes, per group of four.
        s = _mm_maddubs_epi16(s, _mm_set1_epi32(0x01400140));
        s = _mm_madd_epi16(s, _mm_set1_epi32(0x00011000));
        s = _mm_shuffle_epi8(s, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), s);
        p += 16;
        o += 12;
    }
}

bool haveSsse3()
{
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return have;
}
#endif

}  // namespace

void Base64Decode(std::string_view in, std::string &out)
{
    size_t start = out.size();
    out.resize(start + in.size() / 4 * 3 + 3 + kBlockSlack);
    char *o = out.data() + start;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    const unsigned char *end = p + in.size();
    uint32_t acc = 0;
    int n = 0;
#if defined(__x86_64__)
    const bool blocks = haveSsse3();
#endif
    // Fast paths: sixteen, or four, alphabet characters in a row.
    while (p < end) {
#if defined(__x86_64__)
        if (n == 0 && blocks && end - p >= 16) {
            const unsigned char *was = p;
            decodeBlocks(p, end, o);
            if (p != was) continue;
        }
#endif
        if (end - p >= 4) {
            int a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
            if (n == 0 && (a | b | c | d) >= 0) {
                uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
                o[0] = char(v >> 16);
                o[1] = char(v >> 8);
                o[2] = char(v);
                o += 3;
                p += 4;
                continue;
            }
        }
        int v = kDecode[*p++];
        if (v < 0) continue;
        acc = acc << 6 | uint32_t(v);
        if (++n == 4) {
            o[0] = char(acc >> 16);
            o[1] = char(acc >> 8);
            o[2] = char(acc);
            o += 3;
            n = 0;
            acc = 0;
        }
    }
    if (n == 2) {
        *o++ = char(acc >> 4);
    } else if (n == 3) {
        *o++ = char(acc >> 10);
        *o++ = char(acc >> 2);
    }
    out.resize(o - out.data());
}

void Base64Encode(std::string_view in, std::string &out)
{
    size_t start = out.size();
    out.resize(start + (in.size() + 2) / 3 * 4);
    char *o = out.data() + start;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t i = 0, n = in.size();
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
}

std::string Base64Encode(std::string_view in)
{
    std::string out;
    Base64Encode(in, out);
    return out;
}

void QuotedPrintableDecodeWord(std::string_view in, std::string &out)
{
    size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        char c = in[i];
        if (c != '=') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= n) return;  // "=" in the last two positions ends the text
        int hi = HexValue((unsigned char)in[i + 1]), lo = HexValue((unsigned char)in[i + 2]);
        if (hi >= 0 && lo >= 0) {
            out.push_back(char(hi << 4 | lo));
            i += 2;
        } else if (in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
        } else if (in[i + 1] == '\n' || in[i + 1] == '\r') {
            i += 1;
        } else {
            out.push_back('=');
        }
    }
}

void AppendWithCrlf(std::string_view text, std::string &out)
{
    out.reserve(out.size() + text.size() + 2);
    const char *p = text.data();
    size_t run = 0, pos = 0;  // run: where the bytes not yet appended start
    while (pos < text.size()) {
        const void *nl = std::memchr(p + pos, '\n', text.size() - pos);
        if (!nl) {
            out.append(p + run, text.size() - run);
            out += "\r\n";
            return;
        }
        const size_t at = size_t(static_cast<const char *>(nl) - p);
        if (at == 0 || p[at - 1] != '\r') {
            out.append(p + run, at - run);
            out += "\r\n";
            run = at + 1;
        }
        pos = at + 1;
    }
    out.append(p + run, text.size() - run);
}

bool EndsEveryLineWithCrlf(std::string_view text)
{
    if (text.empty()) return true;
    if (text.back() != '\n') return false;
    const char *p = text.data();
    for (size_t pos = 0; pos < text.size();) {
        const void *nl = std::memchr(p + pos, '\n', text.size() - pos);
        const size_t at = size_t(static_cast<const char *>(nl) - p);
        if (at == 0 || p[at - 1] != '\r') return false;
        pos = at + 1;
    }
    return true;
}

}  // namespace wm::mime
