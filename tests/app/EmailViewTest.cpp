// The message view on the real viewer engine (offscreen, software rendering):
// opening from the lists, embedded images and the logo, links and the link
// window, history, the viewer's menu, export, closing; and that a message
// makes the viewer fetch and run nothing.
#include "AppFixture.h"
#include "../support/Files.h"

#include "mail/Filing.h"
#include "mail/MessagePage.h"
#include "store/Schema.h"
#include "ui/CursorModel.h"
#include "ui/DbGrid.h"
#include "ui/HtmlView.h"
#include "ui/RichEditor.h"
#include "ui/dialogs/TLINKSHOW.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/main/ReplyPanel.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace wm;
using wm::test::AppTest;
namespace fs = std::filesystem;

using wm::test::readFile;

namespace {

// Draws a 60 by 60 image filled with one colour, encodes it into an in-memory buffer in the given
// format and returns the encoded bytes as a string, ready to store as a blob. JPEG is lossy, but a
// single flat colour stays close enough for the 40-per-channel tolerance in shows.
std::string imageBytes(QColor colour, const char *format)
{
    QImage img(60, 60, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes.toStdString();
}

// True when some pixel of the image is close to colour.
bool shows(const QImage &img, QColor colour)
{
    // Converting to RGB32 lets pixelColor be read the same way for every grab. The loop samples
    // every second pixel in both directions, so it reads a quarter of them. Any area of the colour
    // at least 2 by 2 pixels is always hit.
    const QImage i = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < i.height(); y += 2)
        for (int x = 0; x < i.width(); x += 2) {
            // Each channel must be within 39 of the wanted one. For example, a rendered (10, 0,
            // 230) matches (0, 0, 238), but (60, 0, 238) does not.
            const QColor c = i.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                return true;
        }
    return false;
}

// One row of EMemails with defaults the tests override. Box 1, 2 and 4 are the values the tests
// use with BoxIn, BoxPending and BoxCabinet. The shared bookrec of 7 puts every message made from
// the defaults in one correspondent's history.
struct Email {
    int box = 1;
    std::string way = "IN";
    int64_t bookrec = 7;
    std::string address = "Ann Example <ann@example.org>";
    std::string subject = "Hello";
    std::string date = "2026-03-04 10:11:12";
    std::string html = "<p>Hello</p>";
    std::string text = "Hello";
    std::string att;
    int64_t accid = 0;
};

class EmailViewTest : public AppTest {
protected:
    // startShown runs only after the rename and after programFolder is set, so the program comes
    // up on the blank-containing path. The pages and images the viewer loads from that folder must
    // therefore be addressed with the blank escaped.
    void SetUp() override
    {
        AppTest::SetUp();
        // A program folder whose name needs escaping in a URL.
        const std::string spaced = folder + " with a blank";
        // The rename moves the fixture's files along with the folder. Resetting folder makes the
        // later paths built from it, such as the PDF, the export file and the notes, point into
        // the renamed folder.
        fs::rename(folder, spaced);
        folder = spaced;
        options.programFolder = QString::fromStdString(folder);
        startShown();
    }
    EmailViewPage &view() { return f1->emailViewPage(); }

