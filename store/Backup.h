#pragma once
// The zip backup of the store: the mail tables, the to-do tables and the
// files of the layers above (the calendar's store), and its restore. The archive is written beside the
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

// The ten mail table files, first in every archive and in this order.
const std::vector<std::string> &backupTableFiles();
// The to-do tables' files, also in the mail folder; after the ten.
const std::vector<std::string> &backupTodoFiles();

// One file of a backup: its name in the archive and where it lives.
struct BackupEntry {
    std::string name, path;
};
// What a backup of the store in mailFolder holds: the ten mail files, the
// to-do tables, then extra (files of the layers above, each under a name of
// its own, such as "Data/Calendar.FF2").
std::vector<BackupEntry> backupEntries(const std::string &mailFolder, const std::vector<BackupEntry> &extra = {});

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
// The same for the given files, in their order.
void BackupFiles(const std::vector<BackupEntry> &files, const std::string &target, const BackupProgress &progress = {});

// Puts the files of archive back: every entry of files that the archive
// holds replaces the file at its path; a file the archive lacks (an archive
// of an older version holds the ten mail files only) stays as it is. All
// entries are unpacked and checked beside their places first and only then
// renamed over them, so a bad archive changes nothing. The ten mail files
// must be in it. The tables must be closed. Returns the names restored;
// throws StoreError with the reason.
std::vector<std::string> RestoreFiles(const std::string &archive, const std::vector<BackupEntry> &files);

}  // namespace wm
