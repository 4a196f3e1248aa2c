// Operations act on the row they are given, not on the row a list's cursor
// stands on; the list's cursor stays where it was.
#include "../store/StoreFixture.h"
#include "../support/Rows.h"
#include "mail/Attachments.h"
#include "mail/OutBox.h"
#include "mail/PreSort.h"
#include "mail/Todo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace wm;

namespace {

class GivenRowTest : public test::StoreTest {
public:
    using test::StoreTest::dd;
    int64_t message(const std::string &to, const std::string &att = "")
    {
        return test::addMessage(*dd, {{"ADDRESS", to}, {"SUBJECT", "about " + to}, {"WAY", "IN"}, {"ATT", att}});
    }
    // Puts the message list on message emrec.
    bool show(int64_t emrec)
    {
        dd->EMemails->setIndex("emrec");
        return dd->EMemails->findKey({emrec});
    }
    int64_t task(const std::string &name)
    {
        test::addRow(*dd->TODO1, {{"TASK", name}});
        return dd->TODO1->asInt("ID");
    }
    // An "EMAIL" reference of task taskId to message emrec; returns its row id.
    int64_t ref(int64_t taskId, int64_t emrec)
    {
        Cursor c(dd->sideDb(), dd->TODO2->table(), "t", "id");
        c.open();
        test::addRow(c, {{"TYPE", "EMAIL"}, {"EMAILNUM", emrec}, {"ID", taskId}});
        return c.rowId();
    }
    // The EMAILNUM of every reference of task taskId, in row order.
    std::vector<int64_t> refsOf(int64_t taskId)
    {
        Cursor c(dd->sideDb(), dd->TODO2->table(), "t", "id");
        c.open();
        c.setRange({taskId});
        std::vector<int64_t> r;
        for (int64_t id : c.orderedRowIds()) r.push_back(c.readRow(id, {"EMAILNUM"})[0].toInt());
        return r;
    }
    bool stored(Cursor &shared, int64_t rowid)
    {
        Cursor c(shared.database(), shared.table(), "t", shared.indexName());
        c.open();
        return c.gotoRow(rowid);
    }
    int64_t outRow(int64_t emrec)
    {
        test::addRow(*dd->EMout, {{"EMREC", emrec}, {"EML", "Subject: x\r\n\r\nbody\r\n"}});
        return dd->EMout->asInt("ID");
    }
    int64_t presortRow(const std::string &from)
    {
        test::addRow(*dd->EMpresort, {{"ADDRESS", from}, {"EML", "From: " + from + "\r\nSubject: hi\r\n\r\nbody\r\n"}});
        return dd->EMpresort->asInt("REC");
    }
};

struct Case {
    const char *name;
    // Sets up two rows, leaves the list's cursor on the one not given, runs
    // the operation on the other and checks it; returns the cursor and the
    // row it must still stand on.
    std::function<std::pair<Cursor *, int64_t>(GivenRowTest &)> run;
};

class GivenRowCases : public GivenRowTest, public ::testing::WithParamInterface<Case> {};

const Case kCases[] = {
    {"CanStripAttachments",
     [](GivenRowTest &t) {
         const int64_t plain = t.message("a@example.net"), attached = t.message("b@example.net", "ATT");
         EXPECT_TRUE(t.show(plain));
         EXPECT_TRUE(mail::CanStripAttachments(*t.dd, attached));
         EXPECT_TRUE(t.show(attached));
         EXPECT_FALSE(mail::CanStripAttachments(*t.dd, plain));
         EXPECT_FALSE(mail::CanStripAttachments(*t.dd, attached + 100)) << "no such message";
         return std::pair{t.dd->EMemails.get(), attached};
     }},
    {"CancelandDelete",
     [](GivenRowTest &t) {
         const int64_t keep = t.message("keep@example.net"), gone = t.message("gone@example.net");
         const int64_t keepOut = t.outRow(keep), goneOut = t.outRow(gone);
         EXPECT_TRUE(t.dd->EMout->gotoRow(keepOut));
         EXPECT_TRUE(mail::CancelandDelete(*t.dd, goneOut));
         EXPECT_FALSE(t.stored(*t.dd->EMout, goneOut));
         EXPECT_FALSE(t.stored(*t.dd->EMemails, gone));
         EXPECT_TRUE(t.stored(*t.dd->EMemails, keep));
         EXPECT_FALSE(mail::CancelandDelete(*t.dd, goneOut)) << "gone already";
         return std::pair{t.dd->EMout.get(), keepOut};
     }},
    {"AttachEmailToTodo",
     [](GivenRowTest &t) {
         const int64_t shown = t.message("a@example.net"), given = t.message("b@example.net");
         const int64_t current = t.task("current"), other = t.task("other");
         EXPECT_TRUE(t.dd->TODO1->gotoRow(current));
         EXPECT_TRUE(t.show(shown));
         EXPECT_TRUE(mail::AttachEmailToTodo(*t.dd, other, given));
         EXPECT_EQ(t.refsOf(other), std::vector<int64_t>{given});
         EXPECT_TRUE(t.refsOf(current).empty());
         EXPECT_FALSE(mail::AttachEmailToTodo(*t.dd, other, given + 100)) << "no such message";
         EXPECT_FALSE(mail::AttachEmailToTodo(*t.dd, other + 100, given)) << "no such task";
         EXPECT_EQ(t.dd->EMemails->asInt("EMREC"), shown);
         return std::pair{t.dd->TODO1.get(), current};
     }},
    {"NewTodoFromEmail",
     [](GivenRowTest &t) {
         const int64_t shown = t.message("a@example.net"), given = t.message("b@example.net");
         EXPECT_TRUE(t.show(shown));
         const int64_t id = mail::NewTodoFromEmail(*t.dd, given, "call back", "2026-01-02");
         EXPECT_NE(id, 0);
         EXPECT_EQ(t.refsOf(id), std::vector<int64_t>{given});
         EXPECT_EQ(t.dd->TODO2->asString("REF"), "about b@example.net");
         EXPECT_EQ(mail::NewTodoFromEmail(*t.dd, given + 100, "x", "2026-01-02"), 0) << "no such message";
         return std::pair{t.dd->EMemails.get(), shown};
     }},
    {"AttachTodoFile",
     [](GivenRowTest &t) {
         const int64_t current = t.task("current"), other = t.task("other");
         EXPECT_TRUE(t.dd->TODO1->gotoRow(current));
         EXPECT_TRUE(mail::AttachTodoFile(*t.dd, other, "/home/ann/plan.ods"));
         EXPECT_EQ(t.refsOf(other), std::vector<int64_t>{0}) << "one file reference";
         EXPECT_TRUE(t.refsOf(current).empty());
         EXPECT_FALSE(mail::AttachTodoFile(*t.dd, other + 100, "/x")) << "no such task";
         return std::pair{t.dd->TODO1.get(), current};
     }},
    {"DetachTodoRef",
     [](GivenRowTest &t) {
         const int64_t emrec = t.message("a@example.net");
         const int64_t id = t.task("t");
         const int64_t stays = t.ref(id, emrec), goes = t.ref(id, emrec + 1);
         EXPECT_TRUE(t.dd->TODO1->gotoRow(id));
         EXPECT_TRUE(t.dd->TODO2->gotoRow(stays));
         EXPECT_TRUE(mail::DetachTodoRef(*t.dd, goes));
         EXPECT_EQ(t.refsOf(id), std::vector<int64_t>{emrec});
         EXPECT_FALSE(mail::DetachTodoRef(*t.dd, goes)) << "gone already";
         return std::pair{t.dd->TODO2.get(), stays};
     }},
    {"DeleteTodoEntry",
     [](GivenRowTest &t) {
         const int64_t emrec = t.message("a@example.net");
         const int64_t current = t.task("current"), other = t.task("other");
         t.ref(current, emrec);
         t.ref(other, emrec);
         EXPECT_TRUE(t.dd->TODO1->gotoRow(current));
         EXPECT_TRUE(mail::DeleteTodoEntry(*t.dd, other));
         EXPECT_FALSE(t.stored(*t.dd->TODO1, other));
         EXPECT_TRUE(t.refsOf(other).empty());
         EXPECT_EQ(t.refsOf(current), std::vector<int64_t>{emrec});
         EXPECT_FALSE(mail::DeleteTodoEntry(*t.dd, other)) << "gone already";
         return std::pair{t.dd->TODO1.get(), current};
     }},
    {"FindTodoEmail",
     [](GivenRowTest &t) {
         const int64_t shown = t.message("a@example.net"), given = t.message("b@example.net");
         const int64_t id = t.task("t");
         const int64_t shownRef = t.ref(id, shown), givenRef = t.ref(id, given), deadRef = t.ref(id, given + 100);
         EXPECT_TRUE(t.dd->TODO1->gotoRow(id));
         EXPECT_TRUE(t.dd->TODO2->gotoRow(shownRef));
         EXPECT_TRUE(t.show(shown));
         EXPECT_EQ(mail::FindTodoEmail(*t.dd, givenRef), given);
         EXPECT_EQ(mail::FindTodoEmail(*t.dd, deadRef), 0) << "message deleted since";
         EXPECT_EQ(t.dd->TODO2->rowId(), shownRef);
         return std::pair{t.dd->EMemails.get(), shown};
     }},
    {"MovetoINBOX1Click",
     [](GivenRowTest &t) {
         const int64_t stays = t.presortRow("stays@example.net"), moves = t.presortRow("moves@example.net");
         EXPECT_TRUE(t.dd->EMpresort->gotoRow(stays));
         EXPECT_TRUE(mail::PreSort(*t.dd).MovetoINBOX1Click(moves));
         EXPECT_FALSE(t.stored(*t.dd->EMpresort, moves));
         EXPECT_EQ(t.dd->EMemails->asString("ADDRESS"), "moves@example.net");
         EXPECT_FALSE(mail::PreSort(*t.dd).MovetoINBOX1Click(moves)) << "gone already";
         return std::pair{t.dd->EMpresort.get(), stays};
     }},
};

TEST_P(GivenRowCases, ActsOnTheGivenRowAndLeavesTheListWhereItStood)
{
    const auto [cursor, row] = GetParam().run(*this);
    ASSERT_FALSE(cursor->isEmpty()) << cursor->name();
    EXPECT_EQ(cursor->rowId(), row) << cursor->name();
}

INSTANTIATE_TEST_SUITE_P(Operations, GivenRowCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
