// The compose window over a real store, the real converter library and
// scripted dialogs: set-up and the two pickers, the boxes' limits, the
// toolbar following the text, attachments, the refusals of a send and a
// stored message read back by Python's email package.
#include "QtApp.h"
#include "support/Menus.h"
#include "support/ScriptedDialogs.h"
#include "store/StoreFixture.h"

#include "rhconv/RtfToHtml.h"
#include "ui/RichEditor.h"
#include "ui/RtfWriter.h"
#include "ui/dialogs/TACCOUNTS.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TATTACH.h"
#include "ui/dialogs/TNEWMAIL.h"
#include "mail/Reply.h"

#include <QApplication>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QtTest/QTest>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace wm::test {

namespace {

// The converter library is loaded from the build tree; the window is given this path, and the RTF
// tests also call the converter directly.
const std::string kLibrary = WM_BINARY_DIR "/bin/librhconv.so";

// Non-ASCII sample texts written as UTF-8 bytes. They go through the editor, the RTF writer, the
// store and the Python read-back, so any loss of encoding shows up as a mismatch.
const QString kGreek = QString::fromUtf8("\xCE\x93\xCE\xB5\xCE\xB9\xCE\xB1 \xCF\x83\xCE\xBF\xCF\x85");
const QString kChinese = QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C");
// In a QString this takes a UTF-16 surrogate pair, yet the HTML check at the end of the RTF test
// expects one numeric entity for it.
const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // beyond 16 bits

// Gives two lowercase hex digits per byte, high half first: "ab" gives "6162", and an empty string
// gives an empty string. Non-ASCII text and spaces can then pass through the shell command line as
// plain ASCII arguments.
std::string hex(const std::string &s)
{
    std::string h;
    for (unsigned char c : s) {
        // c is unsigned char, so bytes of 0x80 and above shift to 8..15 rather than going
        // negative, and both indexes stay inside the 16 digits.
        h += "0123456789abcdef"[c >> 4];
        h += "0123456789abcdef"[c & 15];
    }
    return h;
}

}  // namespace

// The fixture builds on the store fixture, which supplies dd and dir. It adds two accounts and a
// compose window wired to real account, address and attachment pickers. The unique_ptr members are
// destroyed in reverse order, so w goes first while the pickers it points at are still alive.
class ComposeWindowTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The Qt application must exist before any widget is made, and the store must be set up
        // before accounts are inserted.
        ensureQtApp();
        StoreTest::SetUp();
        // The first account has an empty name and its signature off. The second has a name and its
        // signature on, so between them they cover both states of the signature box.
        first = account("First", "First@Example.ORG", "", false);
        second = account("Second", "second@example.org", "Sam Second", true);
        accounts = std::make_unique<TACCOUNTS>(*dd, dialogs);
        address = std::make_unique<TADDRESS>(*dd, dialogs);
        attach = std::make_unique<TATTACH>(dialogs);
        // The window takes the store, the scripted dialogs and the converter path. The three
        // picker pointers are plain pointers into objects the fixture owns.
        w = std::make_unique<TNEWMAIL>(*dd, dialogs, kLibrary);
        w->ACCOUNTS = accounts.get();
        w->ADDRESS = address.get();
        w->ATTACH = attach.get();
        // SetUp runs only after the three pointers are set, because it touches the attachment
        // picker: a later SetUp empties its file list.
        w->SetUp();
    }
    // Inserts one account and returns its ACCID. DEFAULT is 1 only when recordCount() is 0, which
    // the first test's check of FromTag against first relies on.
    int64_t account(const std::string &title, const std::string &from, const std::string &name, bool signature)
    {
        Cursor &a = *dd->EMaccounts;
        a.insert();
        a.setField(fld::TITLE, title);
        a.setField(fld::FROM, from);
        a.setField(fld::NAME, name);
        a.setField(fld::SIGNATURE, signature);
        a.setField(fld::DEFAULT, a.recordCount() == 0 ? 1 : 0);
        a.post();
        return a.asInt(fld::ACCID);
    }
    // keyClicks sends real key events, so the box's character filter and length limit apply,
    // unlike setText.
    void type(QWidget *box, const QString &text) { QTest::keyClicks(box, text); }
    // Writes text into the body at the cursor with the given format.
    void write(const QString &text, const QTextCharFormat &f = {})
    {
        // Inserting at the editor's cursor and then handing the moved cursor back makes successive
        // writes append. An empty format leaves the text in the document's default font.
        QTextCursor c = w->RE1->textCursor();
        c.insertText(text, f);
        w->RE1->setTextCursor(c);
    }
    // The anchor goes at from and the position at to. Both are character offsets in the document,
    // and from == to gives a bare cursor.
    void select(int from, int to)
    {
        QTextCursor c = w->RE1->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        w->RE1->setTextCursor(c);
    }
    void putCursor(int at) { select(at, at); }
    std::string file(const std::string &name, const std::string &bytes)
    {
        // The file is written in binary so the bytes reach disk unchanged, and the full path is
        // returned for the pickers.
        std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int64_t rows(const char *table)
    {
        // The table name is pasted into the SQL, so only the fixed table names used below belong
        // here.
        Statement st = dd->mailDb().prepare(std::string("select count(*) from ") + table);
        EXPECT_TRUE(st.step());
        // If step() fails, the EXPECT records the failure and the count is still read.
        return st.columnInt(0);
    }
    // Fills only recipient, subject and body. The sender comes from SetUp's default account, so a
    // window filled this way has every box the send refusals check.
    void fillValid()
    {
        w->EditTO->setText("bob@example.net");
        w->EditSUBJECT->setText("Hello");
        write("Body text");
    }

    // Dialog answers are queued by modal, question, message and openFile and consumed in order.
    // The tests check empty() to see that every queued answer was used.
    ScriptedDialogs dialogs;
    // Record numbers of the two accounts SetUp inserts.
    int64_t first = 0, second = 0;
    std::unique_ptr<TACCOUNTS> accounts;
    std::unique_ptr<TADDRESS> address;
    std::unique_ptr<TATTACH> attach;
    std::unique_ptr<TNEWMAIL> w;
};

