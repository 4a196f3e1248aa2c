/*
 * Reads mail from files into the store. sniffSource tells an mbox file, a Maildir, .eml files or
 * folders and address books apart, and openMailSource returns a MessageReader that yields one
 * SourceMessage at a time. Each message carries its bytes with CR LF line ends, plus a problem
 * that keeps it out or a note that lets it in with a warning. ImportMail pulls messages from that
 * reader and skips any whose SHA-256 import key is already in EMmessageid, either as its own key
 * or as a check's DIGEST. It stores every other message in Pre-Sort together with its key and,
 * when asked, moves it on to the In Box or the Cabinet. Writes are committed in batches bounded by
 * message count and bytes, and progress is shown throttled, with a time estimate.
 */
#include "mail/Import.h"

#include "mail/Book.h"
#include "mail/Download.h"
#include "mail/PreSort.h"
#include "store/DateTime.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace wm::mail {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool startsNoCase(std::string_view s, std::string_view p)
{
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (lower(s[i]) != lower(p[i])) return false;
    return true;
}

// Drops one "\n" and then one "\r", so "a\r\n" and "a\n" both give "a".
std::string_view chomp(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// A postmark line: "From " with a time (h:mm) and a four-digit year after it.
bool isPostmark(std::string_view line)
{
    if (line.substr(0, 5) != "From ") return false;
    line = chomp(line);
    bool time = false, year = false;
    // The colon is searched for from index 6, so its left digit is at least the first character
    // after "From ".
    for (size_t i = 6; i + 1 < line.size(); ++i)
        if (line[i] == ':' && digit(line[i - 1]) && digit(line[i + 1])) time = true;
    // A year is four digits with a space before them and a space or the line's end after them, so
    // a run of five digits never counts. A line with only a time or only a year is no postmark.
    for (size_t i = 5; i + 4 <= line.size(); ++i)
        if (line[i - 1] == ' ' && digit(line[i]) && digit(line[i + 1]) && digit(line[i + 2]) && digit(line[i + 3]) &&
            (i + 4 == line.size() || line[i + 4] == ' '))
            year = true;
    return time && year;
}

// A header field's first line: a name of printable characters, then ":".
bool isHeaderLine(std::string_view line)
{
    // The name runs up to the first colon and may hold no space, control or non-ASCII byte. So a
    // postmark fails on its spaces, and so does a line starting with ":".
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i)
        if (line[i] <= ' ' || line[i] > '~') return false;
    return true;
}

// Appends text with every line end made CR LF, and a last line end.
void appendCrlf(std::string &out, std::string_view text)
{
    // Each "\n" or "\r\n" becomes "\r\n", and a last line without an end gets one: "a\nb" appends
    // "a\r\nb\r\n". Empty text appends nothing.
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line);
        out.append("\r\n");
        start = nl + 1;
    }
}

