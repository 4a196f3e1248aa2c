// The desktop's side of the program: the command line and the folder it
// picks, mailto: links (at start and handed over by a second copy), and the
// new-mail notice sent to a fake notification service on a private session
// bus (the test runs under dbus-run-session).
#include "AppFixture.h"
#include "net/FakeServer.h"

#include "app/CommandLine.h"
#include "mail/Mailto.h"
#include "store/Secrets.h"
#include "ui/main/EmailsPage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVariantMap>

#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace wm;
using wm::net::test::FakeServer;
using wm::test::AppTest;
using wm::test::ScriptedDialogs;

// The notification service, as a desktop runs it: records what it is asked
// to show and answers with growing ids.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Drives the program through its desktop side. The tests parse command lines and choose the
    // program folder from a temporary layout. They open mailto: links in the compose window, both
    // directly and from a second copy, including one started in a forked process. They also check
    // the new-mail notice. FakeNotifications exports Notify and GetCapabilities, and
    // FakeServiceOnBus puts it on the session bus under a connection of its own. Each call is
    // recorded in shown, and the test reads back the summary, body, replaced id and hints.
    // DesktopTest starts the program without showing it, so its window is not active, and checkNew
    // repoints the account at a fresh scripted POP3 server for every check.
    struct Shown {
        QString app, icon, summary, body;
        uint replaces;
        QVariantMap hints;
    };
    QList<Shown> shown;
    // Only "body" by default; a test can widen this before the program asks.
    QStringList capabilities{"body"};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // Ids start at 41 and grow by one per notice. The second test relies on this when it expects
    // the second notice to replace 41.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        shown.append({app, icon, summary, body, replaces, hints});
        return uint(shown.size()) + 40;
    }
};

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";

// A connection of its own, as a separate process would have.
class FakeServiceOnBus {
public:
    // A named connection keeps the service apart from the program's own session-bus connection, as
    // another process would be.
    FakeServiceOnBus() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications"))
    {
        EXPECT_TRUE(bus_.isConnected()) << "no session bus: run under dbus-run-session";
        EXPECT_TRUE(bus_.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus_.registerService(kService));
    }
    // Unregistering in the destructor leaves the bus with no notification service, and a later
    // check asserts exactly that.
    ~FakeServiceOnBus()
    {
        bus_.unregisterService(kService);
        bus_.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus("fake-notifications");
    }
    FakeNotifications service;

private:
    QDBusConnection bus_;
};

const std::string Login = "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER u\nS: +OK\nC: PASS p\nS: +OK in\n";

// One message from each sender, subjects "message 1", "message 2", ...;
// the server's ids start with tag, so each check fetches anew.
std::string mailbox(const std::vector<std::string> &froms, const std::string &tag)
{
    std::string s = Login + "C: STAT\nS: +OK " + std::to_string(froms.size()) + " 100\nC: UIDL\nS: +OK\n";
    for (size_t i = 1; i <= froms.size(); ++i) s += "S: " + std::to_string(i) + " " + tag + std::to_string(i) + "\n";
    s += "S: .\n";
    for (size_t i = 1; i <= froms.size(); ++i) {
        std::string n = std::to_string(i);
        s += "C: LIST " + n + "\nS: +OK " + n + " 50\nC: RETR " + n + "\nS: +OK\nS: From: " + froms[i - 1] +
             "\nS: Subject: message " + n + "\nS: \nS: text " + n + "\nS: .\n";
    }
    for (size_t i = 1; i <= froms.size(); ++i) s += "C: DELE " + std::to_string(i) + "\nS: +OK\n";
    return s + "C: QUIT\nS: +OK bye\nEOF";
}

