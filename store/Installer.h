#pragma once
#include <string>

namespace wm {

// Lays down a new, empty mail store in programFolder + "MAIL/": the twelve
// table files and the Config rows with their first values (the calendar's
// store comes from cal::installProgramStores). Refuses (throws
// StoreError, nothing changed) when a store is already there. The store is
// built in a scratch folder and renamed into place, so a failure never leaves
// half a store behind.
void installStore(const std::string &programFolder);

}  // namespace wm