std::string sysError(const std::string &path, const char *what)
{
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

// A file read a line at a time through a buffer of its own.
class LineFile {
public:
    // Reads through a 1 MiB buffer. size_ stays 0 when fstat fails, and a failed open throws
    // before any descriptor is held.
    explicit LineFile(const std::string &path) : path_(path), buf_(1u << 20)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw ImportError(sysError(path, "cannot be opened"));
        struct stat st {};
        if (fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
    }
    ~LineFile() { ::close(fd_); }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    // The next line with its "\n" (the last may lack it); false at the end.
    bool line(std::string &out)
    {
        out.clear();
        for (;;) {
            // An empty buffer ends the line only when nothing more can be read, so a line longer
            // than the buffer continues across fills. At the end with nothing gathered the call
            // returns false; with a partial line it returns that line and sets cut_.
            if (pos_ == end_ && !fill()) {
                if (out.empty()) return false;
                ++lineNo_;
                cut_ = true;
                return true;
            }
            const char *s = buf_.data() + pos_;
            const void *nl = std::memchr(s, '\n', end_ - pos_);
            // n covers the bytes up to and including the "\n", or the rest of the buffer when
            // there is none.
            size_t n = nl ? size_t(static_cast<const char *>(nl) - s) + 1 : end_ - pos_;
            out.append(s, n);
            pos_ += n;
            offset_ += n;
            if (nl) {
                ++lineNo_;
                return true;
            }
        }
    }
    // Up to n bytes; fewer at the end.
    void bytes(std::string &out, uint64_t n)
    {
        out.clear();
        // Stops early only at the end of the file, so getting fewer than n bytes means the file
        // was shorter. lineNo_ moves on by the "\n" bytes taken, which keeps later line numbers
        // right.
        while (n > 0 && (pos_ < end_ || fill())) {
            size_t k = size_t(std::min<uint64_t>(n, end_ - pos_));
            out.append(buf_.data() + pos_, k);
            pos_ += k;
            offset_ += k;
            n -= k;
        }
        lineNo_ += int64_t(std::count(out.begin(), out.end(), '\n'));
    }
    // Drops the buffered bytes. The caller supplies the line number belonging to offset, since it
    // cannot be recounted here.
    void seek(uint64_t offset, int64_t lineNo)
    {
        if (lseek(fd_, off_t(offset), SEEK_SET) < 0) throw ImportError(sysError(path_, "cannot be read"));
        pos_ = end_ = 0;
        offset_ = offset;
        lineNo_ = lineNo;
    }
    uint64_t offset() const { return offset_; }
    int64_t lineNo() const { return lineNo_; }
    uint64_t size() const { return size_; }
    // True once a last line without its "\n" was read.
    bool cut() const { return cut_; }

private:
    // Retries a read interrupted by a signal, and returns false at the end of the file with the
    // buffer left empty.
    bool fill()
    {
        ssize_t r;
        do r = ::read(fd_, buf_.data(), buf_.size());
        while (r < 0 && errno == EINTR);
        if (r < 0) throw ImportError(sysError(path_, "cannot be read"));
        pos_ = 0;
        end_ = size_t(r);
        return r > 0;
    }

    std::string path_;
    int fd_ = -1;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t offset_ = 0, size_ = 0;
    int64_t lineNo_ = 0;
    bool cut_ = false;
};

// The value of a header field in a CR LF header block, unfolded; empty when
// the field is missing.
std::string headerValue(std::string_view head, std::string_view name)
{
    // Looks only up to the first empty line, which ends the header. It takes the first field whose
    // name matches regardless of case and is followed directly by ":".
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        if (line.empty()) break;
        if (line.size() > name.size() && line[name.size()] == ':' && startsNoCase(line, name)) {
            std::string v(line.substr(name.size() + 1));
            start = end + 2;
            // Continuation lines (starting with a space or tab) are joined without their CR LF but
            // with their leading blanks. Only blanks at the very start of the value are trimmed,
            // so "Content-Length:  42" gives "42".
            while (start < head.size() && (head[start] == ' ' || head[start] == '\t')) {
                end = head.find("\r\n", start);
                if (end == std::string_view::npos) end = head.size();
                v += head.substr(start, end - start);
                start = end + 2;
            }
            size_t a = v.find_first_not_of(" \t");
            return a == std::string::npos ? std::string() : v.substr(a);
        }
        start = end + 2;
    }
    return {};
}

class MboxReader final : public MessageReader {
public:
    MboxReader(const std::string &path, MboxForm form) : path_(path), file_(path), form_(form)
    {
        // line() clears its output when nothing is left, so an empty or all-blank file ends this
        // loop with line empty.
        std::string line;
        while (file_.line(line) && chomp(line).empty()) {}
        if (line.empty()) throw ImportError(path + ": the file is empty");
        // Only "From " is required here, not a full postmark.
        if (line.substr(0, 5) != "From ")
            throw ImportError(path + ", line " + std::to_string(file_.lineNo()) +
                              ": not an mbox file (it does not begin with a \"From \" line)");
        postmark_ = line;
        postmarkLine_ = file_.lineNo();
    }

