#include "mail/PreSort.h"

#include "mail/Download.h"

#include "mail/Book.h"
#include "mail/SenderTrust.h"
#include "store/BlobReader.h"
#include "store/Names.h"
#include "store/StoreError.h"

#include "mime/HeaderText.h"
#include "mime/Codecs.h"
#include "mime/IpMessage.h"
#include "text/Ascii.h"
#include "text/HtmlConvert.h"
#include "text/TextRoutines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

namespace wm::mail {

namespace {

bool is(const std::string &s, const char *lower) { return s == lower; }

constexpr size_t kEntityWidth = 50;  // the ENTITY field's width
// A base64 part of this many encoded bytes or more is decoded as it is
// written; and the size of the pieces it is decoded in.
constexpr size_t kStreamedPartBytes = 4u << 20;
constexpr size_t kDecodePieceBytes = 1u << 20;

// Whether the entity's message is large enough that one of its parts may
// be: only then is a part's size asked for (which may copy a part whose
// lines end in LF alone).
bool inLargeMessage(const mime::TIpMimeEntity &e)
{
    const mime::TIpMimeEntity *root = &e;
    while (root->ParentEntity) root = root->ParentEntity;
    const auto *m = dynamic_cast<const mime::TIpMessage *>(root);
    return m && m->RawText().size() >= kStreamedPartBytes;
}

bool inBase64Alphabet(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A part that names a file, or is marked as an attachment, is a file of its
// own and never another form of the body.
bool named(const mime::TIpMimeEntity &e)
{
    return !e.PartName.empty() || !e.DispositionFileName.empty() || equalsNoCase(e.DispositionType, "attachment");
}

// The entities taken as parts so far, so that no part is taken twice.
using Taken = std::unordered_set<const mime::TIpMimeEntity *>;

void pullAttachment(const mime::TIpMimeEntity &e, bool firstSiblingMultipart, StoredForm &d, Taken &taken)
{
    // An unnamed text or HTML part beside a simple body is another form of
    // that body.
    if (!firstSiblingMultipart && !named(e) && is(e.MainType, "text") &&
        (is(e.SubType, "plain") || is(e.SubType, "html")))
        return;
    if (!taken.insert(&e).second) return;
    StoredPart p;
    // Senders write non-ASCII names as encoded words or extended parameters;
    // the stored name is the readable one, so that its suffix and a saved
    // file come out right. Format characters go (a right-to-left override
    // turns "txt.exe" into what reads as "exe.txt"); a name longer than the
    // field keeps its extension.
    p.name = FitFileName(DropFormatChars(e.FileName(mime::LocalCharset())), kEntityWidth);
    if (p.name.empty()) p.name = is(e.MainType, "message") && is(e.SubType, "rfc822") ? "message.eml" : "File";
    p.suffix = FileSuffix(p.name);
    p.image = upperAscii(e.MainType) == "IMAGE";
    if (p.image) p.cid = StripAngles(e.ContentIdText);
    if (!p.image || e.ContentIdText.empty()) d.attachmentSeen = true;
    if (e.TransferEncoding == mime::emBase64 && inLargeMessage(e) && e.BodyStream().size() >= kStreamedPartBytes)
        p.source = &e;
    else e.DecodeBodyTo(p.bytes);
    d.parts.push_back(std::move(p));
}

// Named parts the rules for the body's parts did not reach (deeper levels, the
// first part, a single-part message) are taken too.
void pullNamedLeft(const mime::TIpMimeEntity &e, StoredForm &d, Taken &taken)
{
    if (e.SubParts.Count() == 0) {
        if (!e.MultipartFlag && named(e)) pullAttachment(e, true, d, taken);
        return;
    }
    for (const auto &child : e.SubParts) pullNamedLeft(*child, d, taken);
}

const mime::TIpMimeEntity *findUnnamed(const mime::TIpMimeEntity &e, const char *type, const char *subtype)
{
    for (const auto &child : e.SubParts) {
        if (!named(*child) && equalsNoCase(child->MainType, type) && equalsNoCase(child->SubType, subtype))
            return child.get();
        if (const mime::TIpMimeEntity *hit = findUnnamed(*child, type, subtype)) return hit;
    }
    return nullptr;
}

// The body's two forms: the first unnamed ones where the reader would look;
// only when there is neither, what the reader finds (then kept as a file too).
std::pair<const mime::TIpMimeEntity *, const mime::TIpMimeEntity *> findBody(const mime::TIpMessage &m)
{
    const mime::TIpMimeEntity *alt = mime::FindPart(m, "multipart", "alternative");
    const mime::TIpMimeEntity &in = alt ? *alt : m;
    const mime::TIpMimeEntity *html = findUnnamed(in, "text", "html"), *plain = findUnnamed(in, "text", "plain");
    if (html || plain) return {html, plain};
    return {m.FindHtmlPart(), m.FindPlainPart()};
}

bool firstIsMultipart(const mime::TIpMimeEntity &e) { return e.SubParts.Count() > 0 && e.SubParts[0]->MultipartFlag; }

// The row's raw message, read in pieces: a whole read would hold it twice
// (the engine's copy and ours) for a moment.
std::string readEml(Database &db, Cursor &pre)
{
    constexpr size_t kPiece = 1u << 20;
    std::string eml;
    try {
        BlobReader r(db, tbl::EMpresort, fld::EML, pre.rowId());
        eml.reserve(size_t(r.size()));
        for (int64_t at = 0; at < r.size(); at += int64_t(kPiece)) eml += r.read(at, kPiece);
    } catch (const StoreError &) {
        return pre.readBlob(fld::EML);  // no value to read in pieces (none at all)
    }
    return eml;
}

std::string moveErrorText(Cursor &pre, const std::string &why)
{
    return "Error:  The email from " + pre.asString(fld::ADDRESS) + " (\"" + pre.asString(fld::SUBJECT) +
           "\") could not be moved to the In Box: " + why;
}

}  // namespace

int64_t StoredPart::size() const
{
    if (!source) return int64_t(bytes.size());
    // The decoder takes every four characters of the alphabet to three bytes
    // and a last two or three to one or two; everything else it skips.
    int64_t n = 0;
    for (unsigned char c : source->BodyStream()) n += inBase64Alphabet(c);
    return n / 4 * 3 + (n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0);
}

void StoredPart::decodeTo(const std::function<void(std::string_view)> &to) const
{
    if (!source) {
        if (!bytes.empty()) to(bytes);
        return;
    }
    // Cut only where a whole number of four-character groups lies before
    // the cut, so the pieces decode to exactly what the whole would.
    const std::string_view body = source->BodyStream();
    std::string piece;
    size_t start = 0, groupChars = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        groupChars = (groupChars + inBase64Alphabet(static_cast<unsigned char>(body[i]))) % 4;
        if (groupChars == 0 && i + 1 - start >= kDecodePieceBytes) {
            piece.clear();
            mime::Base64Decode(body.substr(start, i + 1 - start), piece);
            to(piece);
            start = i + 1;
        }
    }
    piece.clear();
    mime::Base64Decode(body.substr(start), piece);
    if (!piece.empty()) to(piece);
}

StoredForm storedForm(std::string eml)
{
    auto held = std::make_shared<mime::TIpMessage>();
    mime::TIpMessage &m = *held;
    m.LoadRawMessage(std::move(eml));
    StoredForm d;
    Taken taken;
    bool text = false, html = false;
    if (!m.MimeFlag) {
        d.text = std::string(m.BodyStream());
        text = true;
    }
    if (is(m.MainType, "text") && is(m.SubType, "html")) {
        d.html = m.DecodedBody();
        html = true;
    }
    if (is(m.MainType, "text") && is(m.SubType, "plain")) {
        d.text = m.DecodedBody();
        text = true;
    }
    if (m.MultipartFlag) {
        auto [h, t] = findBody(m);
        if (h) {
            d.html = h->DecodedBody();
            html = true;
        }
        if (t) {
            d.text = t->DecodedBody();
            text = true;
        }
        // Part 0 is the body. Only one level of "related" is descended into.
        auto pullRelated = [&d, &taken](const mime::TIpMimeEntity &p) {
            for (int j = 1; j < p.SubParts.Count(); ++j) {
                const mime::TIpMimeEntity &q = *p.SubParts[j];
                if (!q.MultipartFlag) pullAttachment(q, firstIsMultipart(p), d, taken);
            }
        };
        for (int i = 0; i < m.SubParts.Count(); ++i) {
            const mime::TIpMimeEntity &p = *m.SubParts[i];
            if (p.MultipartFlag && is(p.SubType, "related")) pullRelated(p);
            // Many mailers put the HTML body's pictures in a "related" part
            // inside the body's "alternative"; the Pre-Sort copy is deleted
            // after the move, so not taking them would lose them for good.
            if (i == 0 && p.MultipartFlag && is(p.SubType, "alternative"))
                for (int k = 0; k < p.SubParts.Count(); ++k) {
                    const mime::TIpMimeEntity &q = *p.SubParts[k];
                    if (q.MultipartFlag && is(q.SubType, "related")) pullRelated(q);
                }
            if (i > 0 && !p.MultipartFlag) pullAttachment(p, firstIsMultipart(m), d, taken);
        }
    }
    if (m.MimeFlag) pullNamedLeft(m, d, taken);
    for (const StoredPart &p : d.parts)
        if (p.source) d.message = held;
    if (text && !html) d.html = MakeHTMLfromTEXT(d.text);
    if (html && !text) d.text = MakeTEXTfromHTML(d.html);
    d.text = NoBigGapsInTEXT(d.text);
    return d;
}

std::string FileSuffix(std::string_view name)
{
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

namespace {

// The cursors a move goes through: the data module's own for a move the
// user asks for, private ones for the spam sort's own thread.
struct MoveCursors {
    Cursor &pre, &em, &images, &files, &book;
};

// Writes the decoded message of pre's current row into the In Box and
// removes that row, inside the caller's transaction, which keeps the move
// whole. from: the row's sender, split.
int64_t writeMove(const MoveCursors &c, const SplitAddress &from, const StoredForm &d,
                  std::string_view how = how::PreSort)
{
    int64_t bookrec;
    {
        IndexFor byEmail(c.book, idx::email);
        if (!c.book.findKey({from.email})) {
            c.book.insert();
            c.book.setField(fld::NAME, from.name);
            c.book.setField(fld::EMAIL, from.email);
            MarkArrival(c.book, how);
            c.book.post();
        }
        bookrec = c.book.asInt(fld::BOOKREC);
    }

    Cursor &em = c.em;
    em.insert();
    for (const char *f :
         {fld::ADDRESS, fld::SUBJECT, fld::DATE, fld::SIZE, fld::FROMTO, fld::ACCID, fld::SENT, fld::TRUST})
        em.setField(f, c.pre.field(f));
    em.setField(fld::UNREAD, true);
    em.setField(fld::BOOKREC, bookrec);
    em.setField(fld::MSGID, c.pre.field(fld::MSGID));
    em.setField(fld::BOX, box::InBox);
    em.setField(fld::WAY, way::In);
    em.writeBlob(fld::HTML, d.html);
    em.writeBlob(fld::TEXT, d.text);
    em.setField(fld::ATT, d.attachmentSeen ? att::Attached : "");
    em.post();
    const int64_t emrec = em.asInt(fld::EMREC);

    for (const StoredPart &p : d.parts) {
        Cursor &t = p.image ? c.images : c.files;
        t.insert();
        t.setField(fld::ENTITY, p.name);
        t.setField(fld::EMREC, double(emrec));
        t.setField(fld::BOOKREC, bookrec);
        t.setField(fld::SUFFIX, p.suffix);
        if (p.source) t.reserveBlob(fld::FILE, p.size());
        else t.writeBlob(fld::FILE, p.bytes);
        if (p.image) t.setField(fld::CID, p.cid);
        t.post();
        if (p.source) {
            std::unique_ptr<BlobWriter> to = t.openBlob(fld::FILE);
            p.decodeTo([&](std::string_view piece) { to->write(piece); });
            to->finish();
        }
    }
    c.pre.remove();
    return emrec;
}

}  // namespace

PreSort::PreSort(TDD &dd) : dd_(dd) {}

bool PreSort::senderKnown()
{
    const SplitAddress sender = SplitCompoundEmail(dd_.EMpresort->asString(fld::ADDRESS));
    IndexFor byEmail(*dd_.EMbook, idx::email);
    return dd_.EMbook->findKey({sender.email});
}

StoredForm PreSort::decodeCurrent()
{
    Cursor &pre = *dd_.EMpresort;
    // Its header alone is no message to keep: the whole one is fetched first.
    if (!pre.asString(fld::SERVERUID).empty())
        throw MoveError(moveErrorText(pre, "only its header is here, the message is on the server"));
    try {
        return storedForm(readEml(dd_.mailDb(), pre));
    } catch (const mime::TIpMimeError &e) {
        throw MoveError(moveErrorText(pre, e.what()));
    }
}

int64_t PreSort::MoveToInBox() { return storeCurrent(decodeCurrent()); }

int64_t PreSort::storeCurrent(const StoredForm &d, std::string_view how)
{
    TDD::Transaction tx(dd_);
    const int64_t emrec = writeMove({*dd_.EMpresort, *dd_.EMemails, *dd_.EMimages, *dd_.EMfiles, *dd_.EMbook},
                                    SplitCompoundEmail(dd_.EMpresort->asString(fld::ADDRESS)), d, how);
    tx.commit();
    return emrec;
}

bool PreSort::MovetoINBOX1Click(int64_t rec)
{
    // The move reads and removes through the Pre-Sort cursor: it stands on
    // the row given (the list's own row when the window passes it).
    if (!dd_.EMpresort->gotoRow(rec)) return false;
    dd_.EMemails->cancelRange();
    MoveToInBox();
    return true;
}

void PreSort::DeleteAll()
{
    Cursor &pre = *dd_.EMpresort;
    TDD::Transaction tx(dd_);
    pre.first();
    while (!pre.isEmpty()) {
        ForgetScreened(dd_, pre);
        pre.remove();
    }
    tx.commit();
}

void PreSort::DeleteRecs(const std::vector<int64_t> &recs)
{
    Cursor own(dd_.EMpresort->database(), dd_.EMpresort->table(), tbl::EMpresort, idx::rec);
    own.open();
    TDD::Transaction tx(dd_);
    for (int64_t rec : recs)
        if (own.findKey({rec})) {
            ForgetScreened(dd_, own);
            own.remove();
        }
    tx.commit();
    own.close();
    dd_.EMpresort->refresh();
}

namespace {

// Decodes messages on threads of their own; each result is awaited through
// its future, so the caller keeps the order.
class Decoders {
public:
    explicit Decoders(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { run(stop); });
    }
    ~Decoders()
    {
        for (auto &t : threads_) t.request_stop();
        wake_.notify_all();
    }

    std::future<StoredForm> decode(std::string eml)
    {
        std::packaged_task<StoredForm()> job([eml = std::move(eml)]() mutable { return storedForm(std::move(eml)); });
        auto f = job.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return f;
    }

private:
    void run(std::stop_token stop)
    {
        for (;;) {
            std::packaged_task<StoredForm()> job;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::packaged_task<StoredForm()>> jobs_;
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// Settings of the store's connection for the length of a sort, put back
// afterwards.
class SortSettings {
public:
    explicit SortSettings(Database &db) : db_(db)
    {
        // The Pre-Sort rows removed by moves are not overwritten with zeros
        // first (the store's default): their content lives on in the In Box,
        // and the overwrite, journalled, tripled the writes of a sort. Other
        // removals (Delete email, DELETE ALL) still overwrite.
        set("EMpresort.secure_delete", "FAST");
    }
    ~SortSettings()
    {
        for (auto it = old_.rbegin(); it != old_.rend(); ++it) apply(it->first, it->second);
    }
    SortSettings(const SortSettings &) = delete;
    SortSettings &operator=(const SortSettings &) = delete;

private:
    void set(const std::string &pragma, const std::string &value)
    {
        Statement st = db_.prepare("PRAGMA " + pragma);
        old_.emplace_back(pragma, st.step() ? std::to_string(st.columnInt(0)) : std::string());
        apply(pragma, value);
    }
    void apply(const std::string &pragma, const std::string &value) noexcept
    {
        if (value.empty()) return;
        try {
            Statement st = db_.prepare("PRAGMA " + pragma + "=" + value);
            st.step();
        } catch (...) {
        }
    }
    Database &db_;
    std::vector<std::pair<std::string, std::string>> old_;
};

// The spam sort's writing, on a thread of its own: it reads each message,
// hands it to the decoders a few ahead, and writes the decoded ones in
// order, whole moves sharing commits. The window's thread meanwhile only
// keeps the window alive.
class SortWriter {
public:
    SortWriter(TDD &dd, const std::vector<int64_t> &recs, const std::function<void(int)> &afterMove)
        : dd_(dd), recs_(recs), afterMove_(afterMove)
    {
    }

    // On the writing thread; the first error (a MoveError for a message
    // that cannot be decoded) ends it and is kept for the caller.
    void run(const std::stop_token &stop) noexcept
    {
        try {
            write(stop);
        } catch (...) {
            error_ = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        doneChanged_.notify_all();
    }

    // True once the writer is done; waits at most ms.
    bool waitDone(int ms)
    {
        std::unique_lock lock(mutex_);
        return doneChanged_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_; });
    }
    int moved() const { return moved_.load(); }
    std::exception_ptr error() const { return error_; }

private:
    struct Ahead {
        int64_t rec;
        size_t bytes;
        std::future<StoredForm> form;
    };

    void write(const std::stop_token &stop)
    {
        Database &db = dd_.mailDb();
        auto cursor = [&](const char *table) {
            auto c = std::make_unique<Cursor>(db, *findTable(table));
            c->open();
            return c;
        };
        auto pre = cursor(tbl::EMpresort), em = cursor(tbl::EMemails), images = cursor(tbl::EMimages),
             files = cursor(tbl::EMfiles), book = cursor(tbl::EMbook);
        pre->setIndex(idx::rec);
        const MoveCursors c{*pre, *em, *images, *files, *book};
        SortSettings settings(db);
        Decoders decoders(kSortDecoders);

        // Moves share commits, a few at a time: each move is whole inside
        // its commit (its In Box rows and the removal of its Pre-Sort row),
        // so a crash leaves every message in exactly one box, and a full
        // disk sync per message is not paid.
        std::optional<TDD::Transaction> batch;
        int inBatch = 0;
        size_t batchBytes = 0;
        auto commit = [&] {
            if (batch) batch->commit();
            batch.reset();
            inBatch = 0;
            batchBytes = 0;
        };

        std::deque<Ahead> ahead;
        size_t next = 0, aheadBytes = 0;
        while (!stop.stop_requested()) {
            // Messages are read a few ahead, so the decoders are never idle
            // while this thread writes.
            while (next < recs_.size() &&
                   (ahead.empty() || (ahead.size() < kSortAhead && aheadBytes < kSortAheadBytes))) {
                const int64_t rec = recs_[next++];
                if (!pre->findKey({rec})) continue;
                std::string eml = readEml(db, *pre);
                aheadBytes += eml.size();
                ahead.push_back({rec, eml.size(), decoders.decode(std::move(eml))});
            }
            if (ahead.empty()) break;
            Ahead current = std::move(ahead.front());
            ahead.pop_front();
            aheadBytes -= current.bytes;
            StoredForm d;
            try {
                d = current.form.get();
            } catch (const mime::TIpMimeError &e) {
                // The messages moved before it stay moved; it stays put.
                commit();
                pre->findKey({current.rec});
                throw MoveError(moveErrorText(*pre, e.what()));
            }
            if (!pre->findKey({current.rec})) continue;
            if (!batch) batch.emplace(dd_);
            // No savepoint per move: a store error ends the sort and rolls
            // back the whole batch, whose messages all stay in Pre-Sort.
            writeMove(c, SplitCompoundEmail(pre->asString(fld::ADDRESS)), d);
            const int moved = moved_.fetch_add(1) + 1;
            batchBytes += d.html.size() + d.text.size();
            for (const StoredPart &p : d.parts)
                batchBytes += size_t(p.source ? p.source->BodyStream().size() : p.bytes.size());
            if (++inBatch >= kSortBatch || batchBytes >= kSortBatchBytes) commit();
            if (afterMove_) afterMove_(moved);
        }
        commit();
    }

    TDD &dd_;
    const std::vector<int64_t> &recs_;
    const std::function<void(int)> &afterMove_;
    std::atomic<int> moved_{0};
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};

}  // namespace

int SpamSort(TDD &dd, Progress &progress, std::vector<Arrival> *arrived, const std::function<void(int)> &afterMove)
{
    Cursor &pre = *dd.EMpresort;
    PreSort sorter(dd);
    // Which rows to move is known before any moves: only senders already in
    // the book are moved, and a move adds nobody new. A message whose From
    // domain failed the server's check stays: it may forge a known address.
    std::vector<int64_t> recs;
    std::vector<Arrival> senders;
    pre.first();
    while (!pre.isEmpty()) {
        // A screened message waits for the person, whose sender is known by now or not.
        if (pre.asString(fld::SERVERUID).empty() && sorter.senderKnown() &&
            !FailedVerification(DecodeTrust(pre.asString(fld::TRUST)))) {
            recs.push_back(pre.asInt(fld::REC));
            if (arrived) {
                const SplitAddress from = SplitCompoundEmail(pre.asString(fld::ADDRESS));
                senders.push_back({from.name.empty() ? from.email : from.name, pre.asString(fld::SUBJECT)});
            }
        }
        pre.next();
        if (pre.eof()) break;
    }
    int moved = 0;
    if (!recs.empty()) {
        dd.EMemails->cancelRange();
        SortWriter writer(dd, recs, afterMove);
        // The moves go through cursors of their own: afterwards the data
        // module's cursors, and the lists over them, read their rows again.
        auto reread = [&] {
            dd.rereadCursors(dd.mailDb());
            pre.first();
        };
        try {
            Database::Loan loan(dd.mailDb());
            std::jthread thread([&](std::stop_token stop) {
                loan.borrow();
                writer.run(stop);
            });
            // A heartbeat that throws stops the writer at its next message;
            // the thread is joined before the loan ends either way.
            while (!writer.waitDone(kSortBeatMs)) progress.heartbeat();
        } catch (...) {
            reread();
            throw;
        }
        reread();
        if (writer.error()) {
            try {
                std::rethrow_exception(writer.error());
            } catch (const StoreError &e) {
                // The batch being written rolled back whole: its mail is
                // still in Pre-Sort, none half moved.
                throw StoreError(std::string(e.diskFull() ? "The disk is full" : e.what()) +
                                     " - the sort stopped; the mail not yet sorted stays in Pre-Sort.",
                                 e.code());
            }
        }
        moved = writer.moved();
    }
    if (arrived) {
        senders.resize(std::min(senders.size(), size_t(moved)));
        *arrived = std::move(senders);
    }
    progress.heartbeat();
    pre.first();
    return moved;
}

}  // namespace wm::mail
