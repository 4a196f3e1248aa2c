#pragma once
// The zip backup of the mail tables. The archive is written beside the
// chosen file under a temporary name, read back entry by entry (every CRC
// checked) and only then renamed over the chosen file, so a failure at any
// point leaves an earlier backup of the same name as it was. Each file is
// deflated in pieces on every core, the pieces joined into the entry's one
// deflate stream, so memory stays a few MB whatever the store's size.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wm {

// The table files a backup holds, in the archive's order.
const std::vector<std::string> &backupTableFiles();

// Called now and then while the archive is written and checked, on the
// calling thread: bytes done of bytes to do (each file counts once for
// writing and once for checking).
using BackupProgress = std::function<void(int64_t done, int64_t total)>;

// Writes a zip archive of the backup table files in mailFolder to target:
// deflate level 9, each entry under its file name alone, no password. The
// tables must be closed. Throws StoreError with the reason on any failure
// (a missing or unreadable table file, a full disk, a bad read-back); target
// is then untouched and no temporary file is left.
void BackupFiles(const std::string &mailFolder, const std::string &target, const BackupProgress &progress = {});

}  // namespace wm
