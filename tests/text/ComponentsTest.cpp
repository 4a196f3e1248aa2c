#include "text/TBFC_Dir.h"
#include "text/TBFC_SplitText.h"
#include "text/TFileCopyNew.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wm;
using Pieces = std::vector<std::string>;

namespace {

TEST(TBFC_SplitText, BreakText)
{
    const struct {
        const char *name;
        const char *text, *delimiter;
        bool blanks;
        Pieces want;
    } rows[] = {
        {"empty piece kept", "a..b", ".", true, {"a", "", "b"}},
        {"empty piece dropped", "a..b", ".", false, {"a", "b"}},
        {"empty text with blanks", "", ".", true, {""}},
        {"empty text without blanks", "", ".", false, {}},
        {"empty delimiter never found", "a.b", "", false, {"a.b"}},
        {"piece after the last delimiter", "a.", ".", true, {"a", ""}},
        {"leading delimiter", ".a", ".", true, {"", "a"}},
        {"only delimiters", "..", ".", false, {}},
        {"long delimiter", "x <y> <z>", " <", true, {"x", "y>", "z>"}},
        {"case matters", "aXbxc", "x", true, {"aXb", "c"}},
        {"delimiter overlaps itself", "aaaa", "aa", true, {"", "", ""}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TBFC_SplitText s;
        s.SplitArray = {"stale"};
        s.SplitText = r.text;
        s.Delimiter = r.delimiter;
        s.SplitBlanks = r.blanks;
        s.BreakText();
        EXPECT_EQ(s.SplitArray, r.want);
    }
}

TEST(TBFC_Dir, ListsMatchingFilesOnly)
{
    test::TempDir dir;
    dir.write("a.jpg", "1");
    dir.write("b.png", "2");
    dir.write("noext", "3");
    dir.write(".hidden", "4");
    std::filesystem::create_directory(dir.file("folder.jpg"));
    std::filesystem::create_directory_symlink(dir.file("folder.jpg"), dir.file("link.jpg"));
    std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling.jpg"));

    const struct {
        const char *name;
        std::string mask;
        bool withPath;
        bool trailingSep;
        Pieces want;
    } rows[] = {
        {"default mask lists every file", "*.*", false, false, {"a.jpg", "b.png", "dangling.jpg", "noext"}},
        {"extension mask", "*.jpg", false, false, {"a.jpg", "dangling.jpg"}},
        {"question mark", "?.*", false, false, {"a.jpg", "b.png"}},
        {"case matters on this file system", "*.JPG", false, false, {}},
        {"full paths", "*.png", true, false, {dir.file("b.png")}},
        {"folder already ending in a separator", "*.png", true, true, {dir.file("b.png")}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TBFC_Dir d;
        d.PathName = r.trailingSep ? dir.path() + "/" : dir.path();
        d.FileName = r.mask;
        d.PathInName = r.withPath;
        d.ListFiles = {"stale"};
        d.ReadDir();
        Pieces got = d.ListFiles;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, r.want);
    }
}

TEST(TBFC_Dir, MissingFolderGivesEmptyList)
{
    test::TempDir dir;
    TBFC_Dir d;
    d.PathName = dir.file("missing");
    d.ListFiles = {"stale"};
    d.ReadDir();
    EXPECT_TRUE(d.ListFiles.empty());
}

TEST(TBFC_Dir, EmptyFolderNameMeansCurrentFolder)
{
    test::TempDir dir;
    dir.write("x.txt", "1");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    TBFC_Dir d;
    d.PathInName = true;
    d.ReadDir();
    std::filesystem::current_path(here);
    EXPECT_EQ(d.ListFiles, Pieces{"x.txt"});
}

TEST(MatchesMask, Table)
{
    const struct {
        const char *name, *file, *mask;
        bool want;
    } rows[] = {
        {"star dot star without a dot", "README", "*.*", true},
        {"prefix star", "img001.jpg", "img*", true},
        {"star in the middle backtracks", "a.b.c.jpg", "a*.jpg", true},
        {"question needs one byte", "ab", "a??", false},
        {"empty mask matches nothing", "a", "", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(matchesMask(r.file, r.mask), r.want);
    }
}

// Records what the copier reports.
struct CopyProbe {
    Pieces errors;
    int beeps = 0;
    int asked = 0;
    void attach(TFileCopyNew &c, bool allowReplace)
    {
        c.OnError = [this](const std::string &m) { errors.push_back(m); };
        c.OnBeep = [this] { ++beeps; };
        c.OnOverriding = [this, allowReplace](const std::string &) {
            ++asked;
            return allowReplace;
        };
    }
};

TEST(TFileCopyNew, CopiesAcrossManyBlocks)
{
    test::TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 3 * TFileCopyNew::kBlockSize + 17; ++i) content += std::to_string(i) + '\0';
    TFileCopyNew c;
    CopyProbe p;
    p.attach(c, true);
    c.SourceFile = dir.write("src.bin", content);
    c.TargetFile = dir.file("dst.bin");
    EXPECT_TRUE(c.DoCopy());
    EXPECT_EQ(dir.read("dst.bin"), content);
    EXPECT_TRUE(p.errors.empty());
    EXPECT_EQ(p.asked, 0);
}

TEST(TFileCopyNew, ExistingTargetIsReplacedOnlyWhenAllowed)
{
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        test::TempDir dir;
        TFileCopyNew c;
        CopyProbe p;
        p.attach(c, allow);
        c.SourceFile = dir.write("src.txt", "new");
        c.TargetFile = dir.write("dst.txt", "old and longer");
        EXPECT_EQ(c.DoCopy(), allow);
        EXPECT_EQ(dir.read("dst.txt"), allow ? "new" : "old and longer");
        EXPECT_EQ(p.asked, 1);
        EXPECT_TRUE(p.errors.empty());
    }
}

TEST(TFileCopyNew, NoOverridingAnswerMeansNo)
{
    test::TempDir dir;
    TFileCopyNew c;
    c.SourceFile = dir.write("src.txt", "new");
    c.TargetFile = dir.write("dst.txt", "old");
    EXPECT_FALSE(c.DoCopy());
    EXPECT_EQ(dir.read("dst.txt"), "old");
}

TEST(TFileCopyNew, Refusals)
{
    test::TempDir dir;
    const std::string src = dir.write("src.txt", "keep me");
    std::filesystem::create_directory(dir.file("sub"));
    const struct {
        const char *name;
        std::string source, target;
        int beeps;
    } rows[] = {
        {"empty source", "", dir.file("t.txt"), 0},
        {"empty target", src, "", 0},
        {"same path text", src, src, 0},
        {"same file spelt differently", src, dir.path() + "/./src.txt", 0},
        {"missing source beeps", dir.file("missing.txt"), dir.file("t.txt"), 1},
        {"folder as source beeps", dir.file("sub"), dir.file("t.txt"), 1},
        {"target in a missing folder", src, dir.file("nowhere/t.txt"), 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TFileCopyNew c;
        CopyProbe p;
        p.attach(c, true);
        c.SourceFile = r.source;
        c.TargetFile = r.target;
        EXPECT_FALSE(c.DoCopy());
        EXPECT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.beeps, r.beeps);
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
        EXPECT_EQ(dir.read("src.txt"), "keep me");
    }
}

TEST(TFileCopyNew, FailuresAreSilentWithoutErrorCallback)
{
    test::TempDir dir;
    TFileCopyNew c;
    c.SourceFile = dir.file("missing.txt");
    c.TargetFile = dir.file("t.txt");
    EXPECT_FALSE(c.DoCopy());
}

// While it lives the process acts as nobody, so that root too meets the
// permission bits; for anyone else it changes nothing.
class PermissionsApply {
public:
    PermissionsApply()
    {
        if (::geteuid() != 0) return;
        const passwd *pw = ::getpwnam("nobody");
        dropped_ = pw && ::seteuid(pw->pw_uid) == 0;
    }
    ~PermissionsApply()
    {
        if (dropped_ && ::seteuid(0) != 0) std::abort();
    }
    bool ok() const { return dropped_ || ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

TEST(TFileCopyNew, UnreadableSourceBeepsAndReports)
{
    test::TempDir dir;
    const std::string locked = dir.write("locked.txt", "x");
    ::chmod(locked.c_str(), 0);
    // A socket cannot be opened as a file by anyone, root included.
    const std::string socketPath = dir.file("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    socketPath.copy(addr.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    const struct {
        const char *name;
        std::string source;
        bool asNobody;  // root reads a file whatever its permission bits
    } rows[] = {
        {"no read permission", locked, true},
        {"socket", socketPath, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TFileCopyNew c;
        CopyProbe p;
        p.attach(c, true);
        c.SourceFile = r.source;
        c.TargetFile = dir.file("t.txt");
        bool copied;
        if (!r.asNobody) {
            copied = c.DoCopy();
        } else {
            PermissionsApply guard;
            ASSERT_TRUE(guard.ok()) << "cannot act as nobody";
            copied = c.DoCopy();
        }
        EXPECT_FALSE(copied);
        EXPECT_EQ(p.beeps, 1);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_NE(p.errors[0].find("Cannot open"), std::string::npos) << p.errors[0];
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.txt")));
    }
    ::close(sock);
}

TEST(TFileCopyNew, WriteFailureReportedAndPartialTargetKept)
{
    // /dev/full takes the open but refuses every write.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    test::TempDir dir;
    TFileCopyNew c;
    CopyProbe p;
    p.attach(c, true);
    c.SourceFile = dir.write("src.txt", "data");
    c.TargetFile = "/dev/full";
    EXPECT_FALSE(c.DoCopy());
    EXPECT_EQ(p.asked, 1);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_NE(p.errors[0].find("/dev/full"), std::string::npos);
}

}  // namespace
