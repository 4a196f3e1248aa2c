// The address book window over a real store with scripted dialogs: the
// favourites filter, find-as-you-type, the duplicate check, editing, adding
// and picking.
#include "QtApp.h"
#include "support/Menus.h"
#include "support/ScriptedDialogs.h"
#include "store/StoreFixture.h"

#include "ui/dialogs/TADDRESS.h"
#include "ui/main/TF1.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QtTest/QTest>

namespace wm::test {

namespace {

// Queued before a save that must be refused as a duplicate.
const char *kDuplicate = "Error:  That email address is already in the book.";

// One book entry as the tests compare it. The defaulted == compares all three fields, and the <<
// below lets gtest print a mismatch.
struct Entry {
    std::string name, email;
    bool show;
    bool operator==(const Entry &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    // Prints an entry as {name, email, show}, with show as 0 or 1.
    return os << "{" << e.name << ", " << e.email << ", " << e.show << "}";
}

}  // namespace

// Each test gets a fresh store and a TADDRESS window. The window's SetUp is left to each test, so
// the mode and the FAVAUTO setting can vary.
class AddressTest : public StoreTest {
protected:
    void SetUp() override
    {
        ensureQtApp();
        StoreTest::SetUp();
        w = std::make_unique<TADDRESS>(*dd, dialogs);
    }
    // The cursor the window lists and moves. Seeding and reading all entries go through EMbook
    // instead.
    Cursor &book2() { return *dd->EMbook2; }

    // Adds entries through the main cursor, as the program's own additions do.
    void seed(const std::vector<Entry> &entries)
    {
        // One insert, three fields and a post for each entry.
        auto &b = *dd->EMbook;
        for (const auto &e : entries) {
            b.insert();
            b.setField("NAME", e.name);
            b.setField("EMAIL", e.email);
            b.setField("SHOW", e.show);
            b.post();
        }
    }
    // Every entry, in BOOKREC order.
    std::vector<Entry> entries()
    {
        // Reads every row by id, then sorts by email, so comparisons depend on neither row order
        // nor names. The sort is case-sensitive.
        auto &b = *dd->EMbook;
        std::vector<Entry> r;
        for (int64_t id : b.orderedRowIds()) {
            auto v = b.readRow(id, {"BOOKREC", "NAME", "EMAIL", "SHOW"});
            r.push_back({v[1].toString(), v[2].toString(), v[3].toBool()});
        }
        std::sort(r.begin(), r.end(), [](const Entry &a, const Entry &b) { return a.email < b.email; });
        return r;
    }
    // Puts the list on the entry of this name (as a click on its row does).
    void goTo(const std::string &name)
    {
        // Finds the name in the list's first column and selects that row. Selecting must move
        // book2 to the same entry, which the ASSERT checks.
        for (int row = 0; row < w->listModel->rowCount(); ++row) {
            if (w->listModel->index(row, 0).data().toString().toStdString() == name) {
                w->OvcDbTable1->selectRow(row);
                ASSERT_EQ(book2().asString("NAME"), name);
                return;
            }
        }
        FAIL() << "no entry " << name;
    }
    std::string currentName()
    {
        // Reads the name from both the list's current row and the cursor, and flags any mismatch
        // between them.
        int row = w->OvcDbTable1->currentIndex().row();
        std::string listed = w->listModel->index(row, 0).data().toString().toStdString();
        EXPECT_EQ(listed, book2().asString("NAME")) << "the list shows the cursor's row";
        return book2().asString("NAME");
    }
    QStringList listedNames()
    {
        QStringList r;
        // Names in the list's first column, top to bottom.
        for (int row = 0; row < w->listModel->rowCount(); ++row) r << w->listModel->index(row, 0).data().toString();
        return r;
    }