    bool next(SourceMessage &m) override
    {
        if (postmark_.empty()) return false;
        m = {};
        m.number = ++count_;
        m.place = path_ + ", line " + std::to_string(postmarkLine_);
        m.postmarkDate = storeDateOf(chomp(postmark_).substr(5));
        postmark_.clear();
        readHeader(m);
        // A message cut short inside its header, or a header that runs to the file's end, has no
        // body to read.
        if (!postmark_.empty() || atEnd_) return finish(m);
        if (!byLength(m)) readBody(m);
        return finish(m);
    }
    uint64_t bytesRead() const override { return file_.offset(); }
    uint64_t bytesTotal() const override { return file_.size(); }

private:
    // Appends a line as the message keeps it: unquoted, CR LF.
    void keep(std::string &out, std::string_view line) const
    {
        // In mboxrd form, any run of ">" before "From " loses one (">>From a" becomes ">From a").
        // In the other form only a single ">" is removed, so ">>From a" stays as it is.
        std::string_view l = chomp(line);
        size_t q = 0;
        while (q < l.size() && l[q] == '>') ++q;
        const bool quoted = form_ == MboxForm::Mboxrd ? q > 0 : q == 1;
        if (quoted && l.substr(q, 5) == "From ") l.remove_prefix(1);
        out.append(l);
        out.append("\r\n");
    }

    void noteCut()
    {
        if (file_.cut()) note_ = "the file ends in the middle of a line: the message may be cut short";
    }

    void readHeader(SourceMessage &m)
    {
        atEnd_ = true;
        while (file_.line(line_)) {
            // A header never starts with "From ": this one starts the next
            // message (the one before was cut short).
            if (isPostmark(line_)) {
                postmark_ = line_;
                postmarkLine_ = file_.lineNo();
                note_ = "it ends inside its header: cut short";
                atEnd_ = false;
                return;
            }
            keep(m.bytes, line_);
            if (chomp(line_).empty()) {
                atEnd_ = false;
                return;
            }
        }
        noteCut();
        // A cut last line takes precedence over the header note. With no bytes at all, no note is
        // set and finish reports the missing header line.
        if (note_.empty() && !m.bytes.empty()) note_ = "the file ends inside its header: cut short";
    }

    // A Content-Length that ends exactly at the next postmark (or the file's
    // end) is trusted: the body is taken as it stands.
    bool byLength(SourceMessage &m)
    {
        const std::string cl = headerValue(m.bytes, "Content-Length");
        // A value of more than 15 digits is ignored, which keeps stoull from overflowing.
        if (cl.empty() || !std::all_of(cl.begin(), cl.end(), digit) || cl.size() > 15) return false;
        const uint64_t n = std::stoull(cl);
        const uint64_t at = file_.offset();
        const int64_t lineAt = file_.lineNo();
        std::string body;
        file_.bytes(body, n);
        // Example: with Content-Length 5, five body bytes are read, and the next line must be a
        // postmark or the file's end, optionally after one blank line. Anything else, or a short
        // read, seeks back so that readBody reads the lines instead; a short read's note stays
        // set.
        bool ok = body.size() == n;
        if (!ok) note_ = "its Content-Length (" + cl + " bytes) runs past the end of the file: cut short";
        if (ok) {
            if (!file_.line(line_)) postmark_.clear();
            else if (isPostmark(line_)) postmark_ = line_;
            else if (chomp(line_).empty()) {
                if (!file_.line(line_)) postmark_.clear();
                else if (isPostmark(line_)) postmark_ = line_;
                else ok = false;
            } else ok = false;
        }
        if (!ok) {
            postmark_.clear();
            file_.seek(at, lineAt);
            return false;
        }
        postmarkLine_ = file_.lineNo();
        // The body is taken as it stands: its "From " lines are not unquoted.
        if (!body.empty()) appendCrlf(m.bytes, body);
        return true;
    }

