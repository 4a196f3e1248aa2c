#include "mail/Book.h"

#include "mail/Filing.h"
#include "mail/PreSort.h"
#include "store/DateTime.h"
#include "store/Names.h"
#include "text/TextRoutines.h"

namespace wm::mail {

void MarkArrival(Cursor &book, std::string_view how)
{
    book.setField(fld::HOW, std::string(how));
    book.setField(fld::SINCE, nowDateTime());
}

std::string ArrivalText(std::string_view h)
{
    if (h == how::Typed) return "Typed in";
    if (h == how::Sent) return "Sent to";
    if (h == how::PreSort) return "Moved in from Pre-Sort";
    if (h == how::Imported) return "Imported";
    return {};
}

namespace {

bool removeEntry(TDD &dd, int64_t bookrec)
{
    Cursor book(dd.mailDb(), *findTable(tbl::EMbook), tbl::EMbook, idx::bookrec);
    book.open();
    if (!book.findKey({bookrec})) return false;
    book.remove();
    return true;
}

// The data module's address-book cursors read their rows again.
void refreshBook(TDD &dd)
{
    for (Cursor *c : {dd.EMbook.get(), dd.EMbook2.get()})
        if (c && c->active()) c->refresh();
}

}  // namespace

bool ForgetContact(TDD &dd, int64_t bookrec)
{
    TDD::Transaction tx(dd);
    if (!removeEntry(dd, bookrec)) return false;
    tx.commit();
    refreshBook(dd);
    return true;
}

int64_t MoveTrusting(TDD &dd, TrustUndo &undo)
{
    PreSort sorter(dd);
    Cursor &pre = *dd.EMpresort;
    TrustUndo::Moved m;
    m.address = pre.asString(fld::ADDRESS);
    m.subject = pre.asString(fld::SUBJECT);
    m.date = pre.asString(fld::DATE);
    m.size = pre.asString(fld::SIZE);
    m.fromto = pre.asString(fld::FROMTO);
    m.accid = pre.asInt(fld::ACCID);
    m.sent = pre.asString(fld::SENT);
    m.trust = pre.asString(fld::TRUST);
    m.msgid = pre.asString(fld::MSGID);
    m.eml = pre.readBlob(fld::EML);
    const bool known = sorter.senderKnown();
    m.emrec = sorter.MoveToInBox();
    if (!known) {
        undo.newEntries.push_back(dd.EMbook->asInt(fld::BOOKREC));
        undo.senders.push_back(dd.EMbook->asString(fld::EMAIL));
    }
    undo.moved.push_back(std::move(m));
    return undo.moved.back().emrec;
}

int UndoTrust(TDD &dd, const TrustUndo &undo)
{
    int returned = 0;
    TDD::Transaction tx(dd);
    Cursor &pre = *dd.EMpresort;
    for (const TrustUndo::Moved &m : undo.moved) {
        if (!DeleteEmail(dd, m.emrec, way::In)) continue;
        pre.insert();
        pre.writeBlob(fld::EML, m.eml);
        pre.setField(fld::ADDRESS, m.address);
        pre.setField(fld::SUBJECT, m.subject);
        pre.setField(fld::DATE, m.date);
        pre.setField(fld::SIZE, m.size);
        pre.setField(fld::FROMTO, m.fromto);
        pre.setField(fld::ACCID, m.accid);
        if (!m.sent.empty()) pre.setField(fld::SENT, m.sent);
        pre.setField(fld::TRUST, m.trust);
        pre.setField(fld::MSGID, m.msgid);
        pre.post();
        ++returned;
    }
    for (int64_t bookrec : undo.newEntries) removeEntry(dd, bookrec);
    tx.commit();
    refreshBook(dd);
    return returned;
}

}  // namespace wm::mail
