// The to-do page: tasks edited in their grid, notes, references to files and
// messages, and tasks made from messages of the lists.
#include "ShownMainFixture.h"

#include "support/Menus.h"
#include "ui/DbGrid.h"
#include "ui/Today.h"
#include "ui/dialogs/TEMAILTODO.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/TodoGrid.h"
#include "ui/main/TodoPage.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <fstream>

using namespace wm;

namespace {

class TodoTest : public test::ShownMainTest {
protected:
    void SetUp() override
    {
        ShownMainTest::SetUp();
        f1->headerSection(TF1::BoxTodo)->click();
        page = &f1->todoPage();
        page->openExternally = [this](const QString &path) {
            opened << path;
            return true;
        };
    }
    // Every task as "ORDER|DONE|TASK|DUEDATE|DUETIME|NOTES", in list order.
    QStringList tasks()
    {
        Cursor c(dd->sideDb(), *findTable("TODO1"));
        c.open();
        QStringList out;
        for (c.first(); !c.isEmpty() && !c.eof(); c.next())
            out << QString::fromStdString(c.asString("ORDER") + "|" + c.asString("DONE") + "|" + c.asString("TASK") +
                                          "|" + c.asString("DUEDATE") + "|" + c.asString("DUETIME") + "|" +
                                          c.asString("NOTES"));
        return out;
    }
    // Every reference as "TYPE|NAME|REF|EMAILNUM|ID".
    QStringList refs()
    {
        Cursor c(dd->sideDb(), *findTable("TODO2"));
        c.open();
        QStringList out;
        for (c.first(); !c.isEmpty() && !c.eof(); c.next())
            out << QString::fromStdString(c.asString("TYPE") + "|" + c.asString("NAME") + "|" + c.asString("REF") +
                                          "|" + c.asString("EMAILNUM") + "|" + c.asString("ID"));
        return out;
    }
    QModelIndex cell(int row, int col) { return page->model()->index(row, col); }
    int64_t inBoxMail(const std::string &subject)
    {
        const int64_t emrec = store({"2026-02-01 10:00:00.000", "IN", "ann@example.org", subject, "body", "", 1});
        f1->headerSection(TF1::BoxIn)->click();
        return emrec;
    }
    QAction *inBoxEntry(const QString &caption) { return test::menuItem(f1->emailsPage().inBoxMenu(), caption); }

    TodoPage *page = nullptr;
    QStringList opened;
};

TEST_F(TodoTest, AddNewEntryTwiceGivesTwoTasksDueTodayEditingTheSecondsText)
{
    const std::string today = wm::today().toString("yyyy-MM-dd").toStdString();
    page->addButton()->click();
    page->addButton()->click();
    const QString blank = QString::fromStdString("0|0||" + today + "||Notes:\r\n");
    EXPECT_EQ(tasks(), (QStringList{blank, blank}));
    DbGrid *grid = page->grid();
    EXPECT_EQ(grid->currentIndex().column(), TodoModel::ColTask);
    EXPECT_EQ(page->model()->rowIdAt(grid->currentIndex().row()), dd->TODO1->rowId());
    EXPECT_EQ(dd->TODO1->rowId(), 2);
    // Typing into the open cell, then choosing another box, keeps the text.
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit *>(editor));
    EXPECT_TRUE(grid->isAncestorOf(editor));
    QTest::keyClicks(editor, "Call the bank");
    f1->headerSection(TF1::BoxIn)->click();
    EXPECT_EQ(tasks()[1], QString::fromStdString("0|0|Call the bank|" + today + "||Notes:\r\n"));
}

