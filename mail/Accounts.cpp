#include "mail/Accounts.h"

#include "mail/AccountServers.h"
#include "mail/Domains.h"

#include "store/Names.h"
#include "store/Schema.h"
#include "store/StoreError.h"

namespace wm::mail {

namespace {

bool validPort(int port) { return port >= 1 && port <= 65535; }

bool complete(const AccountInput &in)
{
    return !in.title.empty() && !in.from.empty() && !in.pop3Host.empty() && !in.pop3User.empty() &&
           !in.pop3Password.empty() && !in.smtpHost.empty() && validPort(in.pop3Port) && validPort(in.smtpPort) &&
           (!in.smtpAuth || (!in.smtpUser.empty() && !in.smtpPassword.empty()));
}

std::vector<AccountRefusal> check(Cursor &byId, const AccountInput &in)
{
    std::vector<AccountRefusal> refused;
    const bool editing = in.accid != 0;
    if (editing && !byId.findKey({in.accid})) return {AccountRefusal::Gone};
    if (!complete(in)) refused.push_back(AccountRefusal::Incomplete);
    if (editing && byId.asInt(fld::DEFAULT) == account::IsDefault && !in.makeDefault)
        refused.push_back(AccountRefusal::DefaultUnticked);
    if (refused.empty() && in.signature && in.name.empty()) refused.push_back(AccountRefusal::NoSignatureName);
    return refused;
}

void setDefault(Cursor &c, int value)
{
    c.edit();
    c.setField(fld::DEFAULT, value);
    c.post();
}

}  // namespace

AccountInput ReadAccount(TDD &dd, Cursor &acc)
{
    if (acc.isEmpty()) throw StoreError(acc.name() + ": no account row to read");
    AccountInput a;
    a.accid = acc.asInt(fld::ACCID);
    a.title = acc.asString(fld::TITLE);
    a.from = acc.asString(fld::FROM);
    a.makeDefault = acc.asInt(fld::DEFAULT) == account::IsDefault;
    a.pop3Auto = acc.asBool(fld::POP3AUTO);
    a.pop3Host = acc.asString(fld::POP3HOST);
    a.pop3Port = accountPort(acc, fld::POP3PORT);
    a.pop3Tls = acc.asBool(fld::POP3TLS);
    a.pop3User = acc.asString(fld::POP3USER);
    a.pop3Password = dd.PWdecode(acc.asString(fld::POP3PW));
    a.leaveOnServer = acc.asInt(fld::DELETEIN) == account::LeaveOnServer;
    a.smtpHost = acc.asString(fld::SMTPHOST);
    a.smtpPort = accountPort(acc, fld::SMTPPORT);
    a.smtpTls = acc.asBool(fld::SMTPTLS);
    a.smtpStartTls = acc.asInt(fld::SMTPTLSMODE) == account::TlsStartTls;
    a.smtpAuth = acc.asBool(fld::SMTPAUTH);
    a.smtpUser = acc.asString(fld::SMTPUSER);
    const std::string smtpPw = acc.asString(fld::SMTPPW);
    if (!smtpPw.empty()) a.smtpPassword = dd.PWdecode(smtpPw);
    a.name = acc.asString(fld::NAME);
    a.position = acc.asString(fld::POSITION);
    a.authId = acc.asString(fld::AUTHID);
    a.screen = acc.asBool(fld::SCREEN);
    a.signature = acc.asBool(fld::SIGNATURE);
    if (acc.asBool(fld::GOTLOGO)) a.logoJpeg = acc.readBlob(fld::LOGO);
    return a;
}

std::vector<AccountRefusal> CheckAccount(TDD &dd, const AccountInput &in)
{
    Cursor byId = accountsCursor(dd, idx::accid);
    byId.open();
    return check(byId, in);
}

AccountSaved SaveAccount(TDD &dd, const AccountInput &in)
{
    AccountSaved result;
    Cursor byId = accountsCursor(dd, idx::accid);
    byId.open();
    TDD::Transaction tx(dd);
    result.refused = check(byId, in);
    if (!result.ok()) return result;

    const bool first = byId.recordCount() == 0;
    const bool inserted = in.accid == 0;
    const bool wasDefault = !inserted && byId.asInt(fld::DEFAULT) == account::IsDefault;
    if (inserted) {
        byId.insert();
        byId.setField(fld::DEFAULT, account::NotDefault);
    } else {
        byId.edit();
    }
    byId.setField(fld::TITLE, in.title);
    byId.setField(fld::FROM, in.from);
    byId.setField(fld::POP3AUTO, in.pop3Auto || first);  // the first account always checks new mail
    byId.setField(fld::POP3HOST, in.pop3Host);
    byId.setField(fld::POP3PORT, in.pop3Port);
    byId.setField(fld::POP3TLS, in.pop3Tls);
    byId.setField(fld::POP3USER, in.pop3User);
    byId.setField(fld::POP3PW, dd.PWencode(in.pop3Password));
    byId.setField(fld::DELETEIN, in.leaveOnServer ? account::LeaveOnServer : account::DeleteFromServer);
    byId.setField(fld::SMTPHOST, in.smtpHost);
    byId.setField(fld::SMTPPORT, in.smtpPort);
    byId.setField(fld::SMTPTLS, in.smtpTls);
    byId.setField(fld::SMTPTLSMODE, in.smtpStartTls ? account::TlsStartTls : account::TlsFromStart);
    byId.setField(fld::SMTPAUTH, in.smtpAuth);
    // Hidden boxes are not saved: without authentication both stay empty.
    byId.setField(fld::SMTPUSER, in.smtpAuth ? in.smtpUser : std::string());
    byId.setField(fld::SMTPPW, in.smtpAuth ? dd.PWencode(in.smtpPassword) : std::string());
    byId.setField(fld::NAME, in.name);
    byId.setField(fld::POSITION, in.position);
    byId.setField(fld::AUTHID, in.authId);
    byId.setField(fld::SCREEN, in.screen);
    byId.setField(fld::SIGNATURE, in.signature);
    switch (in.logo) {
    case AccountInput::Logo::Keep:
        break;
    case AccountInput::Logo::Clear:
        byId.writeBlob(fld::LOGO, "");
        byId.setField(fld::GOTLOGO, false);
        break;
    case AccountInput::Logo::Replace:
        byId.writeBlob(fld::LOGO, in.logoJpeg);
        byId.setField(fld::GOTLOGO, true);
        break;
    }
    byId.post();
    result.accid = byId.asInt(fld::ACCID);
    const int64_t row = byId.rowId();

    // The only account is the default, whatever it asked.
    if (byId.recordCount() == 1 || (!wasDefault && in.makeDefault)) {
        // Every other row gives the flag up; the rows are read first, as
        // writing DEFAULT moves them in the default index.
        Cursor all = accountsCursor(dd, idx::accid);
        all.open();
        std::vector<int64_t> others;
        for (all.first(); !all.eof(); all.next())
            if (all.asInt(fld::ACCID) != result.accid && all.asInt(fld::DEFAULT) != account::NotDefault)
                others.push_back(all.asInt(fld::ACCID));
        for (int64_t id : others)
            if (all.findKey({id})) setDefault(all, account::NotDefault);
        if (!byId.findKey({result.accid})) throw StoreError("EMaccounts: the saved account is gone");
        setDefault(byId, account::IsDefault);
    }
    tx.commit();

    if (dd.EMaccounts && dd.EMaccounts->active()) {
        dd.EMaccounts->refresh();
        dd.EMaccounts->gotoRow(row);
    }
    return result;
}

}  // namespace wm::mail

namespace wm::mail {

std::string TrustedAuthId(Cursor &acc)
{
    if (acc.isEmpty()) return {};
    std::string id = acc.asString(fld::AUTHID);
    if (id.empty()) id = RegistrableDomain(AsciiHost(acc.asString(fld::POP3HOST)));
    return id;
}

std::string TrustedAuthId(TDD &dd, int64_t accid)
{
    Cursor all = accountsCursor(dd, idx::accid);
    all.open();
    if (accid != 0 && all.findKey({accid})) return TrustedAuthId(all);
    for (all.first(); !all.eof(); all.next())
        if (all.asInt(fld::DEFAULT) == account::IsDefault) return TrustedAuthId(all);
    return {};
}

}  // namespace wm::mail