    void readBody(SourceMessage &m)
    {
        // Blank lines are counted and held back, and are written only when a non-blank line
        // follows. This lets blanks before a postmark or at the file's end be trimmed.
        int64_t blanks = 0;
        bool first = true;
        while (file_.line(line_)) {
            if (chomp(line_).empty()) {
                ++blanks;
                first = false;
                continue;
            }
            // A postmark counts only after a blank line or as the very first body line; anywhere
            // else it is body text. One blank before it is the mbox separator and is dropped, so
            // two blanks followed by a postmark leave one CR LF in the body.
            if ((blanks > 0 || first) && isPostmark(line_)) {
                postmark_ = line_;
                postmarkLine_ = file_.lineNo();
                if (blanks > 0) --blanks;
                break;
            }
            first = false;
            for (; blanks > 0; --blanks) m.bytes += "\r\n";
            keep(m.bytes, line_);
        }
        if (postmark_.empty()) {
            // The writer's blank line after the last message is no part of it.
            if (blanks > 0) --blanks;
            noteCut();
        }
        for (; blanks > 0; --blanks) m.bytes += "\r\n";
    }

    bool finish(SourceMessage &m)
    {
        // Every message is returned, even a bad one, so a problem marks that message alone and
        // reading goes on.
        if (!isHeaderLine(std::string_view(m.bytes).substr(0, m.bytes.find("\r\n"))))
            m.problem = "it does not begin with a header line";
        m.note = std::move(note_);
        note_.clear();
        line_.clear();
        return true;
    }

    std::string path_;
    LineFile file_;
    MboxForm form_;
    std::string line_, postmark_, note_;
    int64_t postmarkLine_ = 0, count_ = 0;
    bool atEnd_ = false;
};

// Messages one to a file: a Maildir's, or .eml files.
class FilesReader final : public MessageReader {
public:
    FilesReader(std::vector<std::string> files, bool maildir) : files_(std::move(files)), maildir_(maildir)
    {
        for (const auto &f : files_) {
            std::error_code ec;
            auto n = fs::file_size(f, ec);
            if (!ec) total_ += n;
        }
    }

    bool next(SourceMessage &m) override
    {
        if (at_ >= files_.size()) return false;
        m = {};
        const std::string &path = files_[at_++];
        m.number = int64_t(at_);
        m.place = path;
        std::string raw;
        // A read error becomes this message's problem instead of an exception, so one unreadable
        // file does not stop the import.
        try {
            LineFile f(path);
            f.bytes(raw, f.size());
            done_ += raw.size();
        } catch (const ImportError &e) {
            m.problem = e.what();
            return true;
        }
        std::string_view text = raw;
        // Some programs put an mbox postmark before the header.
        if (isPostmark(text.substr(0, text.find('\n') + 1))) text.remove_prefix(text.find('\n') + 1);
        if (text.empty()) m.problem = "the file is empty (0 bytes)";
        else if (!isHeaderLine(chomp(text.substr(0, text.find('\n')))))
            m.problem = "it does not begin with a header line";
        else appendCrlf(m.bytes, text);
        if (maildir_) {
            const std::string name = fs::path(path).filename().string();
            // Maildir flags follow ":2,", and an "R" among them marks the message answered.
            size_t info = name.find(":2,");
            m.answered = info != std::string::npos && name.find('R', info + 3) != std::string::npos;
        }
        return true;
    }
    uint64_t bytesRead() const override { return done_; }
    uint64_t bytesTotal() const override { return total_; }

private:
    std::vector<std::string> files_;
    bool maildir_;
    size_t at_ = 0;
    uint64_t total_ = 0, done_ = 0;
};

std::vector<std::string> filesIn(const std::string &folder, bool emlOnly)
{
    std::vector<std::string> v;
    std::error_code ec;
    // Hidden names and anything but regular files are skipped, and with emlOnly the extension is
    // compared regardless of case. A folder that cannot be listed leaves ec set and throws after
    // the loop.
    for (const auto &e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_regular_file()) continue;
        if (emlOnly) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), lower);
            if (ext != ".eml") continue;
        }
        v.push_back(e.path().string());
    }
    if (ec) throw ImportError(folder + ": cannot be read (" + ec.message() + ")");
    std::sort(v.begin(), v.end());
    return v;
}

bool isMaildir(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path + "/cur", ec) || fs::is_directory(path + "/new", ec);
}

}  // namespace

