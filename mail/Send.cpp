#include "mail/Send.h"

#include "net/TSMTPSend.h"
#include "mail/AccountServers.h"
#include "mail/Compose.h"
#include "text/TextRoutines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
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
    int64_t rowid = 0, id = 0;
    std::string eml, from;
    std::vector<std::string> recipients;  // To, Cc and Bcc: one RCPT TO each
    net::ServerSettings server;
};

// What the session thread reports, in the order it happened.
struct Event {
    enum class Kind { Status, Error, Accepted, Done } kind;
    std::string text;  // Status, Error
    int64_t rowid = 0, id = 0;
};

// Milliseconds between two beats of the caller's progress while sessions run.
constexpr int kBeatMs = 40;
// Messages handed to the sessions and not yet done, at most.
constexpr int kHandedAhead = 3;

// The sessions of a run, on a thread of their own, one message at a time.
// The store stays on the caller's thread: it hands the messages over a few
// ahead and commits the removals of accepted ones while the next sessions
// already run, so the disk's sync never holds up the network; the messages
// accepted during one commit are removed together in the next.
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
            try {
                if (!stop_) session(smtp, job);
            } catch (...) {
                failure_ = std::current_exception();
            }
            post({Event::Kind::Done, {}, job.rowid, job.id});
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
                if (smtp.MailTo(to)) ++accepted;
                else if (job.recipients.size() == 1) failed("MailTo");
                else
                    post({Event::Kind::Error, "SMTP ERROR: MailTo:" + smtp.StatusText() + "  (" + printableText(to) +
                                                  " refused: " + reason(smtp) + ")"});
                if (!smtp.Sock().isOpen()) break;
            }
            ok = accepted > 0 && smtp.Sock().isOpen();
        }
        if (ok) {
            status("SENDING EMAIL");
            if (smtp.MailData(messageLines(job.eml))) post({Event::Kind::Accepted, {}, job.rowid, job.id});
            else failed("MailData");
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
    std::atomic<bool> stop_{false};
    std::exception_ptr failure_;  // written by the thread, read after Done
    std::thread thread_;          // last: starts once the rest is made
};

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
            job.eml = out.readBlob("EML");
            job.recipients = RecipientsFromField(out.readBlob(fld::RECIPS), out.asString(fld::ADDRESS)).envelope();
            job.from = account->from;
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
        for (Event &e : sessions.take(kBeatMs)) {
            switch (e.kind) {
            case Event::Kind::Status:
                progress_.status(e.text);
                break;
            case Event::Kind::Error:
                errors_.push_back(std::move(e.text));
                break;
            case Event::Kind::Accepted:
                accepted.push_back(std::move(e));
                break;
            case Event::Kind::Done:
                --handed;
                break;
            }
        }
        // The sessions have work while the removals wait for the disk.
        handAhead();
        if (!accepted.empty()) {
            // Accepted: off the Out Box at once, so nothing later sends it again.
            TDD::Transaction tx(dd_);
            for (const Event &e : accepted)
                if (out.gotoRow(e.rowid)) out.remove();
            tx.commit();
            for (const Event &e : accepted) sent_.push_back(e.id);
        }
        checkStop();
        auto now = std::chrono::steady_clock::now();
        if (now - lastBeat >= std::chrono::milliseconds(kBeatMs)) {
            progress_.heartbeat();
            lastBeat = now;
        }
    }
    if (sessions.failure()) std::rethrow_exception(sessions.failure());
}

}  // namespace wm::mail
