#include "mail/Download.h"

#include "mail/Import.h"
#include "mail/MailDate.h"
#include "store/StoreError.h"
#include "store/Names.h"

#include "mime/MessHeader.h"
#include "net/NetError.h"
#include "net/PingOK.h"
#include "net/TPOP3Send.h"
#include "mail/AccountServers.h"
#include "store/BlobReader.h"
#include "store/DateTime.h"
#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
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

// A skipped message is remembered as an EMmessageid row of its own:
// "skipped <account> <unique id> <state>". Unique ids hold no blanks, so no
// server's id can be taken for one.
std::string skipMarkPrefix(int64_t accid, const std::string &uid)
{
    return "skipped " + std::to_string(accid) + " " + uid + " ";
}
const std::string kLeft = "left", kRetry = "retry", kDelete = "delete";
// Screened: the headers are in Pre-Sort, the message waits on the server.
const std::string kHeaders = "headers";

// The state of the message's mark, empty when it has none; the cursor then
// stands on the mark.
std::string findSkipMark(Cursor &ids, const std::string &prefix)
{
    ids.findNearest({prefix});
    if (ids.isEmpty()) return {};
    std::string key = ids.asString(fld::MESSAGEID);
    if (key.size() < prefix.size() || !equalsNoCase(std::string_view(key).substr(0, prefix.size()), prefix)) return {};
    return key.substr(prefix.size());
}

void setSkipMark(Cursor &ids, int64_t accid, const std::string &uid, const std::string &state)
{
    const std::string prefix = skipMarkPrefix(accid, uid);
    if (findSkipMark(ids, prefix).empty()) ids.insert();
    else ids.edit();
    ids.setField(fld::MESSAGEID, prefix + state);
    ids.post();
}

void removeSkipMark(Cursor &ids, int64_t accid, const std::string &uid)
{
    if (!findSkipMark(ids, skipMarkPrefix(accid, uid)).empty()) ids.remove();
}

// Writes one arriving message into a new Pre-Sort row as its lines come, so
// the message never stands whole in memory: the header lines are kept until
// the header ends (sender and subject go into the row), then the row is
// posted with room for the size LIST announced and filled piece by piece.
// A message that comes out another size is copied, piece by piece, into a
// row of its right size. Inside the caller's transaction: a message cut
// short rolls back with it.
class PreSortWriter {
public:
    static constexpr size_t kPiece = 1u << 20;

    PreSortWriter(TDD &dd, int64_t expected, const std::string &size, const std::string &from, int64_t accid,
                  SenderCheck *check)
        : dd_(dd), expected_(std::max<int64_t>(expected, 0)), size_(size), from_(from), accid_(accid), check_(check)
    {
    }

    void line(std::string_view l)
    {
        if (!blob_) {
            if (!l.empty()) {
                header_.emplace_back(l);
                return;
            }
            begin();
        }
        buf_.append(l);
        buf_.append("\r\n", 2);
        if (buf_.size() >= kPiece) flush();
    }

    void finish()
    {
        if (!blob_) begin();
        flush();
        if (total_ == blob_->size()) {
            blob_->finish();
            return;
        }
        // Another size than announced: a row of the right size takes it.
        const int64_t written = blob_->written();
        blob_.reset();
        Cursor &pre = *dd_.EMpresort;
        const int64_t first = rowid_;
        StoreInPreSort(dd_, header_, {}, size_, from_, accid_, {}, check_, total_);
        {
            BlobReader from(dd_.mailDb(), pre.table().name, fld::EML, first);
            std::unique_ptr<BlobWriter> to = pre.openBlob(fld::EML);
            for (int64_t at = 0; at < written; at += int64_t(kPiece))
                to->write(from.read(at, size_t(std::min<int64_t>(int64_t(kPiece), written - at))));
            to->write(spill_);
            to->finish();
        }
        const int64_t kept = pre.rowId();
        if (pre.gotoRow(first)) pre.remove();
        pre.gotoRow(kept);
    }

