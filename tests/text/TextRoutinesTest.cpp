#include "text/TextRoutines.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace wm;

namespace {

struct Row {
    const char *name;
    std::string in;
    std::string want;
};

TEST(StripSubject, ReplyPrefixes)
{
    const Row rows[] = {
        {"two prefixes", "Re: Re: Hello", "Hello"},
        {"prefixes without blanks", "RE:RE: Hello", "Hello"},
        {"counted form", "Re[2]: Hello", "Hello"},
        {"counted form in parentheses", "RE(3): Hello", "Hello"},
        {"two-digit count", "RE[12]: Hello", "Hello"},
        {"prefix then two blanks", "Re:  Hello", "Hello"},
        {"three blanks stop the passes", "Re:   Re: Hello", "Re: Hello"},
        {"prefix with a blank only", "Re Hello", "Hello"},
        {"bare Re", "Re", "(no subject)"},
        {"bare Re:", "Re:", "(no subject)"},
        {"bare re after a prefix", "Re: re", "(no subject)"},
        {"empty", "", "(no subject)"},
        {"blanks only", "   ", "(no subject)"},
        {"controls only", "\t\r\n", "(no subject)"},
        {"six-byte word", "Reply: thanks", "thanks"},
        {"seven-byte word", "Remark: fine", "fine"},
        {"forward stays", "Fw: Re: x", "Fw: Re: x"},
        {"word starting with Re stays", "Regarding the order", "Regarding the order"},
        {"leading and trailing blanks", "  re: Hello  ", "Hello"},
        {"lower case", "re: re: hi", "hi"},
        {"high bytes are not blanks", "Re: \xE9t\xE9", "\xE9t\xE9"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StripSubject(r.in), r.want);
    }
}

TEST(EmailFormatOK, Table)
{
    const struct {
        const char *name;
        const char *address;
        bool want;
    } rows[] = {
        {"plain", "a@b.c", true},
        {"one domain label", "a@b", false},
        {"two at signs", "a@@b.c", false},
        {"nothing before the at", "@b.c", false},
        {"nothing after the at", "a@", false},
        {"no at", "a", false},
        {"empty", "", false},
        {"empty labels dropped", "a@.b.c", true},
        {"only dots after the at", "a@...", false},
        {"blanks not examined", "fred user@example.com", true},
        {"two at signs apart", "a@b@c.d", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(EmailFormatOK(r.address), r.want);
    }
}

TEST(SplitCompoundEmail, Table)
{
    const struct {
        const char *name;
        const char *text;
        const char *wantName;
        const char *wantEmail;
    } rows[] = {
        {"name and address", "Fred <user@example.com>", "Fred", "user@example.com"},
        {"quoted name", "\"Fred Bloggs\" <User@Example.COM>", "Fred Bloggs", "user@example.com"},
        {"no blank before the bracket", "Fred<user@example.com>", "Fred<user@example.com", "fred<user@example.com"},
        {"blank and bracket first", " <User@Example.com>", "", "user@example.com"},
        {"bracketed address alone", "<User@Example.com>", "User@Example.com", "user@example.com"},
        {"address with a comment", "User@Example.com (Fred)", "User@Example.com (Fred)", "user@example.com (fred)"},
        {"plain address", "User@Example.com", "User@Example.com", "user@example.com"},
        {"last bracket wins", "A <b@c.d> <E@F.G>", "A", "e@f.g"},
        {"empty", "", "", ""},
        {"only high bytes keep their case", "\xC9Z <\xC9Z@X.Y>", "\xC9Z", "\xC9z@x.y"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const SplitAddress got = SplitCompoundEmail(r.text);
        EXPECT_EQ(got.name, r.wantName);
        EXPECT_EQ(got.email, r.wantEmail);
    }
}

TEST(StripAnglesAndQuotes, Table)
{
    const Row angles[] = {
        {"two bytes unchanged", "<>", "<>"},
        {"both ends", "<a>", "a"},
        {"leading only", "<abc", "abc"},
        {"trailing only", "abc>", "abc"},
        {"one of each end only", "<<a>>", "<a>"},
        {"three brackets", "<>>", ">"},
        {"empty", "", ""},
        {"quotes untouched", "\"a\"", "\"a\""},
    };
    for (const Row &r : angles) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StripAngles(r.in), r.want);
    }
    const Row quotes[] = {
        {"two quotes unchanged", "\"\"", "\"\""}, {"both ends", "\"Fred\"", "Fred"},
        {"leading only", "\"Fred", "Fred"},       {"three quotes", "\"\"\"", "\""},
        {"angles untouched", "<a>", "<a>"},
    };
    for (const Row &r : quotes) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StripQuotes(r.in), r.want);
    }
}

