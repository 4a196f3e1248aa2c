// Host names and web addresses as people read them.
#include "mail/Domains.h"

#include <gtest/gtest.h>

using namespace wm::mail;

TEST(Domains, ReadableTextDropsWhatIsNotSeenAndFoldsForms)
{
    EXPECT_EQ(ReadableText("\u200Bwww.\u00ADbank.example\u202E "), "www.bank.example");
    EXPECT_EQ(ReadableText("\uFF57\uFF57\uFF57.bank.example"), "www.bank.example");
    EXPECT_EQ(ReadableText("\uFB01le"), "file");  // the "fi" ligature
    EXPECT_EQ(ReadableText("\u00A0 a b \u3000"), "a b");
}

TEST(Domains, HostsInBothForms)
{
    struct Row {
        const char *host, *ascii, *unicode;
    } rows[] = {
        {"WWW.Bank.Example.", "www.bank.example", "www.bank.example"},
        {"b\u00FCcher.example", "xn--bcher-kva.example", "b\u00FCcher.example"},
        {"B\u00DCCHER.example", "xn--bcher-kva.example", "b\u00FCcher.example"},
        {"p\u0430ypal.org", "xn--pypal-4ve.org", "p\u0430ypal.org"},
        {"a..b", "", ""},
        {"bad host", "", ""},
        {"", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(AsciiHost(r.host), r.ascii);
        if (*r.ascii) {
            EXPECT_EQ(UnicodeHost(r.ascii), r.unicode);
        }
    }
    // A label too long for the name system stays readable, never empty.
    const std::string longLabel = std::string(80, 'a') + ".example";
    EXPECT_EQ(AsciiHost(longLabel), longLabel);
}

TEST(Domains, OwnersLooksAndScripts)
{
    EXPECT_EQ(RegistrableDomain("www.bank.example"), "bank.example");
    EXPECT_EQ(RegistrableDomain("a.b.bank.co.uk"), "bank.co.uk");
    EXPECT_EQ(RegistrableDomain("co.uk"), "co.uk");
    EXPECT_EQ(RegistrableDomain("203.0.113.7"), "203.0.113.7");
    EXPECT_TRUE(KnownTopLevel("bank.com"));
    EXPECT_TRUE(KnownTopLevel("bank.example"));
    EXPECT_FALSE(KnownTopLevel("report.pdf"));

    EXPECT_TRUE(MixedScripts("p\u0430ypal.org"));
    EXPECT_TRUE(MixedScripts("xn--pypal-4ve.org"));
    EXPECT_FALSE(MixedScripts("b\u00FCcher.example"));
    EXPECT_FALSE(MixedScripts("\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444"));  // all Cyrillic
    EXPECT_FALSE(MixedScripts("\u65E5\u672C.example"));

    EXPECT_TRUE(LookAlike("paypal.org", "p\u0430ypal.org"));
    EXPECT_TRUE(LookAlike("paypal.org", "xn--pypal-4ve.org"));
    EXPECT_TRUE(LookAlike("paypal.org", "paypa1.org"));
    EXPECT_FALSE(LookAlike("paypal.org", "PAYPAL.org"));  // the same host
    EXPECT_FALSE(LookAlike("paypal.org", "paypals.org"));
}

TEST(Domains, ParsesWebAddresses)
{
    auto w = ParseWebAddress("HTTPS://user:pw@WWW.B%41NK.example:8443/a%20b?q=1#f");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->scheme, "https");
    EXPECT_EQ(w->userInfo, "user:pw");
    EXPECT_EQ(w->host, "www.bank.example");
    EXPECT_EQ(w->port, 8443);
    EXPECT_TRUE(w->otherPort);
    EXPECT_EQ(w->path, "/a%20b");
    EXPECT_EQ(w->rest, "?q=1#f");

    w = ParseWebAddress("http://bank.example:80");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->otherPort);
    EXPECT_EQ(w->path, "/");

    w = ParseWebAddress("bank.example/login", "http");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->host, "bank.example");
    EXPECT_EQ(w->path, "/login");

    for (const char *bad : {"bank.example/login", "ftp://bank.example", "javascript:alert(1)", "https://",
                            "https://a b/", "https://bank.example:99999/", "https://bank.example:8x/"})
        EXPECT_FALSE(ParseWebAddress(bad)) << bad;
}

TEST(Domains, AnAddressIsShownAsItIs)
{
    struct Row {
        const char *address, *shown, *host;
    } rows[] = {
        {"https://www.bank.example/login", "https://www.bank.example/login", "www.bank.example"},
        {"https://p\u0430ypal.org/", "https://xn--pypal-4ve.org/", "xn--pypal-4ve.org"},
        // A right-to-left override would turn the path round on screen.
        {"https://evil.example/\u202E/moc.knab.www//:sptth", "https://evil.example/%E2%80%AE/moc.knab.www//:sptth",
         "evil.example"},
        {"https://evil.example/%E2%80%AEx", "https://evil.example/%E2%80%AEx", "evil.example"},
        {"https://a.example/with blank", "https://a.example/with%20blank", "a.example"},
        {"https://u@b\u00FCcher.example:81/", "https://u@xn--bcher-kva.example:81/", "xn--bcher-kva.example"},
        {"javascript:alert(1)", "javascript:alert(1)", ""},
        {"data:text/html,<b>\u00E9</b>", "data:text/html,<b>%C3%A9</b>", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(ShownAddress(r.address), r.shown);
        EXPECT_EQ(HostOf(r.address), r.host);
    }
}
