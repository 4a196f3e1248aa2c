// mailto: links: the standard's examples, encodings and hostile links.
#include "mail/Mailto.h"

#include <gtest/gtest.h>

using wm::mail::MailtoLink;
using wm::mail::ParseMailto;

namespace {

using List = std::vector<std::string>;

struct Case {
    const char *link;
    List to;
    List cc;
    std::string subject;
    std::string body;
    List ignored;
};

}  // namespace

TEST(Mailto, ParsesLinks)
{
    const Case cases[] = {
        // The standard's own examples.
        {"mailto:chris@example.com", {"chris@example.com"}, {}, "", "", {}},
        {"mailto:infobot@example.com?subject=current-issue", {"infobot@example.com"}, {}, "current-issue", "", {}},
        {"mailto:infobot@example.com?body=send%20current-issue%0D%0Asend%20index",
         {"infobot@example.com"},
         {},
         "",
         "send current-issue\nsend index",
         {}},
        {"mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E",
         {"list@example.org"},
         {},
         "",
         "",
         {"in-reply-to"}},
        {"mailto:joe@example.com?cc=bob@example.com&body=hello",
         {"joe@example.com"},
         {"bob@example.com"},
         "",
         "hello",
         {}},
        {"mailto:gorby%25kremvax@example.com", {"gorby%kremvax@example.com"}, {}, "", "", {}},
        {"mailto:unlikely%3Faddress@example.com?blat=foop", {"unlikely?address@example.com"}, {}, "", "", {"blat"}},
        {"mailto:%22not%40me%22@example.org", {"\"not@me\"@example.org"}, {}, "", "", {}},
        {"mailto:%22oh%5C%5Cno%22@example.org", {"\"oh\\\\no\"@example.org"}, {}, "", "", {}},
        {"mailto:user@example.org?subject=caf%C3%A9", {"user@example.org"}, {}, "caf\xC3\xA9", "", {}},
        {"mailto:user@example.org?subject=%3D%3Futf-8%3FQ%3Fcaf%3DC3%3DA9%3F%3D",
         {"user@example.org"},
         {},
         "caf\xC3\xA9",
         "",
         {}},
        {"mailto:user@example.org?subject=%3D%3Fiso-8859-1%3FQ%3Fcaf%3DE9%3F%3D",
         {"user@example.org"},
         {},
         "caf\xC3\xA9",
         "",
         {}},
        {"mailto:user@%E7%B4%8D%E8%B1%86.example.org?subject=Test&body=NATTO",
         {"user@\xE7\xB4\x8D\xE8\xB1\x86.example.org"},
         {},
         "Test",
         "NATTO",
         {}},
        {"mailto:?to=addr1@an.example,addr2@an.example", {"addr1@an.example", "addr2@an.example"}, {}, "", "", {}},
        {"mailto:addr1@an.example?to=addr2@an.example", {"addr1@an.example", "addr2@an.example"}, {}, "", "", {}},
        // Scheme and names in any case; "+" is no space; a bad "%" stays.
        {"MAILTO:a+tag@x.example?SUBJECT=1+1%3D2&Cc=b@y.example",
         {"a+tag@x.example"},
         {"b@y.example"},
         "1+1=2",
         "",
         {}},
        {"mailto:a@x.example?subject=100%&body=%zz%4", {"a@x.example"}, {}, "100%", "%zz%4", {}},
        // The first subject and body count, later ones are left out; empty
        // parts are skipped.
        {"mailto:,a@x.example,,?subject=one&subject=two&body=b1&body=b2&&",
         {"a@x.example"},
         {},
         "one",
         "b1",
         {"subject", "body"}},
        // Hostile: hidden recipients and header injection.
        {"mailto:a@x.example?bcc=spy@evil.example&from=boss@x.example", {"a@x.example"}, {}, "", "", {"bcc", "from"}},
        {"mailto:a@x.example?subject=Hi%0D%0ABcc:%20spy@evil.example",
         {"a@x.example"},
         {},
         "Hi  Bcc: spy@evil.example",
         "",
         {}},
        {"mailto:a@x.example%0D%0ABcc:spy@evil.example?cc=b@y.example%0Ax",
         {"a@x.example  Bcc:spy@evil.example"},
         {"b@y.example x"},
         "",
         "",
         {}},
        {"mailto:a@x.example?subject=%3D%3Futf-8%3FQ%3FHi%3D0D%3D0ABcc%3A_spy%3F%3D",
         {"a@x.example"},
         {},
         "Hi  Bcc: spy",
         "",
         {}},
        // NUL and other controls never reach the window; the body keeps tabs.
        {"mailto:a@x.example?body=one%00two%09three%0Dfour%07", {"a@x.example"}, {}, "", "onetwo\tthree\nfour", {}},
        // Octets that are no UTF-8 show as U+FFFD.
        {"mailto:a@x.example?subject=caf%E9%20%C3", {"a@x.example"}, {}, "caf\xEF\xBF\xBD \xEF\xBF\xBD", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const auto link = ParseMailto(c.link);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->to, c.to);
        EXPECT_EQ(link->cc, c.cc);
        EXPECT_EQ(link->subject, c.subject);
        EXPECT_EQ(link->body, c.body);
        EXPECT_EQ(link->ignored, c.ignored);
    }
}

TEST(Mailto, RefusesWhatIsNoMailtoLinkOrTooLong)
{
    for (const char *text : {"", "mailto", "http://x.example/?to=a@x.example", "file:///etc/passwd", " mailto:a@x"})
        EXPECT_FALSE(ParseMailto(text).has_value()) << text;

    std::string longLink = "mailto:a@x.example?body=" + std::string(wm::mail::kMailtoLimit, 'x');
    EXPECT_FALSE(ParseMailto(longLink).has_value());
    longLink.resize(wm::mail::kMailtoLimit);
    const auto justFits = ParseMailto(longLink);
    ASSERT_TRUE(justFits.has_value());
    EXPECT_EQ(justFits->body.size(), wm::mail::kMailtoLimit - 24);
}

TEST(Mailto, TakesAtMostSoManyRecipients)
{
    std::string link = "mailto:";
    for (int i = 0; i < 150; ++i) link += "r" + std::to_string(i) + "@x.example,";
    link += "?cc=c@x.example";
    const auto parsed = ParseMailto(link);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->to.size(), wm::mail::kMailtoRecipients);
    EXPECT_EQ(parsed->to.back(), "r99@x.example");
    EXPECT_TRUE(parsed->cc.empty());
}
