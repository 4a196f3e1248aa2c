#pragma once
// Filing and deleting stored messages: the moves between In Box, Pending and
// the Cabinet, the sweep that keeps Pending to one message per conversation
// (correspondent and subject), and deleting a message with every row that
// belongs to it. Each operation is one transaction: a failure leaves the
// store as it was.
#include "store/TDD.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace wm::mail {

// The sweep: every Pending message of this correspondent (BOOKREC) and
// SUBJECT goes to the Cabinet. The subject compares as the bbs index does.
// Reads through a cursor of its own, so DD.EMemails and DD.EMhist stay where
// they are; DD.EMemails is refreshed afterwards. Returns how many moved.
int NoPendingDups(TDD &dd, int64_t bookrec, std::string_view subject);

// Files message emrec in box (Pending or Cabinet) after sweeping the Pending
// messages of its conversation: the list menus' moves from the In Box and
// the CLOSE menu's two entries. False, with nothing changed, when no stored
// message has this EMREC or it is not in the In Box. DD.EMemails is
// refreshed afterwards.
bool FileEmail(TDD &dd, int64_t emrec, int box);

// "Move email directly to CABINET" of the Pending list: message emrec and
// every other Pending message of its conversation go to the Cabinet. False
// when no stored message has this EMREC.
bool MoveConversationToCabinet(TDD &dd, int64_t emrec);

// The filing after an inline reply, in one transaction: the answered
// message (EMREC answered) is marked answered ("A"), the Pending messages of
// its conversation go to the Cabinet, the reply's kept copy (EMREC kept) is
// put in box again (the sweep may have taken it along), and the answered
// message goes to the Cabinet when it was opened from the In Box
// (fromInBox). A message that is no longer stored is passed over.
// DD.EMemails is refreshed afterwards.
void FileReply(TDD &dd, int64_t answered, int64_t kept, int box, bool fromInBox);

// Deletes message emrec: its EMfiles, EMimages and EMfilesout rows, its
// Out Box row when way is "OUT" (a sent message still waiting), then its
// EMemails row; no other message's rows. The Out Box cursor is left on its
// date index at its first row. False, with nothing changed, when no stored
// message has this EMREC.
bool DeleteEmail(TDD &dd, int64_t emrec, std::string_view way);

// Deletes these messages as DeleteEmail does, in one transaction: all of
// them or, on a failure, none. EMREC values no longer stored are passed over;
// returns how many were deleted.
int DeleteEmails(TDD &dd, const std::vector<int64_t> &emrecs);

// Marks a message read (it was opened): through the list's cursor when it
// stands on the message, so the list shows the change at once.
void MarkRead(TDD &dd, int64_t emrec);

}  // namespace wm::mail