namespace {

std::string keyOf(const unsigned char *md, unsigned len)
{
    static const char hex[] = "0123456789abcdef";
    // The key is "import:" followed by the digest in lowercase hex, which is 64 hex digits for
    // SHA-256.
    std::string key = "import:";
    for (unsigned i = 0; i < len; ++i) {
        key += hex[md[i] >> 4];
        key += hex[md[i] & 15];
    }
    return key;
}

}  // namespace

std::string importKey(std::string_view bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 is not available");
    return keyOf(md, len);
}

// Feeding bytes through add and then calling key gives the same key that importKey gives for the
// same bytes joined together. On a failed setup the context is freed here, since the destructor
// does not run when a constructor throws.
ImportKeyBuilder::ImportKeyBuilder() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_ || !EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx_), EVP_sha256(), nullptr)) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_));
        throw std::runtime_error("SHA-256 is not available");
    }
}

ImportKeyBuilder::~ImportKeyBuilder() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_)); }

void ImportKeyBuilder::add(std::string_view bytes)
{
    if (!EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), bytes.data(), bytes.size()))
        throw std::runtime_error("SHA-256 failed");
}

std::string ImportKeyBuilder::key()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (!EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_), md, &len)) throw std::runtime_error("SHA-256 failed");
    return keyOf(md, len);
}

SourceKind sniffSource(const std::string &path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) return isMaildir(path) ? SourceKind::Maildir : SourceKind::EmlFolder;
    if (!fs::exists(path, ec)) throw ImportError(path + ": no such file or folder");
    std::string head;
    {
        LineFile f(path);
        if (f.size() == 0) throw ImportError(path + ": the file is empty (0 bytes)");
        // Only the first 4096 bytes are judged, and a NUL among them is reported with its 1-based
        // byte number.
        f.bytes(head, 4096);
    }
    size_t nul = head.find('\0');
    if (nul != std::string::npos)
        throw ImportError(path + ", byte " + std::to_string(nul + 1) +
                          ": binary data, not a mailbox, message or address book");
    std::string_view h = head;
    // A UTF-8 byte order mark, leading blanks and blank lines are passed over before the checks.
    if (h.substr(0, 3) == "\xEF\xBB\xBF") h.remove_prefix(3);
    size_t start = h.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos) h.remove_prefix(start);
    if (h.substr(0, 5) == "From ") return SourceKind::Mbox;
    if (startsNoCase(h, "BEGIN:VCARD")) return SourceKind::VCard;
    std::string_view first = chomp(h.substr(0, h.find('\n')));
    // A header line is tried before the CSV test, so "Subject: a, b" counts as a message, not a
    // table.
    if (isHeaderLine(first)) return SourceKind::Eml;
    if (first.find(',') != std::string_view::npos || first.find(';') != std::string_view::npos ||
        first.find('\t') != std::string_view::npos)
        return SourceKind::Csv;
    throw ImportError(path + ", line 1: not a mailbox, message or address book (an mbox file begins with "
                             "\"From \", a message with header lines, an address book with \"BEGIN:VCARD\")");
}

std::unique_ptr<MessageReader> openMbox(const std::string &path, MboxForm form)
{
    return std::make_unique<MboxReader>(path, form);
}

std::unique_ptr<MessageReader> openMaildir(const std::string &path)
{
    std::vector<std::string> files;
    // Files from cur and new are merged and then sorted by file name alone, so the two folders
    // interleave.
    for (const char *sub : {"/cur", "/new"}) {
        std::error_code ec;
        if (!fs::is_directory(path + sub, ec)) continue;
        auto v = filesIn(path + sub, false);
        files.insert(files.end(), v.begin(), v.end());
    }
    // Delivery order: the names begin with the time of delivery.
    std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
    if (files.empty()) throw ImportError(path + ": an empty Maildir (no messages in cur/ or new/)");
    return std::make_unique<FilesReader>(std::move(files), true);
}

