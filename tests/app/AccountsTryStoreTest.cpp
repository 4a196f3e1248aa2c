// The accounts window over the try mode's store: opening an account and
// saving it without a change writes every field back as it was, its ports
// (on the test servers' loopback ports, often above 32767) included.
#include "TryStoreFixture.h"

#include "store/Schema.h"
#include "ui/dialogs/TACCOUNTS.h"

#include <QLineEdit>

using namespace wm;
using wm::test::TryStoreTest;

namespace {

using Rows = std::vector<std::vector<std::string>>;  // every field as "NAME=value", text quoted

Rows accountRows(TDD &dd)
{
    Cursor c(dd.mailDb(), *findTable("EMaccounts"), "check", "accid");
    c.open();
    std::vector<std::string> names;
    for (const auto &f : c.table().fields) names.push_back(f.name);
    Rows r;
    for (int64_t id : c.orderedRowIds()) {
        auto v = c.readRow(id, names);
        auto &row = r.emplace_back();
        for (size_t i = 0; i < v.size(); ++i)
            row.push_back(names[i] + "=" + (v[i].isText() ? "'" + v[i].toString() + "'" : v[i].toString()));
    }
    return r;
}

class AccountsTryStoreTest : public TryStoreTest {};

}  // namespace

TEST_F(AccountsTryStoreTest, EveryAccountOpensAndSavesUnchanged)
{
    Program &p = start();
    TDD &dd = *p.DD;
    const Rows before = accountRows(dd);
    ASSERT_FALSE(before.empty());
    TACCOUNTS &w = *p.ACCOUNTS;
    w.SetUp("EDIT");
    Cursor &acc = *dd.EMaccounts;
    for (int64_t id : acc.orderedRowIds()) {
        ASSERT_TRUE(acc.gotoRow(id));
        const int pop3 = uint16_t(acc.asInt("POP3PORT")), smtp = uint16_t(acc.asInt("SMTPPORT"));
        SCOPED_TRACE(acc.asString("TITLE"));
        w.ButtonEDITClick();
        ASSERT_TRUE(w.editing());
        EXPECT_EQ(w.EditPOP3PORT->text(), QString::number(pop3));
        EXPECT_EQ(w.EditSMTPPORT->text(), QString::number(smtp));
        w.ButtonSAVEClick();
        EXPECT_FALSE(w.editing());
        EXPECT_TRUE(dialogs.empty());
    }
    EXPECT_EQ(accountRows(dd), before);
}
