#include "mime/Charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "mime/CharsetTables.h"
#include "text/Ascii.h"

namespace wm::mime {
namespace {

const std::vector<CharsetRow> kRows = {
    {Iso8859_1, "ISO-8859-1 ISO_8859-1 ISO_8859-1:1987 ISO-IR-100 CP819 IBM819 LATIN1 L1 CSISOLATIN1 ISO8859-1"},
    {Utf8, "UTF-8 CSUTF8"},
    {Ucs2, "ISO-10646-UCS-2 UCS-2 CSUNICODE"},
    {Ucs2, "UCS-2BE UNICODEBIG UNICODE-1-1 CSUNICODE11"},
    {Ucs2Le, "UCS-2LE UNICODELITTLE"},
    {Ucs4, "ISO-10646-UCS-4 UCS-4 CSUCS4"},
    {Ucs4, "UCS-4BE"},
    {Ucs4Le, "UCS-4LE"},
    {Utf16, "UTF-16 CSUTF16"},
    {Utf16, "UTF-16BE CSUTF16BE"},
    {Utf16Le, "UTF-16LE CSUTF16LE"},
    {Utf32, "UTF-32 CSUTF32"},
    {Utf32, "UTF-32BE CSUTF32BE"},
    {Utf32Le, "UTF-32LE CSUTF32LE"},
    {Utf7, "UNICODE-1-1-UTF-7 UTF-7 CSUNICODE11UTF7 CSUTF7"},
    {C99, "C99"},
    {Java, "JAVA"},
    {Iso8859_1,
     "US-ASCII ANSI_X3.4-1968 ISO-IR-6 ANSI_X3.4-1986 ISO_646.IRV:1991 ASCII ISO646-US US IBM367 CP367 CSASCII"},
    {Iso8859_2, "ISO-8859-2 ISO_8859-2 ISO_8859-2:1987 ISO-IR-101 LATIN2 L2 CSISOLATIN2 ISO8859-2"},
    {Iso8859_3, "ISO-8859-3 ISO_8859-3 ISO_8859-3:1988 ISO-IR-109 LATIN3 L3 CSISOLATIN3 ISO8859-3"},
    {Iso8859_4, "ISO-8859-4 ISO_8859-4 ISO_8859-4:1988 ISO-IR-110 LATIN4 L4 CSISOLATIN4 ISO8859-4"},
    {Iso8859_5, "ISO-8859-5 ISO_8859-5 ISO_8859-5:1988 ISO-IR-144 CYRILLIC CSISOLATINCYRILLIC ISO8859-5"},
    {Iso8859_6, "ISO-8859-6 ISO_8859-6 ISO_8859-6:1987 ISO-IR-127 ECMA-114 ASMO-708 ARABIC CSISOLATINARABIC ISO8859-6"},
    {Iso8859_7, "ISO-8859-7 ISO_8859-7 ISO_8859-7:1987 ISO_8859-7:2003 ISO-IR-126 ECMA-118 ELOT_928 GREEK8 GREEK "
                "CSISOLATINGREEK ISO8859-7"},
    {Iso8859_8, "ISO-8859-8 ISO_8859-8 ISO_8859-8:1988 ISO-IR-138 HEBREW CSISOLATINHEBREW ISO8859-8"},
    {Iso8859_9, "ISO-8859-9 ISO_8859-9 ISO_8859-9:1989 ISO-IR-148 LATIN5 L5 CSISOLATIN5 ISO8859-9"},
    {Iso8859_10, "ISO-8859-10 ISO_8859-10 ISO_8859-10:1992 ISO-IR-157 LATIN6 L6 CSISOLATIN6 ISO8859-10"},
    {Iso8859_13, "ISO-8859-13 ISO_8859-13 ISO-IR-179 LATIN7 L7 ISO8859-13"},
    {Iso8859_14, "ISO-8859-14 ISO_8859-14 ISO_8859-14:1998 ISO-IR-199 LATIN8 L8 ISO-CELTIC ISO8859-14"},
    {Iso8859_15, "ISO-8859-15 ISO_8859-15 ISO_8859-15:1998 ISO-IR-203 LATIN-9 ISO8859-15"},
    {Iso8859_16, "ISO-8859-16 ISO_8859-16 ISO_8859-16:2001 ISO-IR-226 LATIN10 L10 ISO8859-16"},
    {Koi8R, "KOI8-R CSKOI8R"},
    {Koi8U, "KOI8-U"},
    {Koi8Ru, "KOI8-RU"},
    {Windows1250, "WINDOWS-1250 CP1250 MS-EE"},
    {Windows1251, "WINDOWS-1251 CP1251 MS-CYRL"},
    {Windows1252, "WINDOWS-1252 CP1252 MS-ANSI"},
    {Windows1253, "WINDOWS-1253 CP1253 MS-GREEK"},
    {Windows1254, "WINDOWS-1254 CP1254 MS-TURK"},
    {Windows1255, "WINDOWS-1255 CP1255 MS-HEBR"},
    {Windows1256, "WINDOWS-1256 CP1256 MS-ARAB"},
    {Windows1257, "WINDOWS-1257 CP1257 WINBALTRIM"},
    {Windows1258, "WINDOWS-1258 CP1258"},
    {Iso8859_1, "850 CP850 IBM850 CSPC850MULTILINGUAL"},
    {Dos862, "862 CP862 IBM862 CSPC862LATINHEBREW"},
    {Dos866, "866 CP866 IBM866 CSIBM866"},
    {MacRoman, "MAC MACINTOSH MACROMAN CSMACINTOSH"},
    {MacCentralEurope, "MACCENTRALEUROPE"},
    {MacIceland, "MACICELAND"},
    {MacCroatian, "MACCROATIAN"},
    {MacRomania, "MACROMANIA"},
    {MacCyrillic, "MACCYRILLIC"},
    {MacUkraine, "MACUKRAINE"},
    {MacGreek, "MACGREEK"},
    {MacTurkish, "MACTURKISH"},
    {MacHebrew, "MACHEBREW"},
    {MacArabic, "MACARABIC"},
    {MacThai, "MACTHAI"},
    {HpRoman8, "HP-ROMAN8 ROMAN8 R8 CSHPROMAN8"},
    {NextStep, "NEXTSTEP"},
    {Armscii8, "ARMSCII-8"},
    {GeorgianAcademy, "GEORGIAN-ACADEMY"},
    {GeorgianPs, "GEORGIAN-PS"},
    {Koi8T, "KOI8-T"},
    {MuleLao1, "MULELAO-1"},
    {Cp1133, "CP1133 IBM-CP1133"},
    {Tis620, "TIS-620 TIS620 TIS620-0 TIS620.2529-1 TIS620.2533-0 TIS620.2533-1 ISO-IR-166"},
    {Cp874, "CP874 WINDOWS-874"},
    {Viscii, "VISCII VISCII1.1-1 CSVISCII"},
    {Tcvn, "TCVN TCVN-5712 TCVN5712-1 TCVN5712-1:1993"},
    {IsoIr14, "ISO-IR-14 ISO646-JP JIS_C6220-1969-RO JP CSISO14JISC6220RO"},
    {JisX0201, "JISX0201-1976 JIS_X0201 X0201 CSHALFWIDTHKATAKANA"},
    {IsoIr87, "ISO-IR-87 JIS0208 JIS_C6226-1983 JIS_X0208 JIS_X0208-1983 JIS_X0208-1990 X0208 CSISO87JISX0208"},
    {IsoIr159, "ISO-IR-159 JIS_X0212 JIS_X0212-1990 JIS_X0212.1990-0 X0212 CSISO159JISX02121990"},
    {IsoIr57, "CN GB_1988-80 ISO-IR-57 ISO646-CN CSISO57GB1988"},
    {IsoIr58, "CHINESE GB_2312-80 ISO-IR-58 CSISO58GB231280"},
    {IsoIr165, "CN-GB-ISOIR165 ISO-IR-165"},
    {IsoIr149, "ISO-IR-149 KOREAN KSC_5601 KS_C_5601-1987 KS_C_5601-1989 CSKSC56011987"},
    {EucJp, "EUC-JP EUCJP EXTENDED_UNIX_CODE_PACKED_FORMAT_FOR_JAPANESE CSEUCPKDFMTJAPANESE"},
    {ShiftJis, "SHIFT-JIS SHIFT_JIS SJIS MS_KANJI CSSHIFTJIS"},
    {Cp932, "CP932 WINDOWS-31J CSWINDOWS31J"},
    {Iso2022Jp, "ISO-2022-JP CSISO2022JP"},
    {Iso2022Jp1, "ISO-2022-JP-1"},
    {Iso2022Jp2, "ISO-2022-JP-2 CSISO2022JP2"},
    {CnGb, "CN-GB GB2312 EUC-CN EUCCN CSGB2312"},
    {Cp936, "CP936 GBK MS936 WINDOWS-936"},
    {Gb18030, "GB18030"},
    {Iso2022Cn, "ISO-2022-CN CSISO2022CN"},
    {Iso2022CnExt, "ISO-2022-CN-EXT"},
    {Hz, "HZ HZ-GB-2312"},
    {EucTw, "EUC-TW EUCTW CSEUCTW"},
    {Big5, "BIG5 BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5"},
    {Cp950, "CP950"},
    {Big5Hkscs, "BIG5-HKSCS BIG5HKSCS"},
    {EucKr, "EUC-KR EUCKR CSEUCKR"},
    {Cp949, "CP949 UHC"},
    {Cp1361, "CP1361 JOHAB"},
    {Iso2022Kr, "ISO-2022-KR CSISO2022KR"},
    {Iso8859_1, "437 CP437 IBM437 CSPC8CODEPAGE437"},
    {Dos737, "CP737"},
    {Dos775, "CP775 IBM775 CSPC775BALTIC"},
    {Dos852, "852 CP852 IBM852 CSPCP852"},
    {Dos853, "CP853"},
    {Dos855, "855 CP855 IBM855 CSIBM855"},
    {Dos857, "857 CP857 IBM857 CSIBM857"},
    {Dos858, "CP858"},
    {Dos860, "860 CP860 IBM860 CSIBM860"},
    {Dos861, "861 CP861 IBM861 CP-IS CSIBM861"},
    {Dos863, "863 CP863 IBM863 CSIBM863"},
    {Dos864, "CP864 IBM864 CSIBM864"},
    {Dos865, "865 CP865 IBM865 CSIBM865"},
    {Dos869, "869 CP869 IBM869 CP-GR CSIBM869"},
    {Cp1125, "CP1125"},
};

// Word -> code (first row wins) and code -> primary name, built once.
struct Vocabulary {
    std::unordered_map<std::string, CharsetCode> byWord;
    std::string names[kCharsetCodeCount];
    Vocabulary()
    {
        for (const CharsetRow &row : kRows) {
            std::string_view text = row.names;
            bool first = true;
            while (!text.empty()) {
                size_t sp = text.find(' ');
                std::string word(text.substr(0, sp));
                byWord.emplace(word, row.code);
                if (first && names[row.code].empty()) names[row.code] = word;
                first = false;
                text = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
            }
        }
        names[Kamenicky] = "CP-895";
        names[Utf7Imap] = "mUTF-7";
    }
};

const Vocabulary &vocabulary()
{
    static const Vocabulary v;
    return v;
}

// ---- built-in single-byte tables ----

const char16_t *singleByteTable(CharsetCode code)
{
    using namespace tables;
    switch (code) {
    case Iso8859_1:
        return kIso8859_1;
    case Iso8859_2:
        return kIso8859_2;
    case Iso8859_3:
        return kIso8859_3;
    case Iso8859_4:
        return kIso8859_4;
    case Iso8859_5:
        return kIso8859_5;
    case Iso8859_6:
        return kIso8859_6;
    case Iso8859_7:
        return kIso8859_7;
    case Iso8859_8:
        return kIso8859_8;
    case Iso8859_9:
        return kIso8859_9;
    case Iso8859_10:
        return kIso8859_10;
    case Iso8859_13:
        return kIso8859_13;
    case Iso8859_14:
        return kIso8859_14;
    case Iso8859_15:
        return kIso8859_15;
    case Windows1250:
        return kCp1250;
    case Windows1251:
        return kCp1251;
    case Windows1252:
        return kCp1252;
    case Windows1253:
        return kCp1253;
    case Windows1254:
        return kCp1254;
    case Windows1255:
        return kCp1255;
    case Windows1256:
        return kCp1256;
    case Windows1257:
        return kCp1257;
    case Windows1258:
        return kCp1258;
    case Koi8R:
        return kKoi8R;
    case Dos852:
        return kCp852;
    case Kamenicky:
        return kCp895;
    default:
        return nullptr;
    }
}

// Reverse tables (character -> byte), sorted for binary search; built once.
struct ReverseTables {
    std::vector<std::pair<char32_t, unsigned char>> rev[kCharsetCodeCount];
    ReverseTables()
    {
        for (int c = 0; c < kCharsetCodeCount; ++c) {
            const char16_t *t = singleByteTable(CharsetCode(c));
            if (!t) continue;
            for (int i = 0; i < 128; ++i) rev[c].emplace_back(t[i], (unsigned char)(0x80 + i));
            std::stable_sort(rev[c].begin(), rev[c].end(), [](auto &a, auto &b) { return a.first < b.first; });
        }
    }
};

const ReverseTables &reverseTables()
{
    static const ReverseTables r;
    return r;
}

constexpr char32_t kReplacement = 0xFFFD;

// ---- computed Unicode forms ----

void decodeUtf8(std::string_view s, std::u32string &out)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (c >= 0xF5) len = 0;
        char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
}

void encodeUtf8(char32_t c, std::string &out)
{
    if (c < 0x80) out.push_back(char(c));
    else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back('_');
    }
}

