#include "mail/Send.h"

#include "net/TSMTPSend.h"
#include "mail/AccountServers.h"
#include "mail/Compose.h"
#include "store/Names.h"
#include "store/StoreError.h"
#include "text/TextRoutines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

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

// One Out Box message as the session thread takes it: all it needs, read
// from the store beforehand.
struct Job {
    int64_t rowid = 0, id = 0, emrec = 0;
    std::string eml, from;
    std::vector<std::string> recipients;  // To, Cc and Bcc: one RCPT TO each
    std::string what;                     // the message in a person's words
    net::ServerSettings server;
};

// What the session thread reports, in the order it happened.
struct Event {
    enum class Kind { Status, Error, Accepted, Done } kind;
    std::string text;  // Status, Error; Accepted: the message in a person's words
    int64_t rowid = 0, id = 0;
    bool tried = false;                  // Done: a session ran for it (not left by a stop)
    std::vector<std::string> refused{};  // Accepted: the recipients it did not reach
};

// Milliseconds between two beats of the caller's progress while sessions run.
constexpr int kBeatMs = 40;
// Messages handed to the sessions and not yet done, at most.
constexpr int kHandedAhead = 3;

// The sessions of a run, on a thread of their own, one message at a time.
// The store stays on the caller's thread: it hands the messages over a few
// ahead and commits the removals of accepted ones while the next session
// logs in and names sender and recipient, so the disk's sync seldom holds up
// the network. A session sends its data only once every message accepted
// before it is off the Out Box for good, so a crash leaves at most the one
// message in flight to go again.
class SessionThread {
public:
    SessionThread(int replyDeadlineMs, std::string heloName)
        : replyDeadlineMs_(replyDeadlineMs), heloName_(std::move(heloName)), thread_([this] { run(); })
    {
    }
    ~SessionThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = true;
            stop_ = true;
        }
        workCv_.notify_all();
        thread_.join();
    }
    SessionThread(const SessionThread &) = delete;
    SessionThread &operator=(const SessionThread &) = delete;

    // Queues a message; the sessions take them in turn.
    void hand(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            jobs_.push_back(std::move(job));
        }
        workCv_.notify_all();
    }
    // Sessions not yet begun are not begun; the one running ends at its
    // next wait, unless the server's verdict on its data is awaited.
    void stop() { stop_ = true; }
    // The events that came, waiting up to ms for the first.
    std::deque<Event> take(int ms)
    {
        std::unique_lock<std::mutex> lock(m_);
        eventCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !events_.empty(); });
        std::deque<Event> out;
        out.swap(events_);
        return out;
    }
    std::exception_ptr failure() const { return failure_; }
    // The removals of n accepted messages are committed.
    void settled(int n)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            unsettled_ -= n;
        }
        workCv_.notify_all();
    }

private:
    void post(Event e)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            events_.push_back(std::move(e));
        }
        eventCv_.notify_all();
    }
    void status(const char *text) { post({Event::Kind::Status, text}); }
    // Waits until no accepted message waits for its removal; false when the
    // run ended meanwhile.
    bool awaitSettled()
    {
        std::unique_lock<std::mutex> lock(m_);
        workCv_.wait(lock, [this] { return unsettled_ == 0 || closed_; });
        return unsettled_ == 0;
    }

    void run()
    {
        net::TSMTPSend smtp;
        smtp.Sock().HeartbeatRate = kBeatMs;
        smtp.Sock().OnHeartbeat = [this, &smtp] {
            if (stop_ && !smtp.DataVerdictPending) smtp.Sock().StopFlag = true;
        };
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_);
                workCv_.wait(lock, [this] { return !jobs_.empty() || closed_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            const bool tried = !stop_;
            try {
                if (tried) session(smtp, job);
            } catch (...) {
                failure_ = std::current_exception();
            }
            post({Event::Kind::Done, {}, job.rowid, job.id, tried});
        }
    }

    void session(net::TSMTPSend &smtp, const Job &job)
    {
        smtp.apply(job.server);
        smtp.ReplyDeadline = replyDeadlineMs_;
        if (!heloName_.empty()) smtp.HeloName = heloName_;
        auto failed = [&](const char *step) {
            post({Event::Kind::Error,
                  std::string("SMTP ERROR: ") + step + ":" + smtp.StatusText() + "  (" + reason(smtp) + ")"});
        };
        bool ok = true;
        std::vector<std::string> refused;
        status("LOGGING IN");
        if (!smtp.Login()) {
            failed("Login");
            ok = false;
        }
        if (job.server.tls == net::TlsMode::StartTls) {
            status("STARTING TLS");
            if (!smtp.StartTLS()) {
                if (ok && smtp.Sock().isOpen() && !smtp.FindCap("STARTTLS"))
                    post({Event::Kind::Error,
                          "SMTP ERROR: StartTLS:" + smtp.StatusText() + "  (the server does not offer STARTTLS)"});
                else failed("StartTLS");
                ok = false;
            }
        }
        if (ok) {
            status("MAIL FROM");
            if (!smtp.MailFrom(job.from, int64_t(job.eml.size()))) {
                failed("MailFrom");
                ok = false;
            }
        }
        if (ok) {
            // A refused recipient is listed; the others still get the message.
            status("MAIL TO");
            size_t accepted = 0;
            for (const std::string &to : job.recipients) {
                if (!smtp.Sock().isOpen()) refused.push_back(to);  // never named
                else if (smtp.MailTo(to)) ++accepted;
                else {
                    refused.push_back(to);
                    if (job.recipients.size() == 1) failed("MailTo");
                    else
                        post({Event::Kind::Error, "SMTP ERROR: MailTo:" + smtp.StatusText() + "  (" +
                                                      printableText(to) + " refused: " + reason(smtp) + ")"});
                }
            }
            ok = accepted > 0 && smtp.Sock().isOpen();
        }
        if (ok && awaitSettled()) {
            status("SENDING EMAIL");
            if (smtp.MailData(messageLines(job.eml))) {
                {
                    std::lock_guard<std::mutex> lock(m_);
                    ++unsettled_;
                }
                post({Event::Kind::Accepted, job.what, job.rowid, job.id, false, std::move(refused)});
            } else {
                failed("MailData");
            }
        }
        status("LOGGING OUT");
        if (!smtp.Logout()) failed("Logout");
    }

    const int replyDeadlineMs_;
    const std::string heloName_;
    std::mutex m_;
    std::condition_variable workCv_, eventCv_;
    std::deque<Job> jobs_;
    std::deque<Event> events_;
    bool closed_ = false;
    int unsettled_ = 0;  // accepted, removal not yet committed
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;  // written by the thread, read after Done
    std::thread thread_;          // last: starts once the rest is made
};

