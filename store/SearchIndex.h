#pragma once
// The search index over the stored messages: trigram full-text indexes of
// EMemails' TEXT and of its ADDRESS and SUBJECT, inside EMemails' own file (so packing
// and backup carry it along), kept in step by triggers on EMemails, so every
// change of a message updates it in the same transaction. It only narrows a
// search down to candidate rows; the search's own conditions still decide.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wm {

class Database;

// The indexes' table names (virtual tables in EMemails' file): TEXT's, and
// ADDRESS's and SUBJECT's.
inline constexpr char kSearchIndex[] = "EMsearch";
inline constexpr char kSearchHeadIndex[] = "EMsearchhead";

// SQL that creates the index and its triggers in the database whose schema
// holds EMemails (unqualified names).
std::vector<std::string> searchIndexSql();

// True when the schema holding EMemails on db has the index.
bool hasSearchIndex(Database &db);

// Told how many of the messages are indexed so far, of how many.
using IndexProgress = std::function<void(int64_t done, int64_t total)>;

// Creates and fills the index when a store laid down before it had none, a
// batch of messages at a time, telling progress after each (a large store
// takes minutes); one transaction, so a crash leaves the store as it was and
// the next opening starts over. Returns true when it had to build it.
bool ensureSearchIndex(Database &db, const IndexProgress &progress = {});

// Merges each index into one piece. Mail stored one message at a time leaves
// an index in many pieces, and every search looks each trigram up in every
// piece; packing and a new index end with this. Seconds for a large store.
void mergeSearchIndex(Database &db);

}  // namespace wm