// 16-bit units to characters, joining surrogate pairs.
void pushUnit(char16_t u, char16_t &pendingHigh, std::u32string &out)
{
    if (pendingHigh) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out.push_back(0x10000 + ((char32_t(pendingHigh) - 0xD800) << 10) + (u - 0xDC00));
            pendingHigh = 0;
            return;
        }
        out.push_back(kReplacement);
        pendingHigh = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) pendingHigh = u;
    else if (u >= 0xDC00 && u <= 0xDFFF) out.push_back(kReplacement);
    else out.push_back(u);
}

template <class F>
void forEachUnit(char32_t c, F f)
{
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        f(char16_t(0xD800 + (c >> 10)));
        f(char16_t(0xDC00 + (c & 0x3FF)));
    } else if (c > 0x10FFFF) {
        f(char16_t('_'));
    } else {
        f(char16_t(c));
    }
}

void decodeUcs2(std::string_view s, bool le, std::u32string &out)
{
    char16_t high = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        unsigned a = (unsigned char)s[i], b = (unsigned char)s[i + 1];
        pushUnit(char16_t(le ? (b << 8 | a) : (a << 8 | b)), high, out);
    }
    if (high) out.push_back(kReplacement);
}

void decodeUcs4(std::string_view s, bool le, std::u32string &out)
{
    for (size_t i = 0; i + 3 < s.size(); i += 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t((unsigned char)s[i + k]) << (le ? 8 * k : 8 * (3 - k));
        out.push_back(v <= 0x10FFFF ? char32_t(v) : kReplacement);
    }
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(unsigned char c, bool imap)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == (imap ? ',' : '/')) return 63;
    return -1;
}

