// The phishing check behind the link window.
#include "mail/Phishing.h"

#include <gtest/gtest.h>

using wm::mail::PossPhishing;

TEST(Phishing, SuspectsAnAddressTextThatNamesAnotherTarget)
{
    struct Row {
        const char *what;
        const char *text;
        const char *target;
        bool suspected;
    } rows[] = {
        {"www text, same address with http", "www.example.com", "http://www.example.com", false},
        // The engine hands a target over with "/" for an empty path.
        {"a trailing slash on an empty path is none", "www.example.com", "http://www.example.com/", false},
        {"http text, another host", "http://www.bank.example", "http://evil.example/login", true},
        {"http text, same host", "http://bank.example", "http://www.bank.example", false},
        {"ordinary words are never suspected", "Click here", "http://evil.example", false},
        {"letter case plays no part", "WWW.Example.COM", "http://www.example.com", false},
        {"letter case plays no part in a mismatch", "WWW.Bank.COM", "HTTP://EVIL.COM", true},
        // Both schemes count as addresses, in the text and in the target.
        {"https text, another host", "https://bank.example", "https://evil.example", true},
        {"https text, same address", "https://www.bank.example/login", "https://bank.example/login", false},
        {"https text, http target of the same address", "https://bank.example", "http://bank.example", false},
        {"www text, https target of the same address", "www.bank.example", "https://www.bank.example", false},
        {"www text, https target elsewhere", "www.bank.example", "https://evil.example", true},
        {"another scheme is no address", "ftp://files.example", "http://evil.example", false},
        {"a port is a difference", "http://example.com", "http://example.com:8080", true},
        {"an empty text", "", "http://evil.example", false},
    };
    for (const Row &r : rows) EXPECT_EQ(PossPhishing(r.text, r.target), r.suspected) << r.what;
}

TEST(Phishing, ReadsTheTextAsAPersonReadsIt)
{
    struct Row {
        const char *what;
        const char *text;
        const char *target;
        bool suspected;
    } rows[] = {
        // Ways around a check that reads the text as written.
        {"zero-width space in front", "\u200Bhttps://www.bank.example", "https://evil.example/", true},
        {"soft hyphen in front", "\u00ADhttps://www.bank.example", "https://evil.example/", true},
        {"bidi embedding around", "\u202Ahttps://www.bank.example\u202C", "https://evil.example/", true},
        {"zero-width joiner inside the scheme", "ht\u200Dtps://www.bank.example", "https://evil.example/", true},
        {"Cyrillic letter in the scheme", "\u04BBttps://www.bank.example", "https://evil.example/", true},
        {"full-width letters", "\uFF48\uFF54\uFF54\uFF50\uFF53://www.bank.example", "https://evil.example/", true},
        {"user info in the target", "https://www.bank.example@evil.example/", "https://www.bank.example@evil.example/",
         true},
        {"user info in the target under plain words", "Sign in", "https://www.bank.example@evil.example/", true},
        {"user info in the text only", "https://www.bank.example@evil.example/", "https://evil.example/", true},
        {"host and path without a scheme", "bank.example/login", "https://evil.example/login", true},
        {"host without a scheme", "bank.example", "https://evil.example/", true},
        {"target host in mixed scripts", "Pay now", "https://p\u0430ypal.org/", true},
        {"target host in mixed scripts, ASCII form", "Pay now", "https://xn--pypal-4ve.org/", true},
        {"look-alike digit", "https://www.paypal.org", "https://www.paypa1.org/", true},
        {"look-alike text over the real host", "https://www.p\u0430ypal.org", "https://www.paypal.org/", true},
        {"look-alike host within one domain", "https://login.bank.example", "https://l0gin.bank.example/", true},
        {"another owner under a country suffix", "https://www.bank.co.uk", "https://www.evil.co.uk/", true},
        {"words after the address", "https://www.bank.example - sign in", "https://evil.example/", true},
        {"a mail target under a web text", "www.bank.example", "mailto:help@evil.example", true},
        {"another port", "https://bank.example:8443/", "https://bank.example/", true},
        {"an address in angle brackets", "<https://www.bank.example>", "https://evil.example/", true},
        {"an address at the end of a sentence", "www.bank.example.", "https://evil.example/", true},
        // What honest mail does every day.
        {"the engine's trailing slash", "https://www.bank.example", "https://www.bank.example/", false},
        {"format characters only", "\u200Bhttps://www.bank.example\u00AD", "https://www.bank.example/", false},
        {"the default port named", "https://bank.example:443", "https://bank.example/", false},
        {"letter case of scheme and host", "HTTPS://WWW.BANK.EXAMPLE", "https://www.bank.example/", false},
        {"tracking host of the same sender", "https://www.shop.example/offers",
         "https://click.shop.example/ls/click?upn=a1b2c3", false},
        {"tracking words", "View in browser", "https://t.esp.example/v/abc?u=1", false},
        {"tracking query", "www.shop.example", "https://www.shop.example/?utm_source=news&utm_medium=email", false},
        {"sender's domain without a scheme", "shop.example", "https://email.shop.example/c/123", false},
        {"same owner under a country suffix", "https://www.bank.co.uk", "https://secure.bank.co.uk/login", false},
        {"international name in both forms", "https://b\u00FCcher.example", "https://xn--bcher-kva.example/", false},
        {"a dotted name that is no host", "report.pdf", "https://cdn.shop.example/report.pdf", false},
        {"a mail address", "help@bank.example", "mailto:help@bank.example", false},
        {"words with a dot", "Next page. Thanks", "https://evil.example/", false},
        {"an address in brackets, same host", "(www.bank.example)", "https://www.bank.example/", false},
    };
    for (const Row &r : rows) EXPECT_EQ(PossPhishing(r.text, r.target), r.suspected) << r.what;
}
