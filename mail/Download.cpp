#include "mail/Download.h"
#include "store/Names.h"

#include "mime/MessHeader.h"
#include "net/PingOK.h"
#include "net/TPOP3Send.h"
#include "store/AccountServers.h"
#include "store/DateTime.h"
#include "text/TextRoutines.h"

#include <charconv>
#include <optional>

namespace wm::mail {

namespace {

// A UIDL line: "<number> <unique id>". False when it has no valid parts.
bool splitUidLine(std::string_view line, int64_t &number, std::string &uid)
{
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return false;
    auto [end, ec] = std::from_chars(line.data(), line.data() + blank, number);
    if (ec != std::errc() || end != line.data() + blank || number <= 0) return false;
    uid = std::string(line.substr(blank + 1));
    return !uid.empty();
}

// The message's lines without their CR LF, for the header decoder: only the
// header block is needed.
std::vector<std::string> headerLines(const net::LineList &lines)
{
    std::vector<std::string> v;
    for (auto l : lines) {
        if (l.empty()) break;
        v.emplace_back(l);
    }
    return v;
}

// Opens a cursor for the length of a check and closes it afterwards, unless
// it was open already.
class OpenForCheck {
public:
    explicit OpenForCheck(Cursor &c) : c_(c), opened_(!c.active())
    {
        if (opened_) c_.open();
    }
    ~OpenForCheck()
    {
        if (opened_) c_.close();
    }

private:
    Cursor &c_;
    bool opened_;
};


std::string loginFailure(net::TPOP3Send &pop)
{
    if (pop.Sock().lastError() != 0) return printableText(pop.Sock().lastErrorText());
    if (!pop.ResultString.empty()) return "the server answered \"" + printableText(pop.ResultString) + "\"";
    return "no answer";
}

}  // namespace

std::vector<std::string> Download::failedLines() const
{
    std::vector<std::string> v;
    for (size_t i = 0; i < failedHosts_.size(); ++i) v.push_back(failedHosts_[i] + "  (" + failureReasons_[i] + ")");
    return v;
}

Download::Download(TDD &dd, Progress &progress) : dd_(dd), progress_(progress)
{
    ping = [](const std::string &host, const std::string &port) { return net::PingOK(host, port); };
}

void Download::PullAutoPRESORT() { pullAccounts(true); }
void Download::PullOnePRESORT() { pullAccounts(false); }

void Download::pullAccounts(bool all)
{
    pullOneOnly_ = !all;
    OpenForCheck ids(*dd_.EMmessageid);
    Cursor &acc = *dd_.EMaccounts;
    if (!all) {
        PullToPRESORT();
        return;
    }
    acc.first();
    while (!acc.isEmpty() && !progress_.stopRequested()) {
        PullToPRESORT();
        acc.next();
        if (acc.eof()) break;
    }
}

void Download::PullToPRESORT()
{
    Cursor &acc = *dd_.EMaccounts;
    if (acc.isEmpty()) return;
    if (!acc.asBool(fld::POP3AUTO) && !pullOneOnly_) return;
    AccountServers account = readAccountServers(dd_, acc);
    account.pop3.timeoutMs = timeoutMs;
    if (!certsFolder.empty()) account.pop3.certsFolder = certsFolder;
    const std::string &host = account.pop3.host;
    if (!ping(host, std::to_string(account.pop3.port))) return;

    net::TPOP3Send pop;
    pop.apply(account.pop3);
    const bool deleteOnServer = !account.leaveOnServer;
    const std::string &from = account.from;
    const int64_t accid = account.accid;
    HeartbeatLink link(pop.Sock(), progress_);

    progress_.status("LOGGING IN");
    if (!pop.OpenMailbox()) {
        failedHosts_.push_back(host);
        failureReasons_.push_back(loginFailure(pop));
        return;
    }
    progress_.status("GETTING COUNT");
    // Group commit: fetched messages share a transaction, and their DELEs go
    // out only once it is committed, so a server copy is never deleted before
    // its message is durable here. A server applies DELEs only at QUIT, so a
    // crash or a dropped connection before then deletes nothing.
    std::optional<TDD::Transaction> tx;
    std::vector<int64_t> toDelete;
    size_t batchBytes = 0;
    auto commit = [&] {
        if (tx) {
            tx->commit();
            tx.reset();
        }
        batchBytes = 0;
        if (deleteOnServer)
            for (int64_t n : toDelete)
                if (pop.Sock().isOpen()) pop.DeleteMessage(n);
        toDelete.clear();
    };
    if (pop.QueryStat() && pop.StatCount > 0 && pop.ListUids()) {
        const std::vector<std::string> uids = pop.FullResult.toVector();
        const int64_t count = pop.StatCount;
        for (int64_t i = 1; i <= count && size_t(i) <= uids.size(); ++i) {
            if (progress_.stopRequested() || !pop.Sock().isOpen()) break;
            int64_t n = 0;
            std::string uid;
            if (!splitUidLine(uids[size_t(i - 1)], n, uid)) continue;
            if (!dd_.EMmessageid->findKey({uid})) {
                if (!pop.QueryListSize(n) || pop.FullResult.empty()) continue;
                std::string_view listed = pop.FullResult.front();
                size_t blank = listed.find(' ');
                std::string size = blank == std::string_view::npos ? "" : std::string(listed.substr(blank + 1));
                progress_.status("RETRIEVING EMAIL " + std::to_string(i) + " OF " + std::to_string(count));
                if (!pop.RetrieveMessage(n)) continue;
                if (!tx) tx.emplace(dd_);
                storeMessage(uid, pop.FullResult, size, from, accid);
                batchBytes += pop.FullResult.text().size();
            }
            toDelete.push_back(n);
            if (toDelete.size() >= kBatchMessages || batchBytes >= kBatchBytes) commit();
        }
    }
    commit();
    progress_.status("LOGGING OUT");
    pop.CloseMailbox();
}

void Download::storeMessage(const std::string &uid, const net::LineList &lines, const std::string &size,
                            const std::string &from, int64_t accid)
{
    mime::TMessHeader header;
    header.DecodeHeaders(headerLines(lines));
    // Inside the caller's transaction: the id and the message go in
    // together, or a crash between them would lose the message for good.
    Cursor &ids = *dd_.EMmessageid;
    ids.insert();
    ids.setField(fld::MESSAGEID, uid);
    ids.post();
    Cursor &pre = *dd_.EMpresort;
    pre.insert();
    pre.writeBlob(fld::EML, lines.text());
    pre.setField(fld::ADDRESS, header.SenderText);
    pre.setField(fld::SUBJECT, StripSubject(header.SubjectText));
    pre.setField(fld::DATE, nowDateTime());
    pre.setField(fld::SIZE, size);
    pre.setField(fld::FROMTO, from);
    pre.setField(fld::ACCID, accid);
    pre.post();
    ++stored_;
}

}  // namespace wm::mail
