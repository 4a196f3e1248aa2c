// The attachments windows as the program wires them, over a real store with
// scripted dialogs: saving a file, viewing and saving an image, the
// store-wide browser and its correspondent filter, the paths of a sent
// message, "Export Embedded Images" and "Delete email attachments".
#include "AppFixture.h"
#include "support/Files.h"
#include "support/Menus.h"

#include "mail/MessagePage.h"
#include "store/Schema.h"
#include "ui/DbGrid.h"
#include "ui/dialogs/TATTACHED.h"
#include "ui/dialogs/TATTACHVIEW.h"
#include "ui/main/EmailsPage.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <filesystem>
#include <fstream>

using namespace wm;
using wm::test::AppTest;
using wm::test::readFile;

// Records every file or address the program would hand to another program.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

namespace {

const QString StripQuestion = "Are you sure you want to delete attachments from this email?";

QByteArray picture(const char *format, QSize size = {40, 30})
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes;
}

std::string str(const QByteArray &b) { return std::string(b.constData(), size_t(b.size())); }

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList listed(const CursorModel *m)
{
    QStringList r;
    for (int row = 0; row < m->rowCount(); ++row) r << m->index(row, 0).data().toString();
    return r;
}

class AttachmentsTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Program &p = start();
        f1 = p.F1.get();
        dd = p.DD.get();
        attached = p.ATTACHED.get();
        view = p.ATTACHVIEW.get();
        for (const char *scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, &opened, "open");
        target = QString::fromStdString(folder) + "/saved";
        QDir().mkpath(target);
    }
    void TearDown() override
    {
        for (const char *scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        // Nothing saved, viewed or exported is ever opened by the program.
        EXPECT_TRUE(opened.urls.isEmpty()) << opened.urls.first().toString().toStdString();
        AppTest::TearDown();
    }
    int64_t person(const std::string &name, const std::string &email)
    {
        auto &b = *dd->EMbook;
        b.insert();
        b.setField("NAME", name);
        b.setField("EMAIL", email);
        b.setField("SHOW", true);
        b.post();
        return b.asInt("BOOKREC");
    }
    int64_t message(int64_t bookrec, const std::string &way = "IN", int box = 2, const std::string &att = "ATT")
    {
        auto &em = *dd->EMemails;
        em.setIndex("emrec");
        em.insert();
        em.setField("DATE", "2026-03-01 10:00:00");
        em.setField("ADDRESS", "someone@example.org");
        em.setField("SUBJECT", "Holiday");
        em.setField("WAY", way);
        em.setField("ATT", att);
        em.setField("BOX", box);
        em.setField("BOOKREC", bookrec);
        em.setField("TEXT", "see the pictures");
        em.post();
        return em.asInt("EMREC");
    }
    int64_t part(bool image, int64_t emrec, int64_t bookrec, const std::string &entity, const std::string &bytes,
                 const std::string &cid = "")
    {
        Cursor &c = image ? *dd->EMimages : *dd->EMfiles;
        c.insert();
        c.setField("EMREC", double(emrec));
        c.setField("BOOKREC", bookrec);
        c.setField("ENTITY", entity);
        if (image) c.setField("CID", cid);
        c.writeBlob("FILE", bytes);
        c.post();
        return c.rowId();
    }
    // The message view's step that opens a received message's attachments.
    void openAttachmentsOf(int64_t emrec)
    {
        ASSERT_TRUE(dd->EMemails->findKey({emrec}));
        attached->SetUp(emrec);
    }
    // Puts a list on the row showing text.
    static void choose(DbGrid *grid, const QString &text)
    {
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->model()->index(row, 0).data().toString() == text) {
                grid->selectRow(row);
                return;
            }
        ADD_FAILURE() << "not listed: " << text.toStdString();
    }
    // Everything below the program folder's parent that is not in the
    // program folder: where a name with "../" would have escaped to.
    std::vector<std::string> strayFiles(const std::string &name)
    {
        std::vector<std::string> found;
        const auto parent = std::filesystem::path(folder).parent_path();
        for (const auto *p : {"", "..", "../.."})
            if (std::filesystem::exists(parent / p / name)) found.push_back((parent / p / name).string());
        return found;
    }

    TATTACHED *attached = nullptr;
    TATTACHVIEW *view = nullptr;
    OpenedUrls opened;
    QString target;
};

}  // namespace

