#include "mail/AccountServers.h"

#include "store/Cursor.h"
#include "store/Names.h"
#include "store/StoreError.h"
#include "store/TDD.h"

namespace wm {

int accountPort(Cursor &acc, const char *field) { return int(uint16_t(acc.asInt(field))); }

Cursor accountsCursor(TDD &dd, const char *index)
{
    if (!dd.storeOpen())
        throw StoreError(std::string(tbl::EMaccounts) + ": Cannot perform this operation on a closed dataset");
    return Cursor(dd.mailDb(), *findTable(tbl::EMaccounts), tbl::EMaccounts, index);
}

AccountServers readAccountServers(TDD &dd, Cursor &acc)
{
    if (!acc.active()) throw StoreError(acc.name() + ": Cannot perform this operation on a closed dataset");
    if (acc.isEmpty()) throw StoreError(acc.name() + ": Cannot perform this operation on an empty dataset");
    AccountServers a;
    a.accid = acc.asInt(fld::ACCID);
    a.title = acc.asString(fld::TITLE);
    a.from = acc.asString(fld::FROM);
    a.isDefault = acc.asInt(fld::DEFAULT) == account::IsDefault;
    a.pop3Auto = acc.asBool(fld::POP3AUTO);
    a.leaveOnServer = acc.asInt(fld::DELETEIN) < 0;
    a.screen = acc.asBool(fld::SCREEN);

    a.pop3.host = acc.asString(fld::POP3HOST);
    a.pop3.port = accountPort(acc, fld::POP3PORT);
    a.pop3.user = acc.asString(fld::POP3USER);
    a.pop3.password = dd.PWdecode(acc.asString(fld::POP3PW));
    a.pop3.tls = acc.asBool(fld::POP3TLS) ? net::TlsMode::Implicit : net::TlsMode::None;

    a.smtp.host = acc.asString(fld::SMTPHOST);
    a.smtp.port = accountPort(acc, fld::SMTPPORT);
    if (acc.asBool(fld::SMTPAUTH)) {
        a.smtp.user = acc.asString(fld::SMTPUSER);
        a.smtp.password = dd.PWdecode(acc.asString(fld::SMTPPW));
    }
    if (acc.asBool(fld::SMTPTLS))
        a.smtp.tls =
            acc.asInt(fld::SMTPTLSMODE) == account::TlsStartTls ? net::TlsMode::StartTls : net::TlsMode::Implicit;
    return a;
}

std::optional<AccountServers> findAccountServers(TDD &dd, int64_t accid)
{
    Cursor c = accountsCursor(dd, idx::accid);
    c.open();
    if (!c.findKey({accid})) return std::nullopt;
    return readAccountServers(dd, c);
}

std::optional<AccountServers> sendingAccountServers(TDD &dd, int64_t accid)
{
    if (auto a = findAccountServers(dd, accid)) return a;
    Cursor c = accountsCursor(dd, idx::default_);
    c.open();
    if (c.isEmpty()) return std::nullopt;
    return readAccountServers(dd, c);
}

}  // namespace wm
