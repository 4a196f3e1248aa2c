// The settings dialog over a real store, with scripted dialogs.
#include "QtApp.h"
#include "support/Menus.h"
#include "support/ScriptedDialogs.h"
#include "store/StoreFixture.h"

#include "store/Secrets.h"
#include "ui/dialogs/TCONFIGDLG.h"
#include "ui/main/TF1.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

namespace wm::test {

class ConfigDialogTest : public StoreTest {
protected:
    void SetUp() override
    {
        ensureQtApp();
        StoreTest::SetUp();
        dlg = std::make_unique<TCONFIGDLG>(*dd, dialogs);
        dlg->SetUp();
    }
    std::string setting(const char *name) { return dd->CONFIGread(name); }
    ScriptedDialogs dialogs;
    std::unique_ptr<TCONFIGDLG> dlg;
};

TEST_F(ConfigDialogTest, ItemsCaptionsKindsAndLists)
{
    EXPECT_EQ(dlg->windowTitle(), "  WendriskMail Configuration");
    ASSERT_EQ(dlg->OvcPropertyGrid1->rowCount(), 21);
    EXPECT_EQ(dlg->OvcPropertyGrid1->columnWidth(0), 189);
    EXPECT_EQ(dlg->OvcPropertyGrid1->columnWidth(1), 189);
    struct Row {
        int index;
        const char *caption;
        TCONFIGDLG::ItemKind kind;
        QStringList list;
    } rows[] = {
        {0, "WENDRISKMAIL PROGRAM", TCONFIGDLG::Heading, {}},
        {1, "    - Password to run the program", TCONFIGDLG::Text, {}},
        {2, "ADDRESS BOOK", TCONFIGDLG::Heading, {}},
        {3, "    - Select Favourites by default", TCONFIGDLG::List, {"NO", "YES"}},
        {4, "CALENDAR", TCONFIGDLG::Heading, {}},
        {5, "    - Select Today automatically", TCONFIGDLG::List, {"NO", "YES"}},
        {6, "    - Initial Time Divisions", TCONFIGDLG::List, {"5 mins", "10 mins", "15 mins", "20 mins", "30 mins"}},
        {7,
         "    - Default Alarm Sound",
         TCONFIGDLG::List,
         {"SNDbeep.wav", "SNDblip.wav", "SNDclock.wav", "SNDcow.wav", "SNDcuckooclock.wav", "SNDknock.wav",
          "SNDrooster.wav", "SNDtone.wav", "SNDwhip.wav", "SNDwolfwhistle.wav"}},
        {8, "CALENDAR CATEGORY NAMES", TCONFIGDLG::Heading, {}},
        {9, "    - Category 0", TCONFIGDLG::Text, {}},
        {18, "    - Category 9", TCONFIGDLG::Text, {}},
        {19, "EMAIL REPLIES", TCONFIGDLG::Heading, {}},
        {20, "    - Quote the answered message", TCONFIGDLG::List, {"NO", "YES"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.caption);
        EXPECT_EQ(dlg->OvcPropertyGrid1->item(r.index, 0)->text(), r.caption);
        EXPECT_EQ(TCONFIGDLG::itemKind(r.index), r.kind);
        QWidget *ed = dlg->itemEditor(r.index);
        EXPECT_EQ(ed == nullptr, r.kind == TCONFIGDLG::Heading) << "headings are read-only";
        if (auto *c = qobject_cast<QComboBox *>(ed)) {
            QStringList shown;
            for (int i = 0; i < c->count(); ++i) shown << c->itemText(i);
            EXPECT_EQ(shown, r.list);
            EXPECT_FALSE(c->isEditable());
        }
    }
}

TEST_F(ConfigDialogTest, SetUpShowsTheStoredSettings)
{
    EXPECT_EQ(dlg->Tag, 0);
    struct Row {
        int index;
        QString shown;
    } rows[] = {{0, ""},           {1, ""},
                {3, "NO"},         {5, "YES"},
                {6, "30 mins"},    {7, "SNDcuckooclock.wav"},
                {9, "Category 0"}, {18, "Category 9"},
                {20, "YES"}};  // quoting is on in a store without the row
    for (const auto &r : rows) EXPECT_EQ(dlg->itemValue(r.index), r.shown) << r.index;
    EXPECT_EQ(dlg->OvcPropertyGrid1->currentRow(), 0);
}

TEST_F(ConfigDialogTest, ValidationMessagesInTheirOrder)
{
    struct Row {
        const char *label;
        QString password;
        std::vector<std::pair<int, QString>> categories;
        QString message;
    } rows[] = {
        {"long category beats a blank one",
         "",
         {{9, QString(26, 'c')}, {12, ""}},
         "Error: entries cannot be longer than 25 characters."},
        {"long password", QString(26, 'p'), {}, "Error: entries cannot be longer than 25 characters."},
        {"blank category at width", "", {{9, QString(25, 'c')}, {18, ""}}, "Error: category names cannot be blank"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        dlg->SetUp();
        dlg->setItemValue(1, r.password);
        for (const auto &[i, v] : r.categories) dlg->setItemValue(i, v);
        dialogs.message(r.message);
        dlg->ButtonSAVEClick();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(dlg->Tag, 0);
        EXPECT_EQ(dlg->itemValue(1), r.password) << "entries stay";
        EXPECT_EQ(setting("CalCateg0"), "Category 0") << "nothing written";
        EXPECT_EQ(setting("PWORD"), "");
    }
}

TEST_F(ConfigDialogTest, SaveWritesEveryItem)
{
    dlg->setItemValue(3, "YES");
    dlg->setItemValue(5, "NO");
    dlg->setItemValue(6, "10 mins");
    dlg->setItemValue(7, "SNDwhip.wav");
    for (int i = 0; i < 10; ++i) dlg->setItemValue(9 + i, QString("Cat %1").arg(i));
    QTest::keyClicks(dlg->itemEditor(1), "lower Case");
    dlg->ButtonSAVEClick();
    EXPECT_EQ(dlg->Tag, 1);
    EXPECT_EQ(setting("FAVAUTO"), "YES");
    EXPECT_EQ(setting("AUTOTODAY"), "NO");
    EXPECT_EQ(setting("TIMEDIV"), "10 mins");
    EXPECT_EQ(setting("ALARMSND"), "SNDwhip.wav");
    EXPECT_EQ(setting("CalCateg0"), "Cat 0");
    EXPECT_EQ(setting("CalCateg9"), "Cat 9");
    std::string pw = setting("PWORD");
    EXPECT_TRUE(isPasswordHash(pw)) << "never kept in the clear";
    EXPECT_TRUE(verifyPassword("LOWER CASE", pw));
    EXPECT_TRUE(verifyPassword("lower case", pw));
    EXPECT_FALSE(setting("INSTALL").empty()) << "the settings are pulled after a save";
}

TEST_F(ConfigDialogTest, PasswordItemKeepsClearsOrReplaces)
{
    dd->CONFIGwrite("PWORD", hashPassword("OLD"));
    struct Row {
        const char *label;
        std::function<void(QLineEdit &)> edit;
        const char *matches;  // null: no password afterwards
    } rows[] = {
        {"left as shown", [](QLineEdit &) {}, "OLD"},
        {"emptied", [](QLineEdit &e) { e.clear(); }, nullptr},
        {"new one typed",
         [](QLineEdit &e) {
             e.clear();
             QTest::keyClicks(&e, "new");
         },
         "NEW"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        dd->CONFIGwrite("PWORD", hashPassword("OLD"));
        dlg->SetUp();
        auto *e = qobject_cast<QLineEdit *>(dlg->itemEditor(1));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), TCONFIGDLG::kPasswordMask) << "the stored value is never shown";
        EXPECT_EQ(e->echoMode(), QLineEdit::Password);
        r.edit(*e);
        dlg->ButtonSAVEClick();
        ASSERT_EQ(dlg->Tag, 1);
        if (r.matches) EXPECT_TRUE(verifyPassword(r.matches, setting("PWORD")));
        else EXPECT_EQ(setting("PWORD"), "");
    }
}

TEST_F(ConfigDialogTest, QuotingIsTurnedOffAndOnAgain)
{
    ASSERT_EQ(setting("REPLYQUOTE"), "") << "a store made before the setting has no row";
    for (const char *value : {"NO", "YES", "NO"}) {
        SCOPED_TRACE(value);
        dlg->SetUp();
        dlg->setItemValue(TCONFIGDLG::kQuoteItem, value);
        dlg->ButtonSAVEClick();
        ASSERT_EQ(dlg->Tag, 1);
        EXPECT_EQ(setting("REPLYQUOTE"), value);
        dlg->SetUp();
        EXPECT_EQ(dlg->itemValue(TCONFIGDLG::kQuoteItem), value);
    }
    int rows = 0;
    Cursor &config = *dd->Config;
    for (config.first(); !config.isEmpty() && !config.eof(); config.next())
        rows += config.asString("Name") == "REPLYQUOTE";
    EXPECT_EQ(rows, 1) << "added once, then written over";
}

TEST_F(ConfigDialogTest, CancelWritesNothing)
{
    dlg->setItemValue(6, "5 mins");
    dlg->setItemValue(1, "X");
    dlg->ButtonCANCELClick();
    EXPECT_EQ(dlg->Tag, 0);
    EXPECT_EQ(setting("TIMEDIV"), "30 mins");
    EXPECT_EQ(setting("PWORD"), "");
    EXPECT_EQ(setting("INSTALL"), "");
}

TEST_F(ConfigDialogTest, StoredValueOutsideTheListIsKept)
{
    dd->CONFIGwrite("TIMEDIV", "7 mins");
    dlg->SetUp();
    EXPECT_EQ(dlg->itemValue(6), "7 mins");
    dlg->ButtonSAVEClick();
    EXPECT_EQ(setting("TIMEDIV"), "7 mins");
}

// The Tools menu item, with a password gate that the test plays.
class ConfigureMenuTest : public ConfigDialogTest {
protected:
    void SetUp() override
    {
        ConfigDialogTest::SetUp();
        f1 = std::make_unique<TF1>(*dd, dialogs);
        f1->CONFIGDLG = dlg.get();
    }
    std::unique_ptr<TF1> f1;
};

TEST_F(ConfigureMenuTest, SaveThenRestartMessage)
{
    bool gateAsked = false;
    f1->passwordGate = [&] { return gateAsked = true; };
    dialogs
        .modal("CONFIGDLG",
               [this](QDialog &) {
                   dlg->setItemValue(6, "15 mins");
                   dlg->ButtonSAVE->click();
               })
        .message("Some changes may not appear until program is re-started.");
    f1->ProgramConfig1Click();
    EXPECT_TRUE(gateAsked);
    EXPECT_EQ(setting("TIMEDIV"), "15 mins");
}

TEST_F(ConfigureMenuTest, CancelOrRefusedPasswordShowsNothing)
{
    dialogs.modal("CONFIGDLG", [this](QDialog &) { dlg->ButtonCANCEL->click(); });
    f1->ProgramConfig1Click();
    EXPECT_TRUE(dialogs.empty());

    f1->passwordGate = [] { return false; };
    f1->ProgramConfig1Click();  // no dialog expected
}

TEST_F(ConfigureMenuTest, MenuItemOpensTheDialog)
{
    QAction *item = menuItem(f1->toolsMenu(), "Configure");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    dialogs.modal("CONFIGDLG", [this](QDialog &) { dlg->ButtonCANCEL->click(); });
    item->trigger();
}

}  // namespace wm::test
