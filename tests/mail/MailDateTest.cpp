// A message's own date, read from its Date: header in the forms mail
// carries it, and kept with the message from Pre-Sort into the In Box.
#include "../store/StoreFixture.h"
#include "mail/Download.h"
#include "mail/MailDate.h"
#include "mail/PreSort.h"
#include "store/Names.h"
#include "text/Clock.h"

#include <gtest/gtest.h>

using namespace wm;
using namespace wm::mail;

namespace {

TEST(MailDate, ReadsTheFormsMailCarries)
{
    // Dates are stored in local time: here UTC+1.
    FixedClock clock = FixedClock::atLocal(2026, 12, 14, 8, 0, 0, 60);
    ClockOverride use(clock);
    const struct {
        const char *text, *want;
    } rows[] = {
        {"Mon, 14 Dec 2026 04:09:14 +0000", "2026-12-14 05:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 -0500", "2026-12-14 10:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 +0530", "2026-12-13 23:39:14"},
        {"14 Dec 2026 04:09:14 +0100", "2026-12-14 04:09:14"},    // no day name
        {"Mon, 14 Dec 2026 04:09 +0100", "2026-12-14 04:09:00"},  // no seconds
        {"Mon, 14 Dec 26 04:09:14 GMT", "2026-12-14 05:09:14"},   // two-digit year
        {"Tue, 14 Dec 99 04:09:14 GMT", "1999-12-14 05:09:14"},
        {"14 Dec 126 04:09:14 UT", "2026-12-14 05:09:14"},  // three-digit year
        {"Mon, 14 Dec 2026 04:09:14 EST", "2026-12-14 10:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 pdt", "2026-12-14 12:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 Z", "2026-12-14 05:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 -0000", "2026-12-14 05:09:14"},
        {"Mon, 14 Dec 2026 04:09:14 +0000 (Coordinated (Universal) Time, Mar)", "2026-12-14 05:09:14"},
        {"Mon (day), 14 (the 14th) Dec 2026 04:09:14 +0000", "2026-12-14 05:09:14"},
        {"  Mon,\t14   December 2026  04:09:14   +0000  ", "2026-12-14 05:09:14"},
        {"Mon Dec 14 04:09:14 2026", "2026-12-14 05:09:14"},         // a mailbox postmark
        {"Mon, 31 Dec 2026 23:59:60 +0000", "2027-01-01 00:59:59"},  // a leap second
        {"Thu, 29 Feb 2024 12:00:00 +0000", "2024-02-29 13:00:00"},
        // Unreadable: empty, so the arrival time stands in.
        {"", ""},
        {"garbage", ""},
        {"Mon, 14 Foo 2026 04:09:14 +0000", ""},
        {"Mon, 31 Nov 2026 04:09:14 +0000", ""},
        {"Thu, 29 Feb 2026 12:00:00 +0000", ""},
        {"Mon, 14 Dec 2026 25:09:14 +0000", ""},
        {"Mon, 14 Dec 2026 04:61:14 +0000", ""},
        {"Mon, 14 Dec 2026 +0000", ""},
        {"Mon, 14 Dec 2026 04:09:14 +0099", ""},
        {"Mon, 14 Dec 123456 04:09:14 +0000", ""},
        {"Mon, 14 Dec 2026 4:x9:14 +0000", ""},
    };
    for (const auto &r : rows) EXPECT_EQ(storeDateOf(r.text).substr(0, 19), r.want) << r.text;
    EXPECT_EQ(storeDateOf("Mon, 14 Dec 2026 04:09:14 +0100").size(), 23u);  // the field's full form

    // The Date: header among the header lines, folded or not.
    EXPECT_EQ(
        sentDateOf({"From: a@example.org", "date: Mon, 14 Dec 2026", " 04:09:14 +0100", "Subject: x"}).substr(0, 19),
        "2026-12-14 04:09:14");
    EXPECT_EQ(sentDateOf({"From: a@example.org", "Subject: x"}), "");
}

class SentDateStore : public test::StoreTest {};

// Pre-Sort keeps the message's own date beside its arrival; the move into
// the In Box carries both and marks the message unread.
TEST_F(SentDateStore, TheSentDateGoesWithTheMessage)
{
    FixedClock clock = FixedClock::atLocal(2026, 12, 14, 8, 0, 0, 0);
    ClockOverride use(clock);
    auto store = [&](const std::string &dateLine) {
        std::vector<std::string> header{"From: Ann <ann@example.org>", "Subject: Hi"};
        if (!dateLine.empty()) header.push_back(dateLine);
        std::string eml;
        for (const auto &l : header) eml += l + "\r\n";
        eml += "\r\nbody\r\n";
        StoreInPreSort(*dd, header, eml, std::to_string(eml.size()), "me@example.org", 1);
        return dd->EMpresort->asInt(fld::REC);
    };
    const int64_t dated = store("Date: Sat, 12 Dec 2026 10:00:00 +0000");
    const int64_t undated = store("");
    const int64_t garbled = store("Date: yesterday-ish");
    Statement st = dd->mailDb().prepare("SELECT REC, DATE, SENT FROM EMpresort ORDER BY REC");
    std::map<int64_t, std::pair<std::string, std::string>> rows;
    while (st.step()) rows[st.columnInt(0)] = {st.columnText(1), st.columnText(2)};
    EXPECT_EQ(rows[dated].first.substr(0, 16), "2026-12-14 08:00");
    EXPECT_EQ(rows[dated].second.substr(0, 19), "2026-12-12 10:00:00");
    EXPECT_EQ(rows[undated].second, rows[undated].first);
    EXPECT_EQ(rows[garbled].second, rows[garbled].first);

    ASSERT_TRUE(PreSort(*dd).MovetoINBOX1Click(dated));
    Statement em = dd->mailDb().prepare("SELECT DATE, SENT, UNREAD FROM EMemails");
    ASSERT_TRUE(em.step());
    EXPECT_EQ(em.columnText(0), rows[dated].first);
    EXPECT_EQ(em.columnText(1), rows[dated].second);
    EXPECT_EQ(em.columnInt(2), 1);
}

}  // namespace
