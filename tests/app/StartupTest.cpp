// Start-up, the password window, the single-instance guard and shutdown.
#include "AppFixture.h"

#include "store/Secrets.h"

#include <QDir>
#include <QLineEdit>
#include <fstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace wm;
using wm::test::AppTest;
using wm::test::ScriptedDialogs;

namespace {

// Types into the password window as a person would, then presses key.
std::function<void(QDialog &)> typePassword(const QString &text, Qt::Key key, bool expectOpen = false)
{
    return [=](QDialog &d) {
        auto &pw = dynamic_cast<TPASSWORD &>(d);
        EXPECT_EQ(pw.windowTitle(), "  WendriskMail");
        QTest::keyClicks(pw.input(), text);
        EXPECT_EQ(pw.input()->text(), text.toUpper());
        QTest::keyClick(pw.input(), key);
        if (expectOpen) {
            EXPECT_FALSE(pw.accepted());
            EXPECT_EQ(pw.input()->text(), text.toUpper());  // the box keeps its text
            QTest::keyClick(pw.input(), Qt::Key_Escape);
        }
    };
}

}  // namespace

TEST_F(AppTest, StartsOnTheInBoxWithoutPassword)
{
    Program &p = start();
    EXPECT_TRUE(p.storeOpened());
    EXPECT_EQ(p.F1->windowTitle(), "  WendriskMail");
    EXPECT_EQ(p.F1->selectedBox(), TF1::BoxIn);
    EXPECT_EQ(p.F1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(p.F1->statusText(), " Double click email to open");
    EXPECT_FALSE(p.F1->FilterActive);
    EXPECT_EQ(p.F1->LastSaveFolder, QDir::homePath());
    EXPECT_EQ(p.F1->LastAttachFolder, QDir::homePath());
    p.showMain();
    EXPECT_TRUE(p.F1->isMaximized());
}

TEST_F(AppTest, PasswordWindow)
{
    struct Case {
        const char *what;
        std::function<void(QDialog &)> script;
        Program::Start result;
    };
    const Case cases[] = {
        {"right password typed in lower case", typePassword("secret", Qt::Key_Return), Program::Start::Run},
        {"Esc ends the program", typePassword("sec", Qt::Key_Escape), Program::Start::PasswordRefused},
        {"wrong password: nothing happens", typePassword("wrong", Qt::Key_Return, true),
         Program::Start::PasswordRefused},
        {"Enter on an empty box: nothing happens", typePassword("", Qt::Key_Return, true),
         Program::Start::PasswordRefused},
        {"at most 25 characters, each shown as *",
         [](QDialog &d) {
             auto &pw = dynamic_cast<TPASSWORD &>(d);
             QTest::keyClicks(pw.input(), QString(30, 'a'));
             EXPECT_EQ(pw.input()->text().size(), 25);
             EXPECT_EQ(pw.input()->displayText(), QString(25, '*'));
             QTest::keyClick(pw.input(), Qt::Key_Escape);
         },
         Program::Start::PasswordRefused},
    };
    setConfig("PWORD", hashPassword("secret"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.modal("PASSWORD", c.script);
        start(c.result);
        EXPECT_TRUE(dialogs.empty());
        program.reset();
    }
}

TEST_F(AppTest, MissingRunTimeLibraryEndsWithOneMessage)
{
    options.requiredLibraries = {"libssl.so.3", "libcrypto.so.3", "libwendrisk-zip-missing.so.9"};
    dialogs.message("System files missing - please re-install WendriskMail.");
    Program &p = start(Program::Start::MissingFiles);
    EXPECT_FALSE(p.storeOpened());
}

TEST_F(AppTest, BrokenStoreShowsItsErrorAndComesUpClosed)
{
    fs::remove(folder + "/MAIL/EMbook.FF2");
    dialogs.message(
        QString::fromStdString("Cannot open table file " + folder + "/MAIL/EMbook.FF2: No such file or directory"));
    Program &p = start(Program::Start::Run);
    EXPECT_FALSE(p.storeOpened());
    EXPECT_FALSE(fs::exists(folder + "/MAIL/EMbook.FF2"));
}

TEST_F(AppTest, SecondCopyRaisesTheFirstAndEndsSilently)
{
    Program &first = start();
    first.showMain();
    first.F1->showMinimized();
    QCoreApplication::processEvents();

    ScriptedDialogs secondDialogs;
    Program second(options, secondDialogs);
    EXPECT_EQ(second.start(), Program::Start::SecondCopy);
    EXPECT_EQ(second.DD, nullptr);  // no store touched, no window made
    EXPECT_EQ(second.F1, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!first.F1->isMinimized(), 5000);
}

TEST_F(AppTest, CrashedCopyDoesNotBlockTheNextStart)
{
    // A lock left by a process that no longer exists.
    pid_t child = fork();
    if (child == 0) {
        SingleInstance guard(options.instanceName);
        _exit(guard.acquire() ? 0 : 1);  // ends without letting go
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    start(Program::Start::Run);
}

TEST_F(AppTest, ShutdownTidiesWorkingFilesAndSavesTheTodoInEdit)
{
    Program &p = start();
    std::ofstream(p.DD->ReposFolder + "email.htm") << "<html></html>";
    std::ofstream(p.DD->ImagesFolder + "a.png") << "png";
    std::ofstream(p.DD->ImagesFolder + "b.jpg") << "jpg";
    p.DD->TODO1->insert();
    p.DD->TODO1->setField("TASK", "left in edit");
    p.F1->close();
    EXPECT_FALSE(fs::exists(p.DD->ReposFolder + "email.htm"));
    EXPECT_TRUE(fs::is_empty(p.DD->ImagesFolder));
    EXPECT_TRUE(fs::is_directory(p.DD->ReposFolder));
    EXPECT_FALSE(p.DD->storeOpen());
    program.reset();

    TDD dd(folder);
    dd.openStore();
    EXPECT_EQ(dd.TODO1->recordCount(), 1);
    EXPECT_EQ(dd.TODO1->asString("TASK"), "left in edit");
}
