// The named constants spell exactly the tables, fields and indexes that the
// schema creates: every one of them, and nothing else.
#include "store/Names.h"
#include "store/Schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace wm {

// Each row gives a table's name, then its field names and index names in the order the schema
// defines them. Constants and bare strings both stand for names, and every one is compared as
// text.
TEST(Names, MatchTheSchemaExactly)
{
    using namespace fld;
    struct Row {
        const char *table;
        std::vector<const char *> fields, indexes;
    } rows[] = {
        {tbl::EMpresort,
         {ADDRESS, SUBJECT, DATE, SIZE, FROMTO, EML, ACCID, REC, SENT, TRUST, MSGID},
         {idx::date, idx::rec, "sent", "address", "subject", "size"}},
        {tbl::EMemails,
         {DATE, WAY, ANS, ADDRESS, SUBJECT, SIZE, ATT, FROMTO, HTML, TEXT, EMREC, BOOKREC, BOX, ACCID, SENT, UNREAD,
          TRUST, MSGID, RECIPS},
         {idx::box, idx::date, idx::bookrec, idx::emrec, idx::bbs, "boxsent", "boxaddress", "boxsubject", "boxsize",
          "sent", "address", "subject", "size", "unread"}},
        {tbl::EMimages, {ENTITY, EMREC, BOOKREC, ID, SUFFIX, FILE, CID}, {idx::emrec, idx::entity, idx::bookrec}},
        {tbl::EMfiles, {ENTITY, EMREC, BOOKREC, ID, SUFFIX, FILE}, {idx::emrec, idx::entity, idx::bookrec}},
        {tbl::EMmessageid, {MESSAGEID, "DIGEST"}, {idx::messageid, "digest"}},
        {tbl::EMaccounts,
         {TITLE,    FROM,       POP3HOST,  POP3USER, POP3PW,   POP3PORT, POP3TLS,     POP3AUTO,
          SMTPHOST, SMTPAUTH,   SMTPUSER,  SMTPPW,   SMTPPORT, SMTPTLS,  SMTPTLSMODE, DELETEIN,
          DEFAULT,  fld::ACCID, SIGNATURE, NAME,     POSITION, GOTLOGO,  LOGO,        AUTHID},
         {idx::default_, idx::accid}},
        {tbl::EMbook, {BOOKREC, NAME, EMAIL, SHOW, HOW, SINCE}, {idx::email, idx::name, idx::bookrec, idx::show}},
        {tbl::EMout,
         {ADDRESS, SUBJECT, DATE, SIZE, FROMTO, ACCID, EMREC, ID, EML, RECIPS},
         {idx::date, idx::id, idx::emrec}},
        {tbl::EMfilesout, {FILEPATH, EMREC, ID}, {idx::emrec}},
        {tbl::Config, {ID, Name, fld::Value, Type}, {idx::name, idx::ID}},
        {tbl::TODO1, {ORDER, DONE, TASK, DUEDATE, DUETIME, NOTES, ID}, {idx::order}},
        {tbl::TODO2, {TYPE, NAME, REF, EMAILNUM, ID}, {idx::id}},
    };
    // The table names are gathered here so that the final check can compare their count with the
    // schema's. A schema table with no row, or a row given twice, makes the counts differ.
    std::set<std::string> tables;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.table);
        tables.insert(r.table);
        // A name the schema does not know makes the ASSERT return from the whole test, so the rows
        // after it are not checked.
        const TableDef *t = findTable(r.table);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, r.table) << "the same spelling, case included";
        std::vector<std::string> fields, indexes;
        for (const auto &f : t->fields) fields.push_back(f.name);
        for (const auto &i : t->indexes) indexes.push_back(i.name);
        // Vectors compare in order, so a renamed, missing, extra or reordered field or index fails
        // the test.
        EXPECT_EQ(fields, std::vector<std::string>(r.fields.begin(), r.fields.end()));
        EXPECT_EQ(indexes, std::vector<std::string>(r.indexes.begin(), r.indexes.end()));
    }
    EXPECT_EQ(tables.size(), mailTables().size()) << "every table has its row above";
}

}  // namespace wm