    // Inserts through a cursor of its own on the mail database, so the list's cursor does not see
    // the row until select reloads the model. The HTML and TEXT bodies go in as blobs. EMREC is
    // read back after post, so it is the key the database assigned.
    int64_t addEmail(const Email &e)
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("BOX", e.box);
        c.setField("WAY", e.way);
        c.setField("BOOKREC", e.bookrec);
        c.setField("ADDRESS", e.address);
        c.setField("SUBJECT", e.subject);
        c.setField("DATE", e.date);
        c.setField("ATT", e.att);
        c.setField("ACCID", e.accid);
        c.writeBlob("HTML", e.html);
        c.writeBlob("TEXT", e.text);
        c.post();
        return c.asInt("EMREC");
    }
    // Stores one embedded image for message emrec. ENTITY becomes the file name written for
    // display, and CID is matched against the cid: references in the HTML. In the received-message
    // test the CID is stored in lower case while the HTML uses mixed case, and the image is still
    // expected to show.
    void addImage(int64_t emrec, const std::string &entity, const std::string &cid, const std::string &bytes)
    {
        Cursor c(dd->mailDb(), *findTable("EMimages"));
        c.open();
        c.insert();
        c.setField("EMREC", emrec);
        c.setField("ENTITY", entity);
        c.setField("CID", cid);
        c.writeBlob("FILE", bytes);
        c.post();
    }
    // Shows box and puts the list on message emrec.
    void select(int box, int64_t emrec)
    {
        // Clicking the box's header switches the list to that box before the model is reloaded and
        // searched.
        f1->headerSection(box)->click();
        CursorModel *m = f1->emailsPage().model();
        m->reload();  // the rows were stored behind the list's cursor
        // Selecting a grid row moves the shared dd->EMemails cursor, so reading its EMREC after
        // each selection tells which message the row holds. The loop stops with the wanted row
        // selected, which is the state that rowActivated and the export action work on.
        for (int r = 0; r < m->rowCount(); ++r) {
            f1->emailsPage().grid()->selectRow(r);
            if (dd->EMemails->asInt("EMREC") == emrec) return;
        }
        FAIL() << "message " << emrec << " is not listed";
    }
    // Opens message emrec from box as a double-click does, and waits until it is shown.
    void open(int box, int64_t emrec)
    {
        select(box, emrec);
        // The spy is attached before rowActivated is emitted, so an emailShown sent during the
        // emit itself is still caught. The first open in a process also loads the engine, hence
        // the long wait.
        QSignalSpy shown(&view(), &EmailViewPage::emailShown);
        emit f1->emailsPage().grid()->rowActivated();
        ASSERT_TRUE(shown.wait(20000)) << "the message was never shown";
        // emailShown carries a success flag as its first argument, and a shown message must report
        // true.
        EXPECT_TRUE(shown.first().first().toBool());
    }
    // view().viewer() stays null until the engine has been created, as the start-up test checks,
    // so this is only called after a message has been opened or the viewer prepared.
    QWidget *viewerWidget() { return view().viewer()->widget(); }
    // Waits until the viewer paints colour (or stops waiting).
    bool paints(QColor colour, int ms = 10000)
    {
        // The engine paints asynchronously, so one grab right after loading can still be blank.
        // qWaitFor keeps grabbing and testing until the colour appears or ms milliseconds pass.
        return QTest::qWaitFor([&] { return shows(viewerWidget()->grab().toImage(), colour); }, ms);
    }
    std::set<std::string> images()
    {
        std::set<std::string> names;
        // Lists the file names the program has written into ImagesFolder for the open message. The
        // tests compare this set, and expect it empty again after CLOSE.
        for (const auto &e : fs::directory_iterator(dd->ImagesFolder)) names.insert(e.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(EmailViewTest, StartUpLeavesTheEngineUnloaded)
{
    // Runs first: nothing in this process has opened a message yet.
    EXPECT_FALSE(htmlEngineLoaded());
    // Besides the program's own flag, this checks the process's memory map. The web engine library
    // is not mapped at all, so start-up did not load it even indirectly. This reads the Linux
    // /proc file.
    EXPECT_EQ(readFile("/proc/self/maps").find("libQt6WebEngineCore"), std::string::npos);
    EXPECT_EQ(view().viewer(), nullptr);
}

TEST_F(EmailViewTest, AReceivedMessageShowsWithItsEmbeddedImageUntilClosed)
{
    Email e;
    e.box = 4;
    // A non-empty ATT is what the expectations below tie to a visible ATTACHMENTS button and to
    // the onAttachmentsShown call with this message's EMREC.
    e.att = "ATT";
    e.html = "<html><body><p>Dear reader,</p><img src=\"cid:Part1.ABC@x\" width=200 height=200></body></html>";
    const int64_t m = addEmail(e);
    // ENTITY holds "%20" where the written file name has a blank, and the CID differs in letter
    // case from the cid: in the HTML.
    addImage(m, "red%20dot.png", "part1.abc@x", imageBytes(Qt::red, "PNG"));
    int64_t attachmentsShown = 0;
    view().onAttachmentsShown = [&](int64_t emrec) { attachmentsShown = emrec; };
    open(TF1::BoxCabinet, m);

    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    EXPECT_EQ(view().captionLabel()->text(), "EMAIL in");
    EXPECT_EQ(view().addressLabel()->text(), "Ann Example <ann@example.org>");
    EXPECT_EQ(view().subjectLabel()->text(), "Hello");
    // The stored "2026-03-04 10:11:12" is shown as "2026-03-04 10:11": the seconds are dropped.
    EXPECT_EQ(view().dateLabel()->text(), "2026-03-04 10:11");  // to the minute
    EXPECT_TRUE(view().replyButton()->isVisible());
    EXPECT_TRUE(view().attachmentsButton()->isVisible());
    EXPECT_EQ(attachmentsShown, m);
    // While a message is open the top bar is disabled, so the box headers cannot switch the list
    // underneath the viewer.
    EXPECT_FALSE(f1->topBar()->isEnabled());
    EXPECT_EQ(f1->statusText(), "");
    EXPECT_EQ(view().OpenEmailBox, 4);
    EXPECT_EQ(view().OpenEmailBookRec, 7);
    // The history pane starts collapsed at kCollapsedHistory. Opening it sets half the view's
    // height, as the history test checks.
    EXPECT_EQ(view().historyPane()->height(), EmailViewPage::kCollapsedHistory);
    // The image is written under its name with "%20" as a blank, and shown.
    EXPECT_EQ(images(), std::set<std::string>{"red dot.png"});
    EXPECT_TRUE(paints(Qt::red));

    // CLOSE of a Cabinet message closes at once and removes the files.
    view().closeButton()->click();
    // After CLOSE the written image, the page file and the EMimages range are all gone. The list
    // cursor is still on the message that was open.
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_TRUE(f1->topBar()->isEnabled());
    EXPECT_TRUE(images().empty());
    EXPECT_FALSE(fs::exists(mail::EmailPageFile(*dd)));
    EXPECT_FALSE(dd->EMimages->hasRange());
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), m);
}

TEST_F(EmailViewTest, TheEngineStartsOnceTheWindowIsIdleAndOpensTheFirstMessage)
{
    // Drops the program started by SetUp so it can be started again with prepareViewer set. The
    // viewer being null right after startShown shows that preparation waits until the window is
    // idle rather than running during start-up.
    program.reset();
    options.prepareViewer = true;
    startShown();
    EXPECT_EQ(view().viewer(), nullptr);  // not while the window comes up
    QSignalSpy ready(&view(), &EmailViewPage::viewerReady);
    QSignalSpy shown(&view(), &EmailViewPage::emailShown);
    // viewerReady carries a success flag. The 30 second wait covers creating the engine and
    // loading its own page.
    ASSERT_TRUE(ready.wait(30000));
    EXPECT_TRUE(ready.first().first().toBool());
    ASSERT_NE(view().viewer(), nullptr);
    // Loading the viewer's own start page must not emit emailShown, so the count stays 0 and the
    // main window stays on the lists.
    EXPECT_EQ(shown.count(), 0);  // its own page is no message
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);

