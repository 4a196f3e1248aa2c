#pragma once
// Charset services shared by the header decoder and the message builder:
// the charset vocabulary (IANA names and aliases), the local charset and
// conversion between charsets. Conversion goes through glibc's iconv where it
// knows a side and falls back to built-in conversions otherwise. Nothing here
// fails: unknown names count as ISO-8859-1 and characters the target lacks
// become "_".
#include <string>
#include <string_view>
#include <vector>

namespace wm::mime {

// A charset code. Several names may share one code (US-ASCII, 850 and 437 are
// read as ISO-8859-1, for instance).
enum CharsetCode : int {
    Iso8859_1,
    Utf8,
    Ucs2,
    Ucs2Le,
    Ucs4,
    Ucs4Le,
    Utf16,
    Utf16Le,
    Utf32,
    Utf32Le,
    Utf7,
    C99,
    Java,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_9,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Koi8Ru,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    Dos862,
    Dos866,
    MacRoman,
    MacCentralEurope,
    MacIceland,
    MacCroatian,
    MacRomania,
    MacCyrillic,
    MacUkraine,
    MacGreek,
    MacTurkish,
    MacHebrew,
    MacArabic,
    MacThai,
    HpRoman8,
    NextStep,
    Armscii8,
    GeorgianAcademy,
    GeorgianPs,
    Koi8T,
    MuleLao1,
    Cp1133,
    Tis620,
    Cp874,
    Viscii,
    Tcvn,
    IsoIr14,
    JisX0201,
    IsoIr87,
    IsoIr159,
    IsoIr57,
    IsoIr58,
    IsoIr165,
    IsoIr149,
    EucJp,
    ShiftJis,
    Cp932,
    Iso2022Jp,
    Iso2022Jp1,
    Iso2022Jp2,
    CnGb,
    Cp936,
    Gb18030,
    Iso2022Cn,
    Iso2022CnExt,
    Hz,
    EucTw,
    Big5,
    Cp950,
    Big5Hkscs,
    EucKr,
    Cp949,
    Cp1361,
    Iso2022Kr,
    Dos737,
    Dos775,
    Dos852,
    Dos853,
    Dos855,
    Dos857,
    Dos858,
    Dos860,
    Dos861,
    Dos863,
    Dos864,
    Dos865,
    Dos869,
    Cp1125,
    Kamenicky,  // "CP-895"; outside the vocabulary table
    Utf7Imap,   // modified UTF-7 of RFC 3501, "mUTF-7"; outside the table
    kCharsetCodeCount
};

// One row of the vocabulary: its code and its upper-case names, the primary
// name first, separated by blanks.
struct CharsetRow {
    CharsetCode code;
    const char *names;
};
// The 113 rows, in table order.
const std::vector<CharsetRow> &CharsetVocabulary();

// The charset of this system's text (the locale's codeset; normally UTF-8).
CharsetCode LocalCharset();
// The charset of a Windows code page number; pages without an entry give
// WINDOWS-1252.
CharsetCode CharsetFromCodePage(int codePage);
// Case-insensitive (A-Z): a name holding "KAMENICKY" or "895" is CP-895, one
// holding "MUTF-7" modified UTF-7, otherwise the first row naming it as a
// whole word; no match gives ISO-8859-1.
CharsetCode CharsetByName(std::string_view name);
// Primary name of a code ("CP-895" and "mUTF-7" for the two outside the
// table); a code with no row gives "ISO-8859-1".
std::string CharsetName(CharsetCode code);

// Text from one charset into another. The same code on both sides returns the
// text unchanged; characters the target cannot hold are transliterated by
// iconv where it can, else written as "_".
std::string ConvertCharset(std::string_view text, CharsetCode from, CharsetCode to);

// The two halves of a conversion, through 32-bit characters (which keeps
// characters beyond the 16-bit range). Undecodable input gives U+FFFD.
std::u32string DecodeCharset(std::string_view text, CharsetCode from);
std::string EncodeCharset(std::u32string_view text, CharsetCode to);

// iconv is used by default; tests switch it off to see the built-in way.
void SetIconvEnabled(bool enabled);

}  // namespace wm::mime