// Accepted messages that stay in the Out Box because the store failed, in
// words a person can act on.
std::string notRemoved(const std::vector<Event> &accepted, const StoreError &e)
{
    std::string which;
    for (const Event &a : accepted) which += (which.empty() ? "" : ", ") + a.text;
    const std::string why = e.diskFull() ? std::string("the disk is full") : e.what();
    return "The server has already accepted the message " + which + ", but it could not be taken off the Out Box (" +
           why + "). It stays there and may be sent again by the next SEND ALL. Sending stopped.";
}

// A message some recipients refused stays in the Out Box addressed to them
// only, so SEND ALL takes it to them and not again to the others.
void keepForRefused(Cursor &out, const Event &e)
{
    if (!out.gotoRow(e.rowid)) return;
    const Recipients all = RecipientsFromField(out.readBlob(fld::RECIPS), out.asString(fld::ADDRESS));
    Recipients left;
    auto keep = [&](const std::vector<Recipient> &from, std::vector<Recipient> &to) {
        for (const Recipient &r : from)
            if (std::find(e.refused.begin(), e.refused.end(), r.email) != e.refused.end()) to.push_back(r);
    };
    keep(all.to, left.to);
    keep(all.cc, left.cc);
    keep(all.bcc, left.bcc);
    const std::vector<std::string> envelope = left.envelope();
    if (envelope.empty()) return;
    out.edit();
    out.setField(fld::ADDRESS, envelope.front());
    out.writeBlob(fld::RECIPS, RecipientsField(left));
    out.post();
}