std::unique_ptr<MessageReader> openEmlFiles(const std::vector<std::string> &paths)
{
    std::vector<std::string> files;
    for (const auto &p : paths) {
        std::error_code ec;
        // Folders give their .eml files in name order. Plain paths are taken as given, whatever
        // their extension, in the order passed.
        if (fs::is_directory(p, ec)) {
            auto v = filesIn(p, true);
            if (v.empty()) throw ImportError(p + ": a folder without .eml files (and not a Maildir)");
            files.insert(files.end(), v.begin(), v.end());
        } else {
            files.push_back(p);
        }
    }
    return std::make_unique<FilesReader>(std::move(files), false);
}

std::unique_ptr<MessageReader> openMailSource(const std::vector<std::string> &paths, MboxForm form)
{
    if (paths.empty()) throw ImportError("nothing to import");
    if (paths.size() == 1) {
        const std::string &p = paths[0];
        std::error_code ec;
        // A single .eml file of 0 bytes is a message that cannot be read,
        // named as such, not an unknown source.
        if (!fs::is_directory(p, ec) && fs::exists(p, ec) && fs::file_size(p, ec) == 0) return openEmlFiles(paths);
        switch (sniffSource(p)) {
        case SourceKind::Mbox:
            return openMbox(p, form);
        case SourceKind::Maildir:
            return openMaildir(p);
        case SourceKind::Eml:
        case SourceKind::EmlFolder:
            return openEmlFiles(paths);
        // VCard and Csv sources end up here.
        default:
            throw ImportError(p + ": an address book, not mail");
        }
    }
    // Several paths are never sniffed: each one is taken as an .eml file or a folder of them.
    return openEmlFiles(paths);
}

namespace {

// Opens a cursor for the length of an import and closes it afterwards,
// unless it was open already.
class OpenFor {
public:
    explicit OpenFor(Cursor &c) : c_(c), opened_(!c.active())
    {
        if (opened_) c_.open();
    }
    ~OpenFor()
    {
        if (opened_) c_.close();
    }

private:
    Cursor &c_;
    bool opened_;
};

std::vector<std::string> headerLinesOf(std::string_view eml)
{
    std::vector<std::string> v;
    size_t start = 0;
    while (start < eml.size()) {
        size_t end = eml.find("\r\n", start);
        if (end == std::string_view::npos) end = eml.size();
        // Stops at the first empty line; folded lines stay as separate entries.
        if (end == start) break;
        v.emplace_back(eml.substr(start, end - start));
        start = end + 2;
    }
    return v;
}

// Rounds to the nearest MiB: 1572864 bytes (1.5 MiB) gives 2, and anything under 512 KiB gives 0.
std::string megabytes(uint64_t b) { return std::to_string((b + (1u << 19)) >> 20); }

}  // namespace