// UTF-7 (RFC 2152) and its modified form (RFC 3501): base64 runs of UTF-16BE
// between a shift character and an optional (modified: required) "-".
void decodeUtf7(std::string_view s, bool imap, std::u32string &out)
{
    const char shift = imap ? '&' : '+';
    size_t i = 0;
    char16_t high = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c != shift) {
            out.push_back((unsigned char)c);
            ++i;
            continue;
        }
        ++i;
        if (i < s.size() && s[i] == '-') {
            out.push_back(char32_t(shift));
            ++i;
            continue;
        }
        uint32_t bits = 0;
        int nbits = 0;
        while (i < s.size()) {
            int v = b64Value((unsigned char)s[i], imap);
            if (v < 0) break;
            bits = (bits << 6) | v;
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                pushUnit(char16_t(bits >> nbits), high, out);
                bits &= (1u << nbits) - 1;
            }
            ++i;
        }
        if (i < s.size() && s[i] == '-') ++i;
    }
    if (high) out.push_back(kReplacement);
}

void encodeUtf7(std::u32string_view s, bool imap, std::string &out)
{
    auto direct = [imap](char32_t c) {
        if (imap) return c >= 0x20 && c <= 0x7E && c != '&';
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
        return c != 0 && std::u32string_view(U"'(),-./:? \t\r\n").find(c) != std::u32string_view::npos;
    };
    const char shift = imap ? '&' : '+';
    const char slash = imap ? ',' : '/';
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i];
        if (direct(c)) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        if (c == char32_t(shift)) {
            out.push_back(shift);
            out.push_back('-');
            ++i;
            continue;
        }
        out.push_back(shift);
        uint32_t bits = 0;
        int nbits = 0;
        auto put = [&](char16_t u) {
            bits = (bits << 16) | u;
            nbits += 16;
            while (nbits >= 6) {
                nbits -= 6;
                char ch = kB64[(bits >> nbits) & 63];
                out.push_back(ch == '/' ? slash : ch);
            }
            bits &= (1u << nbits) - 1;
        };
        while (i < s.size() && !direct(s[i]) && s[i] != char32_t(shift)) forEachUnit(s[i++], put);
        if (nbits > 0) {
            char ch = kB64[(bits << (6 - nbits)) & 63];
            out.push_back(ch == '/' ? slash : ch);
        }
        out.push_back('-');
    }
}

