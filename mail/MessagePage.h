#pragma once
// The files the message view shows: the page file "email.htm" in
// ReposFolder, and the message's embedded images beside it in ImagesFolder,
// with the page's "cid:" references rewritten to those files.
//
// Names from mail never steer a path: an image's name becomes a plain base
// name inside ImagesFolder, and the page refers to it by an escaped relative
// reference, so no name can make the page point anywhere else.
#include "mime/Charset.h"
#include "store/TDD.h"

#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

namespace wm::mail {

// The charset a stored page (bytes with no charset of their own) is read in:
// UTF-8 when the bytes are valid UTF-8; otherwise the one the page's own
// <meta> declares, when it names one other than UTF-8; otherwise
// WINDOWS-1252 (which a declared ISO-8859-1 means too, as in browsers).
[[nodiscard]] mime::CharsetCode PageCharset(std::string_view html);
// The page as UTF-8 led by a byte-order mark, which the viewer honours above
// any charset the page declares.
[[nodiscard]] std::string PageAsUtf8(std::string_view html);

// A file name as a relative reference in a page: every byte but letters,
// digits and "-._~" percent-escaped, so the reference names exactly that file
// whatever the name holds (quotes, "#", "?", "%", blanks).
[[nodiscard]] std::string FileReference(std::string_view fileName);
// Builds the page of the message on the current row of source (DD.EMemails,
// or DD.EMhist for a message of the history pane), as the view's
// LoadEmailHtm does:
//  - the page file is written anew from the row's HTML, with every
//    'src="cid:' (letter case ignored) turned into 'src="IMAGES/';
//  - for a received message, DD.EMimages is put on its emrec index with a
//    range on the message (left in force, on its first row), and each image
//    row with a content id is written to ImagesFolder under PlainFileName of
//    its ENTITY ("%20" as a blank, no folder part, no control characters,
//    "File" when nothing is left); every occurrence of
//    that content id in the page (letter case ignored) becomes the file's
//    reference. Two rows of one name share one file, the later winning.
// A sent message's logo is not written here. Returns the names of the
// image files written. Throws std::system_error when a file cannot be
// written; StoreError from the store.
std::vector<std::string> WriteEmailPage(TDD &dd, Cursor &source);

// Writes bytes as the whole of a new file at path: an existing file (or
// link) of that name is deleted first. Throws std::system_error naming the
// file when it cannot be written.
void WriteNewFile(const std::string &path, std::string_view bytes);

// name, or with "-2", "-3" ... before its extension when taken holds it.
[[nodiscard]] std::string UnusedName(const std::string &name, const std::unordered_set<std::string> &taken);

// The page file: ReposFolder + "email.htm".
[[nodiscard]] std::string EmailPageFile(const TDD &dd);

// The image viewer's working file: one fixed name in a folder of its own
// under ReposFolder, made when missing and open to this user only, so that
// no name a sender chose is ever written beside the page. Throws
// std::system_error when the folder cannot be made.
[[nodiscard]] std::string PictureViewFile(const TDD &dd);

}  // namespace wm::mail