    Email e;
    e.box = 4;
    e.html = "<html><body><div style=\"background:#1f8f3a;width:300px;height:200px\"></div></body></html>";
    open(TF1::BoxCabinet, addEmail(e));
    // The 300 by 200 block in this exact colour is large enough for shows' sampling to find it.
    EXPECT_TRUE(paints(QColor(0x1f, 0x8f, 0x3a)));
}

TEST_F(EmailViewTest, AMessageOpenedWhileTheViewerPreparesIsShownAndStays)
{
    Email e;
    e.box = 4;
    e.html = "<html><body><div style=\"background:#1f8f3a;width:300px;height:200px\"></div></body></html>";
    const int64_t m = addEmail(e);
    QSignalSpy ready(&view(), &EmailViewPage::viewerReady);
    QSignalSpy shown(&view(), &EmailViewPage::emailShown);
    // prepareViewer starts the engine, and open follows before the viewer's own page has loaded.
    // The message load must win over that page.
    view().prepareViewer();  // its page has not loaded yet
    open(TF1::BoxCabinet, m);
    // viewerReady is emitted exactly once even though the viewer was both prepared and used by
    // open.
    EXPECT_EQ(ready.count(), 1);
    // The viewer's own page, replaced, neither reports nor clears the message.
    QTest::qWait(500);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(paints(QColor(0x1f, 0x8f, 0x3a)));
}

TEST_F(EmailViewTest, ASentMessageShowsItsAccountLogoAndNoReply)
{
    // The account is stored with GOTLOGO set and a blue JPEG in LOGO. The sent message links to it
    // through ACCID, and its HTML refers to the logo by cid:logo.jpg.
    Cursor acc(dd->mailDb(), *findTable("EMaccounts"));
    acc.open();
    acc.insert();
    acc.setField("TITLE", "Work");
    acc.setField("DEFAULT", 1);
    acc.setField("GOTLOGO", true);
    acc.writeBlob("LOGO", imageBytes(Qt::blue, "JPEG"));
    acc.post();
    Email e;
    e.box = 2;
    e.way = "OUT";
    e.accid = acc.asInt("ACCID");
    e.html = "<p>Regards</p><img src=\"cid:logo.jpg\" width=120 height=120><img src=\"cid:x\">";
    const int64_t m = addEmail(e);
    // A sent message's own images are never written.
    addImage(m, "x.png", "x", imageBytes(Qt::red, "PNG"));
    open(TF1::BoxPending, m);
    EXPECT_EQ(view().captionLabel()->text(), "EMAIL out");
    // A sent message shows neither REPLY nor ATTACHMENTS, and its caption says "out".
    EXPECT_FALSE(view().replyButton()->isVisible());
    EXPECT_FALSE(view().attachmentsButton()->isVisible());
    EXPECT_EQ(images(), std::set<std::string>{"logo.jpg"});
    EXPECT_TRUE(paints(Qt::blue));
    // This is one grab, taken after blue is already painted, so the page has laid out and the red
    // image is known to be absent.
    EXPECT_FALSE(shows(viewerWidget()->grab().toImage(), Qt::red));
    view().closeButton()->click();
    EXPECT_TRUE(images().empty());
}

TEST_F(EmailViewTest, AMessageMakesTheViewerFetchNothingAndRunNothing)
{
    // A listener on a loopback port chosen by the system. Any request the message page made to it
    // would be counted as a connection and closed at once.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = listener.nextPendingConnection()) {
            ++connections;
            s->close();
        }
    });
    const std::string http = "http://127.0.0.1:" + std::to_string(listener.serverPort());
    Email e;
    e.box = 4;
    // The page tries every kind of outside load in one document: stylesheets, prefetch, an icon,
    // @import, a web font, a background image, a meta refresh, an external script, an inline
    // script that turns the page red and requests an image, plain images, a frame, an object, a
    // file URL and a relative path. Only cid:ok is a stored image of the message.
    e.html = "<html><head><link rel=stylesheet href=\"" + http +
             "/style.css\">"
             "<link rel=prefetch href=\"" +
             http + "/prefetch\"><link rel=icon href=\"" + http +
             "/favicon.ico\">"
             "<style>@import url(" +
             http + "/import.css); @font-face { font-family: F; src: url(" + http +
             "/font.woff); } body { font-family: F; background-image: url(" + http +
             "/bg.png); }</style>"
             "<meta http-equiv=refresh content=\"0; url=" +
             http +
             "/refresh\">"
             "<script src=\"" +
             http +
             "/script.js\"></script>"
             "<script>document.documentElement.style.background = '#ff0000';"
             "new Image().src = '" +
             http +
             "/fromscript';</script></head>"
             "<body><p>Tracked</p><img src=\"" +
             http +
             "/pixel.gif\" width=1 height=1>"
             "<iframe src=\"" +
             http + "/frame.html\"></iframe><object data=\"" + http +
             "/object\"></object>"
             "<img src=\"file:///etc/hosts\"><img src=\"../../outside.png\">"
             "<img src=\"cid:ok\" width=100 height=100></body></html>";
    const int64_t m = addEmail(e);
    addImage(m, "ok.png", "ok", imageBytes(Qt::green, "PNG"));
    open(TF1::BoxCabinet, m);
    // The allowed image is shown: every request of the page has been made by now.
    EXPECT_TRUE(paints(Qt::green));
    QTest::qWait(300);
    EXPECT_EQ(connections, 0);
    // The script did not run, nor did the refresh leave the page.
    EXPECT_FALSE(shows(viewerWidget()->grab().toImage(), Qt::red));
    // The main window is still on the message view after the page's zero-second meta refresh.
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
}

