#pragma once
// Replies and forwards of a stored message: their subjects, the quote a reply
// carries below its text, and what a forward takes along (the text and files,
// or the whole message rebuilt as one).
#include "store/TDD.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wm::mail {

// "Re: " + subject, once: reply prefixes already in front ("Re:", "RE:",
// "Re[2]:", "Re(3):" and the like) are dropped first.
[[nodiscard]] std::string ReplySubject(std::string_view subject);
// "Fwd: " + subject, once: "Fwd:" or "Fw:" already in front is dropped first.
[[nodiscard]] std::string ForwardSubject(std::string_view subject);

// What a reply or a forward takes of a stored message.
struct StoredMessage {
    bool received = false;
    std::string from;     // received: the sender as its From line gave it; sent: the account's address
    std::string to;       // the recipients, ", " between them
    std::string cc;       // a sent message's Cc recipients
    std::string who;      // the sender's name, else the sender's address
    std::string stamp;    // its own date when known, else when it was stored, as the field holds it
    std::string date;     // stamp to the minute ("yyyy-mm-dd hh:mm")
    std::string subject;  // as stored
    std::string text, html;
    std::string messageId;  // "<id>", or empty
};
// Message emrec, read through a cursor of its own; false when it is gone.
bool ReadStoredMessage(TDD &dd, int64_t emrec, StoredMessage &out);

// The quote below a reply: "On DATE, NAME wrote:", then each line of the
// answered text behind "> " (">" alone for an empty line).
[[nodiscard]] std::vector<std::string> QuoteLines(const StoredMessage &m);

// A forward's body: the forwarded message's sender, date, subject and
// recipients under a "Forwarded message" line, then its text.
[[nodiscard]] std::string ForwardedText(const StoredMessage &m);

// Writes the files and attached pictures of message emrec into folder
// (emptied and made first) under their plain names; returns the paths in
// the order stored. Throws std::system_error when a file cannot be written.
std::vector<std::string> SaveForwardedFiles(TDD &dd, int64_t emrec, const std::string &folder);

// Message emrec rebuilt as an Internet message, to travel as a
// message/rfc822 attachment: From, To, Cc, Subject, Date and Message-ID as
// stored, its text and HTML, and its files. 7-bit lines throughout.
[[nodiscard]] std::string ForwardedMessage(TDD &dd, int64_t emrec);

}  // namespace wm::mail