    int64_t bytes() const { return total_; }
    // The key an import of the same bytes finds this message by.
    std::string digest() { return digest_.key(); }

private:
    void begin()
    {
        Cursor &pre = *dd_.EMpresort;
        StoreInPreSort(dd_, header_, {}, size_, from_, accid_, {}, check_, expected_);
        rowid_ = pre.rowId();
        blob_ = pre.openBlob(fld::EML);
        for (const auto &h : header_) {
            buf_.append(h);
            buf_.append("\r\n", 2);
            if (buf_.size() >= kPiece) flush();
        }
    }

    // What has room goes into the row, the rest (a message longer than
    // announced, within the reply's bound) waits for the copy.
    void flush()
    {
        digest_.add(buf_);
        total_ += int64_t(buf_.size());
        std::string_view data = buf_;
        size_t room = size_t(blob_->size() - blob_->written());
        if (room > 0) {
            blob_->write(data.substr(0, std::min(room, data.size())));
            data.remove_prefix(std::min(room, data.size()));
        }
        spill_.append(data);
        buf_.clear();
    }

    TDD &dd_;
    const int64_t expected_;
    const std::string &size_;
    const std::string &from_;
    const int64_t accid_;
    SenderCheck *check_;
    ImportKeyBuilder digest_;
    std::vector<std::string> header_;
    std::unique_ptr<BlobWriter> blob_;
    int64_t rowid_ = 0;
    std::string buf_, spill_;
    int64_t total_ = 0;
};

// Lets a reply's data lines go to a sink for the length of one read.
class SinkScope {
public:
    SinkScope(net::TPOP3Send &pop, std::function<void(std::string_view)> sink) : pop_(pop)
    {
        pop_.DataSink = std::move(sink);
    }
    ~SinkScope() { pop_.DataSink = nullptr; }
    SinkScope(const SinkScope &) = delete;
    SinkScope &operator=(const SinkScope &) = delete;

private:
    net::TPOP3Send &pop_;
};

void discard(std::string_view) {}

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
        pullStoring();
        return;
    }
    acc.first();
    while (!acc.isEmpty() && !progress_.stopRequested()) {
        if (!pullStoring()) break;
        acc.next();
        if (acc.eof()) break;
    }
}

bool Download::pullStoring()
{
    const std::string host = dd_.EMaccounts->isEmpty() ? std::string() : dd_.EMaccounts->asString(fld::POP3HOST);
    try {
        PullToPRESORT();
        return true;
    } catch (const StoreError &e) {
        for (Cursor *c : {dd_.EMpresort.get(), dd_.EMmessageid.get()}) {
            try {
                c->cancel();  // the row that could not be written
            } catch (const StoreError &) {
            }
        }
        // What was not committed was rolled back and stays on the server (its
        // DELE never went out); the check ends, as every later message would
        // meet the same store.
        storeFailed_ = true;
        const std::string stored =
            std::to_string(committed_) + " new messages were stored, the others stay on the server";
        fail(host, e.diskFull() ? "the disk is full: " + stored
                                : "the store could not write (" + std::string(e.what()) + "): " + stored);
        return false;
    }
}

// One account's pass over its UIDL listing. Group commit: fetched messages
// share a transaction, and their DELEs go out only once it is committed, so a
// server copy is never deleted before its message is durable here. A server
// applies DELEs only at QUIT, so a crash or a dropped connection before then
// deletes nothing.
//
// With a server that announced PIPELINING, the LIST and RETR of the next few
// new messages (kAhead) are written before the current one is stored, so the
// server sends them meanwhile, and a group's DELEs go out in one write; the
// replies are read in the order the commands went out. Without it, one
// command at a time.
class Download::Pass {
public:
    Pass(Download &d, net::TPOP3Send &pop, bool deleteOnServer, bool screen, const std::string &from, int64_t accid,
         const std::string &host)
        : d_(d), pop_(pop), pipelined_(pop.PipeliningOffered() && !screen), deleteOnServer_(deleteOnServer),
          screen_(screen), from_(from), accid_(accid), host_(host)
    {
    }

    // True when a skipped message closed the connection before the end of
    // the listing.
    bool again() const { return again_; }