TEST_F(EmailViewTest, AClickedLinkOpensTheLinkWindowInsteadOfTheLink)
{
    Email e;
    e.box = 4;
    // margin:0 and a 300 px tall block make the link cover the point (100, 100) where the click
    // lands. The blanks around the visible text are expected to be trimmed in the link window.
    e.html = "<body style=\"margin:0\"><a href=\"http://evil.example/login\" "
             "style=\"display:block;height:300px;font-size:40px\">  www.bank.example  </a></body>";
    const int64_t m = addEmail(e);
    open(TF1::BoxCabinet, m);
    // Waiting for this colour in the grab shows the link text has been drawn, so a click can hit
    // it.
    ASSERT_TRUE(paints(QColor(0, 0, 238)));  // the link is laid out
    bool checked = false;
    // The handler runs when the LINKSHOW dialog is shown modally, and checks the dialog while it
    // is open. A visible text naming a different host than the target gives the alert, and the
    // target panel is then disabled.
    dialogs.modal("LINKSHOW", [&](QDialog &d) {
        auto &w = static_cast<TLINKSHOW &>(d);
        EXPECT_EQ(w.messageLabel()->text(), TLINKSHOW::kAlert);
        EXPECT_EQ(w.linkLabel()->text(), "www.bank.example");
        EXPECT_EQ(w.targetMemo()->text(), "http://evil.example/login");
        EXPECT_FALSE(w.targetPanel()->isEnabled());
        checked = true;
    });
    // When the engine's widget has a focus proxy, the click is sent to that proxy; otherwise it
    // goes to the widget itself.
    QWidget *target = viewerWidget()->focusProxy() ? viewerWidget()->focusProxy() : viewerWidget();
    // The engine can drop the first clicks while it is still getting ready for input. Each round
    // clicks once, unless the dialog has already been checked, and then waits up to a second for
    // it. Rounds repeat for up to 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (!checked) QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
            return QTest::qWaitFor([&] { return checked; }, 1000);
        },
        10000));
    EXPECT_TRUE(checked);
    // Still the same page: the link was not followed.
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    // The page file still existing means the message is still open: the click did not navigate
    // away or close it.
    EXPECT_TRUE(fs::exists(mail::EmailPageFile(*dd)));
}

TEST_F(EmailViewTest, EveryLinkInTheViewerOpensTheLinkWindowWithTheTextAsSeen)
{
    // Each page puts its link under the point clicked.
    const std::string block = "display:block;height:300px;font-size:40px";
    // The expected text for rows where a link lies over another one and the visible text cannot be
    // tied to the clicked link.
    const std::string unknown = TLINKSHOW::kTextUnknown;
    struct Row {
        const char *what;
        std::string html;
        bool alert;
        std::string text, target;
    } rows[] = {
        {"a new-window link",
         "<a target=\"_blank\" href=\"https://www.shop.example/sale\" style=\"" + block + "\">Summer sale</a>", false,
         "Summer sale", "https://www.shop.example/sale"},
        {"the honest address, which the engine hands over with a slash",
         "<a href=\"https://www.bank.example\" style=\"" + block + "\">https://www.bank.example</a>", false,
         "https://www.bank.example", "https://www.bank.example/"},
        {"a script link", "<a href=\"javascript:alert(1)\" style=\"" + block + "\">Click here</a>", false, "Click here",
         "javascript:alert(1)"},
        {"a data link", "<a href=\"data:text/html,hi\" style=\"" + block + "\">Open</a>", false, "Open",
         "data:text/html,hi"},
        {"text hidden by a zero font size",
         "<a href=\"https://www.bank.example.evil.example/\" style=\"" + block +
             "\">https://www.bank.example<span style=\"font-size:0\">.evil.example</span></a>",
         true, "https://www.bank.example", "https://www.bank.example.evil.example/"},
        {"transparent text",
         "<a href=\"https://evil.example/\" style=\"" + block +
             "\">https://www.bank.example<span style=\"color:transparent\">.evil.example</span></a>",
         true, "https://www.bank.example", "https://evil.example/"},
        {"text with a transparent fill",
         "<a href=\"https://www.bank.example.evil.example/\" style=\"" + block +
             "\">https://www.bank.example<span style=\"-webkit-text-fill-color:"
             "transparent\">.evil.example</span></a>",
         true, "https://www.bank.example", "https://www.bank.example.evil.example/"},
        {"text made by CSS",
         "<style>.b::before{content:\"https://www.bank.example\"}</style><a class=\"b\" "
         "href=\"https://evil.example/\" style=\"" +
             block + "\"></a>",
         true, "https://www.bank.example", "https://evil.example/"},
        {"a transparent link over a genuine one",
         "<div style=\"position:relative\"><a href=\"https://www.bank.example/\" style=\"" + block +
             "\">https://www.bank.example</a><a href=\"https://evil.example/\" style=\"position:absolute;left:0;"
             "top:0;width:100%;height:300px;opacity:0\">https://www.bank.example</a></div>",
         true, unknown, "https://evil.example/"},
        {"a link over a genuine one, drawn with a transparent picture",
         "<div style=\"position:relative\"><a href=\"https://www.bank.example/\" style=\"" + block +
             "\">https://www.bank.example</a><a href=\"https://evil.example/\" style=\"position:absolute;left:0;"
             "top:0;width:100%;height:300px;background:rgba(255,255,255,0.2)\"></a></div>",
         true, unknown, "https://evil.example/"},
        {"a link in a srcdoc frame",
         "<iframe style=\"border:0;width:100%;height:400px\" srcdoc=\"<a href='https://evil.example/' "
         "style='" +
             block + "'>https://www.bank.example</a>\"></iframe>",
         true, "https://www.bank.example", "https://evil.example/"},
    };
    // Each row opens a fresh Cabinet message, clicks at (100, 100), checks the dialog and closes
    // with CloseToCabinet1Click. The next open therefore starts again from the list. Rows with
    // alert set are those whose visible text hides, fakes or overlays the real target.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Email e;
        e.box = 4;
        e.html = "<body style=\"margin:0\">" + r.html + "</body>";
        open(TF1::BoxCabinet, addEmail(e));
        bool checked = false;
        dialogs.modal("LINKSHOW", [&](QDialog &d) {
            auto &w = static_cast<TLINKSHOW &>(d);
            EXPECT_EQ(w.messageLabel()->text(), r.alert ? TLINKSHOW::kAlert : TLINKSHOW::kNotice);
            EXPECT_EQ(w.linkLabel()->text().toStdString(), r.text);
            EXPECT_EQ(w.targetMemo()->text().toStdString(), r.target);
            checked = true;
        });
        QWidget *target = viewerWidget()->focusProxy() ? viewerWidget()->focusProxy() : viewerWidget();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (!checked) QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
                return QTest::qWaitFor([&] { return checked; }, 1000);
            },
            10000));
        EXPECT_EQ(f1->currentPage(), TF1::PageEmailView) << "the link was followed";
        view().CloseToCabinet1Click();
    }
}

