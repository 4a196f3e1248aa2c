// The search filter from the Cabinet: the filter window, the Found page and
// its menu, SHOW ALL and the Cabinet section while a filter stands.
#include "ShownMainFixture.h"

#include "support/Menus.h"
#include "mail/Search.h"
#include "ui/DbGrid.h"
#include "ui/QueryModel.h"
#include "ui/dialogs/TADDRESS.h"
#include "ui/dialogs/TFILTER.h"
#include "ui/main/EmailViewPage.h"
#include "ui/main/EmailsPage.h"
#include "ui/main/SqlPage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <fstream>

using namespace wm;

namespace {

class FilterTest : public test::ShownMainTest {
protected:
    void SetUp() override
    {
        ShownMainTest::SetUp();
        older = store({"2026-01-01 09:00:00.000", "IN", "ann@example.org", "Plans", "the Meeting of O'Hara", "", 1});
        newer = store({"2026-01-02 09:00:00.000", "OUT", "bob@example.org", "Re: Plans", "no meeting today"});
        other = store({"2026-01-03 09:00:00.000", "IN", "cy@example.org", "Other", "nothing here"});
        f1->headerSection(TF1::BoxCabinet)->click();
    }
    // Sets a filter through the window as the user would.
    void filter(std::function<void(TFILTER &)> fill)
    {
        dialogs.modal("FILTER", [fill](QDialog &d) {
            auto &w = static_cast<TFILTER &>(d);
            fill(w);
            w.ButtonSET->click();
        });
        f1->emailsPage().filterButton()->click();
    }
    std::vector<int64_t> found()
    {
        std::vector<int64_t> r;
        QueryModel *m = f1->sqlPage().model();
        for (int i = 0; i < m->rowCount(); ++i) r.push_back(dd->EMsql->cell(size_t(i), "EMREC").toInt());
        return r;
    }
    int64_t older = 0, newer = 0, other = 0;
};

TEST_F(FilterTest, SetShowsTheFoundPageUntilShowAllAcrossTheBoxes)
{
    ASSERT_TRUE(f1->emailsPage().filterButton()->isVisible());
    filter([](TFILTER &w) { w.EditTEXT->setText("MEETING"); });
    EXPECT_TRUE(f1->FilterActive);
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    EXPECT_EQ(found(), (std::vector<int64_t>{newer, older}));  // the In Box one too, newest first
    EXPECT_EQ(f1->sqlPage().grid()->columnWidth(3), 320);

    f1->headerSection(TF1::BoxIn)->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    f1->headerSection(TF1::BoxCabinet)->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    EXPECT_EQ(found().size(), 2u);

    f1->sqlPage().showAllButton()->click();
    EXPECT_FALSE(f1->FilterActive);
    EXPECT_FALSE(dd->EMsql->active());
    EXPECT_EQ(f1->currentPage(), TF1::PageInPendCab);
    EXPECT_EQ(f1->emailsPage().title()->text(), "Cabinet");

    // The window shows the previous values until Clear.
    dialogs.modal("FILTER", [](QDialog &d) {
        auto &w = static_cast<TFILTER &>(d);
        EXPECT_EQ(w.EditTEXT->text(), "MEETING");
        w.ComboWAY->setCurrentIndex(2);
        w.ComboORDER->setCurrentIndex(2);
        w.ButtonCLEAR->click();
        EXPECT_EQ(w.EditTEXT->text(), "");
        EXPECT_EQ(w.ComboWAY->currentText(), "");
        EXPECT_EQ(w.ComboORDER->currentText(), "DATE");
        w.ButtonCANCEL->click();
    });
    f1->emailsPage().filterButton()->click();
    EXPECT_FALSE(f1->FilterActive);
}

TEST_F(FilterTest, SetWithNothingSetKeepsTheWindowOpenAndTheOrderingAloneSetsNothing)
{
    dialogs.modal("FILTER", [](QDialog &d) {
        auto &w = static_cast<TFILTER &>(d);
        w.ComboORDER->setCurrentIndex(1);
        w.ButtonSET->click();
        EXPECT_EQ(w.Tag, 0);
        EXPECT_EQ(w.result(), QDialog::Rejected);
        w.ComboWAY->setCurrentText("OUT");
        w.ButtonSET->click();
        EXPECT_EQ(w.Tag, 1);
    });
    f1->emailsPage().filterButton()->click();
    EXPECT_EQ(found(), (std::vector<int64_t>{newer}));
}

TEST_F(FilterTest, AQuoteIsFoundAndTheAddressPickerAndLowerCaseTyping)
{
    filter([](TFILTER &w) { w.EditTEXT->setText("o'hara"); });
    EXPECT_EQ(found(), (std::vector<int64_t>{older}));

    {
        Cursor book(dd->mailDb(), *findTable("EMbook"));
        book.open();
        book.insert();
        book.setField("NAME", "Bob");
        book.setField("EMAIL", "bob@example.org");
        book.post();
    }
    f1->sqlPage().showAllButton()->click();
    dialogs.modal("FILTER", [this](QDialog &d) {
        auto &w = static_cast<TFILTER &>(d);
        w.ButtonCLEAR->click();
        w.EditADDRESS->setFocus();
        QTest::keyClicks(w.EditADDRESS, "BOB@");
        EXPECT_EQ(w.EditADDRESS->text(), "bob@");
        dialogs.modal("ADDRESS", [](QDialog &a) {
            auto &book = static_cast<TADDRESS &>(a);
            book.OvcDbTable1->selectRow(0);
            book.DoSelect();
        });
        w.addressButton()->trigger();
        EXPECT_EQ(w.EditADDRESS->text(), "bob@example.org");
        w.ButtonSET->click();
    });
    f1->emailsPage().filterButton()->click();
    EXPECT_EQ(found(), (std::vector<int64_t>{newer}));
}

TEST_F(FilterTest, OpeningAFoundMessageAndDeletingAnotherRunsTheSearchAgain)
{
    filter([](TFILTER &w) {
        w.EditADDRESS->setText("example.org");
        w.ComboORDER->setCurrentText("ADDRESS");
    });
    ASSERT_EQ(found(), (std::vector<int64_t>{older, newer, other}));
    f1->sqlPage().grid()->selectRow(1);
    f1->sqlPage().OvcDbTable4DblClick();
    EXPECT_EQ(dd->EMemails->asInt("EMREC"), newer);
    EXPECT_EQ(dd->EMemails->indexName(), "date");
    // Opened in the message view; closing it comes back to the Found list.
    EXPECT_EQ(f1->currentPage(), TF1::PageEmailView);
    f1->emailViewPage().closeButton()->click();
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);

