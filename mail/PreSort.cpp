#include "mail/PreSort.h"
#include "store/Names.h"

#include "mime/HeaderText.h"
#include "mime/IpMessage.h"
#include "text/Ascii.h"
#include "text/HtmlConvert.h"
#include "text/TextRoutines.h"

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
        for (int i = 0; i < m.SubParts.Count(); ++i) {
            const mime::TIpMimeEntity &p = *m.SubParts[i];
            if (p.MultipartFlag && is(p.SubType, "related")) {
                for (int j = 1; j < p.SubParts.Count(); ++j) {
                    const mime::TIpMimeEntity &q = *p.SubParts[j];
                    if (!q.MultipartFlag) pullAttachment(q, firstIsMultipart(p), d);
                }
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

int64_t PreSort::MoveToInBox()
{
    Cursor &pre = *dd_.EMpresort;
    StoredForm d;
    try {
        d = storedForm(pre.readBlob(fld::EML));
    } catch (const mime::TIpMimeError &e) {
        throw MoveError("Error:  The email from " + pre.asString(fld::ADDRESS) + " (\"" + pre.asString(fld::SUBJECT) +
                        "\") could not be moved to the In Box: " + e.what());
    }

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
        // Moves share commits, a few at a time: each move is whole inside
        // its commit (its In Box rows and the removal of its Pre-Sort row),
        // so a crash leaves every message in exactly one box, and a full
        // disk sync per message is not paid.
        std::optional<TDD::Transaction> batch;
        int inBatch = 0;
        auto commit = [&] {
            if (batch) batch->commit();
            batch.reset();
            inBatch = 0;
        };
        for (int64_t rec : recs) {
            if (pre.findKey({rec})) {
                if (!batch) batch.emplace(dd);
                try {
                    sorter.MoveToInBox();
                } catch (const MoveError &) {
                    // The messages moved before it stay moved; it stays put.
                    commit();
                    throw;
                }
                ++moved;
                if (++inBatch >= kSortBatch) commit();
            }
            progress.heartbeat();
        }
        commit();
    }
    pre.first();
    return moved;
}

}  // namespace wm::mail
