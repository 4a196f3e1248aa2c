#include <gtest/gtest.h>

#include "mime/Charset.h"

using namespace wm::mime;

namespace {

// Runs a body with iconv switched off and restores it after.
struct WithoutIconv {
    WithoutIconv() { SetIconvEnabled(false); }
    ~WithoutIconv() { SetIconvEnabled(true); }
};

TEST(Charset, VocabularyHasEveryRowOnce)
{
    const auto &rows = CharsetVocabulary();
    EXPECT_EQ(rows.size(), 113u);
    EXPECT_STREQ(rows.front().names,
                 "ISO-8859-1 ISO_8859-1 ISO_8859-1:1987 ISO-IR-100 CP819 IBM819 LATIN1 L1 CSISOLATIN1 ISO8859-1");
    EXPECT_EQ(std::string(rows.back().names), "CP1125");
}

struct NameRow {
    const char *what;
    const char *name;
    CharsetCode code;
};

TEST(Charset, ByName)
{
    const NameRow rows[] = {
        {"primary name", "UTF-8", Utf8},
        {"lower case", "utf-8", Utf8},
        {"alias", "latin2", Iso8859_2},
        {"gb2312 alias of CN-GB", "gb2312", CnGb},
        {"us-ascii reads as Latin-1", "us-ascii", Iso8859_1},
        {"850 reads as Latin-1", "850", Iso8859_1},
        {"437 reads as Latin-1", "cp437", Iso8859_1},
        {"windows alias", "cp1252", Windows1252},
        {"UCS-2 shares UCS-2BE", "UCS-2BE", Ucs2},
        {"UTF-16 shares UTF-16BE", "UTF-16BE", Utf16},
        {"Kamenicky by word", "x-kamenicky", Kamenicky},
        {"Kamenicky by number", "cp895", Kamenicky},
        {"modified UTF-7", "mutf-7", Utf7Imap},
        {"part of a name is no match", "8859-1", Iso8859_1},
        {"ISO-8859-15 is not ISO-8859-1", "iso-8859-15", Iso8859_15},
        {"unknown", "x-unknown-charset", Iso8859_1},
        {"empty", "", Iso8859_1},
    };
    for (const auto &r : rows) EXPECT_EQ(CharsetByName(r.name), r.code) << r.what;
}

TEST(Charset, NameOfCode)
{
    EXPECT_EQ(CharsetName(Iso8859_1), "ISO-8859-1");
    EXPECT_EQ(CharsetName(Utf8), "UTF-8");
    EXPECT_EQ(CharsetName(Ucs2), "ISO-10646-UCS-2");
    EXPECT_EQ(CharsetName(CnGb), "CN-GB");
    EXPECT_EQ(CharsetName(Kamenicky), "CP-895");
    EXPECT_EQ(CharsetName(Utf7Imap), "mUTF-7");
    EXPECT_EQ(CharsetName(CharsetCode(9999)), "ISO-8859-1");
}

TEST(Charset, CodePages)
{
    EXPECT_EQ(CharsetFromCodePage(1252), Windows1252);
    EXPECT_EQ(CharsetFromCodePage(1251), Windows1251);
    EXPECT_EQ(CharsetFromCodePage(28591), Iso8859_1);
    EXPECT_EQ(CharsetFromCodePage(20127), Iso8859_1);
    EXPECT_EQ(CharsetFromCodePage(28595), Iso8859_5);
    EXPECT_EQ(CharsetFromCodePage(28605), Iso8859_15);
    EXPECT_EQ(CharsetFromCodePage(65001), Utf8);
    EXPECT_EQ(CharsetFromCodePage(936), Cp936);
    EXPECT_EQ(CharsetFromCodePage(852), Dos852);
    EXPECT_EQ(CharsetFromCodePage(10000), MacRoman);
    EXPECT_EQ(CharsetFromCodePage(12345), Windows1252);
}

TEST(Charset, LocalCharsetFollowsTheLocale)
{
    // Tests run under C.UTF-8.
    EXPECT_EQ(LocalCharset(), Utf8);
}

struct ConvRow {
    const char *what;
    std::string in;
    CharsetCode from, to;
    std::string out;
};

void checkRows(const std::vector<ConvRow> &rows)
{
    for (const auto &r : rows) EXPECT_EQ(ConvertCharset(r.in, r.from, r.to), r.out) << r.what;
}

const std::vector<ConvRow> &bothWays()
{
    static const std::vector<ConvRow> rows = {
        {"Latin-1 to UTF-8", "caf\xE9", Iso8859_1, Utf8, "caf\xC3\xA9"},
        {"UTF-8 to Latin-1", "caf\xC3\xA9", Utf8, Iso8859_1, "caf\xE9"},
        {"windows-1252 euro", "\x80", Windows1252, Utf8, "\xE2\x82\xAC"},
        {"KOI8-R", "\xF0\xD2\xC9", Koi8R, Utf8, "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"ISO-8859-2", "\xB1", Iso8859_2, Utf8, "\xC4\x85"},
        {"852", "\xA5", Dos852, Utf8, "\xC4\x85"},
        {"UCS-2 BE",
         std::string("\x00"
                     "A"
                     "\x04\x1F",
                     4),
         Ucs2, Utf8, "A\xD0\x9F"},
        {"UCS-2 LE", std::string("A\x00\x1F\x04", 4), Ucs2Le, Utf8, "A\xD0\x9F"},
        {"UCS-4 BE", std::string("\x00\x01\xF6\x00", 4), Ucs4, Utf8, "\xF0\x9F\x98\x80"},
        {"UCS-4 LE", std::string("\x00\xF6\x01\x00", 4), Ucs4Le, Utf8, "\xF0\x9F\x98\x80"},
        {"UTF-7", "Hi Mom -+Jjo--!", Utf7, Utf8, "Hi Mom -\xE2\x98\xBA-!"},
        {"UTF-7 plus sign", "1 +- 1", Utf7, Utf8, "1 + 1"},
        {"modified UTF-7", "&ZeVnLIqe-", Utf7Imap, Utf8, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"modified UTF-7 ampersand", "a&-b", Utf7Imap, Utf8, "a&b"},
        {"to modified UTF-7", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", Utf8, Utf7Imap, "&ZeVnLIqe-"},
        {"Kamenicky", "\x80\x87", Kamenicky, Utf8, "\xC4\x8C\xC4\x8D"},
        {"same code untouched", "\xFF\xFE", Utf8, Utf8, "\xFF\xFE"},
    };
    return rows;
}

TEST(Charset, ConvertWithIconv) { checkRows(bothWays()); }

TEST(Charset, ConvertBuiltIn)
{
    WithoutIconv off;
    checkRows(bothWays());
    checkRows({
        {"Cyrillic into windows-1252 becomes _", "\xD0\x9F\xD1\x80", Utf8, Windows1252, "__"},
        {"unknown charset read as Latin-1", "\xE9", EucJp, Utf8, "\xC3\xA9"},
        {"beyond Latin-1 into a table-less charset", "\xE2\x82\xAC", Utf8, EucJp, "_"},
        {"invalid UTF-8 becomes _", "a\xFF", Utf8, Windows1252, "a_"},
    });
}

TEST(Charset, Utf7RoundTrips)
{
    const std::string samples[] = {"plain", "a+b&c", "\xE2\x98\xBA smile", "\xF0\x9F\x98\x80!",
                                   "\xC3\xA9\xC3\xA8 mixed \xD0\x9F"};
    for (const auto &s : samples) {
        EXPECT_EQ(ConvertCharset(ConvertCharset(s, Utf8, Utf7), Utf7, Utf8), s) << s;
        EXPECT_EQ(ConvertCharset(ConvertCharset(s, Utf8, Utf7Imap), Utf7Imap, Utf8), s) << s;
    }
}

TEST(Charset, IconvTransliteratesOrReplaces)
{
    // Cyrillic cannot be shown in windows-1252: never dropped silently.
    EXPECT_EQ(ConvertCharset("\xD0\x9F", Utf8, Windows1252).size(), 1u);
    EXPECT_EQ(ConvertCharset("a\xFF", Utf8, Windows1252).size(), 2u);
}

}  // namespace
