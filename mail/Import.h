#pragma once
// Bringing mail in from files another program wrote: an mbox file, a Maildir
// folder, or .eml files (or a folder of them). Every message is stored into
// Pre-Sort exactly as a downloaded one, and, for the In Box or the Cabinet,
// moved on by the same pre-sort processing.
//
// Messages are committed in batches, each one transaction. With each message
// goes a row in EMmessageid holding the digest of its bytes, so a message
// already imported is skipped: an import cut short by a crash or a Cancel is
// simply run again, and nothing comes in twice. A check keeps the same digest
// beside the id of each message it downloads, so mail fetched before (same
// Message-ID, same bytes) is skipped too.
//
// Readers stream: one message is in memory at a time, whatever the file's size.
#include "mail/MailDate.h"
#include "mail/Progress.h"
#include "store/TDD.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wm::mail {

// A source that cannot be read at all; what() names the file and the place.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SourceKind { Mbox, Maildir, Eml, EmlFolder, VCard, Csv };

// What a source is, told from its content (a folder from its subfolders).
// Throws ImportError for a missing, empty or binary file, or an unknown kind.
SourceKind sniffSource(const std::string &path);

// One message as a reader gives it.
struct SourceMessage {
    int64_t number = 0;        // from 1, in the order of the source
    std::string place;         // "file, line n" or the file name, for messages to the user
    std::string bytes;         // with CR LF line ends, as a download stores them
    std::string postmarkDate;  // the date-time of an mbox "From " line, for a message without Date
    bool answered = false;     // a Maildir "R" flag
    std::string problem;       // not empty: the message cannot be read, and why
    std::string note;          // not empty: stored, but the person should know this
};

// Reads the messages of a source one at a time.
class MessageReader {
public:
    virtual ~MessageReader() = default;
    // The next message; false at the end.
    virtual bool next(SourceMessage &m) = 0;
    // Bytes of the source read so far, and in all.
    virtual uint64_t bytesRead() const = 0;
    virtual uint64_t bytesTotal() const = 0;
};

// How the writer of an mbox file quoted body lines that begin with "From ".
// Nothing in the file tells, so it is the person's choice (mboxrd unless told):
// - mboxrd: every ">*From " line gained one ">"; each ">From ", ">>From " ...
//   loses one, and every line comes back as written.
// - mboxo: only "From " became ">From "; exactly ">From " loses its ">", as
//   the unquoting readers do (the qmail mbox rule), and ">>From " stays. A line
//   its sender wrote as ">From " cannot be told from a quoted "From " here and
//   comes back as "From ": the form's own loss, which no reader undoes (the
//   readers that never unquote keep it, and show every quoted line with ">").
// The two differ only on lines with two or more ">" before "From ".
enum class MboxForm { Mboxrd, Mboxo };

// An mbox file. A "From " line starts a message only at the start of the file
// or after an empty line, and only when it carries a postmark (a time and a
// four-digit year), as the careful readers do: an unescaped "From " inside a
// body is then taken as body text. Quoted "From " lines are unquoted as form
// says. A message with a Content-Length that lands exactly on the next "From "
// line or the end (mboxcl2) is taken by length, without unquoting.
std::unique_ptr<MessageReader> openMbox(const std::string &path, MboxForm form = MboxForm::Mboxrd);
// A Maildir: the files of cur/ and new/, in name order (delivery order).
std::unique_ptr<MessageReader> openMaildir(const std::string &path);
// .eml files, in the order given; a folder given stands for its .eml files
// in name order.
std::unique_ptr<MessageReader> openEmlFiles(const std::vector<std::string> &paths);
// The reader for any mail source, by sniffSource.
std::unique_ptr<MessageReader> openMailSource(const std::vector<std::string> &paths, MboxForm form = MboxForm::Mboxrd);

enum class ImportBox { PreSort, InBox, Cabinet };

struct ImportOptions {
    ImportBox box = ImportBox::PreSort;
    // Messages (count, bytes) committed together at most.
    size_t batchMessages = 500;
    size_t batchBytes = 32u << 20;
    // Told after each commit with the messages stored so far (a test's sign).
    std::function<void(int64_t stored)> committed;
    // Told with the status text: the source's bytes read so far and in all,
    // for a progress bar.
    std::function<void(uint64_t done, uint64_t total)> bytes;
    // How an mbox source quoted its "From " lines.
    MboxForm mboxForm = MboxForm::Mboxrd;
};

struct ImportResult {
    int64_t read = 0;     // messages met in the source
    int64_t stored = 0;   // new messages stored
    int64_t skipped = 0;  // stored before
    // Messages that could not be read, or were stored with a warning: each
    // names the message's number, its place and the reason.
    std::vector<std::string> problems;
    bool stopped = false;  // Cancel: what was committed stays
};

// Imports every message of the sources (one mbox file, one Maildir, or .eml
// files and folders) into box. Pre-Sort messages are then sorted by the
// address book as after a check. Progress gets the messages and bytes done
// and the time left; a stop is obeyed between messages, after the batch so
// far is committed. Throws ImportError when the source cannot be read at
// all; StoreError from the store (the open batch is rolled back, earlier
// ones stay).
ImportResult ImportMail(TDD &dd, Progress &progress, const std::vector<std::string> &sources,
                        const ImportOptions &options = {});

// The EMmessageid key that marks a message's bytes as imported; a check
// keeps the same key in the DIGEST field of a downloaded message's row.
std::string importKey(std::string_view bytes);
// importKey of bytes that come in pieces.
class ImportKeyBuilder {
public:
    ImportKeyBuilder();
    ~ImportKeyBuilder();
    ImportKeyBuilder(const ImportKeyBuilder &) = delete;
    ImportKeyBuilder &operator=(const ImportKeyBuilder &) = delete;
    void add(std::string_view bytes);
    std::string key();  // once, after the last piece

private:
    void *ctx_;  // EVP_MD_CTX
};
inline constexpr char kDigestField[] = "DIGEST";
inline constexpr char kDigestIndex[] = "digest";


}  // namespace wm::mail
