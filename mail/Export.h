#pragma once
// Taking mail out as files another program reads: stored messages to an mbox
// file (the mboxrd form: every "From " line of a body, quoted or not, gets
// one more ">"), and one message to an .eml file.
//
// A Pre-Sort message goes out byte for byte as it arrived (EML). The In Box,
// Pending and the Cabinet keep no original, so their messages are rebuilt by
// the MIME builder from what is stored: sender, subject, date, both bodies,
// images and attachments.
//
// Files are written beside their final name and renamed once complete, so a
// crash or a failed write never leaves half a file under that name.
#include "mail/Progress.h"
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wm::mail {

// A stored message: a Pre-Sort row (REC) or an EMemails row (EMREC).
struct StoredRef {
    bool preSort = false;
    int64_t id = 0;
};

// Every message of a box (box::InBox, Pending, Cabinet), oldest first; or,
// with preSort, every Pre-Sort message.
std::vector<StoredRef> BoxMessages(TDD &dd, int box, bool preSort = false);

// Every message of the search's Found list, in its order; none when no
// search is open.
std::vector<StoredRef> FoundMessages(TDD &dd);

// The Internet message of a stored one, lines ended by CR LF. Throws
// std::runtime_error when it is not stored.
std::string MessageText(TDD &dd, const StoredRef &ref);

// Writes the messages to an mbox file at path. Returns how many were
// written; a stop leaves nothing at path. Throws std::runtime_error (the
// file named) when it cannot be written.
int64_t ExportMbox(TDD &dd, const std::vector<StoredRef> &refs, const std::string &path, Progress &progress);

// Writes one message to an .eml file at path.
void ExportEml(TDD &dd, const StoredRef &ref, const std::string &path);

// Writes bytes to path through a temporary file beside it, synced and then
// renamed. Throws std::runtime_error naming the file.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    ~AtomicFile();  // without commit(): the temporary file goes
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    void write(std::string_view bytes);
    void commit();

private:
    void flush();
    std::string path_, temp_, buf_;
    int fd_ = -1;
};

}  // namespace wm::mail