bool decodeBuiltin(std::string_view s, CharsetCode from, std::u32string &out)
{
    switch (from) {
    case Utf8:
        decodeUtf8(s, out);
        return true;
    case Ucs2:
        decodeUcs2(s, false, out);
        return true;
    case Ucs2Le:
        decodeUcs2(s, true, out);
        return true;
    case Ucs4:
        decodeUcs4(s, false, out);
        return true;
    case Ucs4Le:
        decodeUcs4(s, true, out);
        return true;
    case Utf7:
        decodeUtf7(s, false, out);
        return true;
    case Utf7Imap:
        decodeUtf7(s, true, out);
        return true;
    default:
        break;
    }
    return false;
}

void decodeTableOrLatin1(std::string_view s, CharsetCode from, std::u32string &out)
{
    const char16_t *t = singleByteTable(from);
    out.reserve(out.size() + s.size());
    for (unsigned char c : s) out.push_back(c < 0x80 || !t ? char32_t(c) : char32_t(t[c - 0x80]));
}

bool encodeBuiltin(std::u32string_view s, CharsetCode to, std::string &out)
{
    switch (to) {
    case Utf8:
        for (char32_t c : s) encodeUtf8(c, out);
        return true;
    case Ucs2:
    case Ucs2Le:
        for (char32_t c : s)
            forEachUnit(c, [&](char16_t u) {
                if (to == Ucs2Le) {
                    out.push_back(char(u & 0xFF));
                    out.push_back(char(u >> 8));
                } else {
                    out.push_back(char(u >> 8));
                    out.push_back(char(u & 0xFF));
                }
            });
        return true;
    case Ucs4:
    case Ucs4Le:
        for (char32_t c : s)
            for (int k = 0; k < 4; ++k) out.push_back(char(c >> (to == Ucs4Le ? 8 * k : 8 * (3 - k))));
        return true;
    case Utf7:
        encodeUtf7(s, false, out);
        return true;
    case Utf7Imap:
        encodeUtf7(s, true, out);
        return true;
    default:
        return false;
    }
}

