#pragma once
// The sending run (DoEmailSend): every message of the Out Box goes out in an
// SMTP session of its own, through the account it was written for (the
// default account when that one is gone).
//
// A message leaves the Out Box only once the server has accepted it (250
// after the data), and its removal is committed at once: a crash, a store
// error or a stop later in the run never sends it again. A message that
// failed at any step stays queued, unchanged, for the next run; so does one
// whose verdict never came (the server may then have it: better twice than
// lost). A stop ends the run after the current session; the message being
// sent then stays queued unless its verdict was already on the way.
//
// The sessions run on a thread of their own; the store, the progress and the
// error list stay on the caller's thread, which commits a removal while the
// next session logs in. That session sends its data only once the removal is
// committed, so a crash sends again at most the one message in flight. When
// the removal cannot be committed (a full disk), the run ends with a
// StoreError naming the message the server already has: it stays queued and
// may go again.
#include "mail/Progress.h"
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wm::mail {

// The kept copy's ANS while its message waits in the Out Box: not yet tried,
// or its last try failed. Once the server accepts it, it reads "A" as every
// sent message does.
inline constexpr char kQueuedMark[] = "...";
inline constexpr char kFailedMark[] = "ERR";

class Send {
public:
    // Caption of the dialog that lists errorLines().
    static constexpr const char *ErrorCaption = "Error: One or more emails errors...";

    Send(TDD &dd, Progress &progress);

    // Sends the whole Out Box in the order of its "date" index. Leaves EMout
    // on its first row and EMaccounts on its "default" index at its first
    // row. Store errors propagate; what was sent before stays removed.
    void DoEmailSend();

    // One line per failed step, in the order met: the step's fixed text, the
    // client's status text, then why in two blanks and brackets (the socket's
    // reason or the server's answer, control characters blanked).
    const std::vector<std::string> &errorLines() const { return errors_; }
    // The ID of every Out Box row sent by this run, in the order sent.
    const std::vector<int64_t> &sentIds() const { return sent_; }

    // Longest wait for a server's next reply piece, in ms (0: the account's).
    int timeoutMs = 0;
    // Longest time one reply (the greeting too) may take, in ms.
    int replyDeadlineMs = 30000;
    // Extra trusted certificates for TLS (empty: the account's).
    std::string certsFolder;
    // Name given in EHLO (empty: this host's name).
    std::string heloName;

private:
    TDD &dd_;
    Progress &progress_;
    std::vector<std::string> errors_;
    std::vector<int64_t> sent_;
};

}  // namespace wm::mail
