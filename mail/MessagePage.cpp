#include "mail/MessagePage.h"

#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

namespace wm::mail {

namespace {

bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

size_t findNoCase(std::string_view text, std::string_view what, size_t from)
{
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (equalsNoCase(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

// The charset named by the first <meta> that names one, either as
// <meta charset="x"> or as <meta http-equiv=... content="text/html; charset=x">.
std::string metaCharset(std::string_view html)
{
    for (size_t at = findNoCase(html, "<meta", 0); at != std::string_view::npos;
         at = findNoCase(html, "<meta", at + 5)) {
        const size_t end = html.find('>', at);
        const std::string_view tag = html.substr(at, end == std::string_view::npos ? html.size() - at : end - at);
        size_t p = findNoCase(tag, "charset", 0);
        if (p == std::string_view::npos) continue;
        p += 7;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
        if (p >= tag.size() || tag[p] != '=') continue;
        ++p;
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '"' || tag[p] == '\'')) ++p;
        size_t q = p;
        while (q < tag.size() && tag[q] != '"' && tag[q] != '\'' && tag[q] != ';' && tag[q] != ' ' && tag[q] != '/')
            ++q;
        if (q > p) return std::string(tag.substr(p, q - p));
    }
    return {};
}

}  // namespace

mime::CharsetCode PageCharset(std::string_view html)
{
    using namespace mime;
    if (validUtf8(html)) return Utf8;
    const std::string declared = metaCharset(html);
    if (declared.empty()) return Windows1252;
    const CharsetCode code = CharsetByName(declared);
    switch (code) {
    // The bytes are not UTF-8, whatever the page says; a page in 16 or 32 bit
    // units, or in UTF-7, is not text this far into it either.
    case Utf8:
    case Utf7:
    case Ucs2:
    case Ucs2Le:
    case Ucs4:
    case Ucs4Le:
    case Utf16:
    case Utf16Le:
    case Utf32:
    case Utf32Le:
    case Iso8859_1:  // also what an unknown name gives
        return Windows1252;
    default:
        return code;
    }
}

std::string PageAsUtf8(std::string_view html)
{
    const mime::CharsetCode from = PageCharset(html);
    std::string out = "\xEF\xBB\xBF";
    if (from == mime::Utf8) out.append(html);
    else out += mime::EncodeCharset(mime::DecodeCharset(html, from), mime::Utf8);
    return out;
}

std::string FileReference(std::string_view fileName)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(fileName.size());
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            r += ch;
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

void WriteNewFile(const std::string &path, std::string_view bytes)
{
    std::error_code ec;
    // A link or an old file of that name is replaced, never written through.
    std::filesystem::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    if (out) out.close();
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), "Cannot write file " + path);
}

// Images of one name (unnamed ones are all "File") would share one file and
// show one picture for all; each later one gets a number of its own.
std::string UnusedName(const std::string &name, const std::unordered_set<std::string> &taken)
{
    auto isTaken = [&](const std::string &n) { return taken.count(n) != 0; };
    if (!isTaken(name)) return name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (!isTaken(candidate)) return candidate;
    }
}

std::string EmailPageFile(const TDD &dd) { return dd.ReposFolder + "email.htm"; }

std::string PictureViewFile(const TDD &dd)
{
    namespace fs = std::filesystem;
    const std::string folder = dd.ReposFolder + "VIEW";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) throw std::system_error(ec, "Cannot make the folder " + folder);
    return folder + "/picture";
}

std::vector<std::string> WriteEmailPage(TDD &dd, Cursor &source)
{
    std::string html = ReplaceNoCase(source.readBlob(fld::HTML), "src=\"cid:", "src=\"IMAGES/");
    const int64_t emrec = source.asInt(fld::EMREC);
    std::vector<std::string> written;
    if (source.asString(fld::WAY) == way::In) {
        Cursor &images = *dd.EMimages;
        if (images.indexName() != idx::emrec) images.setIndex(idx::emrec);
        images.setRange({emrec});
        // All content ids are replaced in one pass: thousands of images
        // must not mean thousands of rewrites of the page.
        std::vector<std::pair<std::string, std::string>> references;
        std::unordered_set<std::string> taken;
        for (images.first(); !images.isEmpty() && !images.eof(); images.next()) {
            std::string cid = images.asString(fld::CID);
            if (cid.empty()) continue;
            const std::string name = UnusedName(PlainFileName(images.asString(fld::ENTITY)), taken);
            taken.insert(name);
            written.push_back(name);
            WriteNewFile(dd.ImagesFolder + name, images.readBlob(fld::FILE));
            references.emplace_back(std::move(cid), FileReference(name));
        }
        html = ReplaceEachNoCase(html, references);
        images.first();
    }
    WriteNewFile(EmailPageFile(dd), PageAsUtf8(html));
    return written;
}

}  // namespace wm::mail