TEST_F(AttachmentsTest, AFileIsOfferedUnderItsPlainNameAndSavedOnlyWhereTheUserChose)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t emrec = message(bob);
    struct Case {
        const char *entity;
        const char *offered;
    } cases[] = {
        {"../../wm-escaped.txt", "wm-escaped.txt"},
        {"..\\..\\wm-escaped.bat", "wm-escaped.bat"},
        {"/etc/wm-escaped", "wm-escaped"},
        {"report%20May.pdf", "report May.pdf"},
        {".profile", "profile"},
        {"..", "File"},
        {"", "File"},
        {"tab\there.txt", "tabhere.txt"},
    };
    for (const Case &c : cases) part(false, emrec, bob, c.entity, std::string("content of ") + c.entity);
    openAttachmentsOf(emrec);
    attached->bindLists();
    QString folderOffered = attached->SaveFolder;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entity);
        choose(attached->OvcDbTable1, QString::fromLatin1(c.entity));
        const QString chosen = target + QString("/%1/kept.bin").arg(++n);
        QDir().mkpath(target + QString("/%1").arg(n));
        dialogs.saveFile(chosen);
        emit attached->OvcDbTable1->rowActivated();
        EXPECT_EQ(dialogs.lastTitle, "Save file...");
        EXPECT_EQ(dialogs.lastFileName, c.offered);
        EXPECT_EQ(dialogs.lastFolder, folderOffered) << "the folder of the last save";
        EXPECT_EQ(dialogs.lastFilter, "");
        EXPECT_EQ(str(fileBytes(chosen)), std::string("content of ") + c.entity);
        folderOffered = target + QString("/%1").arg(n);
        EXPECT_EQ(attached->SaveFolder, folderOffered);
    }
    for (const char *name : {"wm-escaped.txt", "wm-escaped.bat", "wm-escaped"})
        EXPECT_EQ(strayFiles(name), std::vector<std::string>{});

    // Cancelled: nothing written, the folder kept. An existing file the user
    // chose to replace (the dialog asked) gets the whole new content.
    choose(attached->OvcDbTable1, "report%20May.pdf");
    dialogs.saveFile("");
    emit attached->OvcDbTable1->rowActivated();
    EXPECT_EQ(attached->SaveFolder, folderOffered);
    const QString existing = target + "/old.pdf";
    std::ofstream(existing.toStdString()) << "an older and much longer file that was here before";
    dialogs.saveFile(existing);
    emit attached->OvcDbTable1->rowActivated();
    EXPECT_EQ(str(fileBytes(existing)), "content of report%20May.pdf");
    attached->reject();
}

TEST_F(AttachmentsTest, AnImageIsShownFromAWorkingFileInsideTheWorkingFolderOnly)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t emrec = message(bob);
    const QByteArray png = picture("PNG");
    part(true, emrec, bob, "../../wm-escaped.png", str(png));
    part(true, emrec, bob, "beach%20day.png", str(png));
    openAttachmentsOf(emrec);
    attached->bindLists();
    const QString repos = QString::fromStdString(dd->ReposFolder);
    struct Case {
        const char *entity;
        const char *file;  // the working file and caption
        Qt::Key closeKey;  // none: the CLOSE button
    } cases[] = {{"../../wm-escaped.png", "wm-escaped.png", Qt::Key_unknown},
                 {"beach%20day.png", "beach day.png", Qt::Key_Return}};
    // The working file has a name of its own; the sender's names only the caption.
    const QString working = QString::fromStdString(mail::PictureViewFile(*dd));
    EXPECT_TRUE(working.startsWith(repos + "VIEW/"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entity);
        choose(attached->OvcDbTable2, c.entity);
        EXPECT_FALSE(QFile::exists(repos + c.file));
        dialogs.modal("ATTACHVIEW", [&](QDialog &) {
            EXPECT_EQ(view->windowTitle(), c.file);
            EXPECT_TRUE(QFile::exists(working));
            EXPECT_EQ(fileBytes(working), png);
            EXPECT_TRUE(view->showsPicture());
            view->setResult(QDialog::Accepted);
            if (c.closeKey == Qt::Key_unknown) view->ButtonCLOSE->click();
            else QTest::keyClick(view->Viewer, c.closeKey);
            EXPECT_EQ(view->result(), QDialog::Rejected) << "closed";
        });
        emit attached->OvcDbTable2->rowActivated();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_FALSE(QFile::exists(working)) << "gone once the viewer closed";
        EXPECT_FALSE(view->showsPicture()) << "the viewer is cleared";
    }
    EXPECT_EQ(strayFiles("wm-escaped.png"), std::vector<std::string>{});

    // Saving from the viewer offers the plain name too, in the viewer's own
    // folder, and keeps the viewer open.
    choose(attached->OvcDbTable2, "../../wm-escaped.png");
    const QString chosen = target + "/mine.png";
    const QString attachedFolder = attached->SaveFolder;
    dialogs.modal("ATTACHVIEW", [&](QDialog &d) {
        dialogs.saveFile(chosen);
        view->ButtonSAVE->click();
        EXPECT_EQ(dialogs.lastFileName, "wm-escaped.png");
        EXPECT_EQ(fileBytes(chosen), png);
        EXPECT_EQ(view->SaveFolder, target);
        EXPECT_TRUE(view->showsPicture());
        EXPECT_EQ(d.result(), QDialog::Rejected) << "not closed by the save";
        d.accept();
    });
    emit attached->OvcDbTable2->rowActivated();
    EXPECT_EQ(attached->SaveFolder, attachedFolder) << "each window keeps its own folder";
    attached->reject();
}