ImportResult ImportMail(TDD &dd, Progress &progress, const std::vector<std::string> &sources,
                        const ImportOptions &options)
{
    // Opened first, so a source that cannot be read throws before any cursor or transaction is
    // touched.
    auto reader = openMailSource(sources, options.mboxForm);
    ImportResult r;
    OpenFor ids(*dd.EMmessageid);
    Cursor &idc = *dd.EMmessageid;
    IndexFor byId(idc, idx::messageid);
    // Messages a check downloaded carry the same key in DIGEST.
    Cursor downloaded(dd.mailDb(), *findTable(tbl::EMmessageid), tbl::EMmessageid, kDigestIndex);
    downloaded.open();
    if (options.box != ImportBox::PreSort) dd.EMemails->cancelRange();
    PreSort sorter(dd);

    // Opened lazily by the first stored message of a batch, so messages with a problem and
    // duplicates never open one on their own.
    std::optional<TDD::Transaction> tx;
    size_t inBatch = 0, batchBytes = 0;
    // Commits the batch, passes the running stored count to options.committed and restarts the
    // batch counters. With no open transaction, only the counters are reset.
    auto commit = [&] {
        if (tx) {
            tx->commit();
            tx.reset();
            if (options.committed) options.committed(r.stored);
        }
        inBatch = 0;
        batchBytes = 0;
    };

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Starts a second back so that the first report passes the 100 ms throttle.
    auto lastBeat = started - std::chrono::seconds(1);
    auto report = [&](bool force) {
        progress.heartbeat();
        const auto now = Clock::now();
        if (!force && now - lastBeat < std::chrono::milliseconds(100)) return;
        lastBeat = now;
        // total is raised to at least done, so the shown total never falls below what has been
        // read and the estimate never goes negative.
        const uint64_t done = reader->bytesRead(), total = std::max(reader->bytesTotal(), done);
        std::string text =
            "IMPORTING EMAIL " + std::to_string(r.read) + " (" + megabytes(done) + " OF " + megabytes(total) + " MB";
        const double secs = std::chrono::duration<double>(now - started).count();
        if (done > 0 && secs > 2) {
            // A linear estimate: 10 s spent on 25 of 100 MB gives 30 s left, shown as "31 S LEFT".
            // An estimate of 120 s, being 90 or more, is shown in minutes as "3 MIN LEFT".
            const double left = secs * double(total - done) / double(done);
            text += left < 90 ? ", " + std::to_string(int(left) + 1) + " S LEFT"
                              : ", " + std::to_string(int(left / 60) + 1) + " MIN LEFT";
        }
        progress.status(text + ")");
        if (options.bytes) options.bytes(done, total);
    };

    SenderCheck senderCheck(dd);
    SourceMessage m;
    while (!progress.stopRequested() && reader->next(m)) {
        // Every message is counted, including those with a problem and those skipped.
        ++r.read;
        const std::string where = "Message " + std::to_string(m.number) + " (" + m.place + ")";
        if (!m.problem.empty()) {
            r.problems.push_back(where + ": " + m.problem);
            report(false);
            continue;
        }
        if (!m.note.empty()) r.problems.push_back(where + ": imported, but " + m.note);
        // The key is taken over the CR LF bytes, so differences in the source file's line ends do
        // not change it.
        const std::string key = importKey(m.bytes);
        if (idc.findKey({key}) || downloaded.findKey({key})) {
            ++r.skipped;
            report(false);
            continue;
        }
        if (!tx) tx.emplace(dd);
        // The digest goes in with the message: a crash loses both or neither.
        idc.insert();
        idc.setField(fld::MESSAGEID, key);
        idc.post();
        const std::vector<std::string> header = headerLinesOf(m.bytes);
        // The header's own date comes first, and the mbox postmark's date is only the fallback;
        // one-file sources leave the fallback empty.
        std::string date = sentDateOf(header);
        if (date.empty()) date = m.postmarkDate;
        StoreInPreSort(dd, header, m.bytes, std::to_string(m.bytes.size()), std::string(), 0, date, &senderCheck);
        if (options.box != ImportBox::PreSort) {
            // On a MoveError the message stays in Pre-Sort, is listed as a problem and still
            // counts as stored.
            try {
                const StoredForm d = sorter.decodeCurrent();
                sorter.storeCurrent(d, how::Imported);
                if (options.box == ImportBox::Cabinet || m.answered) {
                    Cursor &em = *dd.EMemails;
                    em.edit();
                    if (options.box == ImportBox::Cabinet) em.setField(fld::BOX, box::Cabinet);
                    if (m.answered) em.setField(fld::ANS, ans::Answered);
                    em.post();
                }
            } catch (const MoveError &e) {
                r.problems.push_back(where + ": kept in Pre-Sort. " + e.what());
            }
        }
        ++r.stored;
        batchBytes += m.bytes.size();
        // A batch ends at options.batchMessages messages or options.batchBytes bytes, whichever
        // comes first.
        if (++inBatch >= options.batchMessages || batchBytes >= options.batchBytes) commit();
        report(false);
    }
    // Commits the last partial batch, after a stop as well, so every message counted in stored is
    // committed.
    commit();
    r.stopped = progress.stopRequested();
    report(true);
    // Only a Pre-Sort import that stored something runs SpamSort afterwards.
    if (options.box == ImportBox::PreSort && r.stored > 0) SpamSort(dd, progress);
    return r;
}

}  // namespace wm::mail
