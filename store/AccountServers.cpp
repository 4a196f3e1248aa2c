/*
 * Reads rows of the EMaccounts table into AccountServers values that hold an account's identity
 * and its POP3 and SMTP settings, with passwords decoded through the TDD. findAccountServers opens
 * a cursor of its own on the accid index and reads the matching row. sendingAccountServers falls
 * back to the row the default index opens on when the id has no row. A closed store, a closed
 * cursor or an empty one throws StoreError.
 */
#include "store/AccountServers.h"

#include "store/Cursor.h"
#include "store/StoreError.h"
#include "store/TDD.h"

namespace wm {

namespace {

// A cursor of its own on EMaccounts, open on the given index.
Cursor accountsCursor(TDD &dd, const char *index)
{
    if (!dd.storeOpen()) throw StoreError("EMaccounts: Cannot perform this operation on a closed dataset");
    return Cursor(dd.mailDb(), *findTable("EMaccounts"), "EMaccounts", index);
}

}  // namespace

// Reads whichever row the cursor currently stands on; it does not move the cursor.
AccountServers readAccountServers(TDD &dd, Cursor &acc)
{
    if (!acc.active()) throw StoreError(acc.name() + ": Cannot perform this operation on a closed dataset");
    if (acc.isEmpty()) throw StoreError(acc.name() + ": Cannot perform this operation on an empty dataset");
    AccountServers a;
    a.accid = acc.asInt("ACCID");
    a.title = acc.asString("TITLE");
    a.from = acc.asString("FROM");
    // Only the value 1 counts as default; any other number is false.
    a.isDefault = acc.asInt("DEFAULT") == 1;
    a.pop3Auto = acc.asBool("POP3AUTO");
    // Mail is left on the server only when DELETEIN is negative.
    a.leaveOnServer = acc.asInt("DELETEIN") < 0;

    a.pop3.host = acc.asString("POP3HOST");
    a.pop3.port = int(acc.asInt("POP3PORT"));
    a.pop3.user = acc.asString("POP3USER");
    a.pop3.password = dd.PWdecode(acc.asString("POP3PW"));
    a.pop3.tls = acc.asBool("POP3TLS") ? net::TlsMode::Implicit : net::TlsMode::None;

    a.smtp.host = acc.asString("SMTPHOST");
    a.smtp.port = int(acc.asInt("SMTPPORT"));
    // User and password are read only when SMTPAUTH is set; otherwise they keep their default
    // values.
    if (acc.asBool("SMTPAUTH")) {
        a.smtp.user = acc.asString("SMTPUSER");
        a.smtp.password = dd.PWdecode(acc.asString("SMTPPW"));
    }
    // SMTPTLSMODE 1 means StartTls and any other value means Implicit; without SMTPTLS the mode
    // keeps its default.
    if (acc.asBool("SMTPTLS"))
        a.smtp.tls = acc.asInt("SMTPTLSMODE") == 1 ? net::TlsMode::StartTls : net::TlsMode::Implicit;
    return a;
}

std::optional<AccountServers> findAccountServers(TDD &dd, int64_t accid)
{
    Cursor c = accountsCursor(dd, "accid");
    c.open();
    if (!c.findKey({accid})) return std::nullopt;
    return readAccountServers(dd, c);
}

std::optional<AccountServers> sendingAccountServers(TDD &dd, int64_t accid)
{
    // An account found by id wins; the default index is tried only when that id has no row.
    if (auto a = findAccountServers(dd, accid)) return a;
    Cursor c = accountsCursor(dd, "default");
    c.open();
    if (c.isEmpty()) return std::nullopt;
    return readAccountServers(dd, c);
}

}  // namespace wm
