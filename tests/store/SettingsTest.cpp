// The settings store, the start-up password hash and the account password
// scrambler.
#include "StoreFixture.h"

#include "store/DateTime.h"
#include "store/Names.h"
#include "store/Secrets.h"
#include "store/StoreError.h"

#include <gtest/gtest.h>

namespace wm::test {

using SettingsTest = StoreTest;

// Each row writes a value under one spelling of a name and reads it back under another. The fourth
// row has no expected text, so its value's first 100 characters are expected instead: 120 'x' read
// back as 100. A name with no row reads back as empty text, since writing to it adds no row.
TEST_F(SettingsTest, ReadAndWriteByNameIgnoringCase)
{
    struct Row {
        const char *label, *writeName, *value, *readName, *expected;
    } rows[] = {
        {"exact name", "FAVAUTO", "YES", "FAVAUTO", "YES"},
        {"name in other case", "timediv", "5 mins", "TIMEDIV", "5 mins"},
        {"read in other case", "CalCateg3", "Work", "calcateg3", "Work"},
        {"value cut to its width", "CalCateg4", std::string(120, 'x').c_str(), "CalCateg4", nullptr},
        {"missing row is not written", "NOSUCH", "1", "NOSUCH", ""},
    };
    for (const auto &r : rows) {
        std::string value = r.value;  // the row's text may be a temporary
        dd->CONFIGwrite(r.writeName, value);
        std::string expected = r.expected ? r.expected : value.substr(0, 100);
        EXPECT_EQ(dd->CONFIGread(r.readName), expected) << r.label;
    }
    // A fresh store has 17 settings rows, and none of the writes above may add one.
    EXPECT_EQ(dd->Config->recordCount(), 17) << "no row is ever added";
}

// A successful read moves the Config cursor to the row found. A failed read leaves it where the
// previous read put it.
TEST_F(SettingsTest, ReadLeavesCursorOnTheRowFound)
{
    dd->CONFIGread("ALARMSND");
    EXPECT_EQ(dd->Config->asString("Name"), "ALARMSND");
    dd->CONFIGread("NOSUCH");
    EXPECT_EQ(dd->Config->asString("Name"), "ALARMSND") << "not found: the cursor stays";
}

// The fixture starts with INSTALL empty. PullConfig fills it on the first call, and on the second
// call it keeps the value written by hand.
TEST_F(SettingsTest, PullConfigWritesInstallDateOnce)
{
    ASSERT_EQ(dd->CONFIGread("INSTALL"), "");
    dd->PullConfig();
    std::string first = dd->CONFIGread("INSTALL");
    EXPECT_FALSE(first.empty());
    dd->CONFIGwrite("INSTALL", "01/02/03");
    dd->PullConfig();
    EXPECT_EQ(dd->CONFIGread("INSTALL"), "01/02/03") << "never changed afterwards";
}

// The offset is in minutes. 120 turns 23:30 UTC on 1 March into 01:30 on the 2nd, -300 turns 01:30
// on 2 March into 20:30 on the 1st, and -210 turns 02:00 on 1 January into 22:30 on 31 December.
// INSTALL takes the local date as MM/DD/YY.
TEST_F(SettingsTest, FixedClockGivesFixedStoredDates)
{
    using namespace std::chrono;
    struct Row {
        const char *name;
        TimePoint utc;
        int offset;
        const char *stamp, *install;  // a date-time field; INSTALL in the C locale's short date
    } rows[] = {
        {"UTC", sys_days{2026y / 3 / 9} + 7h + 5min + 4s + 21ms, 0, "2026-03-09 07:05:04.021", "03/09/26"},
        {"east: already tomorrow locally", sys_days{2026y / 3 / 1} + 23h + 30min, 120, "2026-03-02 01:30:00.000",
         "03/02/26"},
        {"west: still yesterday locally", sys_days{2026y / 3 / 2} + 1h + 30min, -300, "2026-03-01 20:30:00.000",
         "03/01/26"},
        {"half-hour west, new year's eve", sys_days{2027y / 1 / 1} + 2h, -210, "2026-12-31 22:30:00.000", "12/31/26"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        FixedClock clock(r.utc, r.offset);
        // The override lasts until the end of this row's iteration, so each row runs under its own
        // clock only.
        ClockOverride use(clock);
        EXPECT_EQ(nowDateTime(), r.stamp);
        EXPECT_EQ(todayDate(), std::string(r.stamp).substr(0, 10));
        // formatDateTime applies the clock's offset to any moment, not only to the clock's own
        // now.
        EXPECT_EQ(formatDateTime(r.utc), r.stamp) << "any moment at the clock's offset";
        // INSTALL is cleared first because PullConfig only fills it when it is empty, and each row
        // needs its own date written.
        dd->CONFIGwrite(setting::INSTALL, "");
        dd->PullConfig();
        EXPECT_EQ(dd->CONFIGread(setting::INSTALL), r.install);
        // A stored moment reads back as written.
        Cursor &p = *dd->EMpresort;
        p.insert();
        p.setField(fld::DATE, nowDateTime());
        p.post();
        EXPECT_EQ(p.asString(fld::DATE), r.stamp);
    }
}

// The hook passed to openStore runs once Config is open, so PullConfig inside it can already write
// INSTALL.
TEST_F(SettingsTest, OpenStoreRunsTheHookAfterConfigOpens)
{
    dd->closeConnection();
    dd->openStore([this] { dd->PullConfig(); });
    EXPECT_FALSE(dd->CONFIGread("INSTALL").empty());
}

// A stored hash must fit the 100-character Value field and must not hold the password upper-cased.
// It must differ each time it is made, and must match the same password typed in any case but no
// other. A 25-character password must still round-trip.
TEST(PasswordHash, MatchesOnlyTheSamePasswordInAnyCase)
{
    std::string stored = hashPassword("Secret1");
    EXPECT_TRUE(isPasswordHash(stored));
    EXPECT_LE(stored.size(), 100u) << "fits the Value field";
    EXPECT_EQ(stored.find("SECRET1"), std::string::npos);
    EXPECT_NE(hashPassword("Secret1"), stored) << "salted";
    struct Row {
        const char *typed;
        bool ok;
    } rows[] = {{"SECRET1", true},  {"secret1", true}, {"Secret1", true},
                {"SECRET2", false}, {"SECRET", false}, {"", false}};
    for (const auto &r : rows) EXPECT_EQ(verifyPassword(r.typed, stored), r.ok) << r.typed;
    std::string longest(25, 'z');
    EXPECT_TRUE(verifyPassword(longest, hashPassword(longest)));
}

// A hash cut by four characters fails, and so does a malformed "PBKDF2" value. An empty stored
// value means no password, so nothing matches it. A plain stored value is compared with the typed
// text upper-cased, so "abc" matches "ABC" but not "abc".
TEST(PasswordHash, DamagedOrPlainStoredValues)
{
    std::string good = hashPassword("A");
    EXPECT_FALSE(verifyPassword("A", good.substr(0, good.size() - 4))) << "cut hash";
    EXPECT_FALSE(isPasswordHash("PBKDF2$x$$"));
    EXPECT_FALSE(verifyPassword("A", "")) << "no password set";
    EXPECT_TRUE(verifyPassword("abc", "ABC")) << "a plain value set by hand";
    EXPECT_FALSE(verifyPassword("abc", "abc")) << "plain values are upper case";
}

// All 256 byte values must come back unchanged and at the same length, under the all-zero key, the
// all-0xFFFF key, a mixed key and a random key. Equal input under the same key must give equal
// output, and the empty string gives the empty string.
TEST(Scrambler, RoundTripsEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    for (ScramblerKey k : {ScramblerKey{0, 0, 0}, ScramblerKey{0xFFFF, 0xFFFF, 0xFFFF},
                           ScramblerKey{0x1234, 0x5678, 0x9ABC}, randomScramblerKey()}) {
        std::string s = scramble(all, k);
        EXPECT_EQ(s.size(), all.size());
        EXPECT_EQ(unscramble(s, k), all);
        EXPECT_EQ(scramble("abc", k), scramble("abc", k)) << "the state restarts at the key";
    }
    EXPECT_EQ(scramble("", randomScramblerKey()), "");
}

TEST(Scrambler, FollowsTheStateRule)
{
    // Worked by hand: state 0x0100, M 3, A 5.
    // byte 1: 'A' ^ 0x01 = 0x40; state = (0x0100 + 0x40) * 3 + 5 = 0x03C5
    // byte 2: 'B' ^ 0x03 = 0x41
    ScramblerKey k{0x0100, 3, 5};
    EXPECT_EQ(scramble("AB", k), std::string("\x40\x41", 2));
}

// The key must survive being turned into text and parsed back. Parsing must refuse empty text, two
// numbers, a trailing comma, a part above 65535 such as 70000, letters, and semicolons as
// separators.
TEST(Scrambler, KeySettingText)
{
    ScramblerKey k{1, 65535, 300};
    EXPECT_EQ(parseScramblerKey(formatScramblerKey(k)), k);
    for (const char *bad : {"", "1,2", "1,2,3,", "1,2,70000", "a,b,c", "1;2;3"})
        EXPECT_FALSE(parseScramblerKey(bad)) << bad;
}

// Two separately installed stores must hold different keys, and a password encoded with this
// store's key must decode back to the same text.
TEST_F(SettingsTest, EachStoreHasItsOwnScramblerKey)
{
    auto mine = parseScramblerKey(dd->CONFIGread(kScramblerSetting));
    ASSERT_TRUE(mine);
    TempFolder other;
    installStore(other.path());
    TDD dd2(other.path());
    dd2.openStore();
    auto theirs = parseScramblerKey(dd2.CONFIGread(kScramblerSetting));
    ASSERT_TRUE(theirs);
    EXPECT_NE(*mine, *theirs);
    EXPECT_EQ(dd->PWdecode(dd->PWencode("pass word")), "pass word");
}

// With the key setting emptied, encoding must throw StoreError instead of scrambling without a
// key.
TEST_F(SettingsTest, ScramblerWithoutKeyIsAnError)
{
    dd->CONFIGwrite(kScramblerSetting, "");
    EXPECT_THROW(dd->PWencode("x"), StoreError);
}

// The bytes are 0, 5, 10 and so on up to 245, so they include a zero byte at the start and bytes
// above 127. Byte 10, which was 50, becomes a second zero. Both asString and readRow must return
// all 50 bytes after a reopen.
TEST_F(SettingsTest, TextFieldKeepsEveryByteIncludingZero)
{
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += char(i * 5);  // starts with 0, holds bytes > 127
    bytes[10] = '\0';
    auto &acc = *dd->EMaccounts;
    acc.insert();
    acc.setField("TITLE", "one");
    acc.setField("POP3PW", bytes);
    acc.post();
    int64_t id = acc.asInt("ACCID");
    dd->closeConnection();
    dd->openStore();
    dd->EMaccounts->setIndex("accid");
    ASSERT_TRUE(dd->EMaccounts->findKey({id}));
    EXPECT_EQ(dd->EMaccounts->asString("POP3PW"), bytes);
    EXPECT_EQ(dd->EMaccounts->readRow(dd->EMaccounts->rowId(), {"POP3PW"})[0].toString(), bytes);
}

}  // namespace wm::test