TEST_F(AttachmentsTest, AnImageNamedLikeAWorkingFileLeavesTheOpenMessageAlone)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t emrec = message(bob);
    const QByteArray png = picture("PNG");
    const char *names[] = {"email.htm", "IMAGES", "logo.jpg", "VIEW", "picture", "email.txt"};
    for (const char *name : names) part(true, emrec, bob, name, str(png));
    // The open message's files, as the message view leaves them.
    const std::string page = mail::EmailPageFile(*dd);
    std::ofstream(page) << "<p>the open message</p>";
    std::ofstream(dd->ImagesFolder + "logo.jpg") << "logo";
    const std::string viewFolder = std::filesystem::path(mail::PictureViewFile(*dd)).parent_path().string();
    std::ofstream(viewFolder + "/picture") << "left from before";
    openAttachmentsOf(emrec);
    attached->bindLists();
    for (const char *name : names) {
        SCOPED_TRACE(name);
        choose(attached->OvcDbTable2, name);
        dialogs.modal("ATTACHVIEW", [&](QDialog &d) {
            EXPECT_EQ(view->windowTitle(), name);
            EXPECT_TRUE(view->showsPicture());
            EXPECT_EQ(readFile(page), "<p>the open message</p>");
            d.reject();
        });
        emit attached->OvcDbTable2->rowActivated();
        EXPECT_EQ(readFile(page), "<p>the open message</p>");
        EXPECT_EQ(readFile(dd->ImagesFolder + "logo.jpg"), "logo");
        EXPECT_TRUE(std::filesystem::is_directory(dd->ImagesFolder));
    }
    EXPECT_EQ(std::filesystem::status(viewFolder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    attached->reject();
}

TEST_F(AttachmentsTest, TheViewerShowsAnyPictureQtReadsScaledToFitAndSaysWhenBytesAreNoPicture)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t emrec = message(bob);
    struct Case {
        const char *entity;
        QByteArray bytes;
        bool picture;
    } cases[] = {
        {"photo.png", picture("PNG"), true},
        {"photo.jpg", picture("JPEG"), true},
        {"photo.bmp", picture("BMP"), true},
        {"jpeg-named.png", picture("JPEG"), true},
        {"no-extension", picture("PNG"), true},
        {"letter.jpg", "Dear Bob, this is a letter, not a picture.", false},
        {"empty.png", "", false},
        {"cut.png", picture("PNG").left(20), false},
    };
    for (const Case &c : cases) part(true, emrec, bob, c.entity, str(c.bytes));
    openAttachmentsOf(emrec);
    attached->bindLists();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entity);
        choose(attached->OvcDbTable2, c.entity);
        dialogs.modal("ATTACHVIEW", [&](QDialog &d) {
            EXPECT_EQ(view->showsPicture(), c.picture);
            EXPECT_EQ(view->Viewer->notice(), c.picture ? QString() : TATTACHVIEW::kNotAPicture);
            d.setResult(QDialog::Accepted);
            QTest::keyClick(view->Viewer, Qt::Key_Escape);
            EXPECT_EQ(d.result(), QDialog::Rejected) << "Esc closes";
        });
        emit attached->OvcDbTable2->rowActivated();
    }
    attached->reject();

    // Larger than the window: scaled down to fit, proportions kept; smaller:
    // its own size, centred.
    const QString big = QString::fromStdString(folder) + "/big.png";
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(picture("PNG", {3000, 1500}));
    out.close();
    view->SetUp("big.png", big, 0);
    view->Viewer->resize(600, 400);
    EXPECT_EQ(view->Viewer->shownSize(), QSize(600, 300));
    view->Viewer->resize(4000, 2000);
    EXPECT_EQ(view->Viewer->shownSize(), QSize(3000, 1500));
    view->reject();
}