TEST_F(ComposeWindowTest, SetUpStartsFromTheDefaultAccount)
{
    EXPECT_EQ(w->windowTitle(), "  Create New Email");
    EXPECT_EQ(w->Tag, 0);
    EXPECT_EQ(w->FromTag, first);
    EXPECT_EQ(w->EditFROM->text(), "first@example.org");  // shown in lower case
    EXPECT_TRUE(w->EditFROM->isReadOnly());
    // The From box is left out of the Tab order.
    EXPECT_EQ(w->EditFROM->focusPolicy() & Qt::TabFocus, 0);
    EXPECT_TRUE(w->CheckADDSIGN->isHidden());  // the account has no name
    EXPECT_FALSE(w->CheckADDSIGN->isChecked());
    EXPECT_EQ(w->ButtonATTACH->text(), "Attachments");
    EXPECT_EQ(w->ComboFONT->currentText(), "Arial");
    EXPECT_EQ(w->ComboSIZE->currentText(), "12");
    EXPECT_EQ(w->ComboCOLOUR->currentIndex(), 0);
    EXPECT_EQ(w->RE1->document()->defaultFont().family(), "Arial");
    // A 13-pixel default while the size combo starts at "12". The toolbar test expects "10" on
    // default text, and the RTF test expects 10pt in the HTML.
    EXPECT_EQ(w->RE1->document()->defaultFont().pixelSize(), 13);
    QStringList fonts, sizes;
    for (int i = 0; i < w->ComboFONT->count(); ++i) fonts << w->ComboFONT->itemText(i);
    for (int i = 0; i < w->ComboSIZE->count(); ++i) sizes << w->ComboSIZE->itemText(i);
    EXPECT_EQ(fonts, (QStringList{"Arial", "Comic Sans MS", "Courier New", "Georgia", "Tahoma", "Times New Roman",
                                  "Verdana"}));
    EXPECT_EQ(sizes, (QStringList{"8", "10", "12", "14", "16", "20"}));
    EXPECT_EQ(w->ComboCOLOUR->count(), 16);
    EXPECT_EQ(menuItems(w->PopSEND), (QStringList{"SEND and put in Pending (to continue conversation)",
                                                  "SEND and put in Cabinet (for finished conversation)"}));
}

TEST_F(ComposeWindowTest, AccountPickerChangesSenderAndSignature)
{
    // CLOSE changes nothing, even after the list was moved.
    dialogs.modal("ACCOUNTS", [this](QDialog &) {
        // Moving the shared accounts cursor to the second account before closing shows that its
        // position alone is not taken as a pick.
        dd->EMaccounts->last();
        accounts->ButtonCLOSEClick();
    });
    w->EditFROMButtonClick();
    EXPECT_EQ(w->FromTag, first);
    EXPECT_EQ(w->EditFROM->text(), "first@example.org");

    // A pick by F9 in the FROM box: both the address and the number change;
    // the named account shows the signature box, ticked as the account says.
    dialogs.modal("ACCOUNTS", [this](QDialog &) {
        // F9 opens the same dialog, here in SELECT mode, and a double click on the grid picks the
        // current row.
        EXPECT_EQ(accounts->mode(), "SELECT");
        dd->EMaccounts->last();
        accounts->GridDblClick();
    });
    QTest::keyClick(w->EditFROM, Qt::Key_F9);
    EXPECT_EQ(w->FromTag, second);
    EXPECT_EQ(w->EditFROM->text(), "second@example.org");
    EXPECT_FALSE(w->CheckADDSIGN->isHidden());
    EXPECT_TRUE(w->CheckADDSIGN->isChecked());

    // A named account whose signature is off by default: shown, unticked.
    dd->EMaccounts->last();
    // The second account is edited in place and PullAccount is called again. Here and in later
    // tests the accounts cursor is placed on a row before each PullAccount, which the window then
    // shows.
    dd->EMaccounts->edit();
    dd->EMaccounts->setField(fld::SIGNATURE, false);
    dd->EMaccounts->post();
    w->PullAccount();
    EXPECT_FALSE(w->CheckADDSIGN->isHidden());
    EXPECT_FALSE(w->CheckADDSIGN->isChecked());
}

