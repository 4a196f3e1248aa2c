#pragma once
// Removing a message that waits in the Out Box before it was sent, together
// with its kept copy and the rows that belong to that copy.
#include "store/TDD.h"

#include <cstdint>

namespace wm::mail {

// Deletes every EMfiles, EMimages and EMfilesout row of message emrec,
// without asking; files on disk are not touched. Ranges on those cursors are
// cancelled and their indexes left as they were.
void DeleteAttach(TDD &dd, int64_t emrec);

// "Cancel and Delete this email": the Out Box row with this ID, the kept
// copy in EMemails with its EMREC and that copy's attachment rows go in one
// transaction, so a failure leaves all of them in place. What stays of a
// message that reached some recipients (those refused it wait) keeps its
// copy and files, marked sent. Both rows are found
// through cursors of their own: DD.EMemails and the history cursor stay
// where they are (a list over DD.EMemails must be read again); DD.EMout is
// refreshed, standing on the row after the one removed. False, with nothing
// changed, when no Out Box row has this ID.
bool CancelandDelete(TDD &dd, int64_t outId);

}  // namespace wm::mail
