#include "mime/Codecs.h"

#include <array>
#include <cstdint>
#include <cstring>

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

}  // namespace

void Base64Decode(std::string_view in, std::string &out)
{
    size_t start = out.size();
    out.resize(start + in.size() / 4 * 3 + 3);
    char *o = out.data() + start;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    const unsigned char *end = p + in.size();
    uint32_t acc = 0;
    int n = 0;
    // Fast path: four alphabet characters in a row.
    while (p < end) {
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