    // Reads the UIDL listing line by line into the pass's plan: only what
    // the pass acts on is kept, so a listing of millions of lines costs
    // little. False when it could not be read.
    bool list()
    {
        Cursor &ids = *d_.dd_.EMmessageid;
        const int64_t count = pop_.StatCount;
        int64_t i = 0;
        size_t waiting = 0;  // new messages left for a later check
        SinkScope sink(pop_, [&](std::string_view line) {
            if (++i > count) return;
            Listed e;
            std::string uid;
            if (!splitUidLine(line, e.n, uid)) return;
            if (d_.skipped_.count(uid)) return;  // neither fetched nor deleted
            if (ids.findKey({uid})) {
                if (deleteOnServer_) listed_.push_back(e);
                return;
            }
            const std::string state = findSkipMark(ids, skipMarkPrefix(accid_, uid));
            if (state == kHeaders) {  // waits for the person: neither fetched nor deleted
                screenedListed_.insert(uid);
                return;
            }
            if (state == kLeft) {
                d_.skippedList_.push_back({accid_, uid});
                d_.fail(host_, "message " + std::to_string(e.n) + " of " + std::to_string(count) +
                                   " stays on the server: it was skipped by an earlier check");
                return;
            }
            Fresh f{i, std::move(uid), state == kRetry ? Act::Retry : state == kDelete ? Act::Delete : Act::Fetch};
            if (f.act == Act::Fetch && fresh_.size() >= kMaxNewPerCheck) {
                ++waiting;
                return;
            }
            e.fresh = int64_t(fresh_.size());
            fresh_.push_back(std::move(f));
            listed_.push_back(e);
        });
        if (!pop_.ListUids()) return false;
        if (i <= count) noteVanished();
        if (waiting > 0)
            d_.fail(host_, std::to_string(waiting) + " more new messages stay on the server for the next check");
        return true;
    }

    void run()
    {
        for (size_t k = 0; k < listed_.size(); ++k) {
            if (d_.progress_.stopRequested() || !pop_.Sock().isOpen()) break;
            const Listed &e = listed_[k];
            if (e.fresh >= 0 && fresh_[size_t(e.fresh)].act == Act::Delete) {
                // The person chose to delete it unfetched.
                beginBatch();
                removeSkipMark(*d_.dd_.EMmessageid, accid_, fresh_[size_t(e.fresh)].uid);
                toDelete_.push_back({e.n, true});
            } else if (e.fresh >= 0) {
                std::string size;
                const Screen s = screenOut(k, size);
                if (s == Screen::HeadersStored) continue;
                if (s == Screen::Failed || !fetch(k, size)) {
                    noteFailure(k, size);
                    continue;
                }
                toDelete_.push_back({e.n, false});
            } else {
                toDelete_.push_back({e.n, false});
            }
            if (toDelete_.size() >= kBatchMessages || batchBytes_ >= kBatchBytes) commit();
        }
        commit();
        // Replies still owed (a stop, a message asked for ahead) are read, so
        // that QUIT's answer is QUIT's and the DELEs take effect.
        SinkScope sink(pop_, discard);
        while (!inFlight_.empty() && pop_.Sock().isOpen()) {
            Sent s = inFlight_.front();
            inFlight_.pop_front();
            readReply(s);
        }
    }

private:
    enum class Kind { List, Retr, Dele };
    enum class Screen { Whole, HeadersStored, Failed };
    enum class Act { Fetch, Retry, Delete };
    struct Sent {
        Kind kind;
        int64_t n;
    };
    struct Listed {
        int64_t n = 0;       // message number
        int64_t fresh = -1;  // its place in fresh_; -1: fetched before
    };
    // A message never fetched before.
    struct Fresh {
        int64_t i = 0;  // place in the listing, from 1
        std::string uid;
        Act act = Act::Fetch;
    };
    struct ToDelete {
        int64_t n;
        bool chosen;  // the person asked for it: deleted even when mail stays on the server
    };

    bool fetches(size_t k) const
    {
        return listed_[k].fresh >= 0 && fresh_[size_t(listed_[k].fresh)].act != Act::Delete;
    }

    void beginBatch()
    {
        if (!tx_) tx_.emplace(d_.dd_);
    }

