// The page file and image files of the message view, on a real store.
#include "../store/StoreFixture.h"
#include "../support/Files.h"
#include "../support/Rows.h"
#include "mail/MessagePage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace wm;
namespace fs = std::filesystem;

using wm::test::readFile;

namespace {

const std::string Bom = "\xEF\xBB\xBF";

class MessagePageTest : public test::StoreTest {
protected:
    int64_t message(const std::string &html, const std::string &way = "IN")
    {
        return test::addMessage(*dd, {{"WAY", way}, {"BOX", 1}, {"HTML", html}});
    }
    void image(int64_t emrec, const std::string &entity, const std::string &cid, const std::string &bytes)
    {
        test::addRow(*dd->EMimages, {{"EMREC", emrec}, {"ENTITY", entity}, {"CID", cid}, {"FILE", bytes}});
    }
    // Writes the page of message emrec; the page's text without its mark.
    std::string page(int64_t emrec, std::vector<std::string> *written = nullptr)
    {
        auto &em = *dd->EMemails;
        em.setIndex("emrec");
        EXPECT_TRUE(em.findKey({emrec}));
        auto names = mail::WriteEmailPage(*dd, em);
        if (written) *written = names;
        std::string text = readFile(mail::EmailPageFile(*dd));
        EXPECT_EQ(text.substr(0, 3), Bom);
        return text.substr(3);
    }
    std::set<std::string> imagesFolder()
    {
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(dd->ImagesFolder)) names.insert(e.path().filename().string());
        return names;
    }
    // Every file under the program folder, outside MAIL/.
    std::set<std::string> filesOutsideImages()
    {
        std::set<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().parent_path() != fs::path(dd->ImagesFolder).parent_path() &&
                e.path().string().find("/MAIL/") == std::string::npos)
                names.insert(e.path().string());
        return names;
    }
};

}  // namespace

TEST_F(MessagePageTest, CidReferencesPointAtTheImagesWrittenBesideThePage)
{
    const int64_t m = message("<p><img src=\"CID:logo@x\"> <img SRC=\"cid:Pic%20one@x\"></p>"
                              "<img src='cid:logo@x'> <img src=cid:LOGO@X> text LOGO@X");
    image(m, "logo.png", "logo@x", "PNGBYTES");
    image(m, "Pic%20one.jpg", "pic%20one@x", "JPEGBYTES");
    image(m, "attached.gif", "", "NOT SHOWN");
    std::vector<std::string> written;
    const std::string html = page(m, &written);
    // The content id is replaced everywhere, in any letter case; only the
    // double-quoted src form also loses its scheme.
    EXPECT_EQ(html, "<p><img src=\"IMAGES/logo.png\"> <img src=\"IMAGES/Pic%20one.jpg\"></p>"
                    "<img src='cid:logo.png'> <img src=cid:logo.png> text logo.png");
    EXPECT_EQ(written, (std::vector<std::string>{"logo.png", "Pic one.jpg"}));
    EXPECT_EQ(imagesFolder(), (std::set<std::string>{"logo.png", "Pic one.jpg"}));
    EXPECT_EQ(readFile(dd->ImagesFolder + "Pic one.jpg"), "JPEGBYTES");
    // The image range stays on the message, on its first row.
    EXPECT_TRUE(dd->EMimages->hasRange());
    EXPECT_EQ(dd->EMimages->recordCount(), 3);
    EXPECT_EQ(dd->EMimages->asString("ENTITY"), "logo.png");
}

TEST_F(MessagePageTest, ImagesOfOneNameEachShowTheirOwnPicture)
{
    // Unnamed parts are all stored as "File".
    const int64_t m = message("<img src=\"cid:one@x\"><img src=\"cid:two@x\"><img src=\"cid:three@x\">"
                              "<img src=\"cid:four@x\"><img src=\"cid:five@x\">");
    image(m, "same.png", "one@x", "FIRST");
    image(m, "same.png", "two@x", "SECOND");
    image(m, "File", "three@x", "THIRD");
    image(m, "File", "four@x", "FOURTH");
    image(m, "File-2", "five@x", "FIFTH");
    EXPECT_EQ(page(m), "<img src=\"IMAGES/same.png\"><img src=\"IMAGES/same-2.png\"><img src=\"IMAGES/File\">"
                       "<img src=\"IMAGES/File-2\"><img src=\"IMAGES/File-2-2\">");
    for (const auto &[name, bytes] : std::vector<std::pair<std::string, std::string>>{{"same.png", "FIRST"},
                                                                                      {"same-2.png", "SECOND"},
                                                                                      {"File", "THIRD"},
                                                                                      {"File-2", "FOURTH"},
                                                                                      {"File-2-2", "FIFTH"}})
        EXPECT_EQ(readFile(dd->ImagesFolder + name), bytes) << name;
}

