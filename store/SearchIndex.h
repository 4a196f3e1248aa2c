#pragma once
// The search index over the stored messages: a trigram full-text index of
// EMemails' ADDRESS, SUBJECT and TEXT, inside EMemails' own file (so packing
// and backup carry it along), kept in step by triggers on EMemails, so every
// change of a message updates it in the same transaction. It only narrows a
// search down to candidate rows; the search's own conditions still decide.
#include <string>
#include <vector>

namespace wm {

class Database;

// The index's table name (a virtual table in EMemails' file).
inline constexpr char kSearchIndex[] = "EMsearch";

// SQL that creates the index and its triggers in the database whose schema
// holds EMemails (unqualified names).
std::vector<std::string> searchIndexSql();

// True when the schema holding EMemails on db has the index.
bool hasSearchIndex(Database &db);

// Creates and fills the index when a store laid down before it had none; one
// transaction, so a crash leaves the store as it was. Returns true when it
// had to build it.
bool ensureSearchIndex(Database &db);

}  // namespace wm