void encodeTableOrLatin1(std::u32string_view s, CharsetCode to, std::string &out)
{
    const auto &rev = reverseTables().rev[to];
    const bool table = singleByteTable(to) != nullptr;
    for (char32_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        if (!table) {
            out.push_back(c < 0x100 ? char(c) : '_');
            continue;
        }
        auto it = std::lower_bound(rev.begin(), rev.end(), c, [](auto &p, char32_t v) { return p.first < v; });
        out.push_back(it != rev.end() && it->first == c ? char(it->second) : '_');
    }
}

// ---- iconv ----

std::atomic<bool> gIconvEnabled{true};

// Names glibc's iconv knows for a code: the first name of its rows that opens.
std::string iconvName(CharsetCode code)
{
    static std::mutex m;
    static std::unordered_map<int, std::string> cache;
    std::lock_guard<std::mutex> lock(m);
    auto it = cache.find(code);
    if (it != cache.end()) return it->second;
    std::string found;
    for (const CharsetRow &row : kRows) {
        if (row.code != code || !found.empty()) continue;
        std::string_view text = row.names;
        while (!text.empty() && found.empty()) {
            size_t sp = text.find(' ');
            std::string word(text.substr(0, sp));
            iconv_t cd = iconv_open("UTF-32LE", word.c_str());
            if (cd != (iconv_t)-1) {
                iconv_close(cd);
                found = word;
            }
            text = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
        }
    }
    cache.emplace(code, found);
    return found;
}