TEST_F(ComposeWindowTest, AddressPickerFillsTheToBox)
{
    Cursor &book = *dd->EMbook;
    auto entry = [&](const std::string &name, const std::string &email) {
        book.insert();
        book.setField(fld::NAME, name);
        book.setField(fld::EMAIL, email);
        book.post();
    };
    entry("Bob Smith", "bob@example.net");
    entry("carol@example.org", "carol@example.org");
    // A 96-character address. With the quoted name, space and angle brackets it would be 16 + 1 +
    // 1 + 96 + 1 = 115 characters, so only the bare address is expected.
    entry("Long Name Here", "a-very-long-mailbox-name-that-goes-on-and-on-and-on@" + std::string(40, 'x') + ".org");
    struct Row {
        const char *name;
        QString expected;
    } rows[] = {
        {"Bob Smith", "\"Bob Smith\" <bob@example.net>"},  // the name in the case it was written
        {"carol@example.org", "carol@example.org"},
        // Name and address would not fit the box's 100 characters.
        {"Long Name Here", QString::fromStdString("a-very-long-mailbox-name-that-goes-on-and-on-and-on@" +
                                                  std::string(40, 'x') + ".org")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The picker adds to what a line already holds, as a later test shows, so clearing keeps
        // each row's result on its own.
        w->EditTO->clear();
        dialogs.modal("ADDRESS", [this, &r](QDialog &) {
            Cursor &b2 = *dd->EMbook2;
            // EMbook2 is the second cursor over the book that the dialog's pick reads. The loop
            // stops on the row with that name.
            for (b2.first(); !b2.eof() && b2.asString(fld::NAME) != r.name; b2.next()) {}
            address->DoSelect();
        });
        w->EditTOButtonClick();
        EXPECT_EQ(w->EditTO->text(), r.expected);
    }
    // Leaving the book without a pick keeps the box as it was.
    dialogs.modal("ADDRESS", [this](QDialog &) { address->ButtonCLOSEClick(); });
    QTest::keyClick(w->EditTO, Qt::Key_F9);
    // After CLOSE the box still holds the last row's bare address.
    EXPECT_EQ(w->EditTO->text(), rows[2].expected);
}

TEST_F(ComposeWindowTest, BoxesTakeOnlyWhatTheyMay)
{
    // Mixed case is kept while typing; only the send lowers the address.
    type(w->EditTO, "Bob Smith <Bob@EXAMPLE.Net>");
    EXPECT_EQ(w->EditTO->text(), "Bob Smith <Bob@EXAMPLE.Net>") << "as written: the send lowers the address only";
    for (QLineEdit *line : {w->EditTO, w->EditCC, w->EditBCC}) {
        // The text starts 2 below the limit and 4 more keys are typed. Only 2 are taken, so the
        // length ends exactly at kListLimit.
        line->setText(QString(TNEWMAIL::kListLimit - 2, 'x'));
        // The cursor goes to the end without selecting, so the typed keys append.
        line->end(false);
        type(line, "yyyy");
        EXPECT_EQ(line->text().size(), TNEWMAIL::kListLimit);
    }

    type(w->EditSUBJECT, "Re: hello; world? (ok) \"x\" 50% +1_");
    // Of "Re: hello; world? (ok) \"x\" 50% +1_", the characters : ; " % and _ are dropped, while
    // ?, brackets, + and digits are kept.
    EXPECT_EQ(w->EditSUBJECT->text(), "Re hello world? (ok) x 50 +1");
    QTest::keyClick(w->EditSUBJECT, Qt::Key_Backspace);
    // Backspace still edits normally, removing the trailing "1".
    EXPECT_EQ(w->EditSUBJECT->text(), "Re hello world? (ok) x 50 +");
    w->EditSUBJECT->clear();
    type(w->EditSUBJECT, QString(120, 'a'));
    // 120 typed characters leave 100.
    EXPECT_EQ(w->EditSUBJECT->text().size(), 100);
}

TEST_F(ComposeWindowTest, ToolbarFollowsTheTextUnderTheCursor)
{
    QTextCharFormat plain, fancy, odd;
    fancy.setFontWeight(QFont::Bold);
    fancy.setFontItalic(true);
    fancy.setFontUnderline(true);
    fancy.setFontFamilies(QStringList{"Georgia"});
    fancy.setFontPointSize(16);
    // Purple is expected at colour index 5. The odd colour, the 11-point size and the unlisted
    // family have no entry, and the odd row expects empty font and size with colour index 0.
    fancy.setForeground(QColor(0x80, 0x00, 0x80));  // purple, in the table
    odd.setForeground(QColor(0x12, 0x34, 0x56));    // outside the table
    odd.setFontPointSize(11);                       // not in the size list
    odd.setFontFamilies(QStringList{"Noto Serif"});
    // Offsets: "plain " covers 0–6, "fancy" 6–11 and " odd" 11–15. So 8 is inside "fancy", 3
    // inside "plain" and 14 inside " odd".
    write("plain ", plain);
    write("fancy", fancy);
    write(" odd", odd);

    struct Row {
        const char *what;
        int at;
        bool b, i, u;
        QString font, size;
        int colour;
    } rows[] = {
        {"inside the fancy text", 8, true, true, true, "Georgia", "16", 5},
        {"plain text: the body's default font", 3, false, false, false, "Arial", "10", 0},
        {"an unlisted font, size and colour", 14, false, false, false, "", "", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        putCursor(r.at);
        EXPECT_EQ(w->ButtonBOLD->isChecked(), r.b);
        EXPECT_EQ(w->ButtonITALIC->isChecked(), r.i);
        EXPECT_EQ(w->ButtonUNDERLINE->isChecked(), r.u);
        EXPECT_EQ(w->ComboFONT->currentText(), r.font);
        EXPECT_EQ(w->ComboSIZE->currentText(), r.size);
        EXPECT_EQ(w->ComboCOLOUR->currentIndex(), r.colour);
    }
    // The flag set while the toolbar is refreshed is expected to be cleared once the refreshes are
    // done.
    EXPECT_FALSE(w->Editor->UpdatingToolbar);
}

TEST_F(ComposeWindowTest, ToolbarActsOnTheBody)
{
    write("one two");
    // Bold with nothing selected pops back up and changes nothing.
    putCursor(2);
    // With no selection the click applies nothing and the button pops back up.
    w->ButtonBOLD->click();
    EXPECT_FALSE(w->ButtonBOLD->isChecked());
    EXPECT_FALSE(w->RE1->currentCharFormat().font().bold());
    // With a selection, the attribute goes on and off.
    select(0, 3);
    w->ButtonBOLD->click();
    w->ButtonUNDERLINE->click();
    putCursor(2);
    EXPECT_TRUE(w->ButtonBOLD->isChecked());
    EXPECT_TRUE(w->ButtonUNDERLINE->isChecked());
    EXPECT_FALSE(w->ButtonITALIC->isChecked());
    select(0, 3);
    // A second bold click on the same selection removes bold again.
    w->ButtonBOLD->click();
    putCursor(2);
    EXPECT_FALSE(w->ButtonBOLD->isChecked());

    // Font, size and colour with nothing selected set the next typed text.
    putCursor(7);
    w->ComboFONT->setCurrentText("Courier New");
    emit w->ComboFONT->activated(w->ComboFONT->currentIndex());
    w->ComboSIZE->setCurrentText("20");
    emit w->ComboSIZE->activated(w->ComboSIZE->currentIndex());
    w->ComboCOLOUR->setCurrentIndex(9);
    emit w->ComboCOLOUR->activated(9);
    // " three" takes the pending format. Offset 12 is inside it, while 5, inside "two", keeps
    // Arial.
    type(w->RE1, " three");
    EXPECT_EQ(w->RE1->toPlainText(), "one two three");
    putCursor(12);
    EXPECT_EQ(w->ComboFONT->currentText(), "Courier New");
    EXPECT_EQ(w->ComboSIZE->currentText(), "20");
    EXPECT_EQ(w->ComboCOLOUR->currentIndex(), 9);
    putCursor(5);
    EXPECT_EQ(w->ComboFONT->currentText(), "Arial");

    // Bullets: on for the selected paragraphs, then off again.
    w->RE1->clear();
    // Blocks "a", "b" and "c" start at 0, 2 and 4. select(0, 3) reaches into block 1 only, so
    // blocks 0 and 1 get bullets and block 2 does not.
    write("a\nb\nc");
    // After write the cursor sits at the end with nothing selected.
    w->ButtonBULLET->click();
    EXPECT_FALSE(w->ButtonBULLET->isChecked());  // nothing selected
    select(0, 3);
    w->ButtonBULLET->click();
    QTextDocument *doc = w->RE1->document();
    EXPECT_TRUE(doc->findBlockByNumber(0).textList());
    EXPECT_TRUE(doc->findBlockByNumber(1).textList());
    EXPECT_FALSE(doc->findBlockByNumber(2).textList());
    putCursor(1);
    EXPECT_TRUE(w->ButtonBULLET->isChecked());
    // Offsets 0..1 cover only block 0, which leaves the list while block 1 stays in it.
    select(0, 1);
    w->ButtonBULLET->click();
    EXPECT_FALSE(doc->findBlockByNumber(0).textList());
    EXPECT_TRUE(doc->findBlockByNumber(1).textList());

    // ResetRE1 empties the body and returns font, size and bullet to SetUp's state.
    w->ResetRE1();
    EXPECT_TRUE(w->RE1->document()->isEmpty());
    EXPECT_EQ(w->ComboFONT->currentText(), "Arial");
    EXPECT_EQ(w->ComboSIZE->currentText(), "12");
    EXPECT_FALSE(w->ButtonBULLET->isChecked());
}

// The editor's formatting reaches the HTML through the RTF writer and the
// converter.
TEST_F(ComposeWindowTest, RtfCarriesTheEditorsFormatting)
{
    QTextCharFormat f;
    f.setFontFamilies(QStringList{"Comic Sans MS"});
    f.setFontPointSize(14);
    f.setForeground(QColor(0x80, 0x00, 0x00));
    f.setFontWeight(QFont::Bold);
    f.setFontItalic(true);
    f.setFontUnderline(true);
    // Braces and backslash are RTF control characters. The HTML must show them back verbatim, so
    // the writer has to escape them.
    write("plain {x} \\ ");
    write("styled", f);
    write("\n" + kGreek + "\n" + kChinese + " " + kEmoji);
    // The selection runs from the start of the sample-text line to the end, turning the last two
    // paragraphs into bullets.
    select(w->RE1->toPlainText().indexOf(kGreek), w->RE1->toPlainText().size());
    w->ButtonBULLET->click();

    const std::string rtf = DocumentToRtf(*w->RE1->document());
    // Every RTF byte must be below 0x80, so non-ASCII text has to be written as escapes. The
    // ASSERT stops at the first bad byte.
    for (unsigned char c : rtf) ASSERT_LT(c, 0x80);
    // The real converter turns the writer's RTF into the HTML checked below.
    const std::string html = rhconv::RtfToHtml(rtf);
    EXPECT_NE(html.find(">plain {x} \\ </span>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span style=\"font-family:'Comic Sans MS';font-size:14pt;color:#800000;\"><b><i><u>styled"
                        "</u></i></b></span>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("font-family:'Arial';font-size:10pt;"), std::string::npos);  // the 13-pixel default
    EXPECT_NE(html.find("<li style=\"margin-top:0;margin-bottom:0\"><span style=\"font-family:'Arial';font-size:"
                        "10pt;\">&#915;&#949;&#953;&#945; &#963;&#959;&#965;</span></li>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("&#20320;&#22909;&#65292;&#19990;&#30028; &#128512;</span></li>"), std::string::npos) << html;
}

// The reply panel hands its text to this window's editor in memory: the
// copy writes the very same RTF, whether it begins with a bullet or not.
TEST_F(ComposeWindowTest, CopiedContentWritesTheSameRtf)
{
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(0xFF, 0x00, 0x00));
    // Both cases build the same text and differ only in whether the list starts on the first block
    // or on the sample-text block.
    for (bool bulletFirst : {false, true}) {
        SCOPED_TRACE(bulletFirst ? "a bullet first" : "plain text first");
        // A separate editor serves as the source whose document is copied.
        RichEditor source;
        QTextCursor c(source.RE1->document());
        if (bulletFirst) c.createList(QTextListFormat::ListDisc);
        c.insertText("first ");
        c.insertText("bold red", bold);
        c.insertBlock();
        c.insertText(kGreek);
        if (!bulletFirst) c.createList(QTextListFormat::ListDisc);
        // The last block gets empty block and character formats, so "last" carries none of the
        // bold run's format.
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.insertText("last");
        // The body is reset before each copy, so the second round does not add to the first.
        w->ResetRE1();
        w->Editor->setContent(*source.RE1->document());
        // Equal RTF from both documents checks formats, lists and text together.
        EXPECT_EQ(DocumentToRtf(*w->RE1->document()), DocumentToRtf(*source.RE1->document()));
        EXPECT_EQ(w->RE1->toPlainText(), source.RE1->toPlainText());
    }
}

TEST_F(ComposeWindowTest, AttachmentsAndCancel)
{
    const QString a = QString::fromStdString(file("a.txt", "a")), b = QString::fromStdString(file("b.txt", "b"));
    dialogs.modal("ATTACH", [&](QDialog &) {
        // The answers are used in click order: a, then b, then a again with the duplicate message
        // expected, then a.toUpper() for AddFile1.
        dialogs.openFile(a).openFile(b).openFile(a).message("That file has already been added.").openFile(a.toUpper());
        attach->ButtonADD->click();
        EXPECT_EQ(dialogs.lastTitle, "Select file to attach");
        attach->ButtonADD->click();
        // The second file dialog opens in the folder of the file added before.
        EXPECT_EQ(dialogs.lastFolder, QString::fromStdString(dir.path()));  // the last file's folder
        attach->ButtonADD->click();                                         // the same path again
        attach->AddFile1->trigger();                                        // another letter case is another file here
        EXPECT_EQ(attach->files(), (QStringList{a, b, a.toUpper()}));
        attach->ListBox1->setCurrentRow(2);
        // Deleting row 2, the upper-case path, leaves two files and moves the current row to 0.
        attach->DeleteFile1->trigger();
        EXPECT_EQ(attach->ListBox1->currentRow(), 0);
        attach->ButtonCLOSE->click();
    });
    w->ButtonATTACHClick();
    EXPECT_EQ(w->ButtonATTACH->text(), "Attachments (2)");

    fillValid();
    // The count before the cancel, so the test can see that nothing is stored.
    const int64_t before = rows("EMemails");
    // Cancel asks first; No goes back to the window with everything kept.
    w->setResult(42);
    dialogs.question("Discard this message?", false);
    w->ButtonCANCEL->click();
    EXPECT_EQ(w->result(), 42);
    EXPECT_EQ(w->EditTO->text(), "bob@example.net");
    EXPECT_EQ(w->EditSUBJECT->text(), "Hello");
    EXPECT_EQ(w->RE1->toPlainText(), "Body text");
    EXPECT_EQ(attach->files().size(), 2);
    dialogs.question("Discard this message?", true);
    w->ButtonCANCEL->click();
    // Tag 0 and Rejected mark a window closed without storing anything.
    EXPECT_EQ(w->Tag, 0);
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_TRUE(w->RE1->document()->isEmpty());
    EXPECT_EQ(rows("EMemails"), before);
    EXPECT_EQ(rows("EMout"), 0);

    // A new SetUp empties the attachment list, the button count and the lines.
    w->SetUp();
    EXPECT_TRUE(attach->files().isEmpty());
    EXPECT_EQ(w->ButtonATTACH->text(), "Attachments");
    EXPECT_TRUE(w->EditTO->text().isEmpty());
    EXPECT_TRUE(w->EditSUBJECT->text().isEmpty());
}

TEST_F(ComposeWindowTest, CancelAndEscAskOnlyWhenSomethingWouldBeLost)
{
    const QString path = QString::fromStdString(file("c.txt", "c"));
    struct Case {
        const char *what;
        std::function<void()> fill;
        bool esc;
    } cases[] = {
        {"nothing", [] {}, false},
        {"only a recipient", [&] { type(w->EditTO, "bob@example.net"); }, false},
        {"only a subject", [&] { type(w->EditSUBJECT, "Hi"); }, true},
        {"only a word of the body", [&] { type(w->RE1, "x"); }, false},
        {"only an attachment",
         [&] {
             dialogs.modal("ATTACH", [&](QDialog &) {
                 dialogs.openFile(path);
                 attach->ButtonADD->click();
                 attach->ButtonCLOSE->click();
             });
             w->ButtonATTACHClick();
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp between cases clears what the last case left behind.
        w->SetUp();
        c.fill();
        // Every case but "nothing" leaves input, so it gets two questions: No keeps the window,
        // then Yes closes it.
        const bool typed = std::string(c.what) != "nothing";
        auto leave = [&] {
            if (c.esc) QTest::keyClick(w.get(), Qt::Key_Escape);
            else w->ButtonCANCEL->click();
        };
        w->setResult(42);
        if (typed) {
            dialogs.question("Discard this message?", false);
            leave();
            EXPECT_EQ(w->result(), 42) << "the window stays";
            EXPECT_TRUE(w->hasInput());
            dialogs.question("Discard this message?", true);
        }
        leave();
        EXPECT_EQ(w->result(), QDialog::Rejected);
        // In the "nothing" case no question is queued, so the window is expected to close without
        // asking.
        EXPECT_TRUE(dialogs.empty());
    }
}

TEST_F(ComposeWindowTest, SendRefusalsInOrderKeepTheWindowOpen)
{
    // The window is shown so the focus move made by each refusal can be checked through
    // focusWidget.
    w->show();
    // Queues the expected message, tries a send to Pending, and checks that the message came,
    // nothing was stored, the window stays open and the named box has focus.
    auto refuse = [&](const char *message, QWidget *focus) {
        SCOPED_TRACE(message);
        dialogs.message(message);
        w->SendToPending1->trigger();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(w->Tag, 0);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->focusWidget(), focus);
    };
    // The refusals come in this order: sender, missing address, bad address, subject, body. Each
    // step fixes only the box that was refused.
    w->EditFROM->clear();
    refuse("Error:  You must select an account to send from.", w->EditFROM);
    w->PullAccount();
    refuse("Error:  You need an address to send to.", w->EditTO);
    w->EditTO->setText("bob");
    refuse("Error:  The TO address is not a valid format.", w->EditTO);
    // A valid address in mixed case. The next refusal is about the subject, and the line stays as
    // written.
    w->EditTO->setText("\"Bob\" <Bob@Example.NET>");
    refuse("Error:  You need to type a subject line.", w->EditSUBJECT);
    EXPECT_EQ(w->EditTO->text(), "\"Bob\" <Bob@Example.NET>");  // as written
    w->EditSUBJECT->setText("Hi");
    refuse("Error:  There is no message.", w->RE1);
    // No refusal stored anything in either table.
    EXPECT_EQ(rows("EMemails") + rows("EMout"), 0);
    w->hide();
}

TEST_F(ComposeWindowTest, StoredMessageReadsBackInGreekAndChinese)
{
    // The account with a name signs; a logo file shown earlier goes.
    dd->EMaccounts->last();
    w->PullAccount();
    // A leftover file in the images folder, which the test expects the send to remove.
    std::ofstream(dd->ImagesFolder + "logo.jpg") << "old";
    w->EditTO->setText("\"Bob\" <Bob@Example.NET>");
    w->EditSUBJECT->setText("Greetings");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    write(kGreek, bold);
    write("\n" + kChinese);
    const std::string attached = file("notes.txt", "attached text");
    dialogs.modal("ATTACH", [&](QDialog &) {
        dialogs.openFile(QString::fromStdString(attached));
        attach->ButtonADD->click();
    });
    w->ButtonATTACHClick();

    w->SendToCabinet1->trigger();
    // With nothing queued, an empty queue means the send raised no message.
    ASSERT_TRUE(dialogs.empty());
    EXPECT_EQ(w->Tag, 1);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(w->EditTO->text(), "\"Bob\" <Bob@Example.NET>") << "the lines stay as written";
    EXPECT_FALSE(std::filesystem::exists(dd->ImagesFolder + "logo.jpg"));
    ASSERT_EQ(rows("EMout"), 1);

    Cursor &out = *dd->EMout;
    out.first();
    const std::string eml = out.readBlob(fld::EML);
    // A separate cursor over the emails table, on the emrec index, finds the stored record by the
    // EMREC that EMout holds.
    Cursor kept(dd->mailDb(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({out.asInt(fld::EMREC)}));
    EXPECT_EQ(kept.asInt(fld::BOX), box::Cabinet);
    EXPECT_EQ(kept.asInt(fld::ACCID), second);
    // Lines are joined by CRLF, and the body is followed by blank lines and then the account's
    // name as the signature.
    EXPECT_EQ(kept.readBlob(fld::TEXT),
              (kGreek + "\r\n" + kChinese + "\r\n\r\n\r\nSam Second\r\n").toUtf8().toStdString());

    const std::string path = dir / "sent.eml";
    std::ofstream(path, std::ios::binary) << eml;
    // The expected texts go as hex, so their non-ASCII bytes and spaces need no shell quoting.
    // Only the path is single-quoted.
    const std::string cmd = std::string(WM_PYTHON3) + " " + WM_SOURCE_DIR + "/tests/ui/check_compose_with_python.py '" +
                            path + "' " + hex(kGreek.toStdString()) + " " + hex(kChinese.toStdString()) + " " +
                            hex("Sam Second") + " " + hex("notes.txt");
    // std::system gives 0 only when the script ends with exit status 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace wm::test

namespace wm::test {

namespace {

// What a checking script of this folder prints about message file path; a
// failure when it does not end well.
std::string python(const std::string &script, const std::string &path)
{
    // Builds the command from the interpreter and source folder fixed at build time, with the path
    // in single quotes.
    const std::string cmd = std::string(WM_PYTHON3) + " " + WM_SOURCE_DIR + "/tests/ui/" + script + " '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return {};
    }
    std::string got;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) got.append(buf, n);
    // A non-zero status from pclose fails the test and shows the output. The output is returned
    // either way.
    EXPECT_EQ(pclose(p), 0) << got;
    return got;
}

}  // namespace

TEST_F(ComposeWindowTest, ThePickerAddsToTheLineItIsCalledFrom)
{
    Cursor &book = *dd->EMbook;
    for (auto [name, email] :
         {std::pair{"Ann Example", "ann@example.org"}, std::pair{"carl@example.org", "carl@example.org"}}) {
        book.insert();
        book.setField(fld::NAME, name);
        book.setField(fld::EMAIL, email);
        book.post();
    }
    auto pick = [this](const char *name) {
        dialogs.modal("ADDRESS", [this, name](QDialog &) {
            Cursor &b2 = *dd->EMbook2;
            for (b2.first(); !b2.eof() && b2.asString(fld::NAME) != name; b2.next()) {}
            address->DoSelect();
        });
    };
    type(w->EditTO, "bob@example.net;");
    pick("Ann Example");
    QTest::keyClick(w->EditTO, Qt::Key_F9);
    EXPECT_EQ(w->EditTO->text(), "bob@example.net, \"Ann Example\" <ann@example.org>");
    pick("carl@example.org");
    // The CC button opens the same picker for the CC line.
    w->ButtonCC->click();
    EXPECT_EQ(w->EditCC->text(), "carl@example.org");
    pick("Ann Example");
    // The BCC line gets focus first, so F9 there fills BCC and no other line.
    w->EditBCC->setFocus();
    QTest::keyClick(w->EditBCC, Qt::Key_F9);
    EXPECT_EQ(w->EditBCC->text(), "\"Ann Example\" <ann@example.org>");
    EXPECT_EQ(w->EditTO->text(), "bob@example.net, \"Ann Example\" <ann@example.org>") << "the other lines stay";
    // All three queued picks were used.
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(ComposeWindowTest, CcAndBccRefusalsPointAtTheirLine)
{
    fillValid();
    // Two valid addresses, so TO passes until its own row adds a bad one.
    w->EditTO->setText("bob@example.net, Ann <ann@example.org>");
    struct Row {
        QLineEdit *line;
        const char *message;
    } cases[] = {{w->EditCC, mail::kBadCc}, {w->EditBCC, mail::kBadBcc}, {w->EditTO, mail::kBadAddress}};
    w->show();
    for (const Row &r : cases) {
        SCOPED_TRACE(r.message);
        const QString before = r.line->text();
        // A comma goes in only when the line already has text, so an empty CC or BCC holds just
        // the bad entry.
        r.line->setText(before + (before.isEmpty() ? "" : ", ") + "not an address");
        dialogs.message(r.message);
        w->SendToPending1Click();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(w->focusWidget(), r.line);
        EXPECT_EQ(rows("EMout"), 0);
        // The line is restored so the next row is refused only for its own line.
        r.line->setText(before);
    }
    w->hide();
}

TEST_F(ComposeWindowTest, CtrlEnterSendsToPendingWithTheAccountsNameAndAllRecipients)
{
    // A name beyond ASCII, written into the From line as encoded words.
    const int64_t named =
        account("Named", "named@example.org", QString::fromUtf8("J\xC3\xB6rg \xC3\x9Cnal").toStdString(), false);
    // The accid index is used to find the account by key. PullAccount reads that row, and only
    // then does the cursor go back to the default_ index.
    dd->EMaccounts->setIndex(idx::accid);
    ASSERT_TRUE(dd->EMaccounts->findKey({named}));
    w->PullAccount();
    dd->EMaccounts->setIndex(idx::default_);
    w->EditTO->setText("Ann Example <ann@example.org>; bob@example.net");
    // A quoted name with a comma must stay one address, not split into two.
    w->EditCC->setText("\"Smith, Carl\" <carl@example.org>");
    w->EditBCC->setText("Hidden <hidden@example.org>");
    w->EditSUBJECT->setText("Plans");
    write("See you there");
    w->show();
    w->activateWindow();
    // Waits until the window is active so the key event reaches the focused editor.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->RE1->setFocus();
    // A look at the window as the person sees it, when asked for.
    if (const char *shots = std::getenv("WM_SHOT_DIR")) w->grab().save(QString(shots) + "/compose-cc-bcc.png");
    // Ctrl+Return sends to Pending, as the BOX check below confirms.
    QTest::keyClick(w->RE1, Qt::Key_Return, Qt::ControlModifier);
    w->hide();
    ASSERT_EQ(w->Tag, TNEWMAIL::Stored);
    ASSERT_EQ(rows("EMout"), 1);
    Cursor &out = *dd->EMout;
    out.first();
    Cursor kept(dd->mailDb(), dd->EMemails->table(), "kept", idx::emrec);
    kept.open();
    ASSERT_TRUE(kept.findKey({out.asInt(fld::EMREC)}));
    EXPECT_EQ(kept.asInt(fld::BOX), box::Pending);

    const std::string path = dir / "named.eml";
    std::ofstream(path, std::ios::binary) << out.readBlob(fld::EML);
    const std::string got = python("check_recipients_with_python.py", path);
    // The script's output expects the decoded sender name, both TO addresses, the comma-bearing CC
    // intact, no BCC header (Python gives None) and the hidden address absent from the whole file.
    EXPECT_EQ(got, "from: J\xC3\xB6rg \xC3\x9Cnal <named@example.org>\n"
                   "to: Ann Example <ann@example.org>, bob@example.net\n"
                   "cc: \"Smith, Carl\" <carl@example.org>\n"
                   "bcc: None\n"
                   "hidden anywhere: False\n");
}

TEST_F(ComposeWindowTest, AForwardAsAnAttachmentTravelsAsAMessage)
{
    // A stored message rebuilt whole, as FORWARD writes it, attached to a new one.
    Cursor &em = *dd->EMemails;
    // An incoming message with text, HTML, a message id and one file row linked by EMREC, as the
    // forward's source.
    em.insert();
    em.setField(fld::DATE, "2026-12-10 08:00:00.000");
    em.setField(fld::WAY, way::In);
    em.setField(fld::ADDRESS, QString::fromUtf8("Bj\xC3\xB6rn <bjorn@example.net>").toStdString());
    em.setField(fld::FROMTO, "first@example.org");
    em.setField(fld::SUBJECT, "Quarterly figures");
    em.setField(fld::MSGID, "<q4@example.net>");
    // A line holding a lone dot, which the expected inner text shows surviving between the other
    // two lines.
    em.writeBlob(fld::TEXT, "Figures attached.\r\n.\r\nBye");
    em.writeBlob(fld::HTML, "<html><body><p>Figures attached.</p></body></html>");
    em.setField(fld::BOX, box::InBox);
    em.post();
    Cursor &files = *dd->EMfiles;
    files.insert();
    files.setField(fld::ENTITY, "figures.csv");
    files.setField(fld::EMREC, double(em.asInt(fld::EMREC)));
    files.writeBlob(fld::FILE, "q,value\n4,100\n");
    files.post();
    const std::string emlPath = dir / "Quarterly figures.eml";
    // The whole stored message is written as an .eml file named after its subject, ready to
    // attach.
    std::ofstream(emlPath, std::ios::binary) << mail::ForwardedMessage(*dd, em.asInt(fld::EMREC));

    // The subject comes from ForwardSubject, the second argument is empty and the .eml path is the
    // one attachment.
    w->PrefillForward(QString::fromStdString(mail::ForwardSubject("Quarterly figures")), "",
                      {QString::fromStdString(emlPath)});
    EXPECT_EQ(w->EditSUBJECT->text(), "Fwd: Quarterly figures");
    EXPECT_EQ(w->ButtonATTACH->text(), "Attachments (1)");
    // With no recipient yet, focus is expected on the TO line.
    EXPECT_EQ(w->focusWidget(), w->EditTO);
    if (const char *shots = std::getenv("WM_SHOT_DIR")) w->grab().save(QString(shots) + "/forward-attached.png");
    w->EditTO->setText("carol@example.org");
    write("Have a look");
    w->SendToCabinet1Click();
    ASSERT_EQ(w->Tag, TNEWMAIL::Stored);
    Cursor &out = *dd->EMout;
    out.first();
    const std::string path = dir / "forward.eml";
    std::ofstream(path, std::ios::binary) << out.readBlob(fld::EML);
    const std::string got = python("check_forward_with_python.py", path);
    // The outer message is expected to carry the forward as message/rfc822 with its sender,
    // subject, id, text and file intact, and no defects reported by the parser.
    EXPECT_EQ(got, "subject: Fwd: Quarterly figures\n"
                   "attached: message/rfc822\n"
                   "inner from: Bj\xC3\xB6rn <bjorn@example.net>\n"
                   "inner subject: Quarterly figures\n"
                   "inner message-id: <q4@example.net>\n"
                   "inner text: Figures attached.|.|Bye\n"
                   "inner file: figures.csv q,value|4,100|\n"
                   "defects: 0\n");
}

}  // namespace wm::test
