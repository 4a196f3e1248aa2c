#include "text/TextRoutines.h"
#include "mail/Send.h"

#include "net/TSMTPSend.h"
#include "store/AccountServers.h"

#include <string_view>

namespace wm::mail {

namespace {


// The stored message as the lines MailData sends (each without its CR LF).
std::vector<std::string> messageLines(const std::string &eml)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < eml.size()) {
        size_t end = eml.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(eml.substr(pos));
            break;
        }
        lines.push_back(eml.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Why the last step failed, in words.
std::string reason(net::TSMTPSend &smtp)
{
    std::string why;
    if (smtp.Sock().lastError() != 0) why = printableText(smtp.Sock().lastErrorText());
    else if (!smtp.ResultString.empty()) why = "the server answered \"" + printableText(smtp.ResultString) + "\"";
    else why = "no answer";
    if (!smtp.AuthRefusal.empty()) why = "password refused: \"" + printableText(smtp.AuthRefusal) + "\"; " + why;
    return why;
}

}  // namespace

Send::Send(TDD &dd, Progress &progress) : dd_(dd), progress_(progress) {}

void Send::DoEmailSend()
{
    errors_.clear();
    sent_.clear();
    Cursor &out = *dd_.EMout;
    Cursor &acc = *dd_.EMaccounts;
    // However the run ends, the lists are left as the windows expect them.
    struct Restore {
        Cursor &out, &acc;
        ~Restore()
        {
            try {
                out.setIndex("date");
                out.first();
                acc.setIndex("default");
                acc.first();
            } catch (...) {
            }
        }
    } restore{out, acc};

    net::TSMTPSend smtp;
    out.setIndex("date");
    // The rows to send, taken once: removing sent rows must not disturb the walk.
    const std::vector<int64_t> rows = out.orderedRowIds();
    for (int64_t rowid : rows) {
        if (progress_.stopRequested()) break;
        sendOne(smtp, rowid);
    }
}

void Send::sendOne(net::TSMTPSend &smtp, int64_t rowid)
{
    Cursor &out = *dd_.EMout;
    if (!out.gotoRow(rowid)) return;
    const std::string eml = out.readBlob("EML");
    const int64_t id = out.asInt("ID");
    const std::string recipient = out.asString("ADDRESS");
    const std::optional<AccountServers> account = sendingAccountServers(dd_, out.asInt("ACCID"));
    if (!account) {
        errors_.push_back("SMTP ERROR: Login:" + net::smtpStatusText(0, 0, 0) + "  (no email account is set up)");
        return;
    }
    net::ServerSettings server = account->smtp;
    if (timeoutMs > 0) server.timeoutMs = timeoutMs;
    if (!certsFolder.empty()) server.certsFolder = certsFolder;
    smtp.apply(server);
    smtp.ReplyDeadline = replyDeadlineMs;
    if (!heloName.empty()) smtp.HeloName = heloName;
    // A stop never cuts off the verdict on a message the server may be taking.
    HeartbeatLink link(smtp.Sock(), progress_, HeartbeatRate, [&smtp] { return !smtp.DataVerdictPending; });

    auto failed = [&](const char *step) {
        errors_.push_back(std::string("SMTP ERROR: ") + step + ":" + smtp.StatusText() + "  (" + reason(smtp) + ")");
    };
    bool ok = true;
    progress_.status("LOGGING IN");
    if (!smtp.Login()) {
        failed("Login");
        ok = false;
    }
    if (server.tls == net::TlsMode::StartTls) {
        progress_.status("STARTING TLS");
        if (!smtp.StartTLS()) {
            if (ok && smtp.Sock().isOpen() && !smtp.FindCap("STARTTLS"))
                errors_.push_back("SMTP ERROR: StartTLS:" + smtp.StatusText() +
                                  "  (the server does not offer STARTTLS)");
            else failed("StartTLS");
            ok = false;
        }
    }
    if (ok) {
        progress_.status("MAIL FROM");
        if (!smtp.MailFrom(account->from, int64_t(eml.size()))) {
            failed("MailFrom");
            ok = false;
        }
    }
    if (ok) {
        progress_.status("MAIL TO");
        if (!smtp.MailTo(recipient)) {
            failed("MailTo");
            ok = false;
        }
    }
    if (ok) {
        progress_.status("SENDING EMAIL");
        if (smtp.MailData(messageLines(eml))) {
            // Accepted: off the Out Box at once, so nothing later sends it again.
            TDD::Transaction tx(dd_);
            if (out.gotoRow(rowid)) out.remove();
            tx.commit();
            sent_.push_back(id);
        } else {
            failed("MailData");
        }
    }
    progress_.status("LOGGING OUT");
    if (!smtp.Logout()) failed("Logout");
}

}  // namespace wm::mail