TEST(CleanFileName, Table)
{
    const Row rows[] = {
        {"escaped blanks", "my%20file%20name.pdf", "my file name.pdf"},
        {"partial escape stays", "a%2b%2", "a%2b%2"},
        {"adjacent", "%20%20", "  "},
        {"empty", "", ""},
        {"climbing out of the folder", "../../.profile", ".._.._.profile"},
        {"absolute path", "/etc/passwd", "_etc_passwd"},
        {"sender's folder in backslashes", "C:\\docs\\a%20b.txt", "C:_docs_a b.txt"},
        {"parent alone", "..", "_"},
        {"current alone", ".", "_"},
        {"dots in a name stay", "..a..", "..a.."},
        {"zero byte", std::string("a\0b", 3), "a_b"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CleanFileName(r.in), r.want);
    }
}

TEST(PlainFileName, Table)
{
    const Row rows[] = {
        {"plain name stays", "report 2026.pdf", "report 2026.pdf"},
        {"escaped blanks", "my%20file.pdf", "my file.pdf"},
        {"climbing out of the folder", "../../.profile", "profile"},
        {"absolute path", "/etc/passwd", "passwd"},
        {"sender's folder in backslashes", "C:\\docs\\a%20b.txt", "a b.txt"},
        {"parent alone", "..", "File"},
        {"ends in a separator", "dir/", "File"},
        {"hidden file", ".bashrc", "bashrc"},
        {"control characters", "a\r\nb\tc\x7f.txt", "abc.txt"},
        {"zero byte", std::string("a\0b", 3), "ab"},
        {"blanks only", " %20 ", "File"},
        {"empty", "", "File"},
        {"non-ASCII bytes stay", "\xce\xb1\xce\xb2.txt", "\xce\xb1\xce\xb2.txt"},
        {"right-to-left override", "invoice\xe2\x80\xaetxt.exe", "invoicetxt.exe"},
        {"zero-width space and soft hyphen", "\xe2\x80\x8bpay\xc2\xadslip.pdf", "payslip.pdf"},
        {"isolates and a byte-order mark",
         "\xef\xbb\xbf\xe2\x81\xa7"
         "a\xe2\x81\xa9.png",
         "a.png"},
        {"a format character making a hidden file", "\xe2\x80\x8b.bashrc", "bashrc"},
        {"bytes that are no UTF-8 stay", "caf\xe9\xad.txt", "caf\xe9\xad.txt"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(PlainFileName(r.in), r.want);
    }
}

TEST(FitFileName, CutsTheStemAndKeepsTheExtension)
{
    const std::string kanji = "\xe6\x97\xa5";  // three bytes
    std::string kanjis;
    for (int i = 0; i < 30; ++i) kanjis += kanji;
    std::string cutKanjis;  // 15 whole characters fit in 50 - 4 bytes
    for (int i = 0; i < 15; ++i) cutKanjis += kanji;
    const Row rows[] = {
        {"short enough", "report.pdf", "report.pdf"},
        {"exactly the width", std::string(46, 'L') + ".pdf", std::string(46, 'L') + ".pdf"},
        {"long Latin stem", std::string(80, 'L') + ".pdf", std::string(46, 'L') + ".pdf"},
        {"long UTF-8 stem: no character split", kanjis + ".pdf", cutKanjis + ".pdf"},
        {"no extension", std::string(60, 'x'), std::string(50, 'x')},
        {"an extension too long to be one", "a." + std::string(60, 'x'), "a." + std::string(48, 'x')},
        {"a leading dot is no extension", "." + std::string(60, 'x'), "." + std::string(49, 'x')},
        {"8-bit name cut at the width", std::string(60, '\xe9') + ".txt", std::string(46, '\xe9') + ".txt"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string fit = FitFileName(r.in, 50);
        EXPECT_EQ(fit, r.want);
        EXPECT_LE(fit.size(), 50u);
    }
}

TEST(ReplaceNoCase, Table)
{
    const struct {
        const char *name;
        const char *text, *from, *to, *want;
    } rows[] = {
        {"every case", "a&NBSP;b&nbsp;c&Nbsp;", "&nbsp;", " ", "a b c "},
        {"replacement not searched again", "aaa", "a", "aa", "aaaaaa"},
        {"left to right, no overlap", "aaaa", "aa", "b", "bb"},
        {"empty pattern leaves the text", "abc", "", "x", "abc"},
        {"pattern longer than text", "ab", "abc", "x", "ab"},
        {"high bytes compare exactly", "\xE9\xC9", "\xE9", "e", "e\xC9"},
        {"at the very end", "xyzAB", "ab", "!", "xyz!"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ReplaceNoCase(r.text, r.from, r.to), r.want);
    }
}

TEST(ReplaceEachNoCase, ReplacesEveryPairInOnePass)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char *name;
        std::string text;
        Pairs pairs;
        std::string want;
    } rows[] = {
        {"each pair, every case",
         "cid:A1 x CID:b2 cid:a1",
         {{"a1", "one.png"}, {"B2", "two.png"}},
         "cid:one.png x CID:two.png cid:one.png"},
        {"a replacement is not searched again", "img", {{"img", "png"}, {"png", "BAD"}}, "png"},
        {"where keys overlap the earlier pair wins", "abcd", {{"abcd", "1"}, {"abc", "2"}}, "1"},
        {"the earlier pair wins also when shorter", "abcd", {{"abc", "2"}, {"abcd", "1"}}, "2d"},
        {"a later pair of the same key is passed over", "ab", {{"ab", "1"}, {"AB", "2"}}, "1"},
        {"empty keys are passed over", "ab", {{"", "x"}, {"b", "c"}}, "ac"},
        {"no pairs", "abc", {}, "abc"},
        {"high bytes compare exactly", "\xE9\xC9", {{"\xE9", "e"}}, "e\xC9"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ReplaceEachNoCase(r.text, r.pairs), r.want);
    }
}

