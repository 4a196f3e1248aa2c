#pragma once
// The address book's provenance and forgetting. Every entry records how it
// came in (HOW) and when (SINCE); an entry can be deleted, after which its
// sender's mail goes to Pre-Sort again; and a move out of Pre-Sort, which
// trusts the sender, can be taken back whole.
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

// The ways into the address book, as HOW keeps them.
namespace how {
inline constexpr char Typed[] = "typed";        // in the address book window
inline constexpr char Sent[] = "sent";          // a recipient of sent mail
inline constexpr char PreSort[] = "presort";    // the sender of a message moved out of Pre-Sort
inline constexpr char Imported[] = "imported";  // from an address book file or imported mail
}  // namespace how

// Stamps the row being inserted (or edited) in book with how it came in and now.
void MarkArrival(Cursor &book, std::string_view how);

// The words the address book window shows for a HOW value ("Typed in",
// "Sent to", ...); empty for an entry from before provenance was kept.
std::string ArrivalText(std::string_view how);

// Deletes the entry bookrec, in one transaction. The messages already
// stored stay where they are; the sender's next mail goes to Pre-Sort.
// False when no entry has this BOOKREC.
bool ForgetContact(TDD &dd, int64_t bookrec);

// What moves out of Pre-Sort made, kept so that they can be taken back.
struct TrustUndo {
    struct Moved {
        int64_t emrec = 0;
        std::string address, subject, date, size, fromto, eml, sent, trust, msgid;
        int64_t accid = 0;
    };
    std::vector<Moved> moved;
    std::vector<int64_t> newEntries;   // entries the moves added to the address book
    std::vector<std::string> senders;  // the addresses of newEntries, for the status line
    bool empty() const { return moved.empty(); }
};

// Moves the current Pre-Sort row into the In Box as PreSort::MoveToInBox
// does, and adds what undoes it to undo. Returns the new EMREC; throws
// MoveError with nothing changed.
int64_t MoveTrusting(TDD &dd, TrustUndo &undo);

// Takes the moves back, in one transaction: each message still stored goes
// back to Pre-Sort as it was (its In Box row, images and attachments
// removed), and the entries the moves added are deleted. Returns the number
// of messages returned.
int UndoTrust(TDD &dd, const TrustUndo &undo);

}  // namespace wm::mail
