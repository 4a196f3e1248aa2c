#pragma once
// Pre-sort processing: a downloaded Pre-Sort message becomes a stored In Box
// message with its bodies, embedded images and attachments; and the spam
// sort, which does that at once for every sender already in the address book.
//
// A move is all or nothing: the message is decoded before anything is
// written (a large base64 attachment, which cannot fail to decode, only as it
// is written), and the In Box row, its image and attachment rows, a new address
// book entry and the removal of the Pre-Sort row commit together.
#include "mail/NewMailNotice.h"
#include "mail/Progress.h"
#include "store/TDD.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mime {
class TIpMessage;
class TIpMimeEntity;
}  // namespace wm::mime

namespace wm::mail {

// A Pre-Sort message that could not be moved; what() names the message and
// the reason, for the user.
class MoveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name's extension without the dot, or empty (a name ending in a
// dot, or without one).
[[nodiscard]] std::string FileSuffix(std::string_view name);

// An image or attachment as the In Box keeps it (before the store cuts the
// name to its field's width).
struct StoredPart {
    bool image = false;
    std::string name, suffix, cid, bytes;
    // A large base64 part is decoded only as it is written, piece by piece,
    // from the message its form holds (bytes stays empty): the raw message
    // and the whole decoded part never stand in memory side by side.
    const mime::TIpMimeEntity *source = nullptr;
    // The decoded size.
    [[nodiscard]] int64_t size() const;
    // Hands the decoded bytes to `to` in pieces of about a megabyte.
    void decodeTo(const std::function<void(std::string_view)> &to) const;
};

// What pre-sort processing keeps of a raw message: both body forms, the
// attachment mark and the parts taken, in order. Throws mime::TIpMimeError
// when a body cannot be decoded.
struct StoredForm {
    std::string html, text;
    bool attachmentSeen = false;
    std::vector<StoredPart> parts;
    // The message the parts with a source are decoded from.
    std::shared_ptr<const mime::TIpMessage> message;
};
[[nodiscard]] StoredForm storedForm(std::string eml);

class PreSort {
public:
    explicit PreSort(TDD &dd);

    // Moves the current EMpresort row into the In Box and deletes it, in one
    // transaction; the Pre-Sort cursor then stands on the next row. Returns
    // the new EMREC. Throws MoveError and changes nothing when the message
    // cannot be decoded.
    int64_t MoveToInBox();

    // "Move email to IN BOX": as MoveToInBox for the Pre-Sort row with this
    // REC, then the In Box view. Returns false, with nothing moved, when no
    // Pre-Sort row has this REC.
    bool MovetoINBOX1Click(int64_t rec);

    // Deletes every Pre-Sort row (the remembered ids stay, so nothing is
    // fetched again).
    void DeleteAll();
    // Deletes the Pre-Sort rows with these RECs in one transaction: all of
    // them or, on a failure, none. Rows already gone are passed over.
    void DeleteRecs(const std::vector<int64_t> &recs);

    // True when the sender of the current Pre-Sort row is in the address book.
    bool senderKnown();

    // MoveToInBox in its two halves, for a caller that decodes elsewhere:
    // the current row's message decoded (no store change; throws MoveError),
    // and the decoded message written to the In Box in place of the current
    // row, a new address-book entry for its sender marked as come in by
    // how (a value of mail/Book.h's how).
    StoredForm decodeCurrent();
    int64_t storeCurrent(const StoredForm &d, std::string_view how = "presort");

private:
    TDD &dd_;
};

// Moves committed together by the spam sort at most (count, bytes).
inline constexpr int kSortBatch = 512;
inline constexpr size_t kSortBatchBytes = 32u << 20;
// Messages read ahead of the one being written, at most (count, bytes), and
// the threads that decode them.
inline constexpr size_t kSortAhead = 8;
inline constexpr size_t kSortAheadBytes = 32u << 20;
inline constexpr unsigned kSortDecoders = 2;

// Moves every Pre-Sort message whose sender is in the address book into the
// In Box, each move whole inside a commit. Returns the number moved. A
// MoveError ends the sort at that message: the ones before it are in the In
// Box (and gone from Pre-Sort), it stays in Pre-Sort.
//
// The store is lent to a thread of the sort's own for the whole sort (see
// Database::Loan), which reads, writes and commits while other threads
// decode; the caller's thread only beats progress, every kSortBeatMs, and
// must not touch the store meanwhile. Afterwards the data module's cursors
// read their rows again.
// arrived, when given, receives the sender and subject of each message moved,
// in the order moved.
//
// afterMove, when given, is called on the sort's thread after each move is
// written (and committed, when its batch is full) with the number moved so
// far: kill tests stop the sort at a chosen step with it.
inline constexpr int kSortBeatMs = 40;
int SpamSort(TDD &dd, Progress &progress, std::vector<Arrival> *arrived = nullptr,
             const std::function<void(int moved)> &afterMove = {});

}  // namespace wm::mail
