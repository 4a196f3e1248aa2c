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
        {"a trailing slash is a difference", "www.example.com", "http://www.example.com/", true},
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
