#include "mail/OutBox.h"

#include "store/Names.h"

namespace wm::mail {

void DeleteAttach(TDD &dd, int64_t emrec)
{
    for (Cursor *c : {dd.EMfiles.get(), dd.EMimages.get(), dd.EMfilesout.get()}) {
        c->cancelRange();
        const std::string index = c->indexName();
        c->setIndex("emrec");
        while (c->findKey({emrec})) c->remove();
        c->setIndex(index);
    }
}

bool CancelandDelete(TDD &dd, int64_t outId)
{
    Cursor out(dd.EMout->database(), dd.EMout->table(), "EMout", "id");
    out.open();
    if (!out.findKey({outId})) return false;
    const int64_t emrec = out.asInt("EMREC");
    const std::string recips = out.readBlob(fld::RECIPS);
    Cursor kept(dd.EMemails->database(), dd.EMemails->table(), "EMemails", "emrec");
    TDD::Transaction tx(dd);
    out.remove();
    kept.open();
    if (kept.findKey({emrec})) {
        // What stays of a message the others got (some recipients refused
        // it): the copy is the record of what went, and stays, marked sent.
        if (kept.readBlob(fld::RECIPS) != recips && !recips.empty()) {
            kept.edit();
            kept.setField(fld::ANS, std::string(ans::Answered));
            kept.post();
        } else {
            kept.remove();
            DeleteAttach(dd, emrec);
        }
    }
    kept.close();
    tx.commit();
    dd.EMout->refresh();
    return true;
}

}  // namespace wm::mail