// Per-thread descriptors, opened at first use and kept: an iconv_t is not
// safe to share between threads.
struct IconvCache {
    iconv_t dec[kCharsetCodeCount];
    iconv_t enc[kCharsetCodeCount];
    bool tried[2][kCharsetCodeCount] = {};
    IconvCache()
    {
        std::fill(std::begin(dec), std::end(dec), (iconv_t)-1);
        std::fill(std::begin(enc), std::end(enc), (iconv_t)-1);
    }
    ~IconvCache()
    {
        for (iconv_t cd : dec)
            if (cd != (iconv_t)-1) iconv_close(cd);
        for (iconv_t cd : enc)
            if (cd != (iconv_t)-1) iconv_close(cd);
    }
    iconv_t get(CharsetCode code, bool encode)
    {
        iconv_t *slot = encode ? &enc[code] : &dec[code];
        if (!tried[encode][code]) {
            tried[encode][code] = true;
            std::string name = iconvName(code);
            if (!name.empty())
                *slot = encode ? iconv_open((name + "//TRANSLIT").c_str(), "UTF-32LE")
                               : iconv_open("UTF-32LE", name.c_str());
        }
        return *slot;
    }
};

iconv_t iconvFor(CharsetCode code, bool encode)
{
    if (!gIconvEnabled.load(std::memory_order_relaxed) || code < 0 || code >= kCharsetCodeCount) return (iconv_t)-1;
    thread_local IconvCache cache;
    return cache.get(code, encode);
}

