#pragma once
// The program started on a new store with its main window shown, and a way
// to store messages as a download would.
#include "AppFixture.h"

#include "store/Schema.h"

namespace wm::test {

class ShownMainTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startShown();
    }
    struct Mail {
        std::string date, way = "IN", address, subject, text, att;
        int box = 4;
    };
    // Stored through a cursor of its own; the lists read it when shown.
    int64_t store(const Mail &m)
    {
        Cursor c(dd->mailDb(), *findTable("EMemails"));
        c.open();
        c.insert();
        c.setField("DATE", m.date);
        c.setField("WAY", m.way);
        c.setField("ADDRESS", m.address);
        c.setField("SUBJECT", m.subject);
        c.setField("TEXT", m.text);
        c.setField("ATT", m.att);
        c.setField("BOX", m.box);
        c.post();
        return c.asInt("EMREC");
    }
};

}  // namespace wm::test
