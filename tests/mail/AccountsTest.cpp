// Reading and saving accounts without a window, on a real store.
#include "../store/StoreFixture.h"
#include "mail/Accounts.h"
#include "store/Schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace wm;
using mail::AccountInput;
using mail::AccountRefusal;

namespace {

// Every field as "NAME=value" (text quoted), by TITLE.
using Rows = std::map<std::string, std::vector<std::string>>;

class AccountsSaveTest : public test::StoreTest {
protected:
    static AccountInput filled(const std::string &title, bool makeDefault = false)
    {
        AccountInput in;
        in.title = title;
        in.from = title + "@example.org";
        in.pop3Host = "pop.example.org";
        in.pop3User = "user";
        in.pop3Password = "pw-" + title;
        in.smtpHost = "smtp.example.org";
        in.makeDefault = makeDefault;
        return in;
    }
    int64_t add(const std::string &title, bool makeDefault = false)
    {
        auto saved = mail::SaveAccount(*dd, filled(title, makeDefault));
        EXPECT_TRUE(saved.ok()) << title;
        return saved.accid;
    }
    Cursor &byTitle(const std::string &title)
    {
        Cursor &acc = *dd->EMaccounts;
        for (acc.first(); !acc.eof(); acc.next())
            if (acc.asString("TITLE") == title) return acc;
        ADD_FAILURE() << "no account " << title;
        return acc;
    }
    AccountInput read(const std::string &title) { return mail::ReadAccount(*dd, byTitle(title)); }
    Rows rows()
    {
        Cursor c(dd->mailDb(), *findTable("EMaccounts"), "check", "accid");
        c.open();
        std::vector<std::string> names;
        for (const auto &f : c.table().fields) names.push_back(f.name);
        Rows r;
        for (int64_t id : c.orderedRowIds()) {
            auto v = c.readRow(id, names);
            auto &row = r[v[0].toString()];  // TITLE comes first
            for (size_t i = 0; i < v.size(); ++i)
                row.push_back(names[i] + "=" + (v[i].isText() ? "'" + v[i].toString() + "'" : v[i].toString()));
        }
        return r;
    }
    // The titles of the rows flagged default, joined.
    std::string defaults()
    {
        std::string t;
        for (auto &[title, fields] : rows())
            for (const auto &f : fields)
                if (f == "DEFAULT=" + std::to_string(account::IsDefault)) t += title;
        return t;
    }
};

}  // namespace

TEST_F(AccountsSaveTest, ChecksAndTheDefault)
{
    using R = AccountRefusal;
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, bool>> before;  // accounts saved first: title, ticked default
        const char *edited;                                 // null: a new account "new"
        std::function<void(AccountInput &)> change;
        std::vector<R> refused;
        const char *defaultAfter;
    } cases[] = {
        {"the first account is the default, unticked", {}, nullptr, [](AccountInput &) {}, {}, "new"},
        {"a second one ticked takes the default",
         {{"one", false}},
         nullptr,
         [](AccountInput &in) { in.makeDefault = true; },
         {},
         "new"},
        {"a second one unticked leaves it", {{"one", false}}, nullptr, [](AccountInput &) {}, {}, "one"},
        {"editing another and ticking moves it",
         {{"one", false}, {"two", false}},
         "two",
         [](AccountInput &in) { in.makeDefault = true; },
         {},
         "two"},
        {"editing the default keeps it",
         {{"one", false}, {"two", false}},
         "one",
         [](AccountInput &in) { in.pop3Port = 995; },
         {},
         "one"},
        {"unticking the default",
         {{"one", false}, {"two", false}},
         "one",
         [](AccountInput &in) { in.makeDefault = false; },
         {R::DefaultUnticked},
         "one"},
        {"unticking and an empty box: both, in order",
         {{"one", false}},
         "one",
         [](AccountInput &in) {
             in.makeDefault = false;
             in.from.clear();
         },
         {R::Incomplete, R::DefaultUnticked},
         "one"},
        {"port 0", {{"one", false}}, nullptr, [](AccountInput &in) { in.pop3Port = 0; }, {R::Incomplete}, "one"},
        {"port 65536",
         {{"one", false}},
         nullptr,
         [](AccountInput &in) { in.smtpPort = 65536; },
         {R::Incomplete},
         "one"},
        {"authentication without a password",
         {{"one", false}},
         nullptr,
         [](AccountInput &in) {
             in.smtpAuth = true;
             in.smtpUser = "u";
         },
         {R::Incomplete},
         "one"},
        {"signature without a name",
         {{"one", false}},
         nullptr,
         [](AccountInput &in) { in.signature = true; },
         {R::NoSignatureName},
         "one"},
        {"signature checked only after the others",
         {{"one", false}},
         nullptr,
         [](AccountInput &in) {
             in.signature = true;
             in.title.clear();
         },
         {R::Incomplete},
         "one"},
        {"a row deleted meanwhile",
         {{"one", false}},
         "one",
         [&](AccountInput &in) { in.accid = 999; },
         {R::Gone},
         "one"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        while (dd->EMaccounts->recordCount() > 0) dd->EMaccounts->remove();
        for (const auto &[title, def] : c.before) add(title, def);
        AccountInput in = c.edited ? read(c.edited) : filled("new");
        c.change(in);
        const Rows before = rows();
        auto saved = mail::SaveAccount(*dd, in);
        EXPECT_EQ(saved.refused, c.refused);
        EXPECT_EQ(mail::CheckAccount(*dd, in), saved.ok() ? std::vector<R>{} : c.refused)
            << "the check alone gives the same answer";
        if (!saved.ok()) EXPECT_EQ(rows(), before) << "a refusal writes nothing";
        else EXPECT_EQ(dd->EMaccounts->asInt("ACCID"), saved.accid) << "the list stands on the saved row";
        EXPECT_EQ(defaults(), c.defaultAfter);
    }
}

