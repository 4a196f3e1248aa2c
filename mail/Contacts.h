#pragma once
// Address books in and out: vCard files (3.0 and 4.0, several cards to a
// file; the 2.1 forms of charset and quoted-printable are read too) and CSV
// files with a header row, as other programs write them.
//
// The address book keeps a name and one address per entry: a card with two
// addresses becomes two entries, and an address already there (case
// ignored) is merged, never doubled: its entry only gains a name it lacked.
// Organisation, title and notes are read and written by the file forms but
// have no place in the book.
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

struct Contact {
    std::string name;
    std::vector<std::string> emails;
    std::string org, title, note;
    bool operator==(const Contact &) const = default;
};

// Reads every card of a vCard text; file names the source in problems,
// which get one line per broken line or card ("file, line n: why").
std::vector<Contact> ReadVCards(std::string_view text, const std::string &file, std::vector<std::string> &problems);
// vCard 4.0, lines folded at 75 octets, CR LF.
std::string WriteVCards(const std::vector<Contact> &contacts);

// Reads a CSV text with a header row (comma, semicolon or tab, told from
// the header); text that is not UTF-8 is read as Windows-1252 (Latin-1),
// which problems then says.
std::vector<Contact> ReadCsv(std::string_view text, const std::string &file, std::vector<std::string> &problems);
std::string WriteCsv(const std::vector<Contact> &contacts);

struct ContactsResult {
    int64_t read = 0;    // contacts in the file
    int64_t added = 0;   // new address book entries
    int64_t merged = 0;  // addresses already in the book
    std::vector<std::string> problems;
};

// Imports a .vcf or .csv file (told from its content) into the address book,
// in one transaction. Throws ImportError when the file cannot be read.
ContactsResult ImportContacts(TDD &dd, const std::string &path);
// Writes the whole address book to path: vCard unless path ends in ".csv".
// Returns the entries written.
int64_t ExportContacts(TDD &dd, const std::string &path);

}  // namespace wm::mail