class DesktopTest : public AppTest {
protected:
    // Port 1 is replaced by checkNew before any check is made.
    void addAccount(int pop3Port = 1)
    {
        auto &a = *dd->EMaccounts;
        a.insert();
        a.setField(fld::TITLE, "acc");
        a.setField(fld::FROM, "me@example.org");
        a.setField(fld::SMTPHOST, "127.0.0.1");
        a.setField(fld::SMTPPORT, 1);
        a.setField("POP3HOST", "127.0.0.1");
        a.setField("POP3USER", "u");
        a.setField("POP3PW", dd->PWencode("p"));
        a.setField("POP3PORT", pop3Port);
        a.setField("POP3AUTO", true);
        a.setField(fld::DEFAULT, 1);
        a.post();
    }
    void startWithAccount()
    {
        // start() does not show the window, so it is not active when the notice test runs.
        Program &p = start();
        f1 = p.F1.get();
        dd = p.DD.get();
        addAccount();
    }
    // Expects the compose window, filled in as given, and cancels it.
    void expectCompose(QString to, QString subject, QString body, QString cc = {})
    {
        // The handler is queued now and run when the compose window opens as a modal dialog.
        dialogs.modal("NEWMAIL", [=, this](QDialog &d) {
            auto &w = dynamic_cast<TNEWMAIL &>(d);
            EXPECT_EQ(w.EditFROM->text(), "me@example.org");
            EXPECT_EQ(w.EditTO->text(), to);
            EXPECT_EQ(w.EditCC->text(), cc);
            EXPECT_EQ(w.EditSUBJECT->text(), subject);
            EXPECT_EQ(w.RE1->toPlainText(), body);
            // What a mail link filled in is not dropped without a question.
            if (w.hasInput()) dialogs.question("Discard this message?", true);
            w.ButtonCANCEL->click();
        });
    }
    // CHECK NEW against a scripted server whose mailbox holds mail from froms;
    // "known@example.org" is in the address book.
    void checkNew(const std::vector<std::string> &froms)
    {
        // The book entry is added on the first call only. checks_ is then 1, so the first tag is
        // "check1-", the second "check2-".
        if (checks_++ == 0) {
            dd->EMbook->insert();
            dd->EMbook->setField("EMAIL", "known@example.org");
            dd->EMbook->post();
        }
        FakeServer server({mailbox(froms, "check" + std::to_string(checks_) + "-")});
        // The single account is repointed at this check's server.
        dd->EMaccounts->edit();
        dd->EMaccounts->setField("POP3PORT", std::stoi(server.port()));
        dd->EMaccounts->post();
        f1->emailsPage().downloadButton()->click();
        EXPECT_EQ(server.finish(), "");
    }
    int checks_ = 0;
};

}  // namespace

TEST(CommandLine, ReadsOptionsAndLinks)
{
    struct Case {
        QStringList args;
        bool version, help;
        QString folder, link, error;
        // Left empty in most cases; only the --restore cases set it.
        QString restore = {};
    };
    const Case cases[] = {
        {{}, false, false, "", "", ""},
        {{"--version"}, true, false, "", "", ""},
        {{"--help"}, false, true, "", "", ""},
        {{"--folder", "/data/mail"}, false, false, "/data/mail", "", ""},
        {{"--folder=/data/mail", "MAILTO:a@x.example"}, false, false, "/data/mail", "MAILTO:a@x.example", ""},
        {{"mailto:a@x.example?subject=Hi", "mailto:b@y.example"},
         false,
         false,
         "",
         "mailto:a@x.example?subject=Hi",
         "Unknown argument: mailto:b@y.example"},
        {{"--folder"}, false, false, "", "", "--folder needs a folder"},
        {{"http://x.example/"}, false, false, "", "", "Unknown argument: http://x.example/"},
        {{"--bogus"}, false, false, "", "", "Unknown argument: --bogus"},
        {{"--restore", "/b/WendriskBAK-2026-12-14.zip"}, false, false, "", "", "", "/b/WendriskBAK-2026-12-14.zip"},
        {{"--folder=/f", "--restore=/b/a.zip"}, false, false, "/f", "", "", "/b/a.zip"},
        {{"--restore"}, false, false, "", "", "--restore needs a backup archive"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The program name is put in front, as the system passes it.
        const CommandLine l = parseCommandLine(QStringList{"wendriskmail"} + c.args);
        EXPECT_EQ(l.version, c.version);
        EXPECT_EQ(l.help, c.help);
        EXPECT_EQ(l.folder, c.folder);
        EXPECT_EQ(l.link, c.link);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.restore, c.restore);
    }
}