TEST_F(AttachmentsTest, TheBrowserListsEveryFileAndImageByNameNarrowedToOneCorrespondent)
{
    const int64_t ann = person("Ann", "ann@example.org");
    const int64_t bob = person("Bob Smith", "bob@example.org");
    const int64_t a = message(ann), b1 = message(bob), b2 = message(bob, "IN", 4);
    part(false, a, ann, "zeta.pdf", "z");
    part(false, b1, bob, "beta.doc", "b");
    part(false, b2, bob, "alpha.txt", "a");
    part(true, a, ann, "ann.png", "p", "cid1");
    part(true, b2, bob, "bob.png", "p");
    const QStringList allFiles{"alpha.txt", "beta.doc", "zeta.pdf"}, allImages{"ann.png", "bob.png"};

    auto pickFromBook = [&](const char *name) {
        dialogs.modal("ADDRESS", [&, name](QDialog &) {
            EXPECT_EQ(f1->ADDRESS->AddressMode, "SELECT");
            f1->ADDRESS->EditFIND->setText(name);
            emit f1->ADDRESS->OvcDbTable1->rowActivated();
        });
    };
    auto browse = [&](const std::function<void()> &act) {
        dialogs.modal("ATTACHED", [&](QDialog &) { act(); });
        QAction *item = test::menuItem(f1->toolsMenu(), "Browse Files");
        ASSERT_TRUE(item && item->isEnabled());
        item->trigger();
        EXPECT_TRUE(dialogs.empty());
    };
    browse([&] {
        EXPECT_EQ(listed(attached->filesModel), allFiles);
        EXPECT_EQ(listed(attached->imagesModel), allImages);
        EXPECT_FALSE(attached->ButtonFILTER->isHidden());
        EXPECT_EQ(attached->ButtonFILTER->text(), "Filter to an email address");
        EXPECT_TRUE(attached->LabelFILTER->isHidden());

        // Leaving the book without a pick changes nothing.
        dialogs.modal("ADDRESS", [&](QDialog &) { f1->ADDRESS->ButtonCLOSE->click(); });
        attached->ButtonFILTER->click();
        EXPECT_EQ(listed(attached->filesModel), allFiles);
        EXPECT_EQ(attached->ButtonFILTER->text(), "Filter to an email address");

        pickFromBook("bob");
        attached->ButtonFILTER->click();
        EXPECT_EQ(attached->ButtonFILTER->text(), "Show All");
        EXPECT_FALSE(attached->LabelFILTER->isHidden());
        EXPECT_EQ(attached->LabelFILTER->text(), "\"Bob Smith\" <bob@example.org>");
        EXPECT_EQ(listed(attached->filesModel), (QStringList{"alpha.txt", "beta.doc"}));
        EXPECT_EQ(listed(attached->imagesModel), QStringList{"bob.png"});

        // Saving from the narrowed list saves that correspondent's file.
        choose(attached->OvcDbTable1, "beta.doc");
        dialogs.saveFile(target + "/b.doc");
        emit attached->OvcDbTable1->rowActivated();
        EXPECT_EQ(fileBytes(target + "/b.doc"), "b");

        attached->ButtonFILTER->click();
        EXPECT_EQ(attached->ButtonFILTER->text(), "Filter to an email address");
        EXPECT_TRUE(attached->LabelFILTER->isHidden());
        EXPECT_EQ(listed(attached->filesModel), allFiles);
        EXPECT_EQ(listed(attached->imagesModel), allImages);

        pickFromBook("ann");
        attached->ButtonFILTER->click();
        EXPECT_EQ(listed(attached->filesModel), QStringList{"zeta.pdf"});
        EXPECT_EQ(listed(attached->imagesModel), QStringList{"ann.png"});
        QTest::keyClick(attached->OvcDbTable1, Qt::Key_Escape);
    });
    for (Cursor *c : {dd->EMfiles.get(), dd->EMimages.get()}) {
        EXPECT_EQ(c->indexName(), "emrec") << c->name();
        EXPECT_FALSE(c->hasRange()) << c->name();
    }
    EXPECT_TRUE(attached->ButtonFILTER->isHidden());
    // Open again: the full lists and the filter unset.
    browse([&] {
        EXPECT_EQ(attached->ButtonFILTER->text(), "Filter to an email address");
        EXPECT_TRUE(attached->LabelFILTER->isHidden());
        EXPECT_EQ(listed(attached->filesModel), allFiles);
        attached->ButtonCLOSE->click();
    });
}