TEST_F(EmailViewTest, TheLinkWindowShowsTheTargetAsItIs)
{
    // 80 characters is longer than the 63 allowed in one host label of the domain name system, so
    // the host cannot be put into its ASCII-compatible form and is shown as written, with no note.
    const std::string longLabel(80, 'a');
    struct Row {
        const char *what;
        QString target;
        std::string shown;
        QString note;  // in the host line; empty: no host line
    } rows[] = {
        {"a plain address", "https://www.bank.example/login", "https://www.bank.example/login", ""},
        {"a look-alike international host", QString::fromUtf8("https://p\u0430ypal.org/"), "https://xn--pypal-4ve.org/",
         TLINKSHOW::kMixedScripts},
        {"an international host in one script", QString::fromUtf8("https://b\u00FCcher.example/"),
         "https://xn--bcher-kva.example/", QString::fromUtf8("shown by browsers as b\u00FCcher.example")},
        {"bidi controls in the path", QString::fromUtf8("https://evil.example/\u202E/moc.knab//:sptth"),
         "https://evil.example/%E2%80%AE/moc.knab//:sptth", ""},
        {"percent escapes stay escapes", "https://evil.example/%2F%40x", "https://evil.example/%2F%40x", ""},
        {"a host label too long for the name system", QString::fromStdString("https://" + longLabel + ".example/"),
         "https://" + longLabel + ".example/", ""},
        {"a script", "javascript:alert(1)", "javascript:alert(1)", TLINKSHOW::kCannotFollow},
    };
    // SetUp fills the link window directly without showing it. That is why the host line is
    // checked with isVisibleTo(&w) rather than isVisible.
    TLINKSHOW &w = *view().linkWindow();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        w.SetUp("link", r.target);
        EXPECT_EQ(w.targetMemo()->text().toStdString(), r.shown);
        EXPECT_EQ(w.hostLabel()->isVisibleTo(&w), !r.note.isEmpty());
        EXPECT_TRUE(w.hostLabel()->text().contains(r.note)) << w.hostLabel()->text().toStdString();
    }
}

TEST_F(EmailViewTest, TheLinkWindowWarnsOnlyWhenTheTextNamesAnotherAddress)
{
    struct Row {
        const char *what;
        QString text, target;
        bool alert;
    } rows[] = {
        {"www text, same target", "www.example.com", "http://www.example.com", false},
        {"a trailing slash on an empty path", "www.example.com", "http://www.example.com/", false},
        {"http text, other host", "http://example.com", "http://other.example", true},
        {"ordinary words", "Read more", "http://other.example", false},
        {"https text, other host", "https://bank.example", "https://evil.example", true},
        {"letter case", "WWW.EXAMPLE.COM", "http://www.example.com", false},
    };
    // The hot-spot handler is called directly with a target and the link text. The rows show that
    // an alert comes only when the text reads as an address, starting with www or a scheme, and
    // names a different host. Letter case and a trailing slash on an empty path do not count as a
    // difference.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        dialogs.modal("LINKSHOW", [&](QDialog &d) {
            auto &w = static_cast<TLINKSHOW &>(d);
            EXPECT_EQ(w.windowTitle(), "  Security Message");
            EXPECT_EQ(w.messageLabel()->text(), r.alert ? TLINKSHOW::kAlert : TLINKSHOW::kNotice);
            EXPECT_EQ(w.linkLabel()->text(), r.text);
            EXPECT_EQ(w.targetMemo()->text(), r.target);
            EXPECT_EQ(w.targetPanel()->isEnabled(), !r.alert);
        });
        view().HTMLViewer1HotSpotClick(r.target, r.text);
    }
    // Enter and Esc close the window.
    TLINKSHOW &w = *view().linkWindow();
    // Each key is sent to a freshly shown window, so each key is tested on its own.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        w.show();
        QTest::keyClick(&w, key);
        EXPECT_FALSE(w.isVisible());
    }
}

