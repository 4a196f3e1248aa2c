/*
 * Moves stored messages between the In Box, Pending and the Cabinet, and deletes them. The moves
 * and deletes run inside a TDD::Transaction, while MarkRead writes without one. The unnamed sweep
 * is the shared step: FileEmail, FileReply and NoPendingDups (which MoveConversationToCabinet
 * calls) run it inside their transaction to send a conversation's Pending rows to the Cabinet.
 * Rows are found by EMREC through short-lived cursors of their own on the EMemails table. The
 * shared DD.EMemails list cursor is then refreshed, or written through directly when it already
 * stands on the row.
 */
#include "mail/Filing.h"

#include "mail/OutBox.h"
#include "store/StoreError.h"

#include <string>

namespace wm::mail {

namespace {

// Matches the full bbs key (correspondent, Pending, subject), so only this conversation's Pending
// rows move. It opens no transaction of its own; each caller here holds one around it.
int sweep(TDD &dd, int64_t bookrec, std::string_view subject)
{
    Cursor hist(dd.EMemails->database(), dd.EMemails->table(), cur::EMhist, idx::bbs);
    hist.open();
    const std::vector<Value> key{Value(bookrec), Value(int64_t(box::Pending)), Value(std::string(subject))};
    int moved = 0;
    // Each filed row leaves the range; the loop ends when none is left.
    for (hist.setRange(key); !hist.isEmpty(); hist.setRange(key)) {
        hist.edit();
        hist.setField(fld::BOX, int64_t(box::Cabinet));
        hist.post();
        ++moved;
    }
    hist.close();
    return moved;
}

}  // namespace

int NoPendingDups(TDD &dd, int64_t bookrec, std::string_view subject)
{
    TDD::Transaction tx(dd);
    const int moved = sweep(dd, bookrec, subject);
    tx.commit();
    dd.EMemails->refresh();
    return moved;
}

bool FileEmail(TDD &dd, int64_t emrec, int box)
{
    Cursor &em = *dd.EMemails;
    // Written through a cursor of its own, found by its key: the sweep may
    // take the row out of the list's range.
    Cursor row(em.database(), em.table(), tbl::EMemails, idx::emrec);
    row.open();
    // Nothing moves a message back out of Pending or the Cabinet.
    if (!row.findKey({emrec}) || row.asInt(fld::BOX) != box::InBox) return false;
    const int64_t bookrec = row.asInt(fld::BOOKREC);
    const std::string subject = row.asString(fld::SUBJECT);
    TDD::Transaction tx(dd);
    // The message is in the In Box, so the sweep never moves it; only its conversation's Pending
    // rows go.
    sweep(dd, bookrec, subject);
    // Looked up again after the sweep has written through another cursor; the throw leaves the
    // transaction uncommitted.
    if (!row.findKey({emrec})) throw StoreError("EMemails: the message to file is gone");
    row.edit();
    row.setField(fld::BOX, int64_t(box));
    row.post();
    row.close();
    tx.commit();
    em.refresh();
    return true;
}

bool MoveConversationToCabinet(TDD &dd, int64_t emrec)
{
    Cursor row(dd.EMemails->database(), dd.EMemails->table(), tbl::EMemails, idx::emrec);
    row.open();
    if (!row.findKey({emrec})) return false;
    const int64_t bookrec = row.asInt(fld::BOOKREC);
    const std::string subject = row.asString(fld::SUBJECT);
    row.close();
    // The message moves with the rest only when it is itself in Pending, and true is returned even
    // when nothing moved.
    NoPendingDups(dd, bookrec, subject);
    return true;
}

void FileReply(TDD &dd, int64_t answered, int64_t kept, int box, bool fromInBox)
{
    Cursor &em = *dd.EMemails;
    Cursor row(em.database(), em.table(), tbl::EMemails, idx::emrec);
    TDD::Transaction tx(dd);
    row.open();
    auto setBox = [&row](int64_t emrec, int value) {
        if (!row.findKey({emrec})) return;
        row.edit();
        row.setField(fld::BOX, int64_t(value));
        row.post();
    };
    // When the answered message is gone it gets no mark and no sweep, but the kept copy is still
    // filed below.
    if (row.findKey({answered})) {
        const int64_t bookrec = row.asInt(fld::BOOKREC);
        const std::string subject = row.asString(fld::SUBJECT);
        row.edit();
        row.setField(fld::ANS, std::string(ans::Answered));
        row.post();
        sweep(dd, bookrec, subject);
    }
    // Must follow the sweep, or the sweep could undo it.
    setBox(kept, box);
    if (fromInBox) setBox(answered, box::Cabinet);
    row.close();
    tx.commit();
    em.refresh();
}

bool DeleteEmail(TDD &dd, int64_t emrec, std::string_view way)
{
    Cursor &em = *dd.EMemails;
    Cursor kept(em.database(), em.table(), tbl::EMemails, idx::emrec);
    kept.open();
    if (!kept.findKey({emrec})) return false;
    TDD::Transaction tx(dd);
    DeleteAttach(dd, emrec);
    Cursor &out = *dd.EMout;
    // Here way comes from the caller. findKey is repeated until no Out Box row of this EMREC is
    // left.
    if (way == way::Out && !out.isEmpty()) {
        out.setIndex(idx::emrec);
        while (out.findKey({emrec})) out.remove();
        out.setIndex(idx::date);
        out.first();
    }
    // Through the list's cursor when it stands on the message, so the list
    // keeps its place; otherwise through a cursor of its own.
    if (!em.isEmpty() && em.asInt(fld::EMREC) == emrec) {
        em.remove();
    } else {
        kept.remove();
        em.refresh();
    }
    tx.commit();
    return true;
}

void MarkRead(TDD &dd, int64_t emrec)
{
    Cursor &em = *dd.EMemails;
    // The direct path needs the list open, in Browse state and standing on this EMREC. Otherwise a
    // cursor of its own does the write, and an unknown EMREC changes nothing.
    if (em.active() && !em.isEmpty() && em.state() == Cursor::State::Browse && em.asInt(fld::EMREC) == emrec) {
        em.edit();
        em.setField(fld::UNREAD, false);
        em.post();
        return;
    }
    Cursor row(em.database(), em.table(), tbl::EMemails, idx::emrec);
    row.open();
    if (!row.findKey({emrec})) return;
    row.edit();
    row.setField(fld::UNREAD, false);
    row.post();
    row.close();
    if (em.active()) em.refresh();
}

int DeleteEmails(TDD &dd, const std::vector<int64_t> &emrecs)
{
    Cursor &em = *dd.EMemails;
    Cursor kept(em.database(), em.table(), tbl::EMemails, idx::emrec);
    kept.open();
    Cursor &out = *dd.EMout;
    int deleted = 0;
    {
        TDD::Transaction tx(dd);
        for (int64_t emrec : emrecs) {
            if (!kept.findKey({emrec})) continue;
            // Unlike DeleteEmail, the way is read from the stored row.
            if (kept.asString(fld::WAY) == way::Out) {
                IndexFor byEmrec(out, idx::emrec);
                while (out.findKey({emrec})) out.remove();
            }
            DeleteAttach(dd, emrec);
            kept.remove();
            ++deleted;
        }
        tx.commit();
    }
    kept.close();
    em.refresh();
    if (out.active()) out.refresh();
    return deleted;
}

}  // namespace wm::mail