    // A message that did not arrive stays on the server for the next check;
    // the person is told which one and why.
    void noteFailure(size_t k, const std::string &size)
    {
        if (d_.progress_.stopRequested()) return;
        const Listed &e = listed_[k];
        const Fresh &f = fresh_[size_t(e.fresh)];
        std::string which = "message " + std::to_string(e.n) + " of " + std::to_string(pop_.StatCount);
        const bool overLimit = tooLarge_ || pop_.Sock().lastError() == net::NetLineTooLong;
        if (overLimit) {
            // Left out of the rest of this check, so that it blocks none
            // after it, and out of later checks until the person chooses.
            d_.skipped_.insert(f.uid);
            d_.skippedList_.push_back({accid_, f.uid});
            beginBatch();
            setSkipMark(*d_.dd_.EMmessageid, accid_, f.uid, kLeft);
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
        std::string arrived =
            std::to_string(arrived_) + " of " + (size.empty() ? std::string("?") : size) + " bytes arrived";
        d_.fail(host_, "connection lost during " + which + " (" + arrived +
                           "): " + printableText(pop_.Sock().lastErrorText()));
    }

    // With screening, LIST and TOP of listed_[k]: a known sender's message
    // is to be fetched whole (Whole); an unknown sender's headers are stored
    // in Pre-Sort, marked as on the server, and the message stays there
    // (HeadersStored). Whole also when the server has no TOP.
    Screen screenOut(size_t k, std::string &size)
    {
        if (!screen_ || noTop_ || fresh_[size_t(listed_[k].fresh)].act != Act::Fetch) return Screen::Whole;
        const Listed &e = listed_[k];
        const Fresh &f = fresh_[size_t(e.fresh)];
        arrived_ = 0;
        if (!pop_.QueryListSize(e.n) || pop_.FullResult.empty()) return Screen::Failed;
        std::string_view listed = pop_.FullResult.front();
        const size_t blank = listed.find(' ');
        size = blank == std::string_view::npos ? "" : std::string(listed.substr(blank + 1));
        d_.progress_.status("SCREENING EMAIL " + std::to_string(f.i) + " OF " + std::to_string(pop_.StatCount));
        std::vector<std::string> header;
        bool ended = false;  // the blank line after the header came
        bool ok;
        {
            SinkScope sink(pop_, [&](std::string_view line) {
                arrived_ += line.size() + 2;
                if (line.empty()) ended = true;
                if (!ended) header.emplace_back(line);
            });
            ok = pop_.QueryHeaders(e.n);
        }
        if (!ok) {
            if (!pop_.Sock().isOpen()) return Screen::Failed;
            // No TOP here: the rest of the pass fetches whole messages.
            noTop_ = true;
            d_.fail(host_, "the server does not send headers alone (TOP): messages are fetched whole");
            return Screen::Whole;
        }
        mime::TMessHeader h;
        h.DecodeHeaders(header);
        const SenderFacts facts = d_.senderCheck_.check(h, header, d_.senderCheck_.trustedId(accid_));
        if (facts.known && !FailedVerification(facts)) return Screen::Whole;
        beginBatch();
        TDD::Transaction one(d_.dd_);
        std::string eml;
        for (const auto &l : header) eml.append(l).append("\r\n");
        eml.append("\r\n");
        StoreInPreSort(d_.dd_, header, eml, size, from_, accid_, {}, &d_.senderCheck_);
        Cursor &pre = *d_.dd_.EMpresort;
        pre.edit();
        pre.setField(fld::SERVERUID, f.uid);
        pre.post();
        d_.storedRecs_.push_back(pre.asInt(fld::REC));
        setSkipMark(*d_.dd_.EMmessageid, accid_, f.uid, kHeaders);
        one.commit();
        ++d_.stored_;
        ++d_.screened_;
        batchBytes_ += eml.size();
        return Screen::HeadersStored;
    }

    // Screened messages the server no longer lists (deleted elsewhere) are
    // told, and their header rows say so, instead of waiting for ever.
    void noteVanished()
    {
        Cursor &ids = *d_.dd_.EMmessageid;
        const std::string prefix = "skipped " + std::to_string(accid_) + " ", suffix = " " + kHeaders;
        std::set<std::string> gone;
        for (ids.findNearest({prefix}); !ids.isEmpty() && !ids.eof(); ids.next()) {
            const std::string key = ids.asString(fld::MESSAGEID);
            if (key.size() < prefix.size() || !equalsNoCase(std::string_view(key).substr(0, prefix.size()), prefix))
                break;
            if (key.size() <= prefix.size() + suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::string uid = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
            if (!screenedListed_.count(uid)) gone.insert(std::move(uid));
        }
        if (gone.empty()) return;
        beginBatch();
        Cursor pre(d_.dd_.EMpresort->database(), d_.dd_.EMpresort->table(), "vanished", idx::rec);
        pre.open();
        for (int64_t rec : pre.orderedRowIds()) {
            if (!pre.gotoRow(rec) || pre.asInt(fld::ACCID) != accid_) continue;
            const std::string uid = pre.asString(fld::SERVERUID);
            if (!gone.count(uid)) continue;
            d_.fail(host_, Download::goneText(pre));
            pre.edit();
            pre.setField(fld::SERVERUID, "gone " + uid);
            pre.post();
        }
        pre.close();
        for (const std::string &uid : gone) removeSkipMark(ids, accid_, uid);
        d_.dd_.EMpresort->refresh();
    }

    // LIST and RETR of listed_[k], the message stored in Pre-Sort as it
    // comes; true once it is (in the open batch), with its size, as LIST
    // gave it, in size.
    bool fetch(size_t k, std::string &size)
    {
        const Listed &e = listed_[k];
        const Fresh &f = fresh_[size_t(e.fresh)];
        arrived_ = 0;
        if (pipelined_) {
            size_t next = k;
            for (size_t ahead = 0; ahead < kAhead && next + 1 < listed_.size();)
                if (fetches(++next)) ++ahead;
            request(next);
            if (!readFor(Kind::List, e.n) || pop_.FullResult.empty()) {
                SinkScope sink(pop_, discard);
                readFor(Kind::Retr, e.n);  // its RETR is on the way: read past it
                return false;
            }
        } else if (!pop_.QueryListSize(e.n) || pop_.FullResult.empty()) {
            return false;
        }
        std::string_view listed = pop_.FullResult.front();
        size_t blank = listed.find(' ');
        size = blank == std::string_view::npos ? "" : std::string(listed.substr(blank + 1));
        const int64_t announced = pop_.ListSize;
        const bool retry = f.act == Act::Retry;
        struct Limit {
            net::TPOP3Send &pop;
            size_t old;
            ~Limit() { pop.MaxReplySize = old; }
        } limit{pop_, pop_.MaxReplySize};
        if (retry) {
            // Asked for by the person: taken up to what the store holds,
            // whatever LIST said.
            pop_.MaxReplySize = std::max(pop_.MaxReplySize, kRetryMaxBytes);
            pop_.ListSize = 0;
        }
        if (announced > 0 && size_t(announced) > pop_.MaxReplySize) {
            // Too large to take: it stays on the server. A RETR already on
            // its way would bring it anyway, so that connection is given up
            // and the check goes on over a new one.
            tooLarge_ = true;
            if (pipelined_) pop_.Sock().abort(net::NetLineTooLong, "message over the size limit");
            return false;
        }
        d_.progress_.status("RETRIEVING EMAIL " + std::to_string(f.i) + " OF " + std::to_string(pop_.StatCount));
        beginBatch();
        // One message's rows roll back alone when it is cut short.
        TDD::Transaction one(d_.dd_);
        Cursor &ids = *d_.dd_.EMmessageid;
        // A listing naming one id twice: the second is taken for fetched.
        const bool known = ids.findKey({f.uid});
        std::optional<PreSortWriter> writer;
        if (!known) writer.emplace(d_.dd_, announced, size, from_, accid_, &d_.senderCheck_);
        bool ok;
        {
            SinkScope sink(pop_, [&](std::string_view line) {
                arrived_ += line.size() + 2;
                if (writer) writer->line(line);
            });
            ok = pipelined_ ? readFor(Kind::Retr, e.n) : pop_.RetrieveMessage(e.n);
        }
        if (!ok) return false;
        if (writer) {
            // The id and the message go in together, or a crash between
            // them would lose the message for good.
            writer->finish();
            d_.storedRecs_.push_back(d_.dd_.EMpresort->asInt(fld::REC));
            ids.insert();
            ids.setField(fld::MESSAGEID, f.uid);
            ids.setField(kDigestField, writer->digest());
            ids.post();
            if (retry) removeSkipMark(ids, accid_, f.uid);
            ++d_.stored_;
            batchBytes_ += size_t(writer->bytes());
        }
        one.commit();
        return true;
    }

    // Writes LIST and RETR of every new message up to listed_[upTo] not yet
    // asked for, in one piece.
    void request(size_t upTo)
    {
        std::vector<std::string> commands;
        for (; requested_ <= upTo && requested_ < listed_.size(); ++requested_) {
            if (!fetches(requested_)) continue;
            const Listed &e = listed_[requested_];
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
            d_.committed_ = d_.stored_;
        }
        batchBytes_ = 0;
        std::vector<int64_t> numbers;
        for (const ToDelete &t : toDelete_)
            if (deleteOnServer_ || t.chosen) numbers.push_back(t.n);
        toDelete_.clear();
        if (!pop_.Sock().isOpen()) return;
        if (pipelined_) {
            std::vector<std::string> commands;
            for (int64_t n : numbers) commands.push_back("DELE " + std::to_string(n));
            if (!commands.empty() && pop_.SendCommands(commands))
                for (int64_t n : numbers) inFlight_.push_back({Kind::Dele, n});
        } else {
            for (int64_t n : numbers)
                if (pop_.Sock().isOpen()) pop_.DeleteMessage(n);
        }
    }

    Download &d_;
    net::TPOP3Send &pop_;
    // Messages asked for ahead of the one being stored, so the server
    // never waits on us between two.
    static constexpr size_t kAhead = 4;
    const bool pipelined_;
    const bool deleteOnServer_;
    const bool screen_;
    bool noTop_ = false;  // the server refused TOP
    const std::string &from_;
    const int64_t accid_;
    const std::string &host_;
    std::vector<Listed> listed_;
    std::vector<Fresh> fresh_;
    std::set<std::string> screenedListed_;  // screened messages the listing still names
    size_t requested_ = 0;                  // listed_ before it have had their commands written
    std::deque<Sent> inFlight_;
    std::optional<TDD::Transaction> tx_;
    std::vector<ToDelete> toDelete_;
    size_t batchBytes_ = 0;
    size_t arrived_ = 0;     // bytes of the message being fetched so far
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
    HeartbeatLink link(pop.Sock(), progress_);
    if (!logIn(pop, account)) return false;
    progress_.status("GETTING COUNT");
    bool again = false;
    Pass pass(*this, pop, !account.leaveOnServer, account.screen, account.from, account.accid, host);
    if (!pop.QueryStat() || (pop.StatCount > 0 && !pass.list())) {
        if (!progress_.stopRequested()) fail(host, "the list of messages could not be read: " + loginFailure(pop));
    } else if (pop.StatCount > 0) {
        pass.run();
        again = pass.again();
    }
    progress_.status("LOGGING OUT");
    pop.CloseMailbox();
    return again;
}

bool Download::logIn(net::TPOP3Send &pop, const AccountServers &account)
{
    pop.apply(account.pop3);
    pop.MaxReplySize = maxMessageBytes;
    progress_.status("LOGGING IN");
    if (pop.OpenMailbox()) return true;
    const std::string &host = account.pop3.host;
    if (!pop.ConnectFailed) fail(host, loginFailure(pop));
    // A machine without a network reaches no server; that is not news
    // about this one. A refusal is an answer, so the network is there.
    else if (pop.Sock().lastError() == net::NetRefused || networkUp()) fail(host, connectFailure(pop));
    return false;
}

std::vector<int64_t> Download::FetchWhole(const std::vector<int64_t> &recs)
{
    std::vector<int64_t> whole(recs.size(), 0);
    OpenForCheck ids(*dd_.EMmessageid);
    Cursor pre(dd_.EMpresort->database(), dd_.EMpresort->table(), "screened", idx::rec);
    pre.open();
    // The screened rows, by account: their places in recs.
    std::map<int64_t, std::vector<size_t>> byAccount;
    for (size_t i = 0; i < recs.size(); ++i) {
        if (!pre.findKey({recs[i]})) continue;
        const std::string uid = pre.asString(fld::SERVERUID);
        if (uid.empty()) whole[i] = recs[i];
        else if (uid.find(' ') != std::string::npos) {
            const std::optional<AccountServers> account = findAccountServers(dd_, pre.asInt(fld::ACCID));
            fail(account ? account->pop3.host : std::string("?"), goneText(pre));
        } else byAccount[pre.asInt(fld::ACCID)].push_back(i);
    }
    for (const auto &[accid, places] : byAccount) {
        if (progress_.stopRequested()) break;
        std::optional<AccountServers> account = findAccountServers(dd_, accid);
        if (!account) {
            fail("?", std::to_string(places.size()) + " messages were screened by an account that no longer exists");
            continue;
        }
        account->pop3.timeoutMs = timeoutMs;
        if (!certsFolder.empty()) account->pop3.certsFolder = certsFolder;
        wholeSession(*account, pre, recs, places, whole);
    }
    pre.close();
    dd_.EMpresort->refresh();
    return whole;
}

std::string Download::goneText(Cursor &pre)
{
    return "the message from " + pre.asString(fld::ADDRESS) + " (\"" + pre.asString(fld::SUBJECT) +
           "\") is no longer on the server: only its header is here";
}

void Download::wholeSession(const AccountServers &account, Cursor &pre, const std::vector<int64_t> &recs,
                            const std::vector<size_t> &places, std::vector<int64_t> &whole)
{
    const std::string &host = account.pop3.host;
    net::TPOP3Send pop;
    HeartbeatLink link(pop.Sock(), progress_);
    if (!logIn(pop, account)) return;
    // Where each wanted unique id stands in the listing now.
    std::map<std::string, int64_t> numbers;
    for (size_t i : places)
        if (pre.findKey({recs[i]})) numbers[pre.asString(fld::SERVERUID)] = 0;
    progress_.status("GETTING COUNT");
    bool listed = pop.QueryStat();
    if (listed && pop.StatCount > 0) {
        SinkScope sink(pop, [&](std::string_view line) {
            int64_t n = 0;
            std::string uid;
            if (!splitUidLine(line, n, uid)) return;
            auto it = numbers.find(uid);
            if (it != numbers.end()) it->second = n;
        });
        listed = pop.ListUids();
    }
    if (!listed) {
        fail(host, "the list of messages could not be read: " + loginFailure(pop));
        pop.CloseMailbox();
        return;
    }
    Cursor &ids = *dd_.EMmessageid;
    for (size_t i : places) {
        if (progress_.stopRequested() || !pop.Sock().isOpen()) break;
        if (!pre.findKey({recs[i]})) continue;
        const std::string uid = pre.asString(fld::SERVERUID);
        const int64_t n = numbers[uid];
        if (n == 0) {
            // Gone meanwhile: the row stays, saying so, and is not lost silently.
            fail(host, goneText(pre));
            TDD::Transaction tx(dd_);
            pre.edit();
            pre.setField(fld::SERVERUID, "gone " + uid);
            pre.post();
            removeSkipMark(ids, account.accid, uid);
            tx.commit();
            continue;
        }
        const std::string which =
            "the message from " + pre.asString(fld::ADDRESS) + " (\"" + pre.asString(fld::SUBJECT) + "\")";
        progress_.status("RETRIEVING EMAIL " + std::to_string(n) + " OF " + std::to_string(pop.StatCount));
        if (!pop.QueryListSize(n) || pop.FullResult.empty()) {
            fail(host, which + " could not be fetched: " + loginFailure(pop));
            continue;
        }
        if (pop.ListSize > 0 && size_t(pop.ListSize) > pop.MaxReplySize) {
            fail(host, which + " is larger than the limit of " + std::to_string(pop.MaxReplySize) +
                           " bytes; it stays on the server");
            continue;
        }
        const std::string size = std::to_string(pop.ListSize);
        const std::string arrived = pre.asString(fld::DATE);
        TDD::Transaction tx(dd_);
        PreSortWriter writer(dd_, pop.ListSize, size, account.from, account.accid, &senderCheck_);
        bool ok;
        {
            SinkScope sink(pop, [&](std::string_view line) { writer.line(line); });
            ok = pop.RetrieveMessage(n);
        }
        if (!ok) {
            fail(host, which + " could not be fetched: " + loginFailure(pop));
            continue;  // rolled back: the header row stays
        }
        writer.finish();
        // The whole message takes the header row's place, arrived when it did.
        Cursor &to = *dd_.EMpresort;
        to.edit();
        to.setField(fld::DATE, arrived);
        to.post();
        whole[i] = to.asInt(fld::REC);
        if (!ids.findKey({uid})) {
            ids.insert();
            ids.setField(fld::MESSAGEID, uid);
            ids.setField(kDigestField, writer.digest());
            ids.post();
        }
        removeSkipMark(ids, account.accid, uid);
        if (pre.findKey({recs[i]})) pre.remove();
        tx.commit();
        // Stored whole: from here on the account's own rule holds.
        if (!account.leaveOnServer) pop.DeleteMessage(n);
    }
    progress_.status("LOGGING OUT");
    pop.CloseMailbox();
}

std::string MessageIdOf(std::string_view header)
{
    // The first "<...>" of the field; a reply names it as given, so an id
    // that a header line could not carry, or the field could not hold whole,
    // is left out.
    const size_t lt = header.find('<');
    const size_t gt = lt == std::string_view::npos ? lt : header.find('>', lt);
    if (gt == std::string_view::npos || gt - lt < 2 || gt + 1 > lt + 250) return {};
    const std::string_view id = header.substr(lt, gt + 1 - lt);
    for (unsigned char c : id.substr(1, id.size() - 2))
        if (c <= ' ' || c >= 127 || c == '<') return {};
    return std::string(id);
}

void StoreInPreSort(TDD &dd, const std::vector<std::string> &header, std::string_view eml, const std::string &size,
                    const std::string &from, int64_t accid, const std::string &date, SenderCheck *check,
                    int64_t reserveEml)
{
    mime::TMessHeader h;
    h.DecodeHeaders(header);
    Cursor &pre = *dd.EMpresort;
    pre.insert();
    if (reserveEml >= 0) pre.reserveBlob(fld::EML, reserveEml);
    else pre.writeBlob(fld::EML, eml);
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
    std::optional<SenderCheck> own;
    if (!check) check = &own.emplace(dd);
    pre.setField(fld::TRUST, EncodeTrust(check->check(h, header, check->trustedId(accid))));
    pre.setField(fld::MSGID, MessageIdOf(h.MessageID));
    pre.post();
}

void ChooseForSkipped(TDD &dd, const SkippedMessage &m, SkipChoice choice)
{
    OpenForCheck open(*dd.EMmessageid);
    auto tx = dd.transaction();
    setSkipMark(*dd.EMmessageid, m.accid, m.uid, choice == SkipChoice::TryAgain ? kRetry : kDelete);
    tx.commit();
}

void ForgetScreened(TDD &dd, Cursor &pre)
{
    const std::string uid = pre.asString(fld::SERVERUID);
    // A message gone from the server ("gone <id>") is nothing to delete there.
    if (uid.empty() || uid.find(' ') != std::string::npos) return;
    OpenForCheck open(*dd.EMmessageid);
    setSkipMark(*dd.EMmessageid, pre.asInt(fld::ACCID), uid, kDelete);
}

int Download::stillInPreSort() const
{
    if (storedRecs_.empty()) return 0;
    // A cursor of its own: the Pre-Sort list stays where it is.
    Cursor pre(dd_.EMpresort->database(), dd_.EMpresort->table(), "stayed", idx::rec);
    pre.open();
    int n = 0;
    for (int64_t rec : storedRecs_)
        if (pre.findKey({rec})) ++n;
    return n;
}

}  // namespace wm::mail
