/*
 * Exports stored messages as files: an mbox holding many messages, or one message's raw text, both
 * written through AtomicFile so the target path appears only when complete. Pre-Sort rows already
 * hold the message bytes (EML) and are copied as stored. Sorted messages in EMemails are rebuilt
 * as MIME from their fields, their body blobs and their image and file rows. BoxMessages and
 * FoundMessages collect the references, MessageText turns each into text, and ExportMbox puts a
 * "From " postmark line before each message and quotes lines that could be read as one.
 */
#include "mail/Export.h"

#include "mime/MimeMess.h"
#include "store/Query.h"
#include "store/Names.h"
#include "store/Schema.h"
#include "text/Clock.h"
#include "text/TextRoutines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace wm::mail {

namespace {

// Each call gets a cursor of its own, opened on the named table and set to the given index.
std::unique_ptr<Cursor> ownCursor(TDD &dd, const char *table, const char *index)
{
    auto c = std::make_unique<Cursor>(dd.mailDb(), *findTable(table));
    c->open();
    c->setIndex(index);
    return c;
}

// Splits on LF and drops one CR ending a line; a final newline adds no empty line: "a\r\nb\n"
// gives {"a","b"}, "a\n\nb" gives {"a","","b"}, and empty text gives no lines.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> v;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        // Stops only when the piece after the last newline is empty, so a last line without a
        // newline is still kept.
        if (nl == text.size() && l.empty()) break;
        v.emplace_back(l);
        start = nl + 1;
    }
    return v;
}

// The moment a date-time field's local text stands for (to the second).
std::time_t momentOf(const std::string &field, int &offsetSeconds)
{
    // A field shorter than 19 characters or not in "YYYY-MM-DD HH:MM:SS" form stands for now, with
    // a zero offset.
    std::tm tm{};
    if (field.size() < 19 || !strptime(field.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) {
        offsetSeconds = 0;
        return std::time(nullptr);
    }
    // The local text is first read as if it were UTC, then the clock's offset at that instant is
    // taken away: local 12:00:00 with an offset of +120 minutes gives offsetSeconds 7200 and
    // 10:00:00 UTC.
    const std::time_t asUtc = timegm(&tm);
    const int off = currentClock().offsetMinutes(TimePoint(std::chrono::seconds(asUtc)));
    offsetSeconds = off * 60;
    return asUtc - offsetSeconds;
}

std::string rebuilt(TDD &dd, int64_t emrec)
{
    auto em = ownCursor(dd, tbl::EMemails, idx::emrec);
    if (!em->findKey({emrec})) throw std::runtime_error("message " + std::to_string(emrec) + " is not stored");
    mime::TMimeMess m;
    // An outgoing message was sent from the account (FROMTO) to ADDRESS; an incoming one is the
    // reverse, so the two fields swap roles.
    const bool out = em->asString(fld::WAY) == way::Out;
    const std::string address = em->asString(fld::ADDRESS), account = em->asString(fld::FROMTO);
    m.Header.SenderText = out ? account : address;
    if (!(out ? address : account).empty()) m.Header.ToList = {out ? address : account};
    m.Header.SubjectText = em->asString(fld::SUBJECT);
    mime::MailDate date;
    date.utc = momentOf(em->asString(fld::DATE), date.offsetSeconds);
    m.Header.Date = date;

    struct Part {
        std::string name, cid, bytes;
    };
    std::vector<Part> images, files;
    // Only the rows of this message are read, because the range is set to its emrec. Images keep
    // their CID so the HTML can refer to them.
    for (const char *table : {tbl::EMimages, tbl::EMfiles}) {
        auto c = ownCursor(dd, table, idx::emrec);
        c->setRange({emrec});
        c->setIndex(idx::emrec);
        for (c->first(); !c->isEmpty();) {
            Part p{c->asString(fld::ENTITY), table == tbl::EMimages ? c->asString(fld::CID) : "",
                   c->readBlob(fld::FILE)};
            (table == tbl::EMimages ? images : files).push_back(std::move(p));
            c->next();
            if (c->eof()) break;
        }
    }
    // Nesting: attachments put mixed at the top, images put related inside it (or at the top), and
    // the alternative text/HTML pair sits in the innermost of these. With neither, alternative is
    // the top part.
    mime::TMimePart *mixed = files.empty() ? nullptr : m.AddMultipart("mixed", nullptr);
    mime::TMimePart *related = images.empty() ? nullptr : m.AddMultipart("related", mixed);
    mime::TMimePart *alt = m.AddMultipart("alternative", related ? related : mixed);
    m.AddTextBody(lines(em->readBlob(fld::TEXT)), alt);
    m.AddHtmlBody(lines(em->readBlob(fld::HTML)), alt);
    for (const Part &p : images) m.AddInlineImage(p.bytes, p.name, related, p.cid);
    for (const Part &p : files) {
        mime::TMimePart *part = m.AddInlineImage(p.bytes, p.name, mixed, "");
        // The disposition is changed before EncodePartHeader runs, so the header it builds carries
        // "attachment".
        part->Disposition = "attachment";
        part->EncodePartHeader();
    }
    return m.ComposeText();
}

// "Mon Dec 14 04:09:14 2026" in UTC, for the postmark.
std::string postmarkDate(const std::string &field)
{
    int off = 0;
    const std::time_t t = momentOf(field, off);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // The weekday and month are taken modulo 7 and 12 so that their indexes stay inside the name
    // tables. %2d pads a day below 10 with a space, as the postmark form has it.
    std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

// The sender's bare address for the postmark; one without is written as
// the usual stand-in.
std::string envelopeSender(const std::string &address)
{
    std::string a = SplitCompoundEmail(address).email;
    // A space or line break would split the postmark's sender field or end the line, so each one
    // becomes '_'.
    for (char &c : a)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
    return a.empty() ? "MAILER-DAEMON" : a;
}

}  // namespace

std::vector<StoredRef> BoxMessages(TDD &dd, int box, bool preSort)
{
    std::vector<StoredRef> v;
    // For Pre-Sort the box is ignored: every row is listed, by date. Otherwise only the rows of
    // that box are listed.
    auto c = preSort ? ownCursor(dd, tbl::EMpresort, idx::date) : ownCursor(dd, tbl::EMemails, idx::box);
    if (!preSort) c->setRange({box});
    // Oldest first: an mbox reads in delivery order.
    for (c->last(); !c->isEmpty();) {
        // The id is the Pre-Sort REC or the EMemails EMREC, and MessageText reads it back by that
        // table's key.
        v.push_back({preSort, c->asInt(preSort ? fld::REC : fld::EMREC)});
        c->prior();
        if (c->bof()) break;
    }
    return v;
}

std::vector<StoredRef> FoundMessages(TDD &dd)
{
    std::vector<StoredRef> v;
    // The rows of the program's current search, all fetched. The result is empty when no search is
    // active, and it never holds Pre-Sort rows.
    Query &q = *dd.EMsql;
    if (!q.active()) return v;
    q.fetchAll();
    for (size_t row = 0; row < size_t(q.recordCount()); ++row) v.push_back({false, q.cell(row, fld::EMREC).toInt()});
    return v;
}

std::string MessageText(TDD &dd, const StoredRef &ref)
{
    // A Pre-Sort message is returned byte for byte; a sorted one is rebuilt. Either throws when
    // the row is gone.
    if (!ref.preSort) return rebuilt(dd, ref.id);
    auto pre = ownCursor(dd, tbl::EMpresort, idx::rec);
    if (!pre->findKey({ref.id}))
        throw std::runtime_error("Pre-Sort message " + std::to_string(ref.id) + " is not stored");
    return pre->readBlob(fld::EML);
}

int64_t ExportMbox(TDD &dd, const std::vector<StoredRef> &refs, const std::string &path, Progress &progress)
{
    AtomicFile file(path);
    int64_t n = 0;
    for (const StoredRef &ref : refs) {
        // Returning here leaves the file uncommitted, so AtomicFile's destructor removes the
        // temporary file and the target is untouched.
        if (progress.stopRequested()) return 0;
        std::string address, date;
        {
            auto c = ref.preSort ? ownCursor(dd, tbl::EMpresort, idx::rec) : ownCursor(dd, tbl::EMemails, idx::emrec);
            if (!c->findKey({ref.id})) continue;
            address = c->asString(fld::ADDRESS);
            if (!ref.preSort && c->asString(fld::WAY) == way::Out) address = c->asString(fld::FROMTO);
            date = c->asString(fld::DATE);
        }
        const std::string text = MessageText(dd, ref);
        std::string out = "From " + envelopeSender(address) + " " + postmarkDate(date) + "\n";
        out.reserve(text.size() + out.size() + 64);
        size_t start = 0;
        // Line endings come out as LF, and a text without a final newline still ends in one.
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            std::string_view l = std::string_view(text).substr(start, nl - start);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            // Any run of '>' followed by "From " gets one more '>': "From x" becomes ">From x",
            // and ">From x" becomes ">>From x".
            size_t q = l.find_first_not_of('>');
            if (q != std::string_view::npos && l.substr(q, 5) == "From ") out += '>';
            out.append(l);
            out += '\n';
            start = nl + 1;
        }
        // A blank line separates each message from the next postmark.
        out += '\n';
        file.write(out);
        ++n;
        progress.status("EXPORTING EMAIL " + std::to_string(n) + " OF " + std::to_string(refs.size()));
        progress.heartbeat();
    }
    file.commit();
    return n;
}