TEST_F(MessagePageTest, ASentMessageGetsNoImagesAndAMissingImageStaysAReference)
{
    const int64_t sent = message("<img src=\"cid:logo.jpg\"><img src=\"cid:a\">", "OUT");
    image(sent, "a.png", "a", "X");
    EXPECT_EQ(page(sent), "<img src=\"IMAGES/logo.jpg\"><img src=\"IMAGES/a\">");
    EXPECT_TRUE(imagesFolder().empty());

    const int64_t received = message("<img src=\"cid:nowhere@x\">");
    EXPECT_EQ(page(received), "<img src=\"IMAGES/nowhere@x\">");
    EXPECT_EQ(page(message("")), "");
}

TEST_F(MessagePageTest, HostileImageNamesStayPlainFilesInTheImagesFolder)
{
    struct Row {
        const char *what;
        std::string entity;
        std::string file;       // the name written in ImagesFolder
        std::string reference;  // what the page refers to
    } rows[] = {
        {"parent folders", "../../evil.htm", "evil.htm", "evil.htm"},
        {"an absolute path", "/etc/passwd", "passwd", "passwd"},
        {"backslashes", "..\\..\\win.ini", "win.ini", "win.ini"},
        {"dots alone", "..", "File", "File"},
        {"nothing left", "/", "File", "File"},
        {"control characters", std::string("a\nb\0c.png", 9), "abc.png", "abc.png"},
        {"quotes and markup", "x\" onerror=\"y<b>.png", "x\" onerror=\"y<b>.png", "x%22%20onerror%3D%22y%3Cb%3E.png"},
        {"a fragment and a query", "a#b?c.png", "a#b?c.png", "a%23b%3Fc.png"},
        {"a percent sign", "100%.png", "100%.png", "100%25.png"},
    };
    auto outside = [this] {
        std::set<std::string> files = filesOutsideImages();
        files.erase(mail::EmailPageFile(*dd));
        return files;
    };
    const std::set<std::string> before = outside();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (const auto &e : fs::directory_iterator(dd->ImagesFolder)) fs::remove(e.path());
        const int64_t m = message("<img src=\"cid:id1\">");
        image(m, r.entity, "id1", "IMG");
        EXPECT_EQ(page(m), "<img src=\"IMAGES/" + r.reference + "\">");
        EXPECT_EQ(imagesFolder(), std::set<std::string>{r.file});
    }
    // Nothing was written anywhere else (the page file apart).
    EXPECT_EQ(outside(), before);
}

TEST_F(MessagePageTest, AHostileContentIdRewritesTextButNeverAPath)
{
    // A content id chosen to rewrite the page's markup only changes text in
    // the page; the image still lands in the images folder.
    const int64_t m = message("<img src=\"cid:x\"><a href=\"file:///etc/passwd\">IMAGES/</a>");
    image(m, "pic.png", "IMAGES/", "IMG");
    image(m, "../../../../tmp/owned", "x", "IMG");
    const std::string html = page(m);
    EXPECT_EQ(html, "<img src=\"pic.pngowned\"><a href=\"file:///etc/passwd\">pic.png</a>");
    EXPECT_EQ(imagesFolder(), (std::set<std::string>{"pic.png", "owned"}));
}

TEST(PageCharset, ReadsUtf8ThenTheDeclaredCharsetThenWindows1252)
{
    struct Row {
        const char *what;
        std::string html;
        std::string utf8;  // the page as the viewer gets it, without the mark
    } rows[] = {
        {"valid UTF-8 stays as it is", "<p>K\xC3\xB6ln \xE2\x82\xAC</p>", "<p>K\xC3\xB6ln \xE2\x82\xAC</p>"},
        {"UTF-8 wins over a wrong declaration", "<meta charset=\"iso-8859-2\"><p>\xC3\xB6</p>",
         "<meta charset=\"iso-8859-2\"><p>\xC3\xB6</p>"},
        {"meta charset", "<META CHARSET=windows-1251><p>\xCF\xF0\xE8</p>",
         "<META CHARSET=windows-1251><p>\xD0\x9F\xD1\x80\xD0\xB8</p>"},
        {"http-equiv content type", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">\xB1",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">\xC4\x85"},
        {"no declaration: Windows-1252", "<p>\x93quoted\x94 \x80 caf\xE9</p>",
         "<p>\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC caf\xC3\xA9</p>"},
        {"declared ISO-8859-1 reads as Windows-1252", "<meta charset=iso-8859-1>\x80",
         "<meta charset=iso-8859-1>\xE2\x82\xAC"},
        {"declared UTF-8 that is not: Windows-1252", "<meta charset=utf-8>caf\xE9", "<meta charset=utf-8>caf\xC3\xA9"},
        {"an unknown charset: Windows-1252", "<meta charset=x-nonsense>\xE9", "<meta charset=x-nonsense>\xC3\xA9"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = mail::PageAsUtf8(r.html);
        EXPECT_EQ(out.substr(0, 3), Bom);
        EXPECT_EQ(out.substr(3), r.utf8);
    }
}