    // Declared before w, so it is constructed before the window it is handed to and destroyed
    // after it.
    ScriptedDialogs dialogs;
    std::unique_ptr<TADDRESS> w;
};

TEST_F(AddressTest, SetUpFollowsFavautoAndMode)
{
    seed({{"Zed", "zed@example.org", false}, {"Amy", "amy@example.org", true}, {"Bob", "bob@example.org", false}});
    // Only "YES" turns on the favourites filter; "yes" and "" do not. The heading depends only on
    // the mode.
    struct Row {
        const char *favauto;
        const char *mode;
        bool favourites;
        QStringList names;
        const char *heading;
    } cases[] = {
        {"YES", "SELECT", true, {"Amy"}, "  Double Click to Select"},
        {"NO", "EDIT", false, {"Amy", "Bob", "Zed"}, "  Names"},
        {"yes", "EDIT", false, {"Amy", "Bob", "Zed"}, "  Names"},
        {"", "SELECT", false, {"Amy", "Bob", "Zed"}, "  Double Click to Select"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.favauto) + " " + c.mode);
        // Written before each SetUp, which reads it.
        dd->CONFIGwrite("FAVAUTO", c.favauto);
        w->SetUp(c.mode);
        EXPECT_EQ(w->Tag, 0);
        EXPECT_EQ(w->AddressMode, c.mode);
        EXPECT_FALSE(w->editing());
        EXPECT_EQ(w->CheckFAV->isChecked(), c.favourites);
        EXPECT_EQ(listedNames(), c.names);
        // The list starts on its first row. Amy sorts first whether or not the filter is on.
        EXPECT_EQ(currentName(), "Amy") << "on the first row";
        EXPECT_EQ(w->LabelHEADING->text(), c.heading);
        EXPECT_TRUE(w->EditFIND->text().isEmpty());
        // Closing, however it happens, closes the cursor on its usual index.
        w->ButtonCLOSE->click();
        EXPECT_EQ(w->result(), QDialog::Rejected);
        EXPECT_FALSE(book2().active());
        EXPECT_EQ(book2().indexName(), "name");
    }
    EXPECT_EQ(w->windowTitle(), "  Addresses");
}

TEST_F(AddressTest, FavouritesBox)
{
    seed({{"Zed", "zed@example.org", true}, {"Amy", "amy@example.org", false}, {"Bob", "bob@example.org", true}});
    w->SetUp("EDIT");
    goTo("Zed");
    // Ticking the filter moves to the first favourite, Bob, even though the current entry Zed is
    // itself a favourite. Unticking below keeps the current entry.
    w->CheckFAV->click();
    EXPECT_EQ(listedNames(), (QStringList{"Bob", "Zed"}));
    EXPECT_EQ(currentName(), "Bob") << "on the first favourite";
    goTo("Zed");
    w->CheckFAV->click();
    EXPECT_EQ(listedNames(), (QStringList{"Amy", "Bob", "Zed"}));
    EXPECT_EQ(currentName(), "Zed") << "the current entry stays current";
}

TEST_F(AddressTest, FindByTheBeginningOfTheName)
{
    seed({{"Carol", "carol@example.org", false},
          {"alfred", "alfred@example.org", false},
          {"Bob", "bob@example.org", true},
          {"Alice", "alice@example.org", true},
          {"bobby", "bobby@example.org", false},
          {"dave", "dave@example.org", true}});
    // The match is a case-insensitive prefix of the name. With no match the cursor goes to the
    // next name in order, or to the last one: among all entries "cz" and "zz" both land on dave,
    // and among favourites "bobb" passes Bob and lands on dave.
    struct Row {
        const char *typed;
        bool favourites;
        const char *expected;
    } cases[] = {
        {"al", false, "alfred"}, {"ALI", false, "Alice"}, {"bo", false, "Bob"},  {"BOBB", false, "bobby"},
        {"cz", false, "dave"},   {"c", false, "Carol"},   {"zz", false, "dave"}, {"al", true, "Alice"},
        {"bobb", true, "dave"},  {"c", true, "dave"},     {"D", true, "dave"},   {"A", true, "Alice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.favourites ? " among favourites" : " among all"));
        // A fresh SetUp for each case, so the find box and filter from the last case do not carry
        // over.
        w->SetUp("EDIT");
        if (c.favourites) w->CheckFAV->click();
        goTo(c.favourites ? "Bob" : "Carol");
        QTest::keyClicks(w->EditFIND, c.typed);
        EXPECT_EQ(currentName(), c.expected);
        // Among favourites a find never lands on a hidden, non-favourite entry.
        if (c.favourites) EXPECT_TRUE(book2().asBool("SHOW"));
    }
    // Emptying the box moves nothing.
    w->SetUp("EDIT");
    QTest::keyClicks(w->EditFIND, "bo");
    // Clearing the box runs no search, so the cursor stays on Bob.
    w->EditFIND->clear();
    EXPECT_EQ(currentName(), "Bob");
}

TEST_F(AddressTest, NewAddressAlreadyInTheBookInAnyCase)
{
    seed({{"Bob", "Bob@Example.ORG", false}, {"Ann", "ann@example.org", false}});
    const auto before = entries();
    w->SetUp("EDIT");
    w->ButtonNEWClick();
    QTest::keyClicks(w->EditNAME, "Robert");
    // The typed address is lower-cased, yet the stored copy is in mixed case, so the refusal shows
    // that the duplicate check ignores case.
    QTest::keyClicks(w->EditEMAIL, "BOB@example.org");
    EXPECT_EQ(w->EditEMAIL->text(), "bob@example.org") << "typed letters become lower case";
    dialogs.message(kDuplicate);
    // A refused save raises the message, writes nothing and keeps the panel with its text.
    w->ButtonSAVE->click();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(w->editing()) << "the edit panel stays with its contents";
    EXPECT_EQ(w->EditNAME->text(), "Robert");
    EXPECT_EQ(w->EditEMAIL->text(), "bob@example.org");

    // An address of its own is taken.
    w->EditEMAIL->setText("robert@example.org");
    w->ButtonSAVE->click();
    EXPECT_FALSE(w->editing());
    EXPECT_EQ(entries().size(), before.size() + 1);

    // Editing an entry to another entry's address is not checked.
    goTo("Ann");
    // Only New checks for a duplicate. Editing Ann to Bob's address is saved.
    w->ButtonEDITClick();
    w->EditEMAIL->setText("bob@example.org");
    w->ButtonSAVE->click();
    EXPECT_FALSE(w->editing());
    EXPECT_EQ(book2().asString("EMAIL"), "bob@example.org");
}

TEST_F(AddressTest, EditAndAdd)
{
    seed({{"Amy", "amy@example.org", true}, {"Bob", "bob@example.org", false}});
    w->SetUp("EDIT");
    goTo("Bob");
    // BOOKREC is kept, to show that Save updates this row rather than adding one.
    const int64_t bob = book2().asInt("BOOKREC");
    w->ButtonEDIT->click();
    EXPECT_TRUE(w->editing());
    // editMode is 0 for Edit and 1 for New, and LabelMODE shows the same.
    EXPECT_EQ(w->editMode(), 0);
    EXPECT_EQ(w->LabelMODE->text(), "Edit");
    EXPECT_EQ(w->EditNAME->text(), "Bob");
    EXPECT_EQ(w->EditEMAIL->text(), "bob@example.org");
    EXPECT_FALSE(w->CheckFAVOURITE->isChecked());
    w->EditNAME->setText("Aaron");
    w->CheckFAVOURITE->setChecked(true);
    w->ButtonSAVE->click();
    EXPECT_FALSE(w->editing());
    // The renamed entry now sorts before Amy, and both the list and the cursor follow it.
    EXPECT_EQ(listedNames(), (QStringList{"Aaron", "Amy"})) << "the list follows the renamed entry";
    EXPECT_EQ(currentName(), "Aaron");
    EXPECT_EQ(book2().asInt("BOOKREC"), bob) << "the same entry, so its history stays with it";

    w->ButtonNEW->click();
    EXPECT_EQ(w->editMode(), 1);
    EXPECT_EQ(w->LabelMODE->text(), "New");
    EXPECT_TRUE(w->EditNAME->text().isEmpty() && w->EditEMAIL->text().isEmpty());
    EXPECT_TRUE(w->CheckFAVOURITE->isChecked()) << "a new entry is a favourite unless unticked";
    QTest::keyClicks(w->EditNAME, "Cy");
    // Upper-case letters are lower-cased as typed, so the address is stored in lower case.
    QTest::keyClicks(w->EditEMAIL, "CY@Example.org");
    w->ButtonSAVE->click();
    EXPECT_FALSE(w->editing());
    EXPECT_EQ(currentName(), "Cy");
    // entries() sorts by email, so Aaron, stored under Bob's old address, comes second.
    EXPECT_EQ(entries(), (std::vector<Entry>{{"Amy", "amy@example.org", true},
                                             {"Aaron", "bob@example.org", true},
                                             {"Cy", "cy@example.org", true}}));

    // Either box empty: nothing saved, nothing said, the panel stays.
    for (auto [name, email] : {std::pair{"", "dee@example.org"}, std::pair{"Dee", ""}}) {
        // An empty name or an empty address raises no message, since none is queued. Save keeps
        // the panel and writes nothing, leaving three entries.
        w->ButtonNEWClick();
        w->EditNAME->setText(name);
        w->EditEMAIL->setText(email);
        w->CheckFAVOURITE->setChecked(false);
        w->ButtonSAVE->click();
        EXPECT_TRUE(w->editing());
        EXPECT_EQ(entries().size(), 3u);
    }
}

TEST_F(AddressTest, DeleteAsksAndTheLineBelowSaysHowAndSince)
{
    seed({{"Amy", "amy@example.org", true}, {"Bob", "bob@example.org", false}, {"Cy", "cy@example.org", false}});
    auto &b = *dd->EMbook;
    // HOW and SINCE are set straight on Bob's row, to test the provenance line.
    ASSERT_TRUE(b.findKey({"bob@example.org"}));
    b.edit();
    b.setField("HOW", "presort");
    b.setField("SINCE", "2026-12-14 07:40:00.000");
    b.post();
    w->SetUp("EDIT");
    EXPECT_FALSE(w->ButtonDELETE->isHidden()) << "offered while editing the book";
    goTo("Bob");
    // HOW "presort" shows as "Pre-Sort", and SINCE is shown as day/month/two-digit year and
    // hour:minute.
    EXPECT_EQ(w->LabelORIGIN->text(), "Moved in from Pre-Sort on 14/12/26 07:40");
    goTo("Amy");
    // Amy's row has no HOW or SINCE.
    EXPECT_EQ(w->LabelORIGIN->text(), "") << "an entry from before provenance was kept says nothing";

    // Typed in: the window's own New marks it so.
    w->ButtonNEW->click();
    QTest::keyClicks(w->EditNAME, "Dee");
    QTest::keyClicks(w->EditEMAIL, "dee@example.org");
    w->ButtonSAVE->click();
    EXPECT_EQ(currentName(), "Dee");
    // New marks the entry as typed in with the time of saving, so only the prefix is checked.
    EXPECT_TRUE(w->LabelORIGIN->text().startsWith("Typed in on ")) << w->LabelORIGIN->text().toStdString();

    // Cancelled, nothing goes; agreed, the entry goes and the list moves on.
    goTo("Bob");
    // The question quotes the name, gives the address in angle brackets, and says what happens to
    // stored and later mail. It must match exactly.
    const QString asked = "Delete \"Bob\" <bob@example.org> from the address book?\n\nMail already stored "
                          "stays where it is; later mail from this address goes to Pre-Sort.";
    dialogs.question(asked, false, "Delete Address");
    w->ButtonDELETE->click();
    // Answering no leaves the list unchanged.
    EXPECT_EQ(listedNames(), (QStringList{"Amy", "Bob", "Cy", "Dee"}));
    dialogs.question(asked, true, "Delete Address");
    w->ButtonDELETE->click();
    EXPECT_EQ(listedNames(), (QStringList{"Amy", "Cy", "Dee"}));
    // The row is gone from the store, looked up by its address key.
    EXPECT_FALSE(b.findKey({"bob@example.org"}));
    EXPECT_NE(currentName(), "Bob");

    // A picker offers no Delete.
    w->SetUp("SELECT");
    // In "SELECT" mode the Delete button is hidden.
    EXPECT_TRUE(w->ButtonDELETE->isHidden());
}

TEST_F(AddressTest, NewEntryThatIsNoFavouriteWhileFavouritesShown)
{
    seed({{"Amy", "amy@example.org", true}, {"Cy", "cy@example.org", true}});
    dd->CONFIGwrite("FAVAUTO", "YES");
    w->SetUp("SELECT");
    w->ButtonNEWClick();
    w->EditNAME->setText("Bea");
    w->EditEMAIL->setText("bea@example.org");
    // Saved as a non-favourite while only favourites are shown, so it is stored but not listed.
    w->CheckFAVOURITE->setChecked(false);
    w->ButtonSAVE->click();
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_EQ(listedNames(), (QStringList{"Amy", "Cy"}));
    EXPECT_EQ(currentName(), "Cy") << "on a listed entry, where the new one would be";
    QTest::keyClick(w->OvcDbTable1, Qt::Key_Return);
    // Enter picks the listed row the cursor is on, never the hidden new entry.
    EXPECT_EQ(w->SelectedName, "Cy") << "Enter picks what the list shows";
}

TEST_F(AddressTest, TypingLimits)
{
    w->SetUp("EDIT");
    w->ButtonNEWClick();
    QTest::keyClicks(w->EditNAME, QString(30, 'n'));
    // The address box keeps 100 characters and lower-cases them: 110 'E' keys leave 100 'e'.
    QTest::keyClicks(w->EditEMAIL, QString(110, 'E'));
    EXPECT_EQ(w->EditNAME->text(), QString(25, 'n'));
    EXPECT_EQ(w->EditEMAIL->text(), QString(100, 'e'));
    // Counted in characters, as the store cuts, whatever their stored bytes.
    for (const char32_t letter : {U'\u03b5', U'\u4f1a', U'\U0001f600'})
        for (auto [chars, state] : {std::pair{25, QValidator::Acceptable}, std::pair{26, QValidator::Invalid}}) {
            // Builds a string of that many copies of one code point. U+1F600 takes two UTF-16
            // units each, so the check shows the validator counts code points, not QChars.
            QString text = QString::fromUcs4(std::u32string(size_t(chars), letter).c_str(), chars);
            int pos = 0;
            // The validator is called directly: 25 characters are Acceptable and 26 Invalid for
            // each letter.
            EXPECT_EQ(w->EditNAME->validator()->validate(text, pos), state)
                << chars << " of U+" << std::hex << unsigned(letter);
        }
}

TEST_F(AddressTest, NamesAtTheLimitAreStoredWhole)
{
    // 25 characters whatever their bytes: Greek two each, Chinese three each.
    const std::string greek = "Ελένη Παπαδοπούλου Ανδρέου";  // 26 characters: the last is refused
    // 25 Chinese characters of three UTF-8 bytes each. Set in one go and stored whole.
    const std::string chinese = "王小明会议纪要附件王小明会议纪要附件王小明会议纪要";
    w->SetUp("EDIT");
    w->ButtonNEWClick();
    // One insert per character lets the validator refuse the 26th, leaving 25.
    for (QChar ch : QString::fromStdString(greek)) w->EditNAME->insert(QString(ch));  // one key at a time
    EXPECT_EQ(w->EditNAME->text().size(), 25);
    w->EditEMAIL->setText("eleni@example.org");
    w->ButtonSAVE->click();
    w->ButtonNEWClick();
    w->EditNAME->setText(QString::fromStdString(chinese));
    w->EditEMAIL->setText("wang@example.org");
    w->ButtonSAVE->click();
    // The Greek source has 26 letters. substr drops its last two bytes, the refused two-byte final
    // letter.
    EXPECT_EQ(entries(), (std::vector<Entry>{{greek.substr(0, greek.size() - 2), "eleni@example.org", true},
                                             {chinese, "wang@example.org", true}}));
}

TEST_F(AddressTest, CancelAndEscLeaveEverything)
{
    seed({{"Amy", "amy@example.org", true}, {"Bob", "bob@example.org", false}});
    const auto before = entries();
    struct Row {
        const char *label;
        std::function<void()> leave;
    } cases[] = {
        {"Cancel", [&] { w->ButtonCANCEL->click(); }},
        {"Esc in the name box", [&] { QTest::keyClick(w->EditNAME, Qt::Key_Escape); }},
        {"Esc in the address box", [&] { QTest::keyClick(w->EditEMAIL, Qt::Key_Escape); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        w->SetUp("EDIT");
        goTo("Bob");
        // The result is set to Accepted first, so a Rejected result would show the window had
        // closed. Cancel and Esc in a box only leave the editor.
        w->setResult(QDialog::Accepted);
        w->ButtonEDITClick();
        w->EditNAME->setText("Changed");
        w->EditEMAIL->setText("changed@example.org");
        c.leave();
        EXPECT_FALSE(w->editing());
        EXPECT_EQ(w->result(), QDialog::Accepted) << "the window stays open";
        EXPECT_EQ(entries(), before);
        EXPECT_EQ(currentName(), "Bob");
        // The same ways out also discard a new entry.
        w->ButtonNEWClick();
        w->EditNAME->setText("New");
        w->EditEMAIL->setText("new@example.org");
        c.leave();
        EXPECT_EQ(entries(), before);
    }
    // Esc on the list closes the window without a pick.
    w->SetUp("SELECT");
    // Esc on the list closes the window, unlike Esc in a box: rejected, no pick, and book2 closed.
    QTest::keyClick(w->OvcDbTable1, Qt::Key_Escape);
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_EQ(w->Tag, 0);
    EXPECT_FALSE(book2().active());
}

TEST_F(AddressTest, PickingGivesTheAddressLineAndTheEntry)
{
    // A name equal to its address is picked as the bare address. A name that differs, even one
    // that matches the address in all but case, gives the quoted name followed by the address in
    // angle brackets.
    seed({{"ann@example.org", "ann@example.org", false},
          {"Bob Smith", "bob@example.org", true},
          {"CY@EXAMPLE.ORG", "cy@example.org", false}});
    struct Row {
        const char *name;
        const char *how;
        std::function<void()> pick;
        const char *address;
    } cases[] = {
        {"ann@example.org", "double-click", [&] { emit w->OvcDbTable1->rowActivated(); }, "ann@example.org"},
        {"Bob Smith", "Enter", [&] { QTest::keyClick(w->OvcDbTable1, Qt::Key_Return); },
         "\"Bob Smith\" <bob@example.org>"},
        {"CY@EXAMPLE.ORG", "double-click", [&] { emit w->OvcDbTable1->rowActivated(); },
         "\"CY@EXAMPLE.ORG\" <cy@example.org>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " by " + c.how);
        w->SetUp("SELECT");
        goTo(c.name);
        const int64_t rec = book2().asInt("BOOKREC");
        const std::string email = book2().asString("EMAIL");
        // Reset first, so Accepted can only come from the pick.
        w->setResult(QDialog::Rejected);
        c.pick();
        EXPECT_EQ(w->Tag, 1);
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_EQ(w->SelectedAddress, c.address);
        EXPECT_EQ(w->SelectedName, c.name);
        EXPECT_EQ(w->SelectedEmail.toStdString(), email);
        EXPECT_EQ(w->SelectedBookRec, rec);
        // A pick closes book2.
        EXPECT_FALSE(book2().active());
    }

    // In "EDIT" mode a double-click does nothing; the last pick is kept.
    w->SetUp("EDIT");
    goTo("ann@example.org");
    w->setResult(QDialog::Accepted);
    emit w->OvcDbTable1->rowActivated();
    EXPECT_EQ(w->Tag, 0);
    EXPECT_EQ(w->result(), QDialog::Accepted) << "still open";
    // Activation in "EDIT" mode leaves the last pick's fields as they were, and Close does not
    // clear them either.
    EXPECT_EQ(w->SelectedName, "CY@EXAMPLE.ORG");
    w->ButtonCLOSE->click();
    EXPECT_EQ(w->SelectedAddress, "\"CY@EXAMPLE.ORG\" <cy@example.org>");
}

TEST_F(AddressTest, EmptyBookDoesNothing)
{
    w->SetUp("SELECT");
    w->setResult(QDialog::Accepted);
    // On an empty book, activation, Enter, Edit and typing in the find box all do nothing and
    // leave the window open.
    emit w->OvcDbTable1->rowActivated();
    QTest::keyClick(w->OvcDbTable1, Qt::Key_Return);
    w->ButtonEDIT->click();
    QTest::keyClicks(w->EditFIND, "a");
    EXPECT_EQ(w->Tag, 0);
    EXPECT_FALSE(w->editing());
    EXPECT_EQ(w->result(), QDialog::Accepted) << "still open";
    // The first entry goes in through New.
    w->ButtonNEW->click();
    w->EditNAME->setText("Amy");
    w->EditEMAIL->setText("amy@example.org");
    w->ButtonSAVE->click();
    EXPECT_EQ(listedNames(), QStringList{"Amy"});
}

TEST_F(AddressTest, StoreErrorOnSaveKeepsTheEditor)
{
    seed({{"Amy", "amy@example.org", true}});
    // A temporary SQLite trigger aborts any update to the book table. The save's error then
    // appears as "Error:  " followed by the trigger's text.
    dd->mailDb().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON EMbook.EMbook BEGIN SELECT RAISE(ABORT, 'disk "
                      "full'); END");
    w->SetUp("EDIT");
    w->ButtonEDITClick();
    w->EditNAME->setText("Changed");
    dialogs.message("Error:  disk full");  // the store's own text behind the one prefix
    w->ButtonSAVE->click();
    EXPECT_TRUE(w->editing());
    EXPECT_EQ(w->EditNAME->text(), "Changed");
    // After the failure book2 is back in Browse state with the row unchanged, while the editor
    // keeps the typed name.
    EXPECT_EQ(book2().state(), Cursor::State::Browse);
    EXPECT_EQ(entries(), (std::vector<Entry>{{"Amy", "amy@example.org", true}}));
}

TEST_F(AddressTest, ToolsMenuOpensTheBookForEditing)
{
    seed({{"Amy", "amy@example.org", true}});
    TF1 f1(*dd, dialogs);
    // The main window is handed the test's window, so the Tools menu item opens it.
    f1.ADDRESS = w.get();
    QAction *item = menuItem(f1.toolsMenu(), "Address Book");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    // The body runs when "ADDRESS" is shown. The book must be open in "EDIT" mode, listing Amy.
    dialogs.modal("ADDRESS", [&](QDialog &) {
        EXPECT_EQ(w->AddressMode, "EDIT");
        EXPECT_EQ(listedNames(), QStringList{"Amy"});
        w->ButtonCLOSE->click();
    });
    item->trigger();
    EXPECT_TRUE(dialogs.empty());
    // After Close, no queued dialog remains and book2 is closed.
    EXPECT_FALSE(book2().active());
}

}  // namespace wm::test
