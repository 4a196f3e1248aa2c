// The pick-list dialog, played through scripted dialogs.
#include "QtApp.h"
#include "support/ScriptedDialogs.h"

#include "ui/TPickDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest/QTest>

namespace wm::test {

namespace {

// Finds the dialog's list by its object name "list"; the checks and every row's action reach the
// list through this lookup.
QListWidget *listOf(QDialog &d) { return d.findChild<QListWidget *>("list"); }

}  // namespace

TEST(PickDialog, ShowsItemsInOrderAndPicks)
{
    ensureQtApp();
    // Each row is one way of ending the dialog: the action that ends it, the result Execute must
    // return and the text PickedItem must hold afterwards.
    struct Row {
        const char *label;
        std::function<void(QDialog &)> act;
        int result;
        QString picked;
    } rows[] = {
        {"OK on the first item", [](QDialog &d) { d.findChild<QPushButton *>("ok")->click(); }, QDialog::Accepted,
         "zeta"},
        {"Enter after moving down",
         [](QDialog &d) {
             listOf(d)->setCurrentRow(1);
             QTest::keyClick(listOf(d), Qt::Key_Return);
         },
         QDialog::Accepted, "alpha"},
        {"double-click picks",
         [](QDialog &d) {
             auto *l = listOf(d);
             l->setCurrentRow(2);
             // The signal is emitted directly with item 2, the row made current just before, so
             // the double-click path picks "mid".
             emit l->itemDoubleClicked(l->item(2));
         },
         QDialog::Accepted, "mid"},
        {"Esc still reports the current item",
         [](QDialog &d) {
             // Esc rejects the dialog, yet the row still expects PickedItem to be the current item
             // "mid".
             listOf(d)->setCurrentRow(2);
             QTest::keyClick(listOf(d), Qt::Key_Escape);
         },
         QDialog::Rejected, "mid"},
    };
    // Each row gets a fresh ScriptedDialogs and TPickDialog, so nothing left from one run reaches
    // the next.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        ScriptedDialogs dialogs;
        TPickDialog p = TPickDialog::PDlg1();
        p.Caption = "  Pick";
        p.Title = "Choose one";
        // The items are given out of order; the check on item 0 proves the list keeps this order,
        // so row 1 is "alpha" and row 2 is "mid".
        p.PickItems = {"zeta", "alpha", "mid"};
        // This handler runs when Execute shows the dialog named "PickDialog" modally: it first
        // checks caption, title, items, starting row, fixed size and buttons, then lets the row's
        // action end the dialog.
        dialogs.modal("PickDialog", [&](QDialog &d) {
            d.show();
            EXPECT_EQ(d.windowTitle(), "  Pick");
            EXPECT_EQ(d.findChild<QLabel *>("title")->text(), "Choose one");
            auto *l = listOf(d);
            ASSERT_EQ(l->count(), 3);
            EXPECT_EQ(l->item(0)->text(), "zeta") << "not sorted";
            EXPECT_EQ(l->currentRow(), 0);
            EXPECT_EQ(l->selectionMode(), QAbstractItemView::ExtendedSelection);
            EXPECT_EQ(d.size(), QSize(350, 270));
            EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "not sizeable";
            QStringList buttons;
            for (auto *b : d.findChildren<QPushButton *>()) buttons << b->text();
            EXPECT_TRUE(buttons.contains("SAVE") && buttons.contains("Close"));
            r.act(d);
        });
        // Execute gets the scripted dialogs, so the handler above plays its modal run.
        EXPECT_EQ(p.Execute(dialogs), r.result);
        EXPECT_EQ(p.PickedItem, r.picked);
    }
}

}  // namespace wm::test
