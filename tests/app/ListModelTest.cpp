// The lazy list model over a cursor, checked by Qt's own model tester while
// the rows under it change, and the grid's keys.
#include "store/Installer.h"
#include "store/TDD.h"
#include "ui/DbGrid.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

using namespace wm;

namespace {

class ListModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wmmodel-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
        installStore(folder);
        dd = std::make_unique<TDD>(folder);
        dd->openStore();
    }
    void TearDown() override
    {
        dd.reset();
        std::filesystem::remove_all(folder);
    }
    void add(int box, const std::string &subject)
    {
        Cursor &em = *dd->EMemails;
        em.insert();
        em.setField("BOX", box);
        em.setField("SUBJECT", subject);
        em.setField("DATE", "2026-05-0" + subject);
        em.post();
    }
    std::string folder;
    std::unique_ptr<TDD> dd;
};

const std::vector<GridColumn> kColumns{{"DATE", 60}, {"SUBJECT", 200}, {"BOX", 30}};

}  // namespace

TEST_F(ListModelTest, FollowsTheCursorThroughChanges)
{
    CursorModel model(kColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setCursor(dd->EMemails.get());
    EXPECT_EQ(model.rowCount(), 0);
    for (int i = 1; i <= 6; ++i) add(i % 2 ? 1 : 2, std::to_string(i));
    Cursor &em = *dd->EMemails;  // In Box range: 5, 3, 1
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, 1).data().toString(), "5");
    em.setRange({2});
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(2, 1).data().toString(), "2");
    QSignalSpy moved(&model, &CursorModel::cursorRowChanged);
    em.next();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 1);
    em.remove();
    EXPECT_EQ(model.rowCount(), 2);
    em.setIndex("date");
    EXPECT_EQ(model.rowCount(), 5);
    em.close();
    model.reload();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ListModelTest, EnterAndDoubleClickActivateTheRow)
{
    add(1, "1");
    add(1, "2");
    CursorModel model(kColumns);
    model.setCursor(dd->EMemails.get());
    DbGrid grid(&model, kColumns);
    grid.resize(400, 200);
    grid.show();
    QSignalSpy activated(&grid, &DbGrid::rowActivated);
    grid.selectRow(1);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "1");
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(activated.count(), 1);
    QRect r = grid.visualRect(model.index(0, 1));
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(dd->EMemails->asString("SUBJECT"), "2");
    EXPECT_EQ(grid.columnWidth(1), 200);
}
