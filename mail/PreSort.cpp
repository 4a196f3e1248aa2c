#include "mail/PreSort.h"
#include "store/Names.h"

#include "mime/HeaderText.h"
#include "mime/IpMessage.h"
#include "text/Ascii.h"
#include "text/HtmlConvert.h"
#include "text/TextRoutines.h"

#include <chrono>
#include <future>
#include <optional>
#include <vector>

namespace wm::mail {

namespace {

// Puts a cursor on another index for a lookup and back on the one it had.
class IndexFor {
public:
    IndexFor(Cursor &c, std::string_view index) : c_(c), old_(c.indexName()) { c_.setIndex(index); }
    ~IndexFor() { c_.setIndex(old_); }

private:
    Cursor &c_;
    std::string old_;
};

bool is(const std::string &s, const char *lower) { return s == lower; }

void pullAttachment(const mime::TIpMimeEntity &e, bool firstSiblingMultipart, StoredForm &d)
{
    // A text or HTML part beside a simple body is another form of that body.
    if (!firstSiblingMultipart && is(e.MainType, "text") && (is(e.SubType, "plain") || is(e.SubType, "html"))) return;
    StoredPart p;
    // Senders write non-ASCII names as encoded words; the stored name is the
    // readable one, so that its suffix and a saved file come out right.
    if (!e.PartName.empty()) p.name = mime::DecodeEncodedWords(e.PartName, mime::LocalCharset());
    else if (is(e.MainType, "message") && is(e.SubType, "rfc822")) p.name = "message.eml";
    else p.name = "File";
    p.suffix = FileSuffix(p.name);
    p.image = upperAscii(e.MainType) == "IMAGE";
    if (p.image) p.cid = StripAngles(e.ContentIdText);
    if (!p.image || e.ContentIdText.empty()) d.attachmentSeen = true;
    e.DecodeBodyTo(p.bytes);
    d.parts.push_back(std::move(p));
}

bool firstIsMultipart(const mime::TIpMimeEntity &e) { return e.SubParts.Count() > 0 && e.SubParts[0]->MultipartFlag; }

std::string moveErrorText(Cursor &pre, const std::string &why)
{
    return "Error:  The email from " + pre.asString(fld::ADDRESS) + " (\"" + pre.asString(fld::SUBJECT) +
           "\") could not be moved to the In Box: " + why;
}

// While it lives, the Pre-Sort rows removed by moves are not overwritten with
// zeros first (the store's default): their content lives on in the In Box,
// and the overwrite, journalled, tripled the writes of a sort. Other removals
// (Delete email, DELETE ALL) still overwrite.
class PlainRemoval {
public:
    explicit PlainRemoval(TDD &dd) : db_(dd.mailDb())
    {
        Statement st = db_.prepare("PRAGMA EMpresort.secure_delete");
        old_ = st.step() ? st.columnInt(0) : 1;
        set(2);
    }
    ~PlainRemoval() { set(old_); }
    PlainRemoval(const PlainRemoval &) = delete;
    PlainRemoval &operator=(const PlainRemoval &) = delete;

private:
    void set(int64_t mode) noexcept
    {
        try {
            // FAST (2): freed pages are left as they are.
            Statement st = db_.prepare(std::string("PRAGMA EMpresort.secure_delete=") + (mode == 2 ? "FAST"
                                                                                         : mode    ? "ON"
                                                                                                   : "OFF"));
            st.step();
        } catch (...) {
        }
    }
    Database &db_;
    int64_t old_;
};

}  // namespace

StoredForm storedForm(std::string eml)
{
    mime::TIpMessage m;
    m.LoadRawMessage(std::move(eml));
    StoredForm d;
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
        if (auto *h = m.FindHtmlPart()) {
            d.html = h->DecodedBody();
            html = true;
        }
        if (auto *t = m.FindPlainPart()) {
            d.text = t->DecodedBody();
            text = true;
        }
        // Part 0 is the body. Only one level of "related" is descended into.
        auto pullRelated = [&d](const mime::TIpMimeEntity &p) {
            for (int j = 1; j < p.SubParts.Count(); ++j) {
                const mime::TIpMimeEntity &q = *p.SubParts[j];
                if (!q.MultipartFlag) pullAttachment(q, firstIsMultipart(p), d);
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
            if (i > 0 && !p.MultipartFlag) pullAttachment(p, firstIsMultipart(m), d);
        }
    }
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

PreSort::PreSort(TDD &dd) : dd_(dd) {}

bool PreSort::senderKnown()
{
    dd_.SplitCompoundEmail(dd_.EMpresort->asString(fld::ADDRESS));
    IndexFor byEmail(*dd_.EMbook, idx::email);
    return dd_.EMbook->findKey({dd_.SplitEmail});
}

StoredForm PreSort::decodeCurrent()
{
    Cursor &pre = *dd_.EMpresort;
    try {
        return storedForm(pre.readBlob(fld::EML));
    } catch (const mime::TIpMimeError &e) {
        throw MoveError(moveErrorText(pre, e.what()));
    }
}

int64_t PreSort::MoveToInBox() { return storeCurrent(decodeCurrent()); }

int64_t PreSort::storeCurrent(const StoredForm &d)
{
    Cursor &pre = *dd_.EMpresort;
    TDD::Transaction tx(dd_);
    Cursor &book = *dd_.EMbook;
    int64_t bookrec;
    {
        dd_.SplitCompoundEmail(pre.asString(fld::ADDRESS));
        IndexFor byEmail(book, idx::email);
        if (!book.findKey({dd_.SplitEmail})) {
            book.insert();
            book.setField(fld::NAME, dd_.SplitName);
            book.setField(fld::EMAIL, dd_.SplitEmail);
            book.post();
        }
        bookrec = book.asInt(fld::BOOKREC);
    }

    Cursor &em = *dd_.EMemails;
    em.insert();
    for (const char *f : {fld::ADDRESS, fld::SUBJECT, fld::DATE, fld::SIZE, fld::FROMTO, fld::ACCID})
        em.setField(f, pre.field(f));
    em.setField(fld::BOOKREC, bookrec);
    em.setField(fld::BOX, box::InBox);
    em.setField(fld::WAY, way::In);
    em.writeBlob(fld::HTML, d.html);
    em.writeBlob(fld::TEXT, d.text);
    em.setField(fld::ATT, d.attachmentSeen ? att::Attached : "");
    em.post();
    const int64_t emrec = em.asInt(fld::EMREC);

    for (const StoredPart &p : d.parts) {
        Cursor &c = p.image ? *dd_.EMimages : *dd_.EMfiles;
        c.insert();
        c.setField(fld::ENTITY, p.name);
        c.setField(fld::EMREC, double(emrec));
        c.setField(fld::BOOKREC, bookrec);
        c.setField(fld::SUFFIX, p.suffix);
        c.writeBlob(fld::FILE, p.bytes);
        if (p.image) c.setField(fld::CID, p.cid);
        c.post();
    }
    pre.remove();
    tx.commit();
    return emrec;
}

bool PreSort::MovetoINBOX1Click()
{
    if (dd_.EMpresort->isEmpty()) return false;
    dd_.EMemails->cancelRange();
    MoveToInBox();
    return true;
}

void PreSort::DeleteAll()
{
    Cursor &pre = *dd_.EMpresort;
    TDD::Transaction tx(dd_);
    pre.first();
    while (!pre.isEmpty()) pre.remove();
    tx.commit();
}

int SpamSort(TDD &dd, Progress &progress)
{
    Cursor &pre = *dd.EMpresort;
    PreSort sorter(dd);
    // Which rows to move is known before any moves: only senders already in
    // the book are moved, and a move adds nobody new.
    std::vector<int64_t> recs;
    pre.first();
    while (!pre.isEmpty()) {
        if (sorter.senderKnown()) recs.push_back(pre.asInt(fld::REC));
        pre.next();
        if (pre.eof()) break;
    }
    int moved = 0;
    if (!recs.empty()) {
        dd.EMemails->cancelRange();
        IndexFor byRec(pre, idx::rec);
        PlainRemoval plain(dd);
        // A message's decoding, started on another thread with its bytes read
        // here; a row gone meanwhile decodes nothing.
        struct Decoding {
            bool found = false;
            std::future<StoredForm> form;
        };
        auto start = [&](int64_t rec) {
            Decoding d;
            if (!pre.findKey({rec})) return d;
            d.found = true;
            d.form = std::async(std::launch::async,
                                [eml = pre.readBlob(fld::EML)]() mutable { return storedForm(std::move(eml)); });
            return d;
        };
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
        Decoding next = start(recs[0]);
        for (size_t k = 0; k < recs.size(); ++k) {
            Decoding current = std::move(next);
            // The next message decodes while this one is awaited and written.
            if (k + 1 < recs.size()) next = start(recs[k + 1]);
            if (current.found) {
                while (current.form.wait_for(std::chrono::milliseconds(kSortBeatMs)) != std::future_status::ready)
                    progress.heartbeat();
                if (!pre.findKey({recs[k]})) continue;
                StoredForm d;
                try {
                    d = current.form.get();
                } catch (const mime::TIpMimeError &e) {
                    // The messages moved before it stay moved; it stays put.
                    commit();
                    throw MoveError(moveErrorText(pre, e.what()));
                }
                if (!batch) batch.emplace(dd);
                sorter.storeCurrent(d);
                ++moved;
                batchBytes += d.html.size() + d.text.size();
                for (const StoredPart &p : d.parts) batchBytes += p.bytes.size();
                if (++inBatch >= kSortBatch || batchBytes >= kSortBatchBytes) commit();
            }
            progress.heartbeat();
        }
        commit();
    }
    pre.first();
    return moved;
}

}  // namespace wm::mail