TEST_F(EmailViewTest, HistoryListsTheCorrespondentsMessagesAndShowsOne)
{
    // A bookrec of 3 keeps this message out of the history of the later two, which keep the
    // default 7.
    Email only;
    only.bookrec = 3;
    only.box = 4;
    const int64_t alone = addEmail(only);
    open(TF1::BoxCabinet, alone);
    view().historyButton()->click();
    EXPECT_TRUE(view().historyOpen());
    // Opening history grows the pane to half the view's height and fills EMhist. This message's
    // history holds only the message itself.
    EXPECT_EQ(view().historyPane()->height(), view().height() / 2);
    EXPECT_EQ(view().historyModel()->rowCount(), 1);
    EXPECT_EQ(dd->EMhist->asInt("EMREC"), alone);
    view().historyButton()->click();
    EXPECT_FALSE(view().historyOpen());
    // Closing the pane also closes the EMhist cursor.
    EXPECT_FALSE(dd->EMhist->active());
    view().closeButton()->click();

    Email older;
    older.box = 4;
    older.way = "OUT";
    older.subject = "Earlier";
    older.date = "2026-01-01 08:00:00";
    older.html = "<p style=\"background:#00ff00;height:200px\">earlier</p>";
    const int64_t earlier = addEmail(older);
    Email latest;
    latest.box = 4;
    latest.html = "<p>latest</p>";
    const int64_t open_ = addEmail(latest);
    open(TF1::BoxCabinet, open_);
    view().historyButton()->click();
    // Two rows, not three: the bookrec 3 message opened earlier is not listed for bookrec 7.
    ASSERT_EQ(view().historyModel()->rowCount(), 2);
    // Newest first: the older message is the second row.
    view().historyGrid()->selectRow(1);
    ASSERT_EQ(dd->EMhist->asInt("EMREC"), earlier);
    QSignalSpy shown(&view(), &EmailViewPage::emailShown);
    // Opening from history shows the older OUT message, with its caption, subject and no REPLY.
    // The list's cursor is not moved.
    emit view().historyGrid()->rowActivated();
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(view().captionLabel()->text(), "EMAIL out");
    EXPECT_EQ(view().subjectLabel()->text(), "Earlier");
    EXPECT_FALSE(view().replyButton()->isVisible());
    EXPECT_TRUE(paints(Qt::green));
    // The open message is still the one opened from the list.
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), open_);
    view().closeButton()->click();
    EXPECT_FALSE(dd->EMhist->active());
}

TEST_F(EmailViewTest, TheViewersMenuCopiesPrintsAndRedisplays)
{
    Email e;
    e.box = 4;
    e.html = "<h1>Invoice</h1><p>Total <b>42</b></p>";
    open(TF1::BoxCabinet, addEmail(e));
    // The page's text is black, so black appearing shows the message is drawn before the menu is
    // tried.
    ASSERT_TRUE(paints(Qt::black));

    // Nothing selected: the clipboard keeps what it had.
    QGuiApplication::clipboard()->setText("before");
    view().copyAction()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    // Ctrl+A goes to the focus proxy, which is where the engine takes keys. The selection is
    // reported asynchronously, hence the wait on hasSelection.
    QTest::keyClick(viewerWidget()->focusProxy(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().viewer()->hasSelection(); }, 5000));
    view().copyAction()->trigger();
    // Copying also completes asynchronously. The clipboard gets both the plain text, with the bold
    // words joined as "Total 42", and the HTML with its markup.
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() != "before"; }, 5000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Total 42"));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasHtml());
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->html().contains("<b>42</b>"));

    const std::string pdf = folder + "/printed.pdf";
    // Setting printTarget sends printing to this PDF file. The printed signal carries an error
    // text that is empty on success, and the file must start with the PDF header.
    view().printTarget = QString::fromStdString(pdf);
    QSignalSpy printed(&view(), &EmailViewPage::printed);
    view().printAction()->trigger();
    ASSERT_TRUE(printed.wait(20000));
    EXPECT_EQ(printed.first().first().toString(), "");
    EXPECT_EQ(readFile(pdf).substr(0, 5), "%PDF-");

    QSignalSpy shown(&view(), &EmailViewPage::emailShown);
    // Redisplay loads the message again and emits emailShown again, so the spy sees a second
    // showing.
    view().reDisplayAction()->trigger();
    EXPECT_TRUE(shown.wait(10000));
    EXPECT_TRUE(paints(Qt::black));
}

