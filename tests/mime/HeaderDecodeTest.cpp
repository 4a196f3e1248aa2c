#include <gtest/gtest.h>

#include "mime/HeaderText.h"
#include "mime/MimeMess.h"

using namespace wm::mime;

namespace {

struct WordRow {
    const char *what;
    const char *value;
    CharsetCode target;
    const char *decoded;
};

TEST(EncodedWords, Decode)
{
    const WordRow rows[] = {
        {"Q Latin-1 with escape and underscores on a windows-1252 system",
         "=?ISO-8859-1?Q?caf=E9_au_lait?=", Windows1252, "caf\xE9 au lait"},
        {"Q Latin-1 into UTF-8", "=?iso-8859-1?q?caf=e9?=", Utf8, "caf\xC3\xA9"},
        {"two words: the blank between them goes", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=", Utf8, "ab"},
        {"a word followed by plain text keeps it", "=?UTF-8?Q?a?= plain text", Utf8, "a plain text"},
        {"plain text before a word is kept", "Re: =?UTF-8?Q?a?=", Utf8, "Re: a"},
        {"blanks before a first word go", "   =?UTF-8?Q?a?=", Utf8, "a"},
        {"lower-case charset and b", "=?utf-8?b?0J/RgNC40LLQtdGC?=", Utf8,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"B without padding", "=?UTF-8?B?YWI?=", Utf8, "ab"},
        {"B with stray characters", "=?UTF-8?B?Y W=Jj?=", Utf8, "abc"},
        {"unknown charset reads as Latin-1", "=?x-unknown?Q?=E9?=", Utf8, "\xC3\xA9"},
        {"language suffix", "=?UTF-8*en?Q?hello?=", Utf8, "hello"},
        {"unknown encoding letter kept whole", "=?UTF-8?X?abc?= z", Utf8, "=?UTF-8?X?abc?= z"},
        {"no end: the text stays", "Hello =?UTF-8?Q?abc", Utf8, "Hello =?UTF-8?Q?abc"},
        {"no end after a decoded word", "=?UTF-8?Q?a?= =?UTF-8?Q?b", Utf8, "a =?UTF-8?Q?b"},
        {"question mark inside the text", "=?UTF-8?Q?a?b?=", Utf8, "a?b"},
        {"= not followed by hex stays", "=?UTF-8?Q?a=zz?=", Utf8, "a=zz"},
        {"= in the last two positions ends the text", "=?UTF-8?Q?ab=4?=", Utf8, "ab"},
        {"cut-off escape at the very end", "=?UTF-8?Q?ab=?=", Utf8, "ab"},
        {"empty encoded text",
         "=?UTF-8?Q?"
         "?=x",
         Utf8, "x"},
        {"nothing encoded", "Just a subject", Utf8, "Just a subject"},
        {"word inside a longer value", "\"=?UTF-8?Q?J=C3=B6rg?=\" <j@example.org>", Utf8,
         "\"J\xC3\xB6rg\" <j@example.org>"},
        {"a character cut between two words of one charset", "=?UTF-8?B?w6nD?= =?UTF-8?B?qQ==?=", Utf8,
         "\xC3\xA9\xC3\xA9"},
        {"a cut character with text between stays broken", "=?UTF-8?B?w6nD?= x =?UTF-8?B?qQ==?=", Utf8,
         "\xC3\xA9\xC3 x \xA9"},
        {"Latin-1 word into a UTF-8 word joined", "=?ISO-8859-1?Q?=E9?= =?UTF-8?B?w6k=?=", Utf8, "\xC3\xA9\xC3\xA9"},
    };
    for (const auto &r : rows) EXPECT_EQ(DecodeEncodedWords(r.value, r.target), r.decoded) << r.what;
}

TEST(EncodedWords, CyrillicWithoutIconvShowsUnderscores)
{
    SetIconvEnabled(false);
    EXPECT_EQ(DecodeEncodedWords("=?UTF-8?B?0J/RgNC40LLQtdGC?= <a@b.c>", Windows1252), "______ <a@b.c>");
    SetIconvEnabled(true);
}

struct BlockRow {
    const char *what;
    std::vector<std::string> lines;
    const char *sender;
    const char *subject;
};

TEST(HeaderBlock, SenderAndSubject)
{
    const BlockRow rows[] = {
        {"plain fields",
         {"From: Ann <ann@example.org>", "Subject: Hello", "", "body"},
         "Ann <ann@example.org>",
         "Hello"},
        {"names any case", {"FROM: a@b.c", "subject: Hi", ""}, "a@b.c", "Hi"},
        {"folded with a tab joins with one blank",
         {"Subject: first", "\tsecond", "From: x@y.z", ""},
         "x@y.z",
         "first second"},
        {"folded with blanks trims the continuation", {"Subject: a", "     b  ", ""}, "", "a b"},
        {"continuation starting with = or quote",
         {"Subject: =?UTF-8?Q?a?=", "=?UTF-8?Q?b?=", "From: \"x\"", "\"y\" <q@r.s>", ""},
         "\"x\" \"y\" <q@r.s>",
         "ab"},
        {"a line starting otherwise is a new field", {"Subject: a", "b", ""}, "", "a"},
        {"the last line is never a continuation", {"From: a@b.c", "Subject: s", " tail"}, "a@b.c", "s"},
        {"no blank line: the block ends at the last line", {"From: a@b.c", "Subject: s"}, "a@b.c", "s"},
        {"a first line of blanks ends the block", {"   ", "Subject: s", ""}, "", ""},
        {"a line of blanks after a field continues it", {"Subject: s", "   ", "From: f@b.c"}, "f@b.c", "s"},
        {"colon must follow the name", {"From : a@b.c", "Subject:x", ""}, "", "x"},
        {"later field wins", {"Subject: one", "Subject: two", ""}, "", "two"},
        {"absent fields are empty", {"To: a@b.c", ""}, "", ""},
        {"encoded subject",
         {"Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=", ""},
         "",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"fields after the blank line are body", {"Subject: s", "", "From: body@b.c"}, "", "s"},
    };
    for (const auto &r : rows) {
        TMimeMess m;
        m.Header.DecodeCharset = Utf8;
        m.Lines = r.lines;
        m.DecodeMessage();
        EXPECT_EQ(m.Header.SenderText, r.sender) << r.what;
        EXPECT_EQ(m.Header.SubjectText, r.subject) << r.what;
    }
}

TEST(HeaderBlock, OtherFieldsAreKept)
{
    TMimeMess m;
    m.SetText("From: a@b.c\r\nTo: x@y.z, \"Doe, J\" <j@d.e>\r\nCC: c@d.e\r\nX-Priority: 1\r\n"
              "Message-ID: <id@host>\r\nX-Custom: yes\r\n\r\nbody\r\n");
    m.DecodeMessage();
    ASSERT_EQ(m.Header.ToList.size(), 2u);
    EXPECT_EQ(m.Header.ToList[1], "\"Doe, J\" <j@d.e>");
    EXPECT_EQ(m.Header.CCList.size(), 1u);
    EXPECT_EQ(m.Header.Priority, TMessPriority::High);
    EXPECT_EQ(m.Header.MessageID, "<id@host>");
    ASSERT_EQ(m.Header.CustomHeaders.size(), 1u);
    EXPECT_EQ(m.Header.CustomHeaders[0], "X-Custom: yes");
    EXPECT_EQ(m.MessagePart.Lines.size(), m.Lines.size());
}

TEST(HeaderBlock, SetTextSplitsAtLineFeeds)
{
    TMimeMess m;
    m.SetText("a\r\nb\nc\r\n");
    EXPECT_EQ(m.Lines, (std::vector<std::string>{"a", "b", "c"}));
    m.SetText("a\r\n\r\nlast");
    EXPECT_EQ(m.Lines, (std::vector<std::string>{"a", "", "last"}));
}

}  // namespace
