// The new-mail notice's text: with and without subjects, long lists, hostile
// names and subjects.
#include "mail/NewMailNotice.h"

#include <gtest/gtest.h>

using wm::mail::Arrival;
using wm::mail::NewMailNotice;

TEST(NewMailNotice, SaysHowManyAndFromWhom)
{
    const std::vector<Arrival> three{{"Ann Lee", "Lunch?"}, {"bob@x.example", ""}, {"Ann Lee", "Re: Lunch?"}};
    struct Case {
        const char *what;
        std::vector<Arrival> arrived;
        bool withSubjects;
        const char *summary;
        const char *body;
    };
    std::vector<Arrival> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back({"Sender " + std::to_string(i), "Subject " + std::to_string(i)});
    const Case cases[] = {
        {"one", {{"Ann Lee", "Lunch?"}}, true, "1 new message", "Ann Lee: Lunch?"},
        {"subjects", three, true, "3 new messages", "Ann Lee: Lunch?\nbob@x.example\nAnn Lee: Re: Lunch?"},
        {"password set: each sender once, no subject", three, false, "3 new messages", "Ann Lee\nbob@x.example"},
        {"more than fit", eight, true, "8 new messages",
         "Sender 1: Subject 1\nSender 2: Subject 2\nSender 3: Subject 3\nSender 4: Subject 4\nSender 5: Subject 5\n"
         "and 3 more"},
        {"more senders than fit", eight, false, "8 new messages",
         "Sender 1\nSender 2\nSender 3\nSender 4\nSender 5\nand 3 more"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = NewMailNotice(c.arrived, c.withSubjects, false);
        EXPECT_EQ(n.summary, c.summary);
        EXPECT_EQ(n.body, c.body);
    }
}

TEST(NewMailNotice, HostileNamesAndSubjectsStayPlainShortLines)
{
    const std::vector<Arrival> arrived{
        {"<b>Boss</b> & co", "<img src=\"http://x.example/t.png\">\r\nSecond line"},
        {std::string(100, 'n'), "caf\xC3\xA9 " + std::string(200, 's')},
    };
    const auto markup = NewMailNotice(arrived, true, true);
    EXPECT_EQ(markup.body.substr(0, markup.body.find('\n')),
              "&lt;b&gt;Boss&lt;/b&gt; &amp; co: &lt;img src=\"http://x.example/t.png\"&gt;  Second line");
    const auto plain = NewMailNotice(arrived, true, false);
    const std::string second = plain.body.substr(plain.body.find('\n') + 1);
    EXPECT_EQ(second, std::string(40, 'n') + "...: caf\xC3\xA9 " + std::string(74, 's') + "...");
    // A cut never splits a UTF-8 sequence.
    const auto cut = NewMailNotice({{std::string(39, 'a') + "\xC3\xA9", ""}}, true, false);
    EXPECT_EQ(cut.body, std::string(39, 'a') + "...");
}