TEST_F(EmailViewTest, ExportWritesTheTextReplacingAnExistingFile)
{
    Email e;
    e.box = 2;
    // The export must write the TEXT blob byte for byte: the file is compared to e.text exactly,
    // so carriage returns and the UTF-8 bytes must come through without line-end conversion or
    // re-encoding.
    e.text = std::string("Line one\r\nK\xC3\xB6ln\r\n", 18);
    const int64_t m = addEmail(e);
    // Export works on the message selected in the Pending list. No message is opened in the
    // viewer.
    select(TF1::BoxPending, m);
    const std::string path = folder + "/out/email.txt";
    fs::create_directories(folder + "/out");
    // The existing file is longer than the new text. An exact match afterwards means it was
    // replaced outright, not written over in part.
    std::ofstream(path) << "an older, longer file that must go entirely";
    // Presets the save dialog's answer. The title and file name the program passed are recorded,
    // and the chosen folder is remembered in LastSaveFolder.
    dialogs.saveFile(QString::fromStdString(path));
    f1->emailsPage().pendingExportAction()->trigger();
    EXPECT_EQ(readFile(path), e.text);
    EXPECT_EQ(dialogs.lastTitle, "Save file...");
    EXPECT_EQ(dialogs.lastFileName, "email.txt");
    EXPECT_EQ(f1->LastSaveFolder, QString::fromStdString(folder + "/out"));
    // Cancelled: nothing written.
    fs::remove(path);
    // An empty answer stands for Cancel.
    dialogs.saveFile("");
    f1->emailsPage().pendingExportAction()->trigger();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(EmailViewTest, ClosingAnInBoxMessageToPendingSweepsTheConversation)
{
    Email pending;
    pending.box = 2;
    // A Pending message from the same correspondent, bookrec 7, as the In Box message opened next.
    const int64_t p = addEmail(pending);
    Email in;
    in.html = "<img src=\"cid:i\">";
    const int64_t m = addEmail(in);
    addImage(m, "i.png", "i", imageBytes(Qt::red, "PNG"));
    open(TF1::BoxIn, m);
    // Esc in the viewer itself acts as CLOSE.
    QTest::keyClick(viewerWidget()->focusProxy(), Qt::Key_Escape);
    ASSERT_TRUE(view().closeMenu()->isVisible());
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    view().closeToPendingAction()->trigger();
    view().closeMenu()->hide();
    // A separate cursor on the "emrec" index finds rows by key without moving the list's cursor.
    // It shows that closing to Pending moved the earlier Pending message to the Cabinet (box 4)
    // and put this one in Pending (box 2).
    Cursor c(dd->mailDb(), *findTable("EMemails"), "check", "emrec");
    c.open();
    ASSERT_TRUE(c.findKey({p}));
    EXPECT_EQ(c.asInt("BOX"), 4);
    ASSERT_TRUE(c.findKey({m}));
    EXPECT_EQ(c.asInt("BOX"), 2);
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_TRUE(images().empty());
}

TEST_F(EmailViewTest, CloseActsOnTheMessageOpenedFromTheHistory)
{
    // Each case opens an In Box message, opens an older message of the same correspondent from its
    // history, and checks that REPLY, ATTACHMENTS and CLOSE all act on the message shown rather
    // than on the one opened first.
    struct Case {
        const char *what;
        int historyBox;    // the box of the message opened from the history pane
        bool toPending;    // the CLOSE menu's entry chosen (when it pops up)
        int historyAfter;  // its box after CLOSE
    } cases[] = {
        {"In Box, Close To Pending", 1, true, 2},
        {"In Box, Close To Cabinet", 1, false, 4},
        {"Cabinet: closes at once", 4, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Email first;
        first.subject = std::string("First ") + c.what;
        const int64_t a = addEmail(first);
        Email second;
        second.box = c.historyBox;
        second.subject = std::string("Second ") + c.what;
        second.date = "2026-01-01 08:00:00";
        second.att = "ATT";
        const int64_t b = addEmail(second);
        // Both messages carry the default bookrec 7, so b is in a's history. The newer date of a
        // puts b after it in the newest-first list, which is why rows are searched rather than
        // assumed.
        open(TF1::BoxIn, a);
        view().historyButton()->click();
        bool listed = false;
        for (int r = 0; r < view().historyModel()->rowCount() && !listed; ++r) {
            view().historyGrid()->selectRow(r);
            listed = dd->EMhist->asInt("EMREC") == b;
        }
        ASSERT_TRUE(listed);
        QSignalSpy shown(&view(), &EmailViewPage::emailShown);
        emit view().historyGrid()->rowActivated();
        ASSERT_TRUE(shown.wait(10000));
        ASSERT_EQ(view().subjectLabel()->text().toStdString(), second.subject);
        // REPLY and ATTACHMENTS act on it too.
        EXPECT_EQ(view().replyPanel()->LabelREPLYSUBJECT->text().toStdString(), "Re: " + second.subject);
        int64_t attachmentsOf = 0;
        // The handler gets the EMREC and whether the message is received. It is cleared again
        // after the click, so later iterations are not tied to this frame's variables.
        view().onAttachments = [&](int64_t emrec, bool received) {
            attachmentsOf = emrec;
            EXPECT_TRUE(received);
        };
        ASSERT_TRUE(view().attachmentsButton()->isVisible());
        view().attachmentsButton()->click();
        EXPECT_EQ(attachmentsOf, b);
        view().onAttachments = nullptr;

        view().closeButton()->click();
        // The CLOSE menu appears only for an In Box message. A Cabinet message closes at once and
        // stays in box 4.
        EXPECT_EQ(view().closeMenu()->isVisible(), c.historyBox == 1);
        if (view().closeMenu()->isVisible()) {
            (c.toPending ? view().closeToPendingAction() : view().closeToCabinetAction())->trigger();
            view().closeMenu()->hide();
        }
        EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
        Cursor check(dd->mailDb(), *findTable("EMemails"), "check", "emrec");
        check.open();
        ASSERT_TRUE(check.findKey({b}));
        EXPECT_EQ(check.asInt("BOX"), c.historyAfter) << "the message shown is the one filed";
        ASSERT_TRUE(check.findKey({a}));
        EXPECT_EQ(check.asInt("BOX"), 1) << "the message opened first stays in the In Box";
        // Deleting both messages keeps them out of the next case's history list.
        for (int64_t e : {a, b}) mail::DeleteEmail(*dd, e, "IN");
    }
}

TEST_F(EmailViewTest, AReplyLeftUnsentWaitsForItsMessageAndGoesOnlyAfterAQuestion)
{
    Email first;
    first.box = 4;
    first.subject = "Ride on Sunday";
    const int64_t a = addEmail(first);
    // Copying first gives the same box and correspondent, so the two messages differ only in their
    // subject and EMREC.
    Email second = first;
    second.subject = "Another matter";
    const int64_t b = addEmail(second);
    ReplyPanel &panel = *view().replyPanel();
    const std::string notes = folder + "/notes.txt";
    std::ofstream(notes) << "spare tube\n";

    open(TF1::BoxCabinet, a);
    view().replyButton()->click();
    QTest::keyClicks(panel.Editor->RE1, "Half a thought");
    // Inside the ATTACH dialog a file is preset, added, and the dialog then rejected. The file
    // must stay on the reply anyway, as the "Attachments (1)" label later shows.
    dialogs.modal("ATTACH", [&](QDialog &d) {
        dialogs.openFile(QString::fromStdString(notes));
        f1->NEWMAIL->ATTACH->ButtonADD->click();
        d.reject();
    });
    panel.ButtonATTACH->click();
    view().closeButton()->click();
    ASSERT_EQ(f1->currentPage(), TF1::PageInPendCab);

    // Another message starts with an empty reply.
    open(TF1::BoxCabinet, b);
    // An unsent reply belongs to its own message: the other message opens with the panel hidden,
    // the editor empty and no count on the button.
    EXPECT_TRUE(panel.isHidden());
    EXPECT_TRUE(panel.Editor->isEmpty());
    EXPECT_EQ(panel.ButtonATTACH->text(), "Attachments");
    view().closeButton()->click();

    // Closing the program asks; Cancel keeps it running with the reply.
    dialogs.question("A reply you wrote has not been sent. Discard it and close?", false);
    f1->close();
    EXPECT_TRUE(f1->isVisible());

    // The reply is back with its message, text and file.
    open(TF1::BoxCabinet, a);
    // Reopening the first message brings back its panel, its text and the attached file list.
    EXPECT_FALSE(panel.isHidden());
    EXPECT_EQ(panel.Editor->RE1->toPlainText(), "Half a thought");
    EXPECT_EQ(f1->NEWMAIL->ATTACH->files(), QStringList{QString::fromStdString(notes)});
    EXPECT_EQ(panel.ButtonATTACH->text(), "Attachments (1)");

    // Discard asks too: Cancel keeps it, OK drops it.
    dialogs.question("Discard this reply?", false);
    panel.ButtonDISCARD->click();
    EXPECT_EQ(panel.Editor->RE1->toPlainText(), "Half a thought");
    dialogs.question("Discard this reply?", true);
    panel.ButtonDISCARD->click();
    EXPECT_TRUE(panel.isHidden());
    EXPECT_TRUE(panel.Editor->isEmpty());
    EXPECT_TRUE(f1->NEWMAIL->ATTACH->files().isEmpty());
    view().closeButton()->click();
    open(TF1::BoxCabinet, a);
    EXPECT_TRUE(panel.isHidden());
    EXPECT_TRUE(panel.Editor->isEmpty());
    view().closeButton()->click();
    // With no unsent replies left, closing the program would ask nothing.
    EXPECT_EQ(panel.unsentReplies(), 0) << "the program closes without a question";
}

TEST_F(EmailViewTest, HelpWithoutABrowserShowsTheGuideInTheProgramsOwnViewer)
{
    std::vector<QUrl> asked;
    // The stub records each URL the program asks the desktop to open and reports failure. The
    // program must then fall back to its own viewer.
    f1->openUrl = [&](const QUrl &url) {
        asked.push_back(url);
        return false;  // no browser, no desktop
    };
    const QString guide = QString::fromStdString(std::string(WM_FIXTURES) + "/../../docs/help/WendriskMail Help.html");
    f1->HelpFile = guide;
    // The menu's Help item, as a person picks it.
    QAction *help = nullptr;
    // The Help action is found by its text in the tools menu, so the test goes through the same
    // entry a user picks.
    for (QAction *a : f1->toolsMenu()->actions())
        if (a->text() == "Help") help = a;
    ASSERT_NE(help, nullptr);
    help->trigger();
    ASSERT_EQ(asked.size(), 1u);
    // The first request is the guide as a local file, and its failure leads to the program's own
    // help window.
    EXPECT_TRUE(asked.front().isLocalFile()) << "the desktop was asked first";
    ASSERT_NE(f1->helpWindow(), nullptr);
    EXPECT_TRUE(f1->helpWindow()->isVisible());
    EXPECT_EQ(f1->helpWindow()->windowTitle(), "  WendriskMail Help");
    bool loaded = false;
    f1->helpView()->onLoaded = [&](bool ok) { loaded = ok; };
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 20000)) << "the guide was never shown";
    // The guide is drawn, not a blank page.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A blank page would be all white. Sampling every fourth pixel for any non-white one
            // shows the guide was drawn.
            const QImage img = f1->helpView()->widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < img.height(); y += 4)
                for (int x = 0; x < img.width(); x += 4)
                    if (img.pixelColor(x, y) != Qt::white) return true;
            return false;
        },
        10000));
    // A second Help shows the same window again.
    help->trigger();
    // A second Help asks the desktop again, but still only one help dialog exists as a child of
    // the main window.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(f1->findChildren<QDialog *>("HELP").size(), 1);
    f1->helpWindow()->close();
}
