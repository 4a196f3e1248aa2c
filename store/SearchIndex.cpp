#include "store/SearchIndex.h"

#include "store/Database.h"
#include "store/Names.h"
#include "store/Schema.h"

#include <algorithm>
#include <climits>

namespace wm {

namespace {

// The two indexes and the fields each covers: the long text apart from the
// short header fields, so that a piece typed for a subject or an address is
// not found in every message's text.
struct TrigramIndex {
    const char *name;
    std::vector<const char *> fields;
};
const TrigramIndex kIndexes[] = {{kSearchIndex, {fld::TEXT}}, {kSearchHeadIndex, {fld::ADDRESS, fld::SUBJECT}}};

constexpr int kIndexBatch = 2000;

std::string columnList(const TrigramIndex &ix, const char *prefix)
{
    std::string s;
    for (const char *f : ix.fields) s += std::string(", ") + prefix + quoteIdent(f);
    return s;
}

std::string createSql(const TrigramIndex &def)
{
    // detail=none keeps only which messages hold a trigram (no positions,
    // no fields): a seventh of the space and of the work of storing a
    // message. A search then gets the messages holding all the trigrams of
    // its pieces anywhere; its own conditions sort out the rest.
    return "CREATE VIRTUAL TABLE " + quoteIdent(def.name) + " USING fts5(" + columnList(def, "").substr(2) +
           ", content=" + quoteLiteral(tbl::EMemails) + ", content_rowid=" + quoteLiteral(fld::EMREC) +
           ", tokenize='trigram', detail=none, columnsize=0)";
}

const char *const kTriggers[] = {"_ai", "_ad", "_au"};

}  // namespace

std::vector<std::string> searchIndexSql()
{
    const std::string em = quoteIdent(tbl::EMemails), rec = quoteIdent(fld::EMREC);
    std::vector<std::string> sql;
    std::string add, drop, changed, of;
    for (const TrigramIndex &def : kIndexes) {
        const std::string ix = quoteIdent(def.name);
        sql.push_back(createSql(def));
        add += "INSERT INTO " + ix + "(rowid" + columnList(def, "") + ") VALUES (new." + rec + columnList(def, "new.") +
               ");";
        drop += "INSERT INTO " + ix + "(" + ix + ", rowid" + columnList(def, "") + ") VALUES ('delete', old." + rec +
                columnList(def, "old.") + ");";
        // Filing a message rewrites its row: only a change of an indexed
        // field (compared byte for byte) costs a new indexing.
        for (const char *f : def.fields) {
            changed += std::string(changed.empty() ? "" : " OR ") + "old." + quoteIdent(f) + " IS NOT new." +
                       quoteIdent(f) + " COLLATE BINARY";
            of += std::string(of.empty() ? "" : ", ") + quoteIdent(f);
        }
    }
    sql.push_back("CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_ai") + " AFTER INSERT ON " + em +
                  " BEGIN " + add + " END");
    sql.push_back("CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_ad") + " AFTER DELETE ON " + em +
                  " BEGIN " + drop + " END");
    sql.push_back("CREATE TRIGGER " + quoteIdent(std::string(kSearchIndex) + "_au") + " AFTER UPDATE OF " + of +
                  " ON " + em + " WHEN " + changed + " BEGIN " + drop + " " + add + " END");
    return sql;
}

bool hasSearchIndex(Database &db)
{
    // The indexes as made now: one made with other options (an older
    // store's) counts as none and is made again.
    std::string sql = "SELECT count(*) FROM main.sqlite_master WHERE name IN (?, ?, ?)";
    for (size_t i = 0; i < std::size(kIndexes); ++i) sql += " OR (name = ? AND sql = ?)";
    Statement st = db.prepare(sql);
    int i = 1;
    for (const char *suffix : kTriggers) st.bindText(i++, std::string(kSearchIndex) + suffix);
    for (const TrigramIndex &def : kIndexes) {
        st.bindText(i++, def.name);
        st.bindText(i++, createSql(def));
    }
    return st.step() && st.columnInt(0) == int64_t(std::size(kTriggers) + std::size(kIndexes));
}

bool ensureSearchIndex(Database &db, const IndexProgress &progress)
{
    if (hasSearchIndex(db)) return false;
    Database::Transaction tx(db);
    // A half-made index (a table without its triggers) or one made with other
    // options is made again whole.
    for (const char *suffix : kTriggers)
        db.exec("DROP TRIGGER IF EXISTS " + quoteIdent(std::string(kSearchIndex) + suffix));
    for (const TrigramIndex &def : kIndexes) db.exec("DROP TABLE IF EXISTS " + quoteIdent(def.name));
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
    auto batch = [&](const TrigramIndex &def) {
        return "INSERT INTO " + quoteIdent(def.name) + "(rowid" + columnList(def, "") + ") SELECT " + rec +
               columnList(def, "") + " FROM " + em + " WHERE " + rec + " > ? ORDER BY " + rec + " LIMIT " +
               std::to_string(kIndexBatch);
    };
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
        for (const TrigramIndex &def : kIndexes) {
            Statement add = db.prepare(batch(def));
            add.bindInt(1, last);
            add.step();
        }
        last = end;
        done += rows;
        if (progress) progress(std::min(done, total), total);
    }
    mergeSearchIndex(db);
    tx.commit();
    return true;
}

void mergeSearchIndex(Database &db)
{
    if (!hasSearchIndex(db)) return;
    for (const TrigramIndex &def : kIndexes)
        db.exec("INSERT INTO " + quoteIdent(def.name) + "(" + quoteIdent(def.name) + ") VALUES ('optimize')");
}

}  // namespace wm
