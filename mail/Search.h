#pragma once
// The search filter: one select over EMemails built from what the filter
// window was given, run through the data module's query EMsql. Typed texts
// travel as bound values, never as SQL: "%" and "_" stay LIKE wildcards,
// A-Z match either case, and a quote is just a character to find.
//
// Where a typed text holds a piece of three or more characters between its
// wildcards, the select is first narrowed to the rows the search index
// (store/SearchIndex.h) names for those pieces. The index finds every row the
// plain conditions find (and maybe a few more, since it folds the case of
// more than A-Z); the plain conditions stay in the select and decide, so the
// rows and their order are exactly those of the plain select. When the plain
// select would find a screen of rows sooner than the index can name its
// candidates (a common word), it is run as it is.
//
// Either select finds its rows through a twin that names only EMREC, so no
// message body is carried through the ordering, and in the DATE order it walks
// the date index, so the Found list shows its first screen while the rest is
// still being read.
#include "store/TDD.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

// What the filter window was given.
struct FilterInput {
    std::string text, address, subject;  // as typed; empty: no condition
    std::string way;                     // "", "IN" or "OUT"
    std::string att;                     // "" or "ATT"
    std::string order = "DATE";          // "DATE", "SENT", "ADDRESS", "SUBJECT" or "SIZE"
    // Empty: newest first for "DATE" and "SENT", ascending otherwise (the
    // Found list's heading turns it round).
    std::optional<bool> descending;

    // SET sets a filter only when this holds; the ordering alone never does.
    bool anyCondition() const;
};

struct FilterQuery {
    std::vector<std::string> lines;   // the select, line by line
    std::vector<std::string> params;  // the values of its "?", in order
    std::string sql() const;          // the lines joined by line breaks
    // The same select naming only EMREC (same rows, same order, same values):
    // keyHead in place of the first line.
    std::string keyHead;
    std::string keySql() const;
};

// Rows of the Found list read before it is shown; the rest follow.
inline constexpr size_t kFirstScreenRows = 100;

// The plain select: one line per condition ("(lower(TEXT) like ?)" with the
// value "%" + the text lower-cased + "%", then ADDRESS, SUBJECT, "(WAY = ?)",
// "(ATT = ?)", joined by "and"), and the ordering (SIZE by value), newest
// first for the dates unless told otherwise, with EMREC breaking ties so the
// order is total.
FilterQuery plainFilterQuery(const FilterInput &in);
// The plain select, narrowed through the search index where a typed text
// allows it (same rows, same order); the plain select otherwise.
FilterQuery filterQuery(const FilterInput &in);
// filterQuery, unless the first candidates the index on db names tell that
// the plain select would read less (the share of the messages holding the
// pieces is high); then the plain select.
FilterQuery bestFilterQuery(Database &db, const FilterInput &in);
// The indexes' MATCH expressions for the pieces of the typed texts long
// enough for them (TEXT's, and ADDRESS's and SUBJECT's together); empty when
// none is.
struct IndexMatch {
    std::string text, head;
    bool empty() const { return text.empty() && head.empty(); }
};
IndexMatch indexMatch(const FilterInput &in);

// Closes EMsql, gives it the filter's select and runs it as far as the first
// screen (EMsql's fetch reads the rest). Throws StoreError when the store
// cannot run it (EMsql then stays closed).
void DoSQLfilter(TDD &dd, const FilterInput &in);
// Runs EMsql's select again (after rows were deleted), as far as the first
// screen.
void FilterRepull(TDD &dd);
// Puts EMemails on the message of EMsql's current row: false when EMsql has no
// row or the message is gone. EMemails is left on its date index either way.
bool SQLgetRealEmail(TDD &dd);

}  // namespace wm::mail
