#include "mail/Download.h"

#include "mail/MailDate.h"
#include "store/Names.h"

#include "mime/MessHeader.h"
#include "net/NetError.h"
#include "net/PingOK.h"
#include "net/TPOP3Send.h"
#include "mail/AccountServers.h"
#include "store/DateTime.h"
#include "text/TextRoutines.h"

#include <algorithm>
#include <charconv>
#include <deque>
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


// Why no connection could be made, in the words a person can act on.
std::string connectFailure(net::TPOP3Send &pop)
{
    std::string why;
    switch (pop.Sock().lastError()) {
    case net::NetRefused:
        why = "connection refused";
        break;
    case net::NetTimedOut:
        why = "no answer, timed out";
        break;
    case net::NetHostNotFound:
        why = "host name unknown";
        break;
    default:
        why = "no route to the host: " + printableText(pop.Sock().lastErrorText());
    }
    return "cannot connect to port " + pop.TargetPort + ": " + why;
}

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
    networkUp = [] { return net::NetworkUp(); };
}

void Download::fail(const std::string &host, const std::string &reason)
{
    failedHosts_.push_back(host);
    failureReasons_.push_back(reason);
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

// One account's pass over its UIDL listing. Group commit: fetched messages
// share a transaction, and their DELEs go out only once it is committed, so a
// server copy is never deleted before its message is durable here. A server
// applies DELEs only at QUIT, so a crash or a dropped connection before then
// deletes nothing.
//
// With a server that announced PIPELINING, the next new message's LIST and
// RETR are written before the current one is stored, so the server sends it
// meanwhile, and a group's DELEs go out in one write; the replies are read in
// the order the commands went out. Without it, one command at a time.
class Download::Pass {
public:
    Pass(Download &d, net::TPOP3Send &pop, bool deleteOnServer, const std::string &from, int64_t accid,
         const std::string &host)
        : d_(d), pop_(pop), pipelined_(pop.PipeliningOffered()), deleteOnServer_(deleteOnServer), from_(from),
          accid_(accid), host_(host)
    {
    }

    // True when a skipped message closed the connection before the end of
    // the listing.
    bool again() const { return again_; }

    void run()
    {
        plan();
        for (size_t k = 0; k < listed_.size(); ++k) {
            if (d_.progress_.stopRequested() || !pop_.Sock().isOpen()) break;
            const Listed &e = listed_[k];
            if (e.fresh) {
                std::string size;
                if (!fetch(k, size)) {
                    noteFailure(e, size);
                    continue;
                }
                if (!tx_) tx_.emplace(d_.dd_);
                // A listing naming one id twice: the second is taken for fetched.
                if (!d_.dd_.EMmessageid->findKey({e.uid})) {
                    d_.storeMessage(e.uid, pop_.FullResult, size, from_, accid_);
                    batchBytes_ += pop_.FullResult.text().size();
                }
            }
            toDelete_.push_back(e.n);
            if (toDelete_.size() >= kBatchMessages || batchBytes_ >= kBatchBytes) commit();
        }
        commit();
        // Replies still owed (a stop, a message asked for ahead) are read, so
        // that QUIT's answer is QUIT's and the DELEs take effect.
        while (!inFlight_.empty() && pop_.Sock().isOpen()) {
            Sent s = inFlight_.front();
            inFlight_.pop_front();
            readReply(s);
        }
    }

private:
    enum class Kind { List, Retr, Dele };
    struct Sent {
        Kind kind;
        int64_t n;
    };
    struct Listed {
        int64_t i = 0;  // place in the listing, from 1
        int64_t n = 0;  // message number
        std::string uid;
        bool fresh = false;  // never fetched before
    };

    void plan()
    {
        const std::vector<std::string> uids = pop_.FullResult.toVector();
        const int64_t count = pop_.StatCount;
        for (int64_t i = 1; i <= count && size_t(i) <= uids.size(); ++i) {
            Listed e;
            e.i = i;
            if (!splitUidLine(uids[size_t(i - 1)], e.n, e.uid)) continue;
            if (d_.skipped_.count(e.uid)) continue;  // neither fetched nor deleted
            e.fresh = !d_.dd_.EMmessageid->findKey({e.uid});
            listed_.push_back(std::move(e));
        }
    }

    // A message that did not arrive stays on the server for the next check;
    // the person is told which one and why.
    void noteFailure(const Listed &e, const std::string &size)
    {
        if (d_.progress_.stopRequested()) return;
        std::string which = "message " + std::to_string(e.n) + " of " + std::to_string(pop_.StatCount);
        const bool overLimit = tooLarge_ || pop_.Sock().lastError() == net::NetLineTooLong;
        if (overLimit) {
            // Left out of the rest of this check, so that it blocks none after it.
            d_.skipped_.insert(e.uid);
            again_ = !pop_.Sock().isOpen();
            d_.fail(host_, which + " (" + (size.empty() ? std::string("?") : size) + " bytes) was skipped: " +
                               (tooLarge_ ? "larger than the limit of " + std::to_string(pop_.MaxReplySize) + " bytes"
                                          : "larger than the server announced") +
                               "; it stays on the server");
            tooLarge_ = false;
            return;
        }
        if (pop_.Sock().isOpen()) {
            d_.fail(host_, which + " was not sent: the server answered \"" + printableText(pop_.ResultString) + "\"");
            return;
        }
        std::string arrived = std::to_string(pop_.FullResult.text().size()) + " of " +
                              (size.empty() ? std::string("?") : size) + " bytes arrived";
        d_.fail(host_, "connection lost during " + which + " (" + arrived +
                           "): " + printableText(pop_.Sock().lastErrorText()));
    }

    // LIST and RETR of listed_[k]; true with the message in FullResult and
    // its size, as LIST gave it, in size.
    bool fetch(size_t k, std::string &size)
    {
        const Listed &e = listed_[k];
        if (pipelined_) {
            size_t next = std::max(requested_, k + 1);
            while (next < listed_.size() && !listed_[next].fresh) ++next;
            request(next < listed_.size() ? next : k);
            if (!readFor(Kind::List, e.n) || pop_.FullResult.empty()) {
                readFor(Kind::Retr, e.n);  // its RETR is on the way: read past it
                return false;
            }
        } else if (!pop_.QueryListSize(e.n) || pop_.FullResult.empty()) {
            return false;
        }
        std::string_view listed = pop_.FullResult.front();
        size_t blank = listed.find(' ');
        size = blank == std::string_view::npos ? "" : std::string(listed.substr(blank + 1));
        if (pop_.ListSize > 0 && size_t(pop_.ListSize) > pop_.MaxReplySize) {
            // Too large to take: it stays on the server. A RETR already on
            // its way would bring it anyway, so that connection is given up
            // and the check goes on over a new one.
            tooLarge_ = true;
            if (pipelined_) pop_.Sock().abort(net::NetLineTooLong, "message over the size limit");
            return false;
        }
        d_.progress_.status("RETRIEVING EMAIL " + std::to_string(e.i) + " OF " + std::to_string(pop_.StatCount));
        return pipelined_ ? readFor(Kind::Retr, e.n) : pop_.RetrieveMessage(e.n);
    }

    // Writes LIST and RETR of every new message up to listed_[upTo] not yet
    // asked for, in one piece.
    void request(size_t upTo)
    {
        std::vector<std::string> commands;
        for (; requested_ <= upTo && requested_ < listed_.size(); ++requested_) {
            const Listed &e = listed_[requested_];
            if (!e.fresh) continue;
            commands.push_back("LIST " + std::to_string(e.n));
            commands.push_back("RETR " + std::to_string(e.n));
            inFlight_.push_back({Kind::List, e.n});
            inFlight_.push_back({Kind::Retr, e.n});
        }
        if (!commands.empty() && !pop_.SendCommands(commands)) inFlight_.clear();
    }

    bool readReply(const Sent &s)
    {
        switch (s.kind) {
        case Kind::List:
            return pop_.ReadListReply(s.n);
        case Kind::Retr:
            return pop_.ReadRetrReply(s.n);
        default:
            return pop_.ReadShortReply();
        }
    }

    // Reads the replies owed up to that of the given command, and returns
    // whether that one was positive.
    bool readFor(Kind kind, int64_t n)
    {
        while (!inFlight_.empty() && pop_.Sock().isOpen()) {
            Sent s = inFlight_.front();
            inFlight_.pop_front();
            bool ok = readReply(s);
            if (s.kind == kind && s.n == n) return ok;
        }
        return false;
    }

    void commit()
    {
        if (tx_) {
            tx_->commit();
            tx_.reset();
        }
        batchBytes_ = 0;
        if (deleteOnServer_ && pop_.Sock().isOpen()) {
            if (pipelined_) {
                std::vector<std::string> commands;
                for (int64_t n : toDelete_) commands.push_back("DELE " + std::to_string(n));
                if (!commands.empty() && pop_.SendCommands(commands))
                    for (int64_t n : toDelete_) inFlight_.push_back({Kind::Dele, n});
            } else {
                for (int64_t n : toDelete_)
                    if (pop_.Sock().isOpen()) pop_.DeleteMessage(n);
            }
        }
        toDelete_.clear();
    }

    Download &d_;
    net::TPOP3Send &pop_;
    const bool pipelined_;
    const bool deleteOnServer_;
    const std::string &from_;
    const int64_t accid_;
    const std::string &host_;
    std::vector<Listed> listed_;
    size_t requested_ = 0;  // listed_ before it have had their commands written
    std::deque<Sent> inFlight_;
    std::optional<TDD::Transaction> tx_;
    std::vector<int64_t> toDelete_;
    size_t batchBytes_ = 0;
    bool tooLarge_ = false;  // the message being fetched is over the size limit
    bool again_ = false;     // a skip cost the connection: the rest wants a new one
};

void Download::PullToPRESORT()
{
    Cursor &acc = *dd_.EMaccounts;
    if (acc.isEmpty()) return;
    if (!acc.asBool(fld::POP3AUTO) && !pullOneOnly_) return;
    AccountServers account = readAccountServers(dd_, acc);
    account.pop3.timeoutMs = timeoutMs;
    if (!certsFolder.empty()) account.pop3.certsFolder = certsFolder;
    // Each skipped message that cost its connection gets one new one, so a
    // mailbox of such messages still ends.
    for (int session = 0; session <= kMaxSkipSessions && !progress_.stopRequested(); ++session)
        if (!pullSession(account)) break;
}

bool Download::pullSession(const AccountServers &account)
{
    const std::string &host = account.pop3.host;
    net::TPOP3Send pop;
    pop.apply(account.pop3);
    pop.MaxReplySize = maxMessageBytes;
    HeartbeatLink link(pop.Sock(), progress_);

    progress_.status("LOGGING IN");
    if (!pop.OpenMailbox()) {
        if (!pop.ConnectFailed) fail(host, loginFailure(pop));
        // A machine without a network reaches no server; that is not news
        // about this one. A refusal is an answer, so the network is there.
        else if (pop.Sock().lastError() == net::NetRefused || networkUp()) fail(host, connectFailure(pop));
        return false;
    }
    progress_.status("GETTING COUNT");
    bool again = false;
    if (!pop.QueryStat() || (pop.StatCount > 0 && !pop.ListUids())) {
        if (!progress_.stopRequested()) fail(host, "the list of messages could not be read: " + loginFailure(pop));
    } else if (pop.StatCount > 0) {
        Pass pass(*this, pop, !account.leaveOnServer, account.from, account.accid, host);
        pass.run();
        again = pass.again();
    }
    progress_.status("LOGGING OUT");
    pop.CloseMailbox();
    return again;
}

void StoreInPreSort(TDD &dd, const std::vector<std::string> &header, std::string_view eml, const std::string &size,
                    const std::string &from, int64_t accid, const std::string &date)
{
    mime::TMessHeader h;
    h.DecodeHeaders(header);
    Cursor &pre = *dd.EMpresort;
    pre.insert();
    pre.writeBlob(fld::EML, eml);
    pre.setField(fld::ADDRESS, h.SenderText);
    pre.setField(fld::SUBJECT, StripSubject(h.SubjectText));
    const std::string arrived = date.empty() ? nowDateTime() : date;
    pre.setField(fld::DATE, arrived);
    // Without a readable Date: header the message counts as sent when it came.
    const std::string sent = sentDateOf(header);
    pre.setField(fld::SENT, sent.empty() ? arrived : sent);
    pre.setField(fld::SIZE, size);
    pre.setField(fld::FROMTO, from);
    pre.setField(fld::ACCID, accid);
    pre.post();
}

void Download::storeMessage(const std::string &uid, const net::LineList &lines, const std::string &size,
                            const std::string &from, int64_t accid)
{
    // Inside the caller's transaction: the id and the message go in
    // together, or a crash between them would lose the message for good.
    Cursor &ids = *dd_.EMmessageid;
    ids.insert();
    ids.setField(fld::MESSAGEID, uid);
    ids.post();
    StoreInPreSort(dd_, headerLines(lines), lines.text(), size, from, accid);
    ++stored_;
}

}  // namespace wm::mail