TEST(CommandLine, ChoosesTheProgramFolderAndFindsItsFiles)
{
    std::string tmpl = (fs::temp_directory_path() / "wmcmd-XXXXXX").string();
    // mkdtemp fills in the Xs in tmpl in place and returns the created folder.
    const QString root = QString::fromStdString(mkdtemp(tmpl.data()));
    const QString folderInstall = root + "/folder", bin = root + "/usr/bin", home = root + "/home";
    for (const QString &d : {folderInstall + "/MAIL", bin, root + "/usr/lib/wendriskmail", home})
        fs::create_directories(d.toStdString());
    // The converter file exists in the lib folder and in the folder install, but not beside bin or
    // in home.
    std::ofstream((root + "/usr/lib/wendriskmail/librhconv.so").toStdString()) << "x";
    std::ofstream((folderInstall + "/librhconv.so").toStdString()) << "x";

    struct Case {
        const char *what;
        QString given, exe, homeVariable, expected;
    };
    // The folder given is normalised, so given/../given becomes given. A folder holding MAIL
    // beside the program comes next, then the WM_HOME value, and otherwise a fixed folder under
    // home.
    const Case cases[] = {
        {"the folder given wins", root + "/given/../given", folderInstall, "/elsewhere", root + "/given"},
        {"a store beside the program", "", folderInstall, "/elsewhere", folderInstall},
        {"no store beside it: WM_HOME", "", bin, home + "/mail", home + "/mail"},
        {"neither: ~/WendriskMail", "", bin, "", home + "/WendriskMail"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chooseProgramFolder(c.given, c.exe, c.homeVariable, home), c.expected) << c.what;

    // A search path relative to the program's folder, so bin resolves to usr/lib/wendriskmail.
    const QStringList installed{"../lib/wendriskmail"};
    EXPECT_EQ(findProgramFile(folderInstall, "librhconv.so", installed), folderInstall + "/librhconv.so");
    EXPECT_EQ(findProgramFile(bin, "librhconv.so", installed), root + "/usr/lib/wendriskmail/librhconv.so");
    // Where neither place has the file, the path beside the program is still returned.
    EXPECT_EQ(findProgramFile(home, "librhconv.so", installed), home + "/librhconv.so");
    fs::remove_all(root.toStdString());
}

TEST_F(DesktopTest, LinkOpensTheComposeWindowFilledIn)
{
    startWithAccount();
    struct Case {
        std::string link;
        QString to, subject, body, cc;
    };
    const std::string longAddress = "very-long-local-part-very-long-local-part-very-long-local-part@a-rather-long-"
                                    "domain-name.example.org.example";
    std::string longList;
    // Twenty long addresses joined by commas: more than the TO line can hold.
    for (int i = 0; i < 20; ++i) longList += (i ? "," : "") + longAddress;
    const std::vector<Case> cases = {
        {"mailto:a@x.example?cc=b@y.example&subject=Hi%20there&body=Line%201%0D%0ALine%202", "a@x.example", "Hi there",
         "Line 1\nLine 2", "b@y.example"},
        // Every recipient on its line.
        {"mailto:?to=first@x.example,second@x.example", "first@x.example, second@x.example", "", ""},
        {"mailto:?cc=only@x.example&subject=caf%C3%A9", "", "caf\u00e9", "", "only@x.example"},
        // Hostile: the hidden copy and the injected header come to nothing.
        {"mailto:a@x.example?bcc=spy@evil.example&subject=Hi%0D%0ABcc:%20spy@evil.example", "a@x.example",
         "Hi  Bcc: spy@evil.example", ""},
        {"mailto:" + longAddress, QString::fromStdString(longAddress), "", ""},
        // A list the TO line cannot hold whole is left out, never cut.
        {"mailto:" + longList + "?cc=c@x.example", "", "", "", "c@x.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        expectCompose(c.to, c.subject, c.body, c.cc);
        program->openMailto(QString::fromStdString(c.link));
        // Each case must use up its queued compose handler.
        EXPECT_TRUE(dialogs.empty());
    }
    // Not a mail link, or a link past any browser's: said, nothing opens.
    for (const QString &bad : {QString("https://x.example/"),
                               QString("mailto:a@x.example?body=") + QString(qsizetype(mail::kMailtoLimit), 'x')}) {
        dialogs.message("This mail link cannot be opened: it is not a mailto: link, or it is too long.");
        program->openMailto(bad);
        EXPECT_TRUE(dialogs.empty());
    }
}

TEST_F(DesktopTest, LinkNeverReplacesAnOpenWindow)
{
    startWithAccount();
    QDialog open(f1);
    open.setModal(true);
    open.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &open);
    // While another modal window is open, the link only gets a message.
    dialogs.message("Close the open window first, then open the mail link again.");
    program->openMailto("mailto:a@x.example");
    EXPECT_TRUE(dialogs.empty());
    open.close();
    // Without an account the link ends where CREATE EMAIL would.
    dd->EMaccounts->first();
    // Removing the only account makes the link end in the no-account message.
    dd->EMaccounts->remove();
    dialogs.message("Email accounts not set up - click Tools, then Email Accounts.");
    program->openMailto("mailto:a@x.example");
}

TEST_F(DesktopTest, SecondCopyHandsItsLinkToTheRunningOne)
{
    startWithAccount();
    program->showMain();
    f1->showMinimized();
    QCoreApplication::processEvents();

    expectCompose("ann@x.example", "From the browser", "");
    ScriptedDialogs secondDialogs;
    ProgramOptions second = options;
    second.mailto = "mailto:ann@x.example?subject=From%20the%20browser";
    // A second Program built with the same options finds the running one, hands over its link and
    // stops without opening the store.
    Program copy(second, secondDialogs);
    EXPECT_EQ(copy.start(), Program::Start::SecondCopy);
    EXPECT_EQ(copy.DD, nullptr);  // the second copy touches nothing
    // The running copy opens the compose window, which uses up the handler queued above, and
    // restores its minimised window.
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.empty(), 5000);
    EXPECT_FALSE(f1->isMinimized());

    // A link too long for any browser reaches the running copy as refused,
    // never cut into a different link. It comes from another process: one
    // this large waits for the reader.
    dialogs.message("This mail link cannot be opened: it is not a mailto: link, or it is too long.");
    const QString longLink = "mailto:ann@x.example?body=" + QString(qsizetype(mail::kMailtoLimit), 'y');
    // The child sends the long link through its own SingleInstance. _exit skips the parent's
    // destructors and test teardown in the forked copy.
    pid_t child = fork();
    if (child == 0) {
        SingleInstance guard(options.instanceName);
        _exit(guard.signalRunningCopy(longLink) ? 0 : 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.empty(), 10000);
    int status = 0;
    waitpid(child, &status, 0);
    // The child exits with 0 only if signalRunningCopy reported success.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DesktopTest, NewMailInTheInBoxIsToldWhileTheWindowIsNotActive)
{
    FakeServiceOnBus bus;
    bus.service.capabilities = {"body", "body-markup"};
    startWithAccount();
    ASSERT_FALSE(f1->isActiveWindow());
    dialogs.message("1 unrecognised emails have arrived in the Presort Box.");
    // Two mails are from the known sender and go to the In Box; the stranger's is left in
    // Pre-Sort.
    checkNew({"Known <known@example.org>", "known@example.org", "stranger@example.org"});
    QTRY_COMPARE_WITH_TIMEOUT(bus.service.shown.size(), 1, 5000);
    const auto &n = bus.service.shown[0];
    EXPECT_EQ(n.app, "WendriskMail");
    EXPECT_EQ(n.icon, "wendriskmail");
    EXPECT_EQ(n.summary, "2 new messages");
    QStringList lines = n.body.split('\n');
    // The lines are sorted, so the order of messages in the body is not tested.
    lines.sort();
    EXPECT_EQ(lines, QStringList({"Known: message 1", "known@example.org: message 2"}));
    // The first notice replaces nothing.
    EXPECT_EQ(n.replaces, 0u);
    EXPECT_EQ(n.hints.value("desktop-entry").toString(), "wendriskmail");
    EXPECT_EQ(n.hints.value("category").toString(), "email.arrived");

    // With the start-up password set the notice names senders only, and it
    // takes the place of the one before.
    dd->CONFIGwrite(setting::PWORD, hashPassword("secret"));
    checkNew({"Known <known@example.org>"});
    QTRY_COMPARE_WITH_TIMEOUT(bus.service.shown.size(), 2, 5000);
    EXPECT_EQ(bus.service.shown[1].summary, "1 new message");
    EXPECT_EQ(bus.service.shown[1].body, "Known");
    // The second notice replaces the id the service returned for the first one.
    EXPECT_EQ(bus.service.shown[1].replaces, 41u);
}

TEST_F(DesktopTest, NoNoticeWhileTheWindowIsActiveOrWithoutService)
{
    {
        FakeServiceOnBus bus;
        startShown();
        addAccount();
        checkNew({"known@example.org"});
        // The wait gives any notice time to arrive before the test checks that none came.
        QTest::qWait(300);
        EXPECT_TRUE(bus.service.shown.isEmpty());
        EXPECT_EQ(f1->emailsPage().model()->rowCount(), 1);
    }
    // Nobody answers on the bus: no notice, no message, the mail is there.
    f1->hide();
    ASSERT_FALSE(f1->isActiveWindow());
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    checkNew({"known@example.org"});
    QTest::qWait(300);
    // The mail is still stored, and no dialog reports the missing service.
    EXPECT_EQ(f1->emailsPage().model()->rowCount(), 2);
    EXPECT_TRUE(dialogs.empty());
}

#include "DesktopTest.moc"