TEST(FileReplaceString, RewritesWholeFileAndShortens)
{
    test::TempDir dir;
    const std::string path = dir.write("page.htm", "<img src=\"CID:img1\"> and cid:IMG1 again\r\n");
    FileReplaceString(path, "cid:img1", "x.jpg");
    EXPECT_EQ(dir.read("page.htm"), "<img src=\"x.jpg\"> and x.jpg again\r\n");

    // The file ends where the new text ends.
    FileReplaceString(path, " AGAIN\r\n", "");
    EXPECT_EQ(dir.read("page.htm"), "<img src=\"x.jpg\"> and x.jpg");
}

TEST(FileReplaceString, KeepsZeroBytesAndLongContent)
{
    test::TempDir dir;
    std::string content(300000, 'q');
    content[1000] = '\0';
    content += "END";
    const std::string path = dir.write("big.bin", content);
    FileReplaceString(path, "end", "fin");
    std::string want = content;
    want.replace(want.size() - 3, 3, "fin");
    EXPECT_EQ(dir.read("big.bin"), want);
}

TEST(FileReplaceString, MissingFileRaises)
{
    test::TempDir dir;
    EXPECT_THROW(FileReplaceString(dir.file("missing.htm"), "a", "b"), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.htm")));
}

TEST(GetFileSize, Table)
{
    test::TempDir dir;
    dir.write("five.txt", "12345");
    dir.write("empty.txt", "");
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(GetFileSize(dir.file("five.txt")), 5);
    EXPECT_EQ(GetFileSize(dir.file("empty.txt")), 0);
    EXPECT_EQ(GetFileSize(dir.file("sub")), 0);
    EXPECT_EQ(GetFileSize(dir.file("missing.txt")), -1);
    EXPECT_EQ(GetFileSize(""), -1);

    // A relative path is taken from the current folder.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(GetFileSize("five.txt"), 5);
    std::filesystem::current_path(here);
}

TEST(FormPos, TruncatedHalfOrMainEdge)
{
    const struct {
        const char *name;
        int mainEdge, mainSize, size, want;
    } rows[] = {
        {"centred over the main window", 0, 1000, 600, 200},
        {"odd difference truncates", 0, 1001, 600, 200},
        {"main edge is larger", 300, 1000, 600, 300},
        {"window larger than the main window", 0, 600, 1001, 0},
        {"negative half truncates toward zero", -10, 600, 603, -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FormPosLeft(r.mainEdge, r.mainSize, r.size), r.want);
        EXPECT_EQ(FormPosTop(r.mainEdge, r.mainSize, r.size), r.want);
    }
}

TEST(removetrailingbackslash, Table)
{
    const Row rows[] = {
        {"one separator", "/home/me/", "/home/me"},
        {"two separators lose one", "/home/me//", "/home/me/"},
        {"none", "/home/me", "/home/me"},
        {"root alone", "/", ""},
        {"empty", "", ""},
        {"a backslash is an ordinary byte here", "a\\", "a\\"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(removetrailingbackslash(r.in), r.want);
    }
}

}  // namespace
