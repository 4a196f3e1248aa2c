#pragma once
// Stripping a received message of its attachments: the files and attached
// images go, the message stays with its text and the images its HTML shows.
#include "store/TDD.h"

#include <cstdint>

namespace wm::mail {

// True when message emrec is a received message ("IN") whose ATT reads
// "ATT": the only kind "Delete email attachments" acts on. Read through a
// cursor of its own, so DD.EMemails stays where it is.
[[nodiscard]] bool CanStripAttachments(TDD &dd, int64_t emrec);

// Deletes every EMfiles row of message emrec and every EMimages row of it
// without a content id, and empties the message's ATT, in one transaction:
// a failure leaves all of it as it was. Images with a content id stay, so
// the message still shows them; no other message's rows are touched. The
// row is written through DD.EMemails when it stands on the message, else
// through a cursor of its own (DD.EMemails is then refreshed). Afterwards
// EMfiles, EMimages and EMfilesout have no range and stand on their emrec
// index. False, with nothing changed, when no received message with
// attachments has this EMREC.
bool StripAttachments(TDD &dd, int64_t emrec);

}  // namespace wm::mail