TEST_F(TodoTest, CellsStoreOrderDoneDateAndTimeAndTheListFollowsTheOrder)
{
    for (int i = 0; i < 3; ++i) page->addButton()->click();
    page->postEdits();
    auto *m = page->model();
    // Each new ORDER moves the task to its place: the first row is another task each time.
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColOrder), "3", Qt::EditRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColOrder), "1,234.5", Qt::EditRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColOrder), "2", Qt::EditRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColTask), "first", Qt::EditRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColDone), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColDueDate), QDate(2027, 3, 9), Qt::EditRole));
    ASSERT_TRUE(m->setData(cell(0, TodoModel::ColDueTime), QTime(14, 30), Qt::EditRole));
    const QStringList t = tasks();
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(t[0], "2|1|first|2027-03-09|14:30:00|Notes:\r\n");
    EXPECT_TRUE(t[1].startsWith("3|0||"));
    EXPECT_TRUE(t[2].startsWith("1234.5|0||"));
    // Shown as their pictures say.
    EXPECT_EQ(m->data(cell(0, TodoModel::ColOrder), Qt::DisplayRole).toString(), "2");
    EXPECT_EQ(m->data(cell(2, TodoModel::ColOrder), Qt::DisplayRole).toString(), "1,234.5");
    EXPECT_EQ(m->data(cell(0, TodoModel::ColDone), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(m->data(cell(1, TodoModel::ColDone), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(m->data(cell(0, TodoModel::ColDueDate), Qt::DisplayRole).toString(), "09/03/2027");
    EXPECT_EQ(m->data(cell(0, TodoModel::ColDueTime), Qt::DisplayRole).toString(), "14:30");
    EXPECT_EQ(m->data(cell(1, TodoModel::ColDueTime), Qt::DisplayRole).toString(), "");
    EXPECT_EQ(orderText(0), "");

    // Enter stores the cell being edited and moves on to the next cell of the same task.
    DbGrid *grid = page->grid();
    const int64_t task = page->model()->rowIdAt(1);
    grid->setFocus();
    grid->setCurrentIndex(cell(1, TodoModel::ColTask));
    grid->edit(cell(1, TodoModel::ColTask));
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit *>(editor));
    QTest::keyClicks(editor, "second");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(tasks()[1].startsWith("3|0|second|"));
    EXPECT_EQ(grid->currentIndex().column(), TodoModel::ColDueDate);
    EXPECT_EQ(page->model()->rowIdAt(grid->currentIndex().row()), task);
}

TEST_F(TodoTest, NotesFollowTheTaskAndAreSavedOnLeavingThePage)
{
    page->addButton()->click();
    page->addButton()->click();
    page->postEdits();
    page->grid()->setCurrentIndex(cell(0, TodoModel::ColTask));
    page->notes()->setFocus();
    page->notes()->moveCursor(QTextCursor::End);
    QTest::keyClicks(page->notes(), "ring Bob");
    f1->headerSection(TF1::BoxCabinet)->click();
    EXPECT_TRUE(tasks()[0].endsWith("Notes:\r\nring Bob"));
    EXPECT_TRUE(tasks()[1].endsWith("|Notes:\r\n"));
    f1->headerSection(TF1::BoxTodo)->click();
    page->grid()->setCurrentIndex(cell(1, TodoModel::ColTask));
    EXPECT_EQ(page->notes()->toPlainText(), "Notes:\n");
}

TEST_F(TodoTest, FileReferencesStartInTheLastFolderOpenAndSayWhenTheFileIsGone)
{
    page->attachButton()->click();  // no task: nothing asked
    page->addButton()->click();
    const std::string file = folder + "/plan.txt";
    std::ofstream(file) << "plan";
    dialogs.openFile(QString::fromStdString(file));
    page->attachButton()->click();
    EXPECT_EQ(dialogs.lastTitle, "Attach file...");
    EXPECT_EQ(refs(), QStringList{QString::fromStdString("FILE|plan.txt|" + file + "|0|1")});
    EXPECT_EQ(f1->LastAttachFolder, QString::fromStdString(folder));
    dialogs.openFile({});  // cancelled: nothing added
    page->attachButton()->click();
    EXPECT_EQ(dialogs.lastFolder, QString::fromStdString(folder));
    EXPECT_EQ(refs().size(), 1);

    page->refGrid()->selectRow(0);
    page->OvcDbTable6DblClick();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(file)});
    std::filesystem::remove(file);
    dialogs.message("File is no longer in that location - it may have been moved or deleted.");
    page->OvcDbTable6DblClick();
    EXPECT_EQ(refs().size(), 1);  // the reference stays

    dialogs.question("Are you sure you want to detach this reference?", false, "DETACH REFERENCE");
    page->detachButton()->click();
    EXPECT_EQ(refs().size(), 1);
    dialogs.question("Are you sure you want to detach this reference?", true);
    page->detachButton()->click();
    EXPECT_TRUE(refs().isEmpty());
    page->detachButton()->click();  // none left: nothing asked
}

