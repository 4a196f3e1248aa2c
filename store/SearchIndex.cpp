#include "store/SearchIndex.h"

#include "store/Database.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <algorithm>
#include <climits>

namespace wm {

namespace {

const char *const kFields[] = {fld::ADDRESS, fld::SUBJECT, fld::TEXT};

constexpr int kIndexBatch = 2000;

std::string columnList(const char *prefix)
{
    std::string s;
    for (const char *f : kFields) s += std::string(", ") + prefix + quoteIdent(f);
    return s;
}

}  // namespace

std::vector<std::string> searchIndexSql()
{
    const std::string ix = quoteIdent(kSearchIndex), em = quoteIdent(tbl::EMemails), rec = quoteIdent(fld::EMREC);
    // detail=none keeps only which messages hold a trigram (no positions,
    // no fields): a seventh of the space and of the work of storing a
    // message. A search then gets the messages holding all the trigrams of
    // its pieces anywhere; its own conditions sort out the rest.
    std::string create = "CREATE VIRTUAL TABLE " + ix + " USING fts5(" + columnList("").substr(2) +
                         ", content=" + quoteLiteral(tbl::EMemails) + ", content_rowid=" + quoteLiteral(fld::EMREC) +
                         ", tokenize='trigram', detail=none, columnsize=0)";
    const std::string add =
        "INSERT INTO " + ix + "(rowid" + columnList("") + ") VALUES (new." + rec + columnList("new.") + ");";
    const std::string drop = "INSERT INTO " + ix + "(" + ix + ", rowid" + columnList("") + ") VALUES ('delete', old." +
                             rec + columnList("old.") + ");";
    // Filing a message rewrites its row: only a change of an indexed field
    // (compared byte for byte) costs a new indexing.
    std::string changed, of;
    for (const char *f : kFields) {
        changed += std::string(changed.empty() ? "" : " OR ") + "old." + quoteIdent(f) + " IS NOT new." +
                   quoteIdent(f) + " COLLATE BINARY";
        of += std::string(of.empty() ? "" : ", ") + quoteIdent(f);
    }
    return {create,
            "CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_ai") + " AFTER INSERT ON " + em + " BEGIN " +
                add + " END",
            "CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_ad") + " AFTER DELETE ON " + em + " BEGIN " +
                drop + " END",
            "CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_au") + " AFTER UPDATE OF " + of + " ON " + em +
                " WHEN " + changed + " BEGIN " + drop + " " + add + " END"};
}

bool hasSearchIndex(Database &db)
{
    // The index as made now: one made with other options (an older store's)
    // counts as none and is made again.
    const std::vector<std::string> sql = searchIndexSql();
    Statement st =
        db.prepare("SELECT count(*) FROM main.sqlite_master WHERE name IN (?, ?, ?) OR (name = ? AND sql = ?)");
    int i = 1;
    for (const char *suffix : {"_ai", "_ad", "_au"}) st.bindText(i++, std::string(kSearchIndex) + suffix);
    st.bindText(i++, kSearchIndex);
    st.bindText(i++, sql.front());
    return st.step() && st.columnInt(0) == 4;
}

bool ensureSearchIndex(Database &db, const IndexProgress &progress)
{
    if (hasSearchIndex(db)) return false;
    Database::Transaction tx(db);
    // A half-made index (a table without its triggers) or one made with other
    // options is made again whole.
    for (const char *suffix : {"_ai", "_ad", "_au"})
        db.exec("DROP TRIGGER IF EXISTS " + quoteIdent(std::string(kSearchIndex) + suffix));
    db.exec("DROP TABLE IF EXISTS " + quoteIdent(kSearchIndex));
    for (const auto &sql : searchIndexSql()) db.exec(sql);
    const std::string em = quoteIdent(tbl::EMemails), rec = quoteIdent(fld::EMREC);
    int64_t total = 0, done = 0, last = INT64_MIN;
    {
        Statement count = db.prepare("SELECT count(*) FROM " + em);
        if (count.step()) total = count.columnInt(0);
    }
    if (progress) progress(0, total);
    // In EMREC order, a batch at a time: each batch starts after the last row
    // of the one before.
    const std::string batch = "INSERT INTO " + quoteIdent(kSearchIndex) + "(rowid" + columnList("") + ") SELECT " +
                              rec + columnList("") + " FROM " + em + " WHERE " + rec + " > ? ORDER BY " + rec +
                              " LIMIT " + std::to_string(kIndexBatch);
    const std::string batchEnd = "SELECT max(" + rec + "), count(*) FROM (SELECT " + rec + " FROM " + em + " WHERE " +
                                 rec + " > ? ORDER BY " + rec + " LIMIT " + std::to_string(kIndexBatch) + ")";
    for (;;) {
        int64_t end = 0, rows = 0;
        {
            Statement ends = db.prepare(batchEnd);
            ends.bindInt(1, last);
            if (ends.step()) rows = ends.columnInt(1), end = ends.columnInt(0);
        }
        if (rows == 0) break;
        Statement add = db.prepare(batch);
        add.bindInt(1, last);
        add.step();
        last = end;
        done += rows;
        if (progress) progress(std::min(done, total), total);
    }
    tx.commit();
    return true;
}

}  // namespace wm
