#pragma once
// Rows of the mail store for test fixtures, stored through the data module's
// cursors as the program stores them.
#include "store/Cursor.h"
#include "store/TDD.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace wm::test {

using Fields = std::initializer_list<std::pair<const char *, Value>>;

// Posts a new row of c with the fields given; c stands on it afterwards.
inline void addRow(Cursor &c, Fields fields)
{
    c.insert();
    for (const auto &[name, value] : fields) c.setField(name, value);
    c.post();
}

// A message row (EMemails) with the fields given; returns its EMREC.
inline int64_t addMessage(TDD &dd, Fields fields)
{
    addRow(*dd.EMemails, fields);
    return dd.EMemails->asInt("EMREC");
}

// One row in each attachment table for message emrec: EMfiles and EMimages
// with ENTITY name, EMfilesout with FILEPATH "/tmp/" + name.
inline void addAttachmentRows(TDD &dd, int64_t emrec, const std::string &name)
{
    for (Cursor *c : {dd.EMfiles.get(), dd.EMimages.get()}) addRow(*c, {{"EMREC", emrec}, {"ENTITY", name}});
    addRow(*dd.EMfilesout, {{"EMREC", double(emrec)}, {"FILEPATH", "/tmp/" + name}});
}

}  // namespace wm::test