std::string keptForRefusedText(const Event &e)
{
    std::string who;
    for (const std::string &r : e.refused) who += (who.empty() ? "" : ", ") + printableText(r);
    return "The message " + e.text + " reached the other recipients; it stays in the Out Box addressed to " + who +
           " only, for SEND ALL to try again.";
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

    out.setIndex("date");
    // The rows to send, taken once: removing sent rows must not disturb the walk.
    const std::vector<int64_t> rows = out.orderedRowIds();
    size_t nextRow = 0;
    // Each handed message's kept copy, which shows how its sending went.
    std::map<int64_t, int64_t> keptOf;
    std::set<int64_t> acceptedRows;
    Cursor kept(dd_.EMemails->database(), dd_.EMemails->table(), tbl::EMemails, idx::emrec);
    kept.open();
    auto hasCopy = [&](int64_t rowid) {
        const auto it = keptOf.find(rowid);
        return it != keptOf.end() && it->second > 0 && kept.findKey({it->second}) &&
               kept.asString(fld::WAY) == way::Out;
    };
    auto mark = [&](int64_t rowid, const char *state) {
        if (!hasCopy(rowid)) return;
        kept.edit();
        kept.setField(fld::ANS, std::string(state));
        kept.post();
    };
    // Out Box rows whose copy already says the server took them: taken off
    // together once the run ends. Marking the copy alone commits one file
    // instead of two (a commit across files syncs about twice as often), and
    // a row whose copy is marked is never sent again, so a crash before the
    // rows go costs no second delivery.
    std::vector<int64_t> sentRows;
    struct RemoveSent {
        TDD &dd;
        Cursor &out;
        std::vector<int64_t> &rows;
        void now()
        {
            if (rows.empty()) return;
            TDD::Transaction tx(dd);
            for (int64_t rowid : rows)
                if (out.gotoRow(rowid)) out.remove();
            tx.commit();
            rows.clear();
        }
        ~RemoveSent()
        {
            try {
                now();
            } catch (...) {  // left for the next run, which skips them
            }
        }
    } removeSent{dd_, out, sentRows};
    // The next message to hand over, read ahead while a session runs.
    auto readNext = [&]() -> std::optional<Job> {
        while (nextRow < rows.size()) {
            const int64_t rowid = rows[nextRow++];
            if (!out.gotoRow(rowid)) continue;
            const std::optional<AccountServers> account = sendingAccountServers(dd_, out.asInt("ACCID"));
            if (!account) {
                errors_.push_back("SMTP ERROR: Login:" + net::smtpStatusText(0, 0, 0) +
                                  "  (no email account is set up)");
                continue;
            }
            Job job;
            job.rowid = rowid;
            job.id = out.asInt("ID");
            job.emrec = out.asInt(fld::EMREC);
            keptOf[rowid] = job.emrec;
            // Accepted by the server in a run that ended before its row went.
            if (hasCopy(rowid) && kept.asString(fld::ANS) == ans::Answered) {
                sentRows.push_back(rowid);
                continue;
            }
            job.eml = out.readBlob("EML");
            job.recipients = RecipientsFromField(out.readBlob(fld::RECIPS), out.asString(fld::ADDRESS)).envelope();
            job.from = account->from;
            job.what = "to " + out.asString("ADDRESS") + " (\"" + out.asString("SUBJECT") + "\")";
            job.server = account->smtp;
            if (timeoutMs > 0) job.server.timeoutMs = timeoutMs;
            if (!certsFolder.empty()) job.server.certsFolder = certsFolder;
            return job;
        }
        return std::nullopt;
    };

    SessionThread sessions(replyDeadlineMs, heloName);
    std::optional<Job> next = readNext();
    int handed = 0;  // sessions handed over and not yet done
    bool stopped = false;
    auto checkStop = [&] {
        if (!stopped && progress_.stopRequested()) {
            stopped = true;
            sessions.stop();
        }
        return stopped;
    };
    auto handAhead = [&] {
        while (next && handed < kHandedAhead && !checkStop()) {
            sessions.hand(std::move(*next));
            ++handed;
            next = readNext();
        }
    };
    handAhead();
    auto lastBeat = std::chrono::steady_clock::now();
    while (handed > 0) {
        std::vector<Event> accepted;
        std::vector<int64_t> failed;
        for (Event &e : sessions.take(kBeatMs)) {
            switch (e.kind) {
            case Event::Kind::Status:
                progress_.status(e.text);
                break;
            case Event::Kind::Error:
                errors_.push_back(std::move(e.text));
                break;
            case Event::Kind::Accepted:
                acceptedRows.insert(e.rowid);
                accepted.push_back(std::move(e));
                break;
            case Event::Kind::Done:
                --handed;
                if (e.tried && !acceptedRows.count(e.rowid)) failed.push_back(e.rowid);
                break;
            }
        }
        // The sessions have work while the removals wait for the disk.
        handAhead();
        if (!accepted.empty() || !failed.empty()) {
            // Accepted: off the Out Box at once, so nothing later sends it
            // again, and the kept copy shows it sent in the same commit.
            try {
                TDD::Transaction tx(dd_);
                for (const Event &e : accepted) {
                    if (e.refused.empty() && hasCopy(e.rowid)) {
                        mark(e.rowid, ans::Answered);
                        sentRows.push_back(e.rowid);
                    } else if (e.refused.empty()) {
                        if (out.gotoRow(e.rowid)) out.remove();
                    } else {
                        keepForRefused(out, e);
                        mark(e.rowid, kFailedMark);
                    }
                }
                for (int64_t rowid : failed) mark(rowid, kFailedMark);
                tx.commit();
            } catch (const StoreError &e) {
                throw StoreError(notRemoved(accepted, e), e.code());
            }
            if (!accepted.empty()) sessions.settled(int(accepted.size()));
            for (const Event &e : accepted) {
                if (e.refused.empty()) sent_.push_back(e.id);
                else errors_.push_back(keptForRefusedText(e));
            }
            // The copies changed through a cursor of their own.
            if (dd_.EMemails->active()) dd_.EMemails->refresh();
        }
        checkStop();
        auto now = std::chrono::steady_clock::now();
        if (now - lastBeat >= std::chrono::milliseconds(kBeatMs)) {
            progress_.heartbeat();
            lastBeat = now;
        }
    }
    if (sessions.failure()) std::rethrow_exception(sessions.failure());
    try {
        removeSent.now();
    } catch (const StoreError &e) {
        errors_.push_back(std::string("Sent messages could not be taken off the Out Box (") +
                          (e.diskFull() ? "the disk is full" : e.what()) +
                          "); they are marked sent and the next SEND ALL takes them off without sending them again.");
    }
}

}  // namespace wm::mail