TEST_F(AttachmentsTest, AttachmentsButtonShowsTheWindowOfTheMessagesDirection)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t other = message(bob);
    part(false, other, bob, "other.pdf", "o");
    const int64_t in = message(bob);
    part(false, in, bob, "invoice.pdf", "i");
    part(true, in, bob, "map.png", "m");
    const int64_t out = message(bob, "OUT");
    for (const char *path : {"/home/me/Documents/offer.odt", "/home/me/a very long folder name/plans.pdf"}) {
        auto &fo = *dd->EMfilesout;
        fo.insert();
        fo.setField("EMREC", double(out));
        fo.setField("FILEPATH", path);
        fo.post();
    }

    openAttachmentsOf(in);
    dialogs.modal("ATTACHED", [&](QDialog &d) {
        EXPECT_EQ(listed(attached->filesModel), QStringList{"invoice.pdf"});
        EXPECT_EQ(listed(attached->imagesModel), QStringList{"map.png"});
        EXPECT_TRUE(attached->ButtonFILTER->isHidden());
        d.reject();
    });
    f1->ButtonATTACHEDClick(in, true);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(dd->EMfiles->hasRange()) << "the message's ranges stay while it is shown";

    openAttachmentsOf(out);
    dialogs.modal("ATTACHED2", [&](QDialog &d) {
        auto &w = *program->ATTACHED2;
        EXPECT_EQ(listed(w.model),
                  (QStringList{"/home/me/Documents/offer.odt", "/home/me/a very long folder name/plans.pdf"}));
        w.OvcDbTable1->selectRow(1);
        EXPECT_EQ(w.LabelPATH->text(), "/home/me/a very long folder name/plans.pdf");
        d.reject();
    });
    f1->ButtonATTACHEDClick(out, false);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(AttachmentsTest, ExportEmbeddedImagesSavesThePickedImageOfTheShownMessage)
{
    const QString images = QString::fromStdString(dd->ImagesFolder);
    // Nothing shown: nothing happens, nothing is asked.
    f1->EmbeddedImages1Click();

    const QByteArray logo = picture("JPEG"), chart = picture("PNG");
    for (auto [name, bytes] : {std::pair{"logo.jpg", logo}, std::pair{"chart one.png", chart}}) {
        QFile f(images + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    auto pick = [&](const QString &item, bool accept) {
        dialogs.modal("PickDialog", [&, item, accept](QDialog &d) {
            EXPECT_EQ(d.windowTitle(), "Embedded Images");
            EXPECT_EQ(d.findChild<QLabel *>("title")->text(), "Double-click or press Enter to save a file");
            auto *list = d.findChild<QListWidget *>("list");
            QStringList items;
            for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
            items.sort();
            EXPECT_EQ(items, (QStringList{"chart one.png", "logo.jpg"}));
            list->setCurrentItem(list->findItems(item, Qt::MatchExactly).value(0));
            if (accept) d.accept();
            else d.reject();
        });
    };
    pick("logo.jpg", false);
    f1->EmbeddedImages1Click();
    EXPECT_TRUE(dialogs.empty()) << "closed: no save dialog";

    const QString before = f1->LastSaveFolder;
    pick("logo.jpg", true);
    dialogs.saveFile("");
    f1->EmbeddedImages1Click();
    EXPECT_EQ(dialogs.lastFileName, "logo.jpg");
    EXPECT_EQ(dialogs.lastFolder, before);
    EXPECT_EQ(f1->LastSaveFolder, before) << "cancelled";

    pick("chart one.png", true);
    dialogs.saveFile(target + "/chart.png");
    f1->EmbeddedImages1Click();
    EXPECT_EQ(dialogs.lastFileName, "chart one.png");
    EXPECT_EQ(fileBytes(target + "/chart.png"), chart);
    EXPECT_EQ(f1->LastSaveFolder, target);
    EXPECT_TRUE(QFile::exists(images + "chart one.png")) << "the shown image stays";

    // A copy that cannot be written says so.
    pick("logo.jpg", true);
    dialogs.saveFile(target + "/no such folder/logo.jpg");
    EXPECT_THROW(f1->EmbeddedImages1Click(), std::runtime_error);
    EXPECT_EQ(f1->LastSaveFolder, target);
}

TEST_F(AttachmentsTest, DeleteEmailAttachmentsAsksThenStripsTheReceivedMessageOnly)
{
    const int64_t bob = person("Bob", "bob@example.org");
    const int64_t kept = message(bob, "IN", 4);
    part(false, kept, bob, "kept.pdf", "k");
    const int64_t in = message(bob, "IN", 4);
    part(false, in, bob, "invoice.pdf", "i");
    part(true, in, bob, "logo.png", "l", "logo@x");
    part(true, in, bob, "holiday.jpg", "h");
    const int64_t sent = message(bob, "OUT", 4);
    EmailsPage &page = f1->emailsPage();
    EXPECT_EQ(test::menuItem(page.inBoxMenu(), "Delete email attachments"), nullptr) << "not offered in the In Box";
    EXPECT_NE(test::menuItem(page.pendingMenu(), "Delete email attachments"), nullptr);

    f1->headerSection(TF1::BoxCabinet)->click();
    auto select = [&](int64_t emrec) {
        for (int r = 0; r < page.model()->rowCount(); ++r) {
            page.grid()->selectRow(r);
            if (dd->EMemails->asInt("EMREC") == emrec) return;
        }
        ADD_FAILURE() << "not listed " << emrec;
    };
    auto filesAndImages = [&](int64_t emrec) {
        QStringList r;
        for (Cursor *c : {dd->EMfiles.get(), dd->EMimages.get()}) {
            c->setRange({emrec});
            for (int64_t id : c->orderedRowIds()) r << QString::fromStdString(c->readRow(id, {"ENTITY"})[0].toString());
            c->cancelRange();
        }
        return r;
    };

    // A sent message: nothing, not even the question.
    select(sent);
    page.cabinetStripAction()->trigger();
    select(in);
    dialogs.question(StripQuestion, false, "DELETE ATTACHMENTS");
    page.cabinetStripAction()->trigger();
    EXPECT_EQ(filesAndImages(in), (QStringList{"invoice.pdf", "logo.png", "holiday.jpg"}));

    dialogs.question(StripQuestion, true, "DELETE ATTACHMENTS");
    page.cabinetStripAction()->trigger();
    EXPECT_EQ(filesAndImages(in), QStringList{"logo.png"}) << "the image the text shows stays";
    EXPECT_EQ(filesAndImages(kept), QStringList{"kept.pdf"});
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), in);
    const int row = page.grid()->currentIndex().row();
    EXPECT_EQ(page.model()->index(row, 6).data().toString(), "") << "the list's ATT column follows";
    EXPECT_EQ(page.model()->rowCount(), 3) << "the message itself stays";
    // Nothing more to strip: no question.
    page.cabinetStripAction()->trigger();

    // The history of the correspondent still lists it.
    dd->EMhist->open();
    dd->EMhist->setRange({bob});
    std::vector<int64_t> history;
    for (int64_t id : dd->EMhist->orderedRowIds()) history.push_back(dd->EMhist->readRow(id, {"EMREC"})[0].toInt());
    dd->EMhist->close();
    EXPECT_EQ(history.size(), 3u);
    EXPECT_NE(std::find(history.begin(), history.end(), in), history.end());
}

#include "AttachmentsTest.moc"
