#pragma once
// The download cycle of one check: for each account that takes part, log
// into its POP3 server, fetch every message whose unique id has not been seen
// before into the Pre-Sort box, remember the id, and delete the server copies
// unless the account leaves mail on the server.
//
// A message is never lost on the way: its Pre-Sort row and its remembered id
// are written in one transaction, and a server copy is deleted only when the
// message is durably stored (now or by an earlier check). A message whose LIST or RETR
// failed, or whose UIDL line cannot be read, is left on the server untouched
// for the next check.
//
// An account that screens (SCREEN) first reads each new message's header
// (TOP n 0): a sender in the address book gets the whole message as above;
// any other sender's message is stored as its header alone, its Pre-Sort row
// naming its unique id (SERVERUID), and stays on the server, never deleted
// there, until the person moves or views it (FetchWhole) or deletes it
// (the next check deletes it on the server). One the server no longer lists
// is told, once, and its row marked "gone <id>".
#include "mail/Progress.h"
#include "mail/SenderTrust.h"
#include "net/TPOP3Send.h"
#include "store/TDD.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wm {
struct AccountServers;
}

namespace wm::mail {

// A Message-ID field's "<id>" as a reply names it; empty when the field has
// none a header line could carry whole in 250 characters.
[[nodiscard]] std::string MessageIdOf(std::string_view header);

// Writes one message as a new Pre-Sort row, inside the caller's transaction:
// sender and subject from its header lines (no terminators), its bytes in
// EML, the date-time date (empty: now), and what is known of the sender
// (TRUST, by check, or by one of its own when null). Downloads and imports
// both store through here, so their rows come out the same.
// reserveEml >= 0: EML gets room for that many bytes instead, to be filled
// through the cursor's openBlob once the row is posted (eml unused).
void StoreInPreSort(TDD &dd, const std::vector<std::string> &header, std::string_view eml, const std::string &size,
                    const std::string &from, int64_t accid, const std::string &date = {}, SenderCheck *check = nullptr,
                    int64_t reserveEml = -1);

// A message a check left on the server because it could not be taken within
// the limits. It is remembered (per account and unique id) and not asked for
// again until the person chooses what becomes of it.
struct SkippedMessage {
    int64_t accid = 0;
    std::string uid;
};
enum class SkipChoice {
    TryAgain,        // the next check fetches it, whatever its size
    DeleteOnServer,  // the next check deletes it on the server, unfetched
};
// Records the choice for the next check.
void ChooseForSkipped(TDD &dd, const SkippedMessage &m, SkipChoice choice);

// Before the current row of pre (on EMpresort) is deleted: when it holds a
// screened message's header alone, the next check deletes the message on
// the server. Inside the caller's transaction.
void ForgetScreened(TDD &dd, Cursor &pre);

class Download {
public:
    // Fetched messages committed together at most (count, bytes).
    static constexpr size_t kBatchMessages = 50;
    static constexpr size_t kBatchBytes = 16u << 20;

    Download(TDD &dd, Progress &progress);

    // Checks every account whose POP3AUTO is set, in the order of the
    // accounts' current index (the default account first).
    void PullAutoPRESORT();
    // Checks the account on which EMaccounts stands, whatever its POP3AUTO.
    void PullOnePRESORT();

    // Fetches the whole message of each screened Pre-Sort row among recs,
    // one session per account, finding it by its unique id. Each arrives
    // as a new Pre-Sort row (with the header row's arrival date) that takes
    // the header row's place in one transaction with its remembered id; only
    // then, unless the account leaves mail on the server, is it deleted
    // there. Returns, for each rec, the REC of the row holding its whole
    // message (a row that was not screened keeps its own), or 0: no such
    // row, or not fetched (listed among the failures; a message gone from
    // the server leaves its header row marked so).
    std::vector<int64_t> FetchWhole(const std::vector<int64_t> &recs);

    // The POP3 hosts of every failure of the check, in the order met: no
    // connection, a refused login, a listing or a message that could not be
    // read. A host may appear once per failure.
    const std::vector<std::string> &failedHosts() const { return failedHosts_; }
    // For each failure, why (the socket's error, else the server's refusal;
    // for a message, which one and how much of it arrived), control
    // characters blanked.
    const std::vector<std::string> &failureReasons() const { return failureReasons_; }
    // The lines of the failed-hosts dialog: each host with its reason.
    std::vector<std::string> failedLines() const;
    // Messages stored in Pre-Sort by this object so far.
    int stored() const { return stored_; }
    // Of them, those stored as headers only (screened, still on the server).
    int screened() const { return screened_; }
    // How many of them are still in Pre-Sort (the sort after the check
    // leaves the unknown senders' there): what the check's count tells.
    int stillInPreSort() const;
    // The check ended because the store could not write (a full disk): a
    // sort now would meet the same store and say so a second time.
    bool storeFailed() const { return storeFailed_; }
    // Messages skipped, now or by an earlier check, that stay on the server
    // (each also has a line among the failures).
    const std::vector<SkippedMessage> &skippedMessages() const { return skippedList_; }

    // Largest message taken; a larger one is skipped, left on the server and
    // listed, and the check goes on.
    size_t maxMessageBytes = net::TPOP3Send::DefaultMaxReplySize;
    // New connections one account's check may open after skips that closed
    // the connection.
    static constexpr int kMaxSkipSessions = 20;
    // Size limit for a skipped message the person asked to have tried again:
    // near the largest value the store takes.
    static constexpr size_t kRetryMaxBytes = 900u << 20;
    // New messages one account's check takes at most, so that its listing's
    // bookkeeping stays small whatever the server claims; the rest wait for
    // the next check.
    static constexpr size_t kMaxNewPerCheck = 100000;

    // Whether the machine has a network at all: a server that cannot be
    // reached while it has none is not listed as failed. Replaced by tests.
    std::function<bool()> networkUp;
    // Longest wait for a server's next reply piece, in ms.
    int timeoutMs = 60000;
    // Extra trusted certificates for TLS (empty: the program's own folder).
    std::string certsFolder;

private:
    class Pass;
    void pullAccounts(bool all);
    void PullToPRESORT();
    // PullToPRESORT, with a store failure listed (how many new messages were
    // stored before it); false when it failed so.
    bool pullStoring();
    bool pullSession(const AccountServers &account);
    // Applies the account's POP3 settings and logs in; a failure is listed.
    bool logIn(net::TPOP3Send &pop, const AccountServers &account);
    void wholeSession(const AccountServers &account, Cursor &pre, const std::vector<int64_t> &recs,
                      const std::vector<size_t> &places, std::vector<int64_t> &whole);
    static std::string goneText(Cursor &pre);
    void fail(const std::string &host, const std::string &reason);

    TDD &dd_;
    Progress &progress_;
    bool pullOneOnly_ = false;
    std::vector<std::string> failedHosts_, failureReasons_;
    // Unique ids skipped by this check: not asked for again, not deleted.
    std::set<std::string> skipped_;
    std::vector<SkippedMessage> skippedList_;
    int stored_ = 0;
    int screened_ = 0;
    std::vector<int64_t> storedRecs_;  // the Pre-Sort RECs of what was stored
    SenderCheck senderCheck_{dd_};
    int committed_ = 0;  // of stored_, those committed
    bool storeFailed_ = false;
};

}  // namespace wm::mail
