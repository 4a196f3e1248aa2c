#include "mail/Attachments.h"

#include <string>

namespace wm::mail {

namespace {

bool strippable(Cursor &em)
{
    return em.active() && !em.isEmpty() && em.asString(fld::ATT) == att::Attached && em.asString(fld::WAY) == way::In;
}

// Deletes the rows of message emrec that keep passes; the ids are read
// first, so a deletion never makes the visit skip a row.
template <typename Keep>
void deleteRows(Cursor &c, int64_t emrec, Keep keep)
{
    c.setIndex(idx::emrec);
    c.setRange({Value(emrec)});
    for (int64_t id : c.orderedRowIds())
        if (c.gotoRow(id) && !keep(c)) c.remove();
    c.cancelRange();
}

}  // namespace

bool CanStripAttachments(TDD &dd, int64_t emrec)
{
    if (!dd.EMemails || !dd.EMemails->active()) return false;
    Cursor own(dd.EMemails->database(), dd.EMemails->table(), tbl::EMemails, idx::emrec);
    own.open();
    return own.findKey({Value(emrec)}) && strippable(own);
}

bool StripAttachments(TDD &dd, int64_t emrec)
{
    Cursor &em = *dd.EMemails;
    const bool onList = em.active() && !em.isEmpty() && em.asInt(fld::EMREC) == emrec;
    Cursor own(em.database(), em.table(), tbl::EMemails, idx::emrec);
    Cursor *row = &em;
    if (!onList) {
        own.open();
        if (!own.findKey({Value(emrec)})) return false;
        row = &own;
    }
    if (!strippable(*row)) return false;

    TDD::Transaction tx(dd);
    deleteRows(*dd.EMfiles, emrec, [](Cursor &) { return false; });
    deleteRows(*dd.EMimages, emrec, [](Cursor &c) { return !c.asString(fld::CID).empty(); });
    Cursor &out = *dd.EMfilesout;
    out.setIndex(idx::emrec);
    out.cancelRange();
    row->edit();
    row->setField(fld::ATT, std::string());
    row->post();
    tx.commit();
    if (!onList) em.refresh();
    return true;
}

}  // namespace wm::mail
