// The accounts window, the chooser and the logo hand-over, over a real store
// with scripted dialogs.
#include "QtApp.h"
#include "support/Menus.h"
#include "ui/PictureFiles.h"
#include "support/ScriptedDialogs.h"
#include "store/StoreFixture.h"

#include "ui/dialogs/TACCOUNTS.h"
#include "ui/main/TF1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include <cstdlib>
#include <fstream>
#include <random>

namespace wm::test {

namespace {

// These texts must match the window's messages exactly. Each is queued on the scripted dialogs
// before the action that should raise it. Tests then check dialogs.empty(), so a message that was
// queued but never raised leaves the queue non-empty and fails.
const char *kFillAll = "ERROR:  You need to fill ALL the input boxes appropriately.";
const char *kDeselect = "ERROR:  You must assign another account as default before you can de-select this one.";
const char *kNoName = "Error:  You must at least supply a name.";
const char *kNoDeleteDefault = "You cannot delete the default account.  Reassign default to another account first.";
const char *kDeleteQuestion = "Delete this account - are you sure?";

// One accounts row as read back from the store. DEFAULT is 1 on the default account; the other
// checks compare against 1, not just non-zero.
struct AccountRow {
    int64_t accid, def;
    std::string title;
};

}  // namespace

// Each test gets a fresh store from StoreTest and a TACCOUNTS window already set up in "EDIT"
// mode, with all of its dialogs going to the scripted queue.
class AccountsTest : public StoreTest {
protected:
    void SetUp() override
    {
        // A Qt application object must exist before any widget is built, so this comes before the
        // window is made.
        ensureQtApp();
        StoreTest::SetUp();
        // The window is built only after StoreTest::SetUp, because it is given *dd, the store that
        // the base fixture creates.
        w = std::make_unique<TACCOUNTS>(*dd, dialogs);
        w->SetUp("EDIT");
    }
    // This is the accounts cursor the window works on. Tests position the current account through
    // it before Edit or Delete, and read saved values from it.
    Cursor &acc() { return *dd->EMaccounts; }