TEST_F(AccountsSaveTest, FieldsAsStoredAndReadBack)
{
    AccountInput in = filled("full");
    in.pop3Auto = false;  // the first account checks new mail all the same
    in.pop3Port = 33063;
    in.smtpPort = 65535;
    in.pop3Tls = in.smtpTls = in.smtpStartTls = in.leaveOnServer = in.screen = true;
    in.smtpAuth = true;
    in.smtpUser = "sender";
    in.smtpPassword = "s\xC3\xA9"
                      "cret";
    in.name = "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7";  // Greek, as typed
    in.position = "Boss";
    in.signature = true;
    in.logo = AccountInput::Logo::Replace;
    in.logoJpeg = std::string("\xFF\xD8\xFF\0jpeg", 8);
    ASSERT_TRUE(mail::SaveAccount(*dd, in).ok());

    Cursor &acc = byTitle("full");
    EXPECT_EQ(acc.asInt("DELETEIN"), account::LeaveOnServer);
    EXPECT_EQ(acc.asInt("SMTPTLSMODE"), account::TlsStartTls);
    EXPECT_TRUE(acc.asBool("POP3AUTO"));
    EXPECT_NE(acc.asString("POP3PW"), in.pop3Password) << "never stored in the clear";
    EXPECT_EQ(dd->PWdecode(acc.asString("SMTPPW")), in.smtpPassword);

    AccountInput back = read("full");
    EXPECT_EQ(back.pop3Port, 33063);
    EXPECT_EQ(back.smtpPort, 65535);
    EXPECT_EQ(back.smtpPassword, in.smtpPassword);
    EXPECT_EQ(back.name, in.name);
    EXPECT_EQ(back.logoJpeg, in.logoJpeg);
    EXPECT_TRUE(back.makeDefault && back.pop3Auto && back.smtpStartTls && back.leaveOnServer && back.signature &&
                back.screen);

    // Saved again as read, the row is unchanged; without authentication the
    // SMTP login is emptied; the logo is kept, cleared or replaced.
    const Rows stored = rows();
    ASSERT_TRUE(mail::SaveAccount(*dd, back).ok());
    EXPECT_EQ(rows(), stored);
    struct Case {
        const char *what;
        std::function<void(AccountInput &)> change;
        bool gotLogo;
        std::string logo, smtpUser;
    } cases[] = {
        {"authentication off", [](AccountInput &a) { a.smtpAuth = false; }, true, in.logoJpeg, ""},
        {"logo cleared", [](AccountInput &a) { a.logo = AccountInput::Logo::Clear; }, false, "", "sender"},
        {"logo replaced",
         [](AccountInput &a) {
             a.logo = AccountInput::Logo::Replace;
             a.logoJpeg = "new";
         },
         true, "new", "sender"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AccountInput a = read("full");
        a.smtpAuth = true;
        a.smtpUser = "sender";
        a.smtpPassword = "pw";
        c.change(a);
        ASSERT_TRUE(mail::SaveAccount(*dd, a).ok());
        Cursor &row = byTitle("full");
        EXPECT_EQ(row.asBool("GOTLOGO"), c.gotLogo);
        EXPECT_EQ(row.readBlob("LOGO"), c.logo);
        EXPECT_EQ(row.asString("SMTPUSER"), c.smtpUser);
        EXPECT_EQ(row.asString("SMTPPW").empty(), c.smtpUser.empty());
    }
}

TEST_F(AccountsSaveTest, AFailedWriteLeavesEveryRowAsItWas)
{
    add("one");
    add("two");
    struct Case {
        const char *what;
        const char *trigger;
        bool makeDefault;
    } cases[] = {
        {"the new default refused after the old one gave it up", "BEFORE UPDATE ON EMaccounts WHEN NEW.\"DEFAULT\" = 1",
         true},
        {"the row itself refused", "BEFORE INSERT ON EMaccounts", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Rows before = rows();
        dd->mailDb().exec(std::string("CREATE TEMP TRIGGER refuse ") + c.trigger +
                          " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        EXPECT_ANY_THROW(mail::SaveAccount(*dd, filled("three", c.makeDefault)));
        dd->mailDb().exec("DROP TRIGGER refuse");
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(defaults(), "one");
        EXPECT_EQ(dd->EMaccounts->recordCount(), 2) << "the list reads the rows again";
    }
    add("three", true);
    EXPECT_EQ(defaults(), "three") << "the store takes the next save";
}