TEST_F(TodoTest, DeletingATaskTakesItsReferencesOnly)
{
    page->addButton()->click();
    page->addButton()->click();
    const std::string file = folder + "/keep.txt";
    std::ofstream(file) << "x";
    for (int i = 0; i < 3; ++i) {
        dialogs.openFile(QString::fromStdString(file));
        page->attachButton()->click();
    }
    page->grid()->setCurrentIndex(cell(0, TodoModel::ColTask));
    dialogs.openFile(QString::fromStdString(file));
    page->attachButton()->click();
    page->grid()->setCurrentIndex(cell(1, TodoModel::ColTask));
    ASSERT_EQ(refs().size(), 4);

    dialogs.question("Are you sure you want to delete this task?", false, "DELETE TASK");
    page->deleteButton()->click();
    EXPECT_EQ(tasks().size(), 2);
    dialogs.question("Are you sure you want to delete this task?", true);
    page->deleteButton()->click();
    EXPECT_EQ(tasks().size(), 1);
    EXPECT_EQ(refs(), QStringList{QString::fromStdString("FILE|keep.txt|" + file + "|0|1")});
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(TodoTest, ANewTaskFromAMessageAndItsMemoRules)
{
    const int64_t emrec = inBoxMail("Invoice 42");
    QAction *fresh = inBoxEntry("Attach email to New To-Do Item");
    ASSERT_TRUE(fresh);
    // Cancel creates nothing; an emptied memo refuses SAVE until text is typed.
    dialogs.modal("EMAILTODO", [](QDialog &d) {
        auto &w = static_cast<TEMAILTODO &>(d);
        EXPECT_EQ(w.windowTitle(), "  Create New ToDo Item");
        EXPECT_EQ(w.MemoTASK->toPlainText(), "Invoice 42");
        w.MemoTASK->clear();
        w.ButtonSAVE->click();
        EXPECT_EQ(w.Tag, 0);
        w.ButtonCANCEL->click();
    });
    fresh->trigger();
    EXPECT_TRUE(tasks().isEmpty());
    dialogs.modal("EMAILTODO", [](QDialog &d) {
        auto &w = static_cast<TEMAILTODO &>(d);
        w.show();  // Enter reaches the default button of a shown window only
        w.MemoTASK->setFocus();
        QTest::keyClicks(w.MemoTASK, "Pay");
        QTest::keyClick(w.MemoTASK, Qt::Key_Return);  // no line break; SAVE
        EXPECT_EQ(w.Tag, 1);
    });
    fresh->trigger();
    const QString today = wm::today().toString("yyyy-MM-dd");
    EXPECT_EQ(tasks(), QStringList{"1|0|Invoice 42Pay|" + today + "||Notes:\r\n"});
    EXPECT_EQ(refs(), QStringList{QString("EMAIL|ann@example.org|Invoice 42|%1|1").arg(emrec)});
}

TEST_F(TodoTest, AttachingToAnExistingTaskChoosesItAndTwiceGivesTwoReferences)
{
    const int64_t emrec = inBoxMail("Minutes");
    QAction *existing = inBoxEntry("Attach email to Existing To-Do Item");
    dialogs.message("There are no ToDo items.");
    existing->trigger();
    f1->headerSection(TF1::BoxTodo)->click();
    page->addButton()->click();
    page->addButton()->click();
    f1->headerSection(TF1::BoxIn)->click();
    for (int i = 0; i < 2; ++i) {
        dialogs.modal("EMAILTODO", [](QDialog &d) {
            auto &w = static_cast<TEMAILTODO &>(d);
            EXPECT_EQ(w.windowTitle(), "  Select ToDo Item");
            EXPECT_EQ(w.ButtonSAVE->text(), "SELECT");
            w.OvcDbTable1->selectRow(1);
            w.ButtonSAVE->click();
        });
        existing->trigger();
    }
    const QString ref = QString("EMAIL|ann@example.org|Minutes|%1|2").arg(emrec);
    EXPECT_EQ(refs(), (QStringList{ref, ref}));
    EXPECT_EQ(dd->TODO1->asInt("ID"), 2);  // the to-do page stands on the chosen task
}

TEST_F(TodoTest, AMessageReferenceOpensItsMessageOrSaysItIsGone)
{
    const int64_t kept = inBoxMail("Kept");
    dialogs.modal("EMAILTODO", [](QDialog &d) { static_cast<TEMAILTODO &>(d).ButtonSAVE->click(); });
    inBoxEntry("Attach email to New To-Do Item")->trigger();
    f1->headerSection(TF1::BoxTodo)->click();
    page->refGrid()->selectRow(0);
    page->OvcDbTable6DblClick();
    EXPECT_EQ(dd->EMemails->indexName(), "emrec");
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), kept);

    // The message deleted since: said so, and the reference stays.
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"), "del", "emrec");
        c.open();
        ASSERT_TRUE(c.findKey({kept}));
        c.remove();
    }
    dd->EMemails->refresh();
    dialogs.message("Email is no longer stored - it may have been deleted.");
    page->OvcDbTable6DblClick();
    EXPECT_EQ(refs().size(), 1);
    // A reference numbering no message does nothing.
    dd->TODO2->edit();
    dd->TODO2->setField("EMAILNUM", int64_t(0));
    dd->TODO2->post();
    page->OvcDbTable6DblClick();
}

}  // namespace