    // Fills every box a save needs.
    void fill(const QString &title)
    {
        // Port boxes and check boxes are left as New set them (110, 25, POP3AUTO ticked). The
        // password is "pw-" plus the title, so each account's encoded password can be decoded and
        // compared.
        w->EditTITLE->setText(title);
        w->EditFROM->setText(title + "@example.org");
        w->EditPOP3HOST->setText("pop.example.org");
        w->EditPOP3USER->setText("user");
        w->EditPOP3PW->setText("pw-" + title);
        w->EditSMTPHOST->setText("smtp.example.org");
    }
    // Saves a new complete account.
    void addAccount(const QString &title, bool makeDefault = false)
    {
        // Any refused save leaves the editor open, so the assertion below stops a test whose setup
        // account was not written.
        w->ButtonNEWClick();
        fill(title);
        w->CheckDEFAULT->setChecked(makeDefault);
        w->ButtonSAVEClick();
        ASSERT_FALSE(w->editing()) << title.toStdString();
    }
    void goTo(const std::string &title)
    {
        // Leaves the cursor on the first row whose TITLE matches. With no match the cursor ends at
        // eof and the test fails.
        for (acc().first(); !acc().eof(); acc().next())
            if (acc().asString("TITLE") == title) return;
        FAIL() << "no account " << title;
    }
    std::vector<AccountRow> rows()
    {
        std::vector<AccountRow> r;
        // Rows come in the order orderedRowIds gives, and readRow fetches each by id.
        for (int64_t id : acc().orderedRowIds()) {
            auto v = acc().readRow(id, {"ACCID", "DEFAULT", "TITLE"});
            r.push_back({v[0].toInt(), v[1].toInt(), v[2].toString()});
        }
        return r;
    }
    std::string defaultTitle()
    {
        // Joins the title of every row whose DEFAULT is 1. For example, two defaults "one" and
        // "two" give "onetwo", and no default gives "". So any count other than exactly one shows
        // up in a string comparison.
        std::string t;
        for (const auto &r : rows())
            if (r.def == 1) t += r.title;
        return t;
    }
    // A small JPEG file of the given colour in the test folder.
    std::string jpeg(const std::string &name, Qt::GlobalColor colour)
    {
        // A 16x8 image of one colour. The path is returned even if saving fails; that failure is
        // reported by the EXPECT below.
        QImage img(16, 8, QImage::Format_RGB32);
        img.fill(colour);
        std::string path = dir / name;
        EXPECT_TRUE(img.save(QString::fromStdString(path), "JPEG"));
        return path;
    }
    static std::string fileBytes(const std::string &path)
    {
        // Binary mode, so the bytes come back untranslated for exact comparison. A missing file
        // yields an empty string.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before w, so it is constructed before the window it is handed to and destroyed
    // after it.
    ScriptedDialogs dialogs;
    std::unique_ptr<TACCOUNTS> w;
};

TEST_F(AccountsTest, NewResetsEveryControl)
{
    // New must reset every kind of control, whatever was shown before: tab, mode flag, port texts,
    // check boxes, the TLS combo and the hidden state of the four SMTP authentication controls.
    w->ButtonNEWClick();
    EXPECT_TRUE(w->editing());
    EXPECT_EQ(w->OvcNotebook1->currentIndex(), 0);
    EXPECT_EQ(w->NewOrEdit, 1);
    EXPECT_EQ(w->EditPOP3PORT->text(), "110");
    EXPECT_EQ(w->EditSMTPPORT->text(), "25");
    EXPECT_TRUE(w->CheckPOP3AUTO->isChecked());
    EXPECT_FALSE(w->CheckDEFAULT->isChecked());
    EXPECT_EQ(w->ComboSMTPTLSMODE->currentText(), "Normal");
    EXPECT_TRUE(w->EditSMTPUSER->isHidden() && w->LabelSMTPUSER->isHidden() && w->EditSMTPPW->isHidden() &&
                w->LabelSMTPPW->isHidden());
    // On a new account the label carries no title. After Edit it reads "SIGNATURE  for " plus the
    // account's title.
    EXPECT_EQ(w->LabelSIGNATURE->text(), "SIGNATURE");
    EXPECT_EQ(w->windowTitle(), "  Email Accounts");
}

TEST_F(AccountsTest, FirstAccountIsDefaultAndChecksNew)
{
    // SettingsOK is false while no account exists, and true once one has been saved.
    EXPECT_FALSE(w->SettingsOK());
    w->ButtonNEWClick();
    fill("first");
    // POP3AUTO is unticked here, yet the check below expects the stored flag to be true.
    w->CheckPOP3AUTO->setChecked(false);
    w->CheckDELETEIN->setChecked(true);
    w->EditPOP3PORT->setText("1995");
    w->ComboSMTPTLSMODE->setCurrentIndex(1);
    w->ButtonSAVEClick();
    EXPECT_FALSE(w->editing());
    EXPECT_TRUE(w->SettingsOK());
    acc().first();
    // The first account becomes the default although CheckDEFAULT was never ticked.
    EXPECT_EQ(acc().asInt("DEFAULT"), 1);
    EXPECT_TRUE(acc().asBool("POP3AUTO"));
    EXPECT_FALSE(acc().asBool("SCREEN")) << "off unless ticked";
    // A ticked DELETEIN is stored as -1, not 1, so checks of this field compare with -1.
    EXPECT_EQ(acc().asInt("DELETEIN"), -1);
    EXPECT_EQ(acc().asInt("POP3PORT"), 1995);
    // The combo's index is stored as the SMTPTLSMODE number, here 1.
    EXPECT_EQ(acc().asInt("SMTPTLSMODE"), 1);
    EXPECT_EQ(acc().asString("POP3HOST"), "pop.example.org");
    std::string stored = acc().asString("POP3PW");
    // The stored password differs from the typed one, and PWdecode turns it back into the typed
    // text.
    EXPECT_NE(stored, "pw-first") << "never stored in the clear";
    EXPECT_EQ(dd->PWdecode(stored), "pw-first");
}

TEST_F(AccountsTest, MovingTheDefault)
{
    // Each case says whether the second account is saved with the default box ticked, and whose
    // title must then be the one default.
    struct Row {
        const char *label;
        bool tickSecond;
        const char *expectedDefault;
    } cases[] = {{"ticked: the new one takes over", true, "two"}, {"unticked: the old one stays", false, "one"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        while (acc().recordCount() > 0) acc().remove();
        // The loop above empties the table each time, so "one" is the first account and becomes
        // the default. "two" then takes over only when its box is ticked.
        addAccount("one");
        addAccount("two", c.tickSecond);
        EXPECT_EQ(defaultTitle(), c.expectedDefault);
        // The default row sorts first in the cursor's order.
        acc().first();
        EXPECT_EQ(acc().asString("TITLE"), c.expectedDefault) << "the default comes first";
    }
    // Editing a non-default account and ticking the box moves it back.
    goTo("one");
    w->ButtonEDITClick();
    w->CheckDEFAULT->setChecked(true);
    w->ButtonSAVEClick();
    EXPECT_EQ(defaultTitle(), "one");
}

TEST_F(AccountsTest, SaveRefusalsAndTheirOrder)
{
    addAccount("main");
    addAccount("other");
    // Each case gives the account to open (null for a new one), a change that makes the save
    // invalid, the messages expected in order, and the tab the window must show after refusing.
    struct Row {
        const char *label;
        const char *editTitle;  // null: a new account
        std::function<void(TACCOUNTS &)> change;
        QStringList messages;
        int page;
    } cases[] = {
        {"empty POP3 host", nullptr, [](TACCOUNTS &w) { w.EditPOP3HOST->clear(); }, {kFillAll}, 0},
        {"POP3 port 0", nullptr, [](TACCOUNTS &w) { w.EditPOP3PORT->setText("0"); }, {kFillAll}, 0},
        {"SMTP port empty", nullptr, [](TACCOUNTS &w) { w.EditSMTPPORT->clear(); }, {kFillAll}, 0},
        {"authentication without user",
         nullptr,
         [](TACCOUNTS &w) {
             // Ticking authentication shows the user and password boxes. An empty user then counts
             // as an unfilled box.
             w.CheckSMTPAUTH->setChecked(true);
             w.EditSMTPPW->setText("x");
         },
         {kFillAll},
         0},
        {"unticking the default", "main", [](TACCOUNTS &w) { w.CheckDEFAULT->setChecked(false); }, {kDeselect}, 0},
        {"both: fill-all first",
         "main",
         [](TACCOUNTS &w) {
             // Two refusals on one Save: the fill-all message is raised first, then the de-select
             // one, and nothing is written.
             w.CheckDEFAULT->setChecked(false);
             w.EditFROM->clear();
         },
         {kFillAll, kDeselect},
         0},
        {"signature without a name",
         "other",
         [](TACCOUNTS &w) {
             // A ticked signature needs a name. This refusal is the only one that sends the window
             // to the second tab (page 1).
             w.CheckSIGNATURE->setChecked(true);
             w.EditNAME->clear();
         },
         {kNoName},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // This snapshot lets the checks below prove the refused save changed neither the row count
        // nor any DEFAULT flag.
        auto before = rows();
        if (c.editTitle) {
            goTo(c.editTitle);
            w->ButtonEDITClick();
        } else {
            w->ButtonNEWClick();
            fill("third");
        }
        // Starts on the tab opposite the expected one, so the later check proves the refusal
        // switched tabs.
        w->OvcNotebook1->setCurrentIndex(c.page == 0 ? 1 : 0);
        c.change(*w);
        // Recorded before Save to show that a refusal keeps what was typed.
        QString typedTitle = w->EditTITLE->text();
        // Queued in the order they must appear.
        for (const auto &m : c.messages) dialogs.message(m);
        w->ButtonSAVEClick();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_TRUE(w->editing()) << "the editor stays open";
        EXPECT_EQ(w->OvcNotebook1->currentIndex(), c.page);
        EXPECT_EQ(w->EditTITLE->text(), typedTitle);
        auto after = rows();
        ASSERT_EQ(after.size(), before.size()) << "nothing written";
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].def, before[i].def);
        // Cancel closes the editor, so the next case starts again from the list.
        w->ButtonCANCELClick();
        EXPECT_FALSE(w->editing());
    }
}

TEST_F(AccountsTest, AuthenticationBoxes)
{
    w->ButtonNEWClick();
    fill("a");
    w->CheckSMTPAUTH->setChecked(true);
    EXPECT_FALSE(w->EditSMTPUSER->isHidden() || w->LabelSMTPUSER->isHidden() || w->EditSMTPPW->isHidden() ||
                 w->LabelSMTPPW->isHidden());
    w->EditSMTPUSER->setText("smtpuser");
    w->EditSMTPPW->setText("smtppw");
    // Unticking hides the four controls but keeps their text. The save below must still store
    // empty SMTPUSER and SMTPPW, so hidden contents are not written.
    w->CheckSMTPAUTH->setChecked(false);
    EXPECT_TRUE(w->EditSMTPUSER->isHidden());
    EXPECT_EQ(w->EditSMTPUSER->text(), "smtpuser") << "contents stay";
    w->ButtonSAVEClick();
    acc().first();
    EXPECT_EQ(acc().asString("SMTPUSER"), "");
    EXPECT_EQ(acc().asString("SMTPPW"), "");

    // Edit shows the stored, empty password, which proves nothing from the hidden boxes reached
    // the row.
    w->ButtonEDITClick();
    EXPECT_EQ(w->EditSMTPPW->text(), "");
    w->CheckSMTPAUTH->setChecked(true);
    w->EditSMTPUSER->setText("smtpuser");
    w->EditSMTPPW->setText("smtppw");
    // With authentication on, the user is stored as typed and the password encoded. Edit shows it
    // decoded, with its box visible.
    w->ButtonSAVEClick();
    EXPECT_EQ(acc().asString("SMTPUSER"), "smtpuser");
    EXPECT_EQ(dd->PWdecode(acc().asString("SMTPPW")), "smtppw");
    w->ButtonEDITClick();
    EXPECT_EQ(w->EditSMTPPW->text(), "smtppw");
    EXPECT_FALSE(w->EditSMTPPW->isHidden());
}

TEST_F(AccountsTest, TlsBoxesSwitchThePorts)
{
    w->ButtonNEWClick();
    // A real mouse click and click() below must behave alike. Ticking POP3 TLS sets 995, and
    // unticking sets 110 over any typed port. SMTP TLS switches between 465 and 25.
    QTest::mouseClick(w->CheckPOP3TLS, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(w->EditPOP3PORT->text(), "995");
    w->EditPOP3PORT->setText("7");
    w->CheckPOP3TLS->click();
    EXPECT_EQ(w->EditPOP3PORT->text(), "110") << "a typed port is overwritten";
    w->CheckSMTPTLS->click();
    EXPECT_EQ(w->EditSMTPPORT->text(), "465");
    // A port typed after the box was toggled stays until the box is toggled again.
    w->EditSMTPPORT->setText("587");
    EXPECT_EQ(w->EditSMTPPORT->text(), "587") << "a port typed afterwards stays";
    w->CheckSMTPTLS->click();
    EXPECT_EQ(w->EditSMTPPORT->text(), "25");

    // Loading an account does not reset its ports.
    fill("tls");
    // The port is typed after ticking TLS. The saved 1995 must come back on Edit, which shows that
    // loading an account does not fire the TLS port switch.
    w->CheckPOP3TLS->click();
    w->EditPOP3PORT->setText("1995");
    w->ButtonSAVEClick();
    w->ButtonEDITClick();
    EXPECT_TRUE(w->CheckPOP3TLS->isChecked());
    EXPECT_EQ(w->EditPOP3PORT->text(), "1995");
}

TEST_F(AccountsTest, TypingLimits)
{
    w->ButtonNEWClick();
    // Each case gives the box, the text typed and the text kept. Port digits are judged one key at
    // a time: "65536" stops at "6553" because a final 6 would pass 65535, while "123456" stops at
    // five digits. The name box counts characters, so 30 Greek letters of two UTF-8 bytes each
    // keep 25.
    struct Row {
        const char *label;
        QLineEdit *box;
        QString typed, kept;
    } cases[] = {
        {"port: five digits at most", w->EditPOP3PORT, "123456", "12345"},
        {"port: up to 65535", w->EditPOP3PORT, "65535", "65535"},
        {"port: not past 65535", w->EditSMTPPORT, "65536", "6553"},
        {"port: digits only", w->EditSMTPPORT, "2x5-", "25"},
        {"name of account: 25", w->EditTITLE, QString(30, 'n'), QString(25, 'n')},
        {"address: 50", w->EditFROM, QString(60, 'a'), QString(50, 'a')},
        {"POP3 host: lower case as typed", w->EditPOP3HOST, "Pop.EXAMPLE.org", "pop.example.org"},
        {"password: 50 bytes", w->EditPOP3PW, QString(55, 'p'), QString(50, 'p')},
        {"your name: 25 characters, whatever their bytes", w->EditNAME, QString(30, QChar(0x3B5)),
         QString(25, QChar(0x3B5))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each box is emptied first, then fed one character per insert, so its validator and
        // length limit judge every keystroke as typing would.
        c.box->clear();
        for (QChar ch : c.typed) c.box->insert(QString(ch));  // one key at a time, through the box's checks
        EXPECT_EQ(c.box->text(), c.kept);
    }
}

TEST_F(AccountsTest, PortsShowAndSaveAsTheNumberTheyAre)
{
    // Ports above 32767 sit negative in their 16-bit fields.
    struct Row {
        // Every value above 32767 comes back negative. uint16_t() below restores it: 65535 is read
        // as -1 and uint16_t(-1) is 65535. 32768 is the smallest such value and 65535 the largest
        // port.
        int pop3, smtp;
    } cases[] = {{1, 25}, {9999, 10000}, {33063, 35313}, {65535, 32768}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pop3) + " " + std::to_string(c.smtp));
        while (acc().recordCount() > 0) acc().remove();
        w->ButtonNEWClick();
        fill("ports");
        w->EditPOP3PORT->clear();
        // insert, rather than setText, so the number passes the port box's checks as typed input.
        w->EditPOP3PORT->insert(QString::number(c.pop3));  // typed, through the box's checks
        w->EditSMTPPORT->clear();
        w->EditSMTPPORT->insert(QString::number(c.smtp));
        w->ButtonSAVEClick();
        ASSERT_FALSE(w->editing());
        acc().first();
        EXPECT_EQ(uint16_t(acc().asInt("POP3PORT")), c.pop3);
        EXPECT_EQ(uint16_t(acc().asInt("SMTPPORT")), c.smtp);

        // Shown as stored; a save that changes only the position writes the
        // same ports back.
        w->ButtonEDITClick();
        // The box must show the port number, for example 65535, not the negative value read from
        // the store.
        EXPECT_EQ(w->EditPOP3PORT->text(), QString::number(c.pop3));
        EXPECT_EQ(w->EditSMTPPORT->text(), QString::number(c.smtp));
        // Changing only POSITION re-saves the whole row, so the ports make a full trip through the
        // boxes and back.
        w->EditPOSITION->setText("Boss");
        w->ButtonSAVEClick();
        ASSERT_FALSE(w->editing());
        // Reads the saved row by the cursor's current row id.
        auto ports = acc().readRow(acc().rowId(), {"POP3PORT", "SMTPPORT", "POSITION"});
        EXPECT_EQ(uint16_t(ports[0].toInt()), c.pop3);
        EXPECT_EQ(uint16_t(ports[1].toInt()), c.smtp);
        EXPECT_EQ(ports[2].toString(), "Boss");
    }
}

TEST_F(AccountsTest, EditLoadsTheRow)
{
    w->ButtonNEWClick();
    fill("loaded");
    w->CheckDELETEIN->setChecked(true);
    w->CheckSCREEN->setChecked(true);
    w->EditNAME->setText("Ann");
    w->EditPOSITION->setText("Boss");
    w->CheckSIGNATURE->setChecked(true);
    w->ButtonSAVEClick();
    w->ButtonEDITClick();
    // NewOrEdit is 0 for an edit and 1 for a new account.
    EXPECT_EQ(w->NewOrEdit, 0);
    EXPECT_EQ(w->EditTITLE->text(), "loaded");
    // The password box holds the decoded password but shows it masked (echo mode Password, checked
    // below).
    EXPECT_EQ(w->EditPOP3PW->text(), "pw-loaded");
    EXPECT_TRUE(w->CheckDEFAULT->isChecked());
    EXPECT_TRUE(w->CheckDELETEIN->isChecked());
    EXPECT_TRUE(w->CheckSCREEN->isChecked());
    EXPECT_TRUE(acc().asBool("SCREEN"));
    EXPECT_TRUE(w->CheckSIGNATURE->isChecked());
    // A screenshot is saved only when WM_SHOT_DIR is set; otherwise nothing is written.
    if (const char *shots = std::getenv("WM_SHOT_DIR")) w->grab().save(QString(shots) + "/accounts-screen.png");
    EXPECT_EQ(w->EditPOSITION->text(), "Boss");
    // Two spaces, then "for" and the account's title.
    EXPECT_EQ(w->LabelSIGNATURE->text(), "SIGNATURE  for loaded");
    EXPECT_EQ(w->EditPOP3PW->echoMode(), QLineEdit::Password);
}

TEST_F(AccountsTest, LogoKeepClearReplace)
{
    std::string red = jpeg("red.jpg", Qt::red), blue = jpeg("blue.jpg", Qt::blue);
    // A .jpg file holding plain text, used for a file that does not load as a picture.
    std::string notJpeg = dir / "fake.jpg";
    std::ofstream(notJpeg) << "not a picture";

    w->ButtonNEWClick();
    fill("logo");
    // Queues the path the open dialog will return. The dialog's title, start folder and filter are
    // recorded for the checks that follow.
    dialogs.openFile(QString::fromStdString(red));
    w->ButtonSELECTLOGOClick();
    EXPECT_EQ(dialogs.lastTitle, "Select Logo...");
    EXPECT_EQ(dialogs.lastFolder, QDir::homePath());
    EXPECT_EQ(dialogs.lastFilter, pictureFilter());
    EXPECT_FALSE(w->ImageLOGO->pixmap().isNull());
    w->ButtonSAVEClick();
    acc().first();
    EXPECT_TRUE(acc().asBool("GOTLOGO"));
    // The first save stores the picked JPEG's bytes unchanged as LOGO and sets GOTLOGO.
    EXPECT_TRUE(acc().readBlob("LOGO") == fileBytes(red));

    // Each case is an action done during Edit, with the GOTLOGO flag and LOGO bytes expected after
    // saving. The cases run in order on the same account, so each starts from what the one before
    // saved.
    struct Row {
        const char *label;
        std::function<void()> act;
        bool gotLogo;
        std::string bytes;
    } cases[] = {
        {"untouched keeps it", [] {}, true, fileBytes(red)},
        {"a file that is no picture changes nothing",
         [&] {
             // An unreadable file raises the error and leaves PendingLogo empty, so the following
             // save keeps the stored logo.
             dialogs.openFile(QString::fromStdString(notJpeg)).message("Error:  The logo must be a readable picture.");
             w->ButtonSELECTLOGOClick();
             EXPECT_TRUE(w->PendingLogo.isEmpty());
         },
         true, fileBytes(red)},
        {"cancelled file dialog changes nothing",
         [&] {
             // An empty path from the dialog changes nothing.
             dialogs.openFile("");
             w->ButtonSELECTLOGOClick();
         },
         true, fileBytes(red)},
        {"clear removes it", [&] { w->ButtonCLEARLOGOClick(); }, false, ""},
        {"clear then select stores the new one",
         [&] {
             w->ButtonCLEARLOGOClick();
             dialogs.openFile(QString::fromStdString(blue));
             w->ButtonSELECTLOGOClick();
         },
         true, fileBytes(blue)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        w->ButtonEDITClick();
        // The preview holds a picture exactly when the stored row has a logo.
        EXPECT_EQ(w->ImageLOGO->pixmap().isNull(), !acc().asBool("GOTLOGO")) << "the preview shows the stored logo";
        c.act();
        w->ButtonSAVEClick();
        ASSERT_FALSE(w->editing());
        EXPECT_EQ(acc().asBool("GOTLOGO"), c.gotLogo);
        EXPECT_TRUE(acc().readBlob("LOGO") == c.bytes) << "logo bytes";
    }
}

TEST_F(AccountsTest, LogoOfAnyPictureTypeIsStoredAsJpeg)
{
    // The dialog offers every type Qt reads here.
    const QString filter = pictureFilter();
    // Every format QImageReader reports here must appear in the filter as "*." plus its name.
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        EXPECT_TRUE(filter.contains("*." + QString::fromLatin1(format))) << format.toStdString();
    EXPECT_TRUE(filter.contains("*.png") && filter.contains("*.jpg"));

    // Left half red; the right half as given.
    auto picture = [](QColor right) {
        // The left 8 columns are red and the right 8 take the given colour. ARGB32 lets the PNG
        // case carry a transparent half.
        QImage img(16, 8, QImage::Format_ARGB32);
        img.fill(right);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
        return img;
    };
    struct Row {
        const char *format;
        QImage img;
        QColor right;  // the right half as stored
    } rows[] = {{"PNG", picture(Qt::transparent), Qt::white}, {"BMP", picture(Qt::blue), Qt::blue}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.format);
        // The file name follows the format, for example "logo.png" for PNG.
        const std::string file = dir / ("logo." + QString(r.format).toLower().toStdString());
        ASSERT_TRUE(r.img.save(QString::fromStdString(file), r.format));
        w->ButtonNEWClick();
        fill(r.format);
        dialogs.openFile(QString::fromStdString(file));
        w->ButtonSELECTLOGOClick();
        // PendingLogo holds the picked path until Save stores the picture as a JPEG.
        EXPECT_EQ(w->PendingLogo, QString::fromStdString(file));
        EXPECT_FALSE(w->ImageLOGO->pixmap().isNull());
        w->ButtonSAVEClick();
        ASSERT_FALSE(w->editing());
        goTo(r.format);
        EXPECT_TRUE(acc().asBool("GOTLOGO"));
        const std::string stored = acc().readBlob("LOGO");
        const QByteArray bytes(stored.data(), qsizetype(stored.size()));
        // Whatever the source format, the stored bytes must begin with the JPEG start marker.
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF")) << "a JPEG";
        QImage back = QImage::fromData(bytes, "JPEG");
        ASSERT_EQ(back.size(), r.img.size());
        // JPEG is lossy, so colours match when each channel is within 39 of the expected value.
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
                   std::abs(a.blue() - b.blue()) < 40;
        };
        // Pixel (2,4) lies in the red half and (13,4) in the right half, both away from the edge
        // at x=8 where compression blurs colours.
        EXPECT_TRUE(near(back.pixelColor(2, 4), Qt::red));
        EXPECT_TRUE(near(back.pixelColor(13, 4), r.right));
    }
}

TEST_F(AccountsTest, DeleteRules)
{
    w->ButtonDELETEClick();  // no account: nothing, silently
    addAccount("keep");
    addAccount("extra");
    goTo("keep");
    // While another account exists, the default cannot be deleted; only this message is raised and
    // no question is asked.
    dialogs.message(kNoDeleteDefault);
    w->ButtonDELETEClick();
    goTo("extra");
    // Answering no keeps the row. The question uses a warning box titled "Email Account".
    dialogs.question(kDeleteQuestion, false, "Email Account");
    w->ButtonDELETEClick();
    EXPECT_EQ(acc().recordCount(), 2) << "Cancel keeps it";
    EXPECT_EQ(dialogs.warnings, QStringList{kDeleteQuestion}) << "asked in a warning box";
    dialogs.question(kDeleteQuestion, true, "Email Account");
    w->ButtonDELETEClick();
    // Deleting "extra" leaves "keep" as the sole default.
    EXPECT_EQ(defaultTitle(), "keep");
    acc().first();
    // The default may go once it is the only account; the question is asked instead of the
    // refusal.
    dialogs.question(kDeleteQuestion, true);
    w->ButtonDELETEClick();
    EXPECT_EQ(acc().recordCount(), 0) << "the only account may go";
    // With no account left, SettingsOK turns false again.
    EXPECT_FALSE(w->SettingsOK());
    w->ButtonEDITClick();
    EXPECT_FALSE(w->editing()) << "Edit with no account does nothing";
}

TEST_F(AccountsTest, DoubleClickPicksOnlyInSelectMode)
{
    // The store is empty here, so Delete raises no dialog, and GridDblClick below has nothing to
    // pick.
    w->ButtonDELETEClick();
    w->SetUp("SELECT");
    w->GridDblClick();
    EXPECT_EQ(w->Tag, 0) << "no account to pick";
    addAccount("one");
    addAccount("two");
    // Each case gives the mode, how the row is activated or the window left, and the expected Tag
    // and dialog result. Tag 1 with Accepted means a pick. Activation in "EDIT" mode does nothing,
    // and Close always rejects.
    struct Row {
        const char *mode;
        std::function<void()> act;
        int tag;
        int result;
    } cases[] = {
        {"SELECT", [&] { emit w->OvcDbTable1->rowActivated(); }, 1, QDialog::Accepted},
        {"SELECT", [&] { QTest::keyClick(w->OvcDbTable1, Qt::Key_Return); }, 1, QDialog::Accepted},
        {"EDIT", [&] { emit w->OvcDbTable1->rowActivated(); }, 0, QDialog::Rejected},
        {"SELECT", [&] { w->ButtonCLOSE->click(); }, 0, QDialog::Rejected},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        w->SetUp(c.mode);
        goTo("two");
        // The result is reset first, so an Accepted result can only come from the action.
        w->setResult(QDialog::Rejected);
        c.act();
        EXPECT_EQ(w->Tag, c.tag);
        EXPECT_EQ(w->result(), c.result);
        // The cursor stays on the picked row, so callers read the chosen account from it.
        EXPECT_EQ(acc().asString("TITLE"), "two") << "the picked account is the current row";
    }
}

TEST_F(AccountsTest, ChooserPicksOrCancels)
{
    addAccount("one");
    addAccount("two");
    // The chooser takes only the store, no dialogs, and is a frameless window.
    TACCMINI mini(*dd);
    EXPECT_TRUE(mini.windowFlags() & Qt::FramelessWindowHint);
    // The cursor starts on the first account, so picking row 1 must move it to "two".
    acc().first();
    mini.SetUp();
    EXPECT_EQ(mini.Tag, 0);
    EXPECT_EQ(mini.listModel->rowCount(), 2);
    // List rows are 18 pixels high.
    EXPECT_EQ(mini.OvcDbTable1->verticalHeader()->defaultSectionSize(), 18);
    mini.OvcDbTable1->selectRow(1);
    emit mini.OvcDbTable1->rowActivated();
    EXPECT_EQ(mini.Tag, 1);
    EXPECT_EQ(acc().asString("TITLE"), "two");
    mini.SetUp();
    // The cancel label is clickable. It rejects and leaves Tag at 0.
    mini.LabelCANCEL->click();
    EXPECT_EQ(mini.Tag, 0);
    EXPECT_EQ(mini.result(), QDialog::Rejected);
}

TEST_F(AccountsTest, ToolsMenuAndLogoHandOver)
{
    TF1 f1(*dd, dialogs);
    // The main window is handed the test's accounts window, so the Tools menu item opens it.
    f1.ACCOUNTS = w.get();
    QAction *item = menuItem(f1.toolsMenu(), "Email Accounts");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    // The body runs when the "ACCOUNTS" dialog is shown. It checks the mode, then makes "plain"
    // and a default account "logo" with a green logo, and closes the window.
    dialogs.modal("ACCOUNTS", [&](QDialog &) {
        EXPECT_EQ(w->mode(), "EDIT");
        EXPECT_FALSE(w->editing());
        addAccount("plain");
        w->ButtonNEWClick();
        fill("logo");
        dialogs.openFile(QString::fromStdString(jpeg("l.jpg", Qt::green)));
        w->ButtonSELECTLOGOClick();
        w->CheckDEFAULT->setChecked(true);
        w->ButtonSAVEClick();
        w->ButtonCLOSE->click();
    });
    // Triggering runs the scripted body, so both accounts exist once this returns.
    item->trigger();
    goTo("plain");
    int64_t plain = acc().asInt("ACCID");
    goTo("logo");
    int64_t logo = acc().asInt("ACCID");
    // PullAccountLogoOut writes an account's logo to logo.jpg in the images folder.
    std::string out = dd->ImagesFolder + "logo.jpg";
    struct Row {
        const char *label;
        int64_t accid;
        bool written;
    } cases[] = {
        {"account without logo", plain, false}, {"account with logo", logo, true}, {"gone: the default's", 999, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Removed before each call, so the existence check reflects this call only.
        std::filesystem::remove(out);
        f1.PullAccountLogoOut(c.accid);
        EXPECT_EQ(std::filesystem::exists(out), c.written);
        if (c.written) {
            // The written file must equal the picked JPEG byte for byte, so the stored logo passes
            // through unchanged.
            EXPECT_TRUE(fileBytes(out) == fileBytes(dir / "l.jpg"));
        }
        // Each call leaves the accounts cursor on its "default" index.
        EXPECT_EQ(acc().indexName(), "default");
    }
}

// Any sequence of New, Edit, Save, Cancel and Delete keeps exactly one
// default account while any exist. Fixed seeds, so a failure replays; set
// WM_TEST_SEED to try another.
class OneDefaultTest : public AccountsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(OneDefaultTest, WhateverTheSequence)
{
    // WM_TEST_SEED, when set, is added to the parameter; for example, 10 gives seeds 11, 12 and
    // 13.
    const char *env = std::getenv("WM_TEST_SEED");
    const unsigned seed = env ? unsigned(std::strtoul(env, nullptr, 10)) + GetParam() : GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives a value from 0 to n-1, taken as the generator's output modulo n.
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    int made = 0, saved = 0, deleted = 0;
    // 400 random steps. After each one the dialog queue must be empty, and exactly one row must
    // have DEFAULT 1, or none when the table is empty.
    for (int step = 0; step < 400; ++step) {
        int n = int(acc().recordCount());
        // While the editor is open the current row is kept, because the open edit belongs to it.
        if (n > 0 && !w->editing()) {  // a random current row, as a click in the list would
            acc().first();
            for (int k = pick(n); k > 0; --k) acc().next();
        }
        // Outcomes 0 New, 1 Edit, 2 and 3 Save (so saving is twice as likely), 4 Cancel, 5 Delete.
        switch (pick(6)) {
        case 0:
            if (w->editing()) break;  // the list's buttons are out of reach
            w->ButtonNEWClick();
            fill(QString("acc%1").arg(++made));
            w->CheckDEFAULT->setChecked(pick(2));
            break;
        case 1:
            if (w->editing()) break;
            w->ButtonEDITClick();
            w->CheckDEFAULT->setChecked(pick(2));
            break;
        case 2:
        case 3: {
            if (!w->editing()) break;
            // One save in four clears the POP3 host to provoke the fill-all refusal. Otherwise the
            // host is refilled half the time.
            if (pick(4) == 0) w->EditPOP3HOST->clear();
            else if (pick(2) == 0) w->EditPOP3HOST->setText("pop.example.org");  // the user mends the box
            if (pick(3) == 0) w->CheckDEFAULT->setChecked(pick(2));
            // The refusals it may meet.
            bool incomplete = w->EditPOP3HOST->text().isEmpty();
            // The de-select refusal applies only when editing (NewOrEdit 0) the current default
            // with its box unticked. A new account never meets it.
            bool deselect = w->NewOrEdit == 0 && acc().asInt("DEFAULT") == 1 && !w->CheckDEFAULT->isChecked();
            // When both refusals apply, both messages are queued with fill-all first, the order
            // SaveRefusalsAndTheirOrder checks.
            if (incomplete) dialogs.message(kFillAll);
            if (deselect) dialogs.message(kDeselect);
            w->ButtonSAVEClick();
            // The editor must stay open exactly when a refusal was expected.
            EXPECT_EQ(w->editing(), incomplete || deselect);
            saved += !w->editing();
            break;
        }
        case 4:
            if (w->editing()) w->ButtonCANCELClick();
            break;
        case 5:
            if (w->editing() || n == 0) break;
            // With more than one account, deleting the default is refused. Otherwise the question
            // is asked and answered yes two times in three.
            if (n > 1 && acc().asInt("DEFAULT") == 1) {
                dialogs.message(kNoDeleteDefault);
            } else {
                dialogs.question(kDeleteQuestion, pick(3) != 0);
            }
            w->ButtonDELETEClick();
            // A step counts as a deletion only when the row count fell.
            deleted += int(acc().recordCount()) < n;
            break;
        }
        ASSERT_TRUE(dialogs.empty()) << "step " << step;
        int defaults = 0;
        auto all = rows();
        for (const auto &r : all) defaults += r.def == 1;
        ASSERT_EQ(defaults, all.empty() ? 0 : 1) << "step " << step;
    }
    // The sequence really went through saves and deletions.
    EXPECT_GT(saved, 20);
    EXPECT_GT(deleted, 5);
}

// Seeds 1, 2 and 3, each run as its own test.
INSTANTIATE_TEST_SUITE_P(Seeds, OneDefaultTest, ::testing::Values(1u, 2u, 3u));

}  // namespace wm::test

namespace wm::test {

TEST_F(AccountsTest, TabGoesDownTheBoxesOnTheLeft)
{
    // The window must be shown and active so that real key events move focus.
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->ButtonNEWClick();
    w->EditTITLE->setFocus();
    QTest::keyClicks(w->EditTITLE, "Home");
    // Tab must go down the left column: title, then address, then POP3 host.
    QTest::keyClick(w->EditTITLE, Qt::Key_Tab);
    EXPECT_TRUE(w->EditFROM->hasFocus());
    QTest::keyClicks(w->EditFROM, "me@example.org");
    QTest::keyClick(w->EditFROM, Qt::Key_Tab);
    EXPECT_TRUE(w->EditPOP3HOST->hasFocus());
    EXPECT_EQ(w->EditFROM->text(), "me@example.org");
    w->ButtonCANCELClick();
}

}  // namespace wm::test
