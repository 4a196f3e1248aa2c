// The start-up password round trip: set in the settings dialog, asked for by
// the password window at the next start and before the settings dialog,
// removed again.
#include "QtApp.h"
#include "support/ScriptedDialogs.h"
#include "store/StoreFixture.h"

#include "app/Program.h"
#include "store/Secrets.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

namespace wm::test {

namespace {

class StartupPasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQtApp();
        installStore(dir.path());
    }
    std::unique_ptr<Program> start(ScriptedDialogs &dialogs, Program::Start expected)
    {
        ProgramOptions o;
        o.programFolder = QString::fromStdString(dir.path());
        o.converterLibrary = WM_BINARY_DIR "/bin/librhconv.so";
        o.instanceName = QString("wmtest-password-%1").arg(getpid());
        auto p = std::make_unique<Program>(o, dialogs);
        EXPECT_EQ(p->start(), expected);
        return p;
    }
    // Plays the password window: types text, presses Enter, then Esc when
    // the window is still open (a wrong password leaves it open).
    static std::function<void(QDialog &)> typePassword(QString text)
    {
        return [text](QDialog &d) {
            auto &pw = static_cast<TPASSWORD &>(d);
            d.show();
            for (QChar c : text) pw.input()->insert(QString(c));  // key by key, through the box's checks
            QTest::keyClick(pw.input(), Qt::Key_Return);
            if (d.isVisible()) QTest::keyClick(pw.input(), Qt::Key_Escape);
        };
    }
    static std::function<void(QDialog &)> setPassword(Program &p, QString text)
    {
        return [&p, text](QDialog &) {
            p.CONFIGDLG->setItemValue(TCONFIGDLG::kPasswordItem, text);
            p.CONFIGDLG->ButtonSAVE->click();
        };
    }
    static constexpr const char *kRestart = "Some changes may not appear until program is re-started.";
    TempFolder dir;
};

}  // namespace

TEST_F(StartupPasswordTest, RoundTripThroughTheStartUpWindow)
{
    {
        ScriptedDialogs dialogs;  // no password yet: nothing is asked
        auto p = start(dialogs, Program::Start::Run);
        EXPECT_FALSE(p->DD->CONFIGread("INSTALL").empty()) << "the settings were pulled at start-up";
        dialogs.modal("CONFIGDLG", setPassword(*p, QString::fromUtf8("open S\u00e9same"))).message(kRestart);
        p->F1->ProgramConfig1Click();
        EXPECT_TRUE(isPasswordHash(p->DD->CONFIGread("PWORD")));
    }
    struct Row {
        const char *label;
        QString typed;
        Program::Start result;
    } rows[] = {
        {"typed in lower case", QString::fromUtf8("open s\u00e9same"), Program::Start::Run},
        {"typed in upper case", QString::fromUtf8("OPEN S\u00e9SAME"), Program::Start::Run},
        {"only a-z change case", QString::fromUtf8("OPEN S\u00c9SAME"), Program::Start::PasswordRefused},
        {"wrong password", QString::fromUtf8("open s\u00e9sam"), Program::Start::PasswordRefused},
        {"nothing typed", "", Program::Start::PasswordRefused},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        ScriptedDialogs dialogs;
        dialogs.modal("PASSWORD", typePassword(r.typed));
        auto p = start(dialogs, r.result);
    }
    {
        ScriptedDialogs dialogs;
        dialogs.modal("PASSWORD", typePassword(QString::fromUtf8("open s\u00e9same")));
        auto p = start(dialogs, Program::Start::Run);
        // A wrong password before the settings dialog keeps it shut.
        dialogs.modal("PASSWORD", typePassword("nope"));
        p->F1->ProgramConfig1Click();
        // The right one opens it; emptying the item removes the password.
        dialogs.modal("PASSWORD", typePassword(QString::fromUtf8("Open S\u00e9same")))
            .modal("CONFIGDLG",
                   [&](QDialog &) {
                       EXPECT_EQ(p->CONFIGDLG->itemValue(TCONFIGDLG::kPasswordItem), TCONFIGDLG::kPasswordMask);
                       setPassword(*p, "")(*p->CONFIGDLG);
                   })
            .message(kRestart);
        p->F1->ProgramConfig1Click();
        EXPECT_TRUE(dialogs.empty());
    }
    {
        ScriptedDialogs dialogs;  // no prompt at the next start nor before the settings
        auto p = start(dialogs, Program::Start::Run);
        dialogs.modal("CONFIGDLG", [&](QDialog &) { p->CONFIGDLG->ButtonCANCEL->click(); });
        p->F1->ProgramConfig1Click();
    }
}

}  // namespace wm::test