void iconvDecode(iconv_t cd, std::string_view s, std::u32string &out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(s.data());
    size_t inLeft = s.size();
    char buf[4096];
    auto flush = [&](char *end) {
        for (char *p = buf; p + 3 < end; p += 4)
            out.push_back(char32_t((unsigned char)p[0] | (unsigned char)p[1] << 8 | (unsigned char)p[2] << 16 |
                                   unsigned((unsigned char)p[3]) << 24));
    };
    while (true) {
        char *o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &o, &oLeft);
        flush(o);
        if (r != size_t(-1)) {
            if (inLeft == 0) {
                // flush any shift state
                o = buf;
                oLeft = sizeof buf;
                iconv(cd, nullptr, nullptr, &o, &oLeft);
                flush(o);
                break;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        if (errno == EILSEQ) {
            out.push_back(kReplacement);
            ++in;
            --inLeft;
            continue;
        }
        // EINVAL: a sequence cut off at the end
        if (inLeft) out.push_back(kReplacement);
        break;
    }
}

void iconvEncode(iconv_t cd, std::u32string_view s, std::string &out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in;
    in.resize(s.size() * 4);
    for (size_t i = 0; i < s.size(); ++i)
        for (int k = 0; k < 4; ++k) in[4 * i + k] = char(s[i] >> (8 * k));
    char *ip = in.data();
    size_t inLeft = in.size();
    char buf[4096];
    while (true) {
        char *o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, inLeft ? &ip : nullptr, &inLeft, &o, &oLeft);
        out.append(buf, o - buf);
        if (r != size_t(-1)) {
            if (inLeft == 0) {
                o = buf;
                oLeft = sizeof buf;
                iconv(cd, nullptr, nullptr, &o, &oLeft);
                out.append(buf, o - buf);
                break;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        if (errno == EILSEQ && inLeft >= 4) {
            // neither held by the target nor transliterable
            out.push_back('_');
            ip += 4;
            inLeft -= 4;
            continue;
        }
        break;
    }
}

}  // namespace

const std::vector<CharsetRow> &CharsetVocabulary() { return kRows; }

CharsetCode CharsetByName(std::string_view name)
{
    std::string up = upperAscii(name);
    if (up.find("KAMENICKY") != std::string::npos || up.find("895") != std::string::npos) return Kamenicky;
    if (up.find("MUTF-7") != std::string::npos) return Utf7Imap;
    const auto &words = vocabulary().byWord;
    auto it = words.find(up);
    return it == words.end() ? Iso8859_1 : it->second;
}

std::string CharsetName(CharsetCode code)
{
    if (code < 0 || code >= kCharsetCodeCount) return "ISO-8859-1";
    const std::string &n = vocabulary().names[code];
    return n.empty() ? "ISO-8859-1" : n;
}

CharsetCode CharsetFromCodePage(int cp)
{
    if (cp >= 1250 && cp <= 1258) return CharsetCode(Windows1250 + (cp - 1250));
    if (cp >= 28592 && cp <= 28599) return CharsetCode(Iso8859_2 + (cp - 28592));
    switch (cp) {
    case 28591:
    case 20127:
    case 437:
    case 850:
        return Iso8859_1;
    case 28603:
        return Iso8859_13;
    case 28604:
        return Iso8859_14;
    case 28605:
        return Iso8859_15;
    case 65001:
        return Utf8;
    case 65000:
        return Utf7;
    case 932:
        return Cp932;
    case 936:
        return Cp936;
    case 949:
        return Cp949;
    case 950:
        return Cp950;
    case 737:
        return Dos737;
    case 775:
        return Dos775;
    case 852:
        return Dos852;
    case 855:
        return Dos855;
    case 857:
        return Dos857;
    case 858:
        return Dos858;
    case 860:
        return Dos860;
    case 861:
        return Dos861;
    case 862:
        return Dos862;
    case 863:
        return Dos863;
    case 864:
        return Dos864;
    case 865:
        return Dos865;
    case 866:
        return Dos866;
    case 869:
        return Dos869;
    case 874:
        return Cp874;
    case 895:
        return Kamenicky;
    case 1125:
        return Cp1125;
    case 1361:
        return Cp1361;
    case 10000:
        return MacRoman;
    case 10004:
        return MacArabic;
    case 10005:
        return MacHebrew;
    case 10006:
        return MacGreek;
    case 10007:
        return MacCyrillic;
    case 10010:
        return MacRomania;
    case 10017:
        return MacUkraine;
    case 10021:
        return MacThai;
    case 10029:
        return MacCentralEurope;
    case 10079:
        return MacIceland;
    case 10081:
        return MacTurkish;
    case 10082:
        return MacCroatian;
    default:
        return Windows1252;
    }
}

CharsetCode LocalCharset()
{
    static const CharsetCode local = [] {
        // Read the environment's locale without touching the process-wide one.
        locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
        if (loc == (locale_t)0) return Iso8859_1;
        CharsetCode code = CharsetByName(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return code;
    }();
    return local;
}

std::u32string DecodeCharset(std::string_view text, CharsetCode from)
{
    std::u32string out;
    if (decodeBuiltin(text, from, out)) return out;
    iconv_t cd = iconvFor(from, false);
    if (cd != (iconv_t)-1) iconvDecode(cd, text, out);
    else decodeTableOrLatin1(text, from, out);
    return out;
}

std::string EncodeCharset(std::u32string_view text, CharsetCode to)
{
    std::string out;
    out.reserve(text.size());
    if (encodeBuiltin(text, to, out)) return out;
    iconv_t cd = iconvFor(to, true);
    if (cd != (iconv_t)-1) iconvEncode(cd, text, out);
    else encodeTableOrLatin1(text, to, out);
    return out;
}

std::string ConvertCharset(std::string_view text, CharsetCode from, CharsetCode to)
{
    if (from == to) return std::string(text);
    return EncodeCharset(DecodeCharset(text, from), to);
}

void SetIconvEnabled(bool enabled) { gIconvEnabled = enabled; }

}  // namespace wm::mime