    f1->sqlPage().grid()->selectRow(2);
    QAction *del = test::menuItem(f1->sqlPage().menu(), "Delete email");
    dialogs.question("Are you sure you want to delete this email?", false);
    del->trigger();
    EXPECT_EQ(found().size(), 3u);
    f1->sqlPage().grid()->selectRow(2);
    dialogs.question("Are you sure you want to delete this email?", true);
    del->trigger();
    EXPECT_EQ(found(), (std::vector<int64_t>{older, newer}));
    EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    EXPECT_EQ(test::menuItems(f1->sqlPage().menu()),
              (QStringList{"Export message as Text file", "-", "Attach email to Existing To-Do Item",
                           "Attach email to New To-Do Item", "-", "Delete email attachments", "Delete email"}));
}

}  // namespace

namespace {

// More rows than a first screen: the Found list shows that many at once and
// grows to all of them as the window's events go on.
TEST_F(FilterTest, ALongResultFillsTheFoundListAsTheWindowRuns)
{
    {
        Database::Transaction tx(dd->mailDb());
        for (int i = 0; i < 250; ++i)
            store({"2025-06-01 09:00:00.000", "IN", "many@example.org", "Note", "a meeting note " + std::to_string(i)});
        tx.commit();
    }
    filter([](TFILTER &w) { w.EditTEXT->setText("meeting"); });
    QueryModel *m = f1->sqlPage().model();
    EXPECT_EQ(m->rowCount(), int(mail::kFirstScreenRows));
    EXPECT_EQ(f1->sqlPage().grid()->currentIndex().row(), 0);
    for (int i = 0; i < 200 && !dd->EMsql->complete(); ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(dd->EMsql->complete());
    EXPECT_EQ(m->rowCount(), 252);
    EXPECT_EQ(found().front(), newer);
}

}  // namespace

TEST_F(FilterTest, ExportMailOffersTheFoundListAndItsSelection)
{
    filter([](TFILTER &w) { w.EditTEXT->setText("MEETING"); });
    ASSERT_EQ(found().size(), 2u);
    const std::string all = dir.path() + "/found.mbox", one = dir.path() + "/one.mbox";
    auto exportAs = [&](const QString &choice, const std::string &path, int count) {
        dialogs.modal("CHOICE", [choice](QDialog &d) {
            auto &c = static_cast<QInputDialog &>(d);
            EXPECT_TRUE(c.comboBoxItems().contains(choice)) << c.comboBoxItems().join(" | ").toStdString();
            c.setTextValue(choice);
            c.accept();
        });
        dialogs.saveFile(QString::fromStdString(path));
        dialogs.message(QString("%1 messages written to %2.").arg(count).arg(QString::fromStdString(path)));
        test::menuItem(f1->toolsMenu(), "Export Mail...")->trigger();
    };
    // Postmark lines of an mbox, one a message.
    auto messages = [](const std::string &path) {
        std::ifstream in(path);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.rfind("From ", 0) == 0;
        return n;
    };
    exportAs("The Found list", all, 2);
    EXPECT_EQ(messages(all), 2);
    f1->sqlPage().grid()->selectRow(1);
    exportAs("The selected message of the Found list", one, 1);
    EXPECT_EQ(messages(one), 1);
    std::ifstream in(one);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Subject: Plans"), std::string::npos) << "the older message, on the second row";
}

TEST_F(FilterTest, TheFoundListSortsByAHeadingAndTheNextSearchKeepsIt)
{
    filter([](TFILTER &w) { w.EditADDRESS->setText("example.org"); });
    ASSERT_EQ(found(), (std::vector<int64_t>{other, newer, older}));  // newest first
    DbGrid *grid = f1->sqlPage().grid();
    QHeaderView *h = grid->horizontalHeader();
    auto click = [&](const QString &field) {
        int section = -1;
        const auto &cols = f1->sqlPage().model()->columns();
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].field == field) section = int(i);
        ASSERT_GE(section, 0);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
        EXPECT_EQ(h->sortIndicatorSection(), section);
    };
    const struct {
        const char *field;
        std::vector<int64_t> once, twice;
    } cases[] = {
        {"SUBJECT", {other, older, newer}, {newer, older, other}},
        {"DATE", {other, newer, older}, {older, newer, other}},
        {"ADDRESS", {older, newer, other}, {other, newer, older}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        click(c.field);
        EXPECT_EQ(found(), c.once);
        click(c.field);
        EXPECT_EQ(found(), c.twice);
        EXPECT_EQ(f1->currentPage(), TF1::PageSQLView);
    }
    EXPECT_EQ(dd->CONFIGread("SORTFOUND"), "ADDRESS DESC");

    // The next search keeps the order, and the window shows its field; a
    // field picked there starts in its own direction.
    f1->sqlPage().showAllButton()->click();
    filter([](TFILTER &w) {
        EXPECT_EQ(w.ComboORDER->currentText(), "ADDRESS");
        w.EditADDRESS->setText("example.org");
    });
    EXPECT_EQ(found(), (std::vector<int64_t>{other, newer, older}));
    f1->sqlPage().showAllButton()->click();
    filter([](TFILTER &w) { w.ComboORDER->setCurrentText("SUBJECT"); });
    EXPECT_EQ(found(), (std::vector<int64_t>{other, older, newer}));
    EXPECT_EQ(f1->sqlPage().model()->sortField(), "SUBJECT");
    EXPECT_FALSE(f1->sqlPage().model()->sortDescending());
}
