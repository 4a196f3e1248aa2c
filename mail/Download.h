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
#include "mail/Progress.h"
#include "net/LineList.h"
#include "store/TDD.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

// Writes one message as a new Pre-Sort row, inside the caller's transaction:
// sender and subject from its header lines (no terminators), its bytes in
// EML, the date-time date (empty: now). Downloads and imports both store
// through here, so their rows come out the same.
void StoreInPreSort(TDD &dd, const std::vector<std::string> &header, std::string_view eml, const std::string &size,
                    const std::string &from, int64_t accid, const std::string &date = {});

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

    // The POP3 hosts where logging in failed, in the order met.
    const std::vector<std::string> &failedHosts() const { return failedHosts_; }
    // For each failed host, why logging in failed (the first failure: the
    // socket's error, else the server's refusal), control characters blanked.
    const std::vector<std::string> &failureReasons() const { return failureReasons_; }
    // The lines of the failed-hosts dialog: each host with its reason.
    std::vector<std::string> failedLines() const;
    // Messages stored in Pre-Sort by this object so far.
    int stored() const { return stored_; }

    // Reachability test before an account is polled (host, port); replaced by
    // tests.
    std::function<bool(const std::string &, const std::string &)> ping;
    // Longest wait for a server's next reply piece, in ms.
    int timeoutMs = 60000;
    // Extra trusted certificates for TLS (empty: the program's own folder).
    std::string certsFolder;

private:
    class Pass;
    void pullAccounts(bool all);
    void PullToPRESORT();
    void storeMessage(const std::string &uid, const net::LineList &lines, const std::string &size,
                      const std::string &from, int64_t accid);

    TDD &dd_;
    Progress &progress_;
    bool pullOneOnly_ = false;
    std::vector<std::string> failedHosts_, failureReasons_;
    int stored_ = 0;
};

}  // namespace wm::mail