void ExportEml(TDD &dd, const StoredRef &ref, const std::string &path)
{
    AtomicFile file(path);
    file.write(MessageText(dd, ref));
    file.commit();
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path))
{
    // The temporary file sits beside the target, so rename works within one filesystem. mkstemp
    // replaces the XXXXXX.
    temp_ = path_ + ".part-XXXXXX";
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) throw std::runtime_error(path_ + ": cannot be written (" + std::strerror(errno) + ")");
    // mkstemp makes the file private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile()
{
    // Reached with an open descriptor only when commit did not succeed, so the partial temporary
    // file is removed.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::write(std::string_view bytes)
{
    buf_.append(bytes);
    // Bytes are held in memory and written in pieces of at least 1 MiB.
    if (buf_.size() >= (1u << 20)) flush();
}

void AtomicFile::flush()
{
    size_t done = 0;
    while (done < buf_.size()) {
        ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
        // An interrupted write is retried, and a short write continues from where it stopped.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw std::runtime_error(path_ + ": cannot be written (" + std::strerror(errno) + ")");
        done += size_t(w);
    }
    buf_.clear();
}

void AtomicFile::commit()
{
    flush();
    // fsync runs before the rename so the data is on disk before the name points to it. fd_ is set
    // to -1 so the destructor does not close the descriptor a second time.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
        fd_ = -1;
        ::unlink(temp_.c_str());
        throw std::runtime_error(path_ + ": cannot be written (" + std::strerror(errno) + ")");
    }
    fd_ = -1;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        throw std::runtime_error(path_ + ": cannot be written (" + std::strerror(errno) + ")");
    }
}

}  // namespace wm::mail
