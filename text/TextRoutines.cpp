#include "text/TextRoutines.h"

#include "text/Ascii.h"
#include "text/TBFC_SplitText.h"

#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace wm {

namespace {

bool startsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// One pass of the reply-prefix rules; false when nothing matched.
bool stripOnePrefix(std::string &s)
{
    if (equalsNoCase(s, "RE")) {
        s = "(no subject)";
        return true;
    }
    size_t cut = 0;
    if (startsNoCase(s, "RE ")) cut = 3;
    else if (startsNoCase(s, "RE: ")) cut = 4;
    else if (startsNoCase(s, "RE:")) cut = 3;
    else if (s.size() >= 6 && startsNoCase(s, "RE") && s[5] == ':')
        cut = 6;  // Re[2]: RE(3): and any six-byte "Re...:" word
    else if (s.size() >= 7 && startsNoCase(s, "RE") && s[6] == ':') cut = 7;  // RE[12]:
    if (cut == 0) return false;
    s.erase(0, cut);
    return true;
}

[[noreturn]] void throwFileError(const std::string &path, const char *what)
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " \"" + path + "\"");
}

}  // namespace

std::string_view trimControls(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

std::string StripSubject(std::string_view subject)
{
    std::string result(subject);
    if (!subject.empty()) {
        // Not trimmed between passes: a blank left in front stops them.
        std::string s(trimControls(subject));
        while (stripOnePrefix(s)) {}
        result = std::move(s);
    }
    if (result.empty()) result = "(no subject)";
    return std::string(trimControls(result));
}

bool EmailFormatOK(std::string_view address)
{
    if (splitText(address, "@", true).size() != 2) return false;
    const auto parts = splitText(address, "@", false);
    if (parts.size() != 2) return false;
    return splitText(parts[1], ".", false).size() >= 2;
}

SplitAddress SplitCompoundEmail(std::string_view text)
{
    SplitAddress r{std::string(text), std::string(text)};
    const auto pieces = splitText(text, " <", true);
    if (pieces.size() > 1) {
        r.name = pieces.front();
        r.email = pieces.back();
    }
    r.name = StripQuotes(StripAngles(r.name));
    r.email = lowerAscii(StripAngles(r.email));
    return r;
}

static std::string stripEnds(std::string_view text, char first, char last)
{
    if (text.size() <= 2) return std::string(text);
    if (text.front() == first) text.remove_prefix(1);
    if (!text.empty() && text.back() == last) text.remove_suffix(1);
    return std::string(text);
}

std::string StripAngles(std::string_view text) { return stripEnds(text, '<', '>'); }

std::string StripQuotes(std::string_view text) { return stripEnds(text, '"', '"'); }

std::string CleanFileName(std::string_view name)
{
    std::string r;
    r.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (name.compare(i, 3, "%20") == 0) {
            r += ' ';
            i += 2;
        } else if (c == '/' || c == '\\' || c == '\0') {
            // Received names become paths in our own folders: no folder part
            // of a sender's choosing may get through.
            r += '_';
        } else {
            r += c;
        }
    }
    if (r == "." || r == "..") r = "_";
    return r;
}

namespace {

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are no well-formed sequence.
size_t utf8At(std::string_view s, size_t i, uint32_t &cp)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool validUtf8(std::string_view s)
{
    uint32_t cp;
    for (size_t i = 0, n; i < s.size(); i += n)
        if ((n = utf8At(s, i, cp)) == 0) return false;
    return true;
}

}  // namespace

bool IsFormatChar(uint32_t c)
{
    // Unicode 15, general category Cf.
    static constexpr uint32_t ranges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    if (c < 0xAD) return false;
    for (const auto &r : ranges)
        if (c >= r[0] && c <= r[1]) return true;
    return false;
}

std::string DropFormatChars(std::string_view text)
{
    std::string r;
    r.reserve(text.size());
    uint32_t cp;
    for (size_t i = 0, n; i < text.size(); i += n) {
        n = utf8At(text, i, cp);
        if (n == 0) n = 1, cp = 0;
        if (!IsFormatChar(cp)) r.append(text, i, n);
    }
    return r;
}

std::string FitFileName(std::string_view name, size_t maxBytes)
{
    if (name.size() <= maxBytes) return std::string(name);
    const size_t dot = name.rfind('.');
    std::string_view ext;
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 11 && name.size() - dot < maxBytes / 2)
        ext = name.substr(dot);
    std::string_view stem = name.substr(0, name.size() - ext.size());
    size_t cut = maxBytes - ext.size();
    // Back to the start of a character, in a name that is UTF-8.
    if (validUtf8(name))
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut)) + std::string(ext);
}

std::string PlainFileName(std::string_view name)
{
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    const std::string visible = DropFormatChars(name);
    name = visible;
    std::string r;
    r.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (name.compare(i, 3, "%20") == 0) {
            r += ' ';
            i += 2;
        } else if (c >= 0x20 && c != 0x7f) {
            r += static_cast<char>(c);
        }
    }
    const size_t first = r.find_first_not_of(". ");
    r.erase(0, first == std::string::npos ? r.size() : first);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r.empty() ? std::string("File") : r;
}

std::string ReplaceNoCase(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty() || text.size() < from.size()) return std::string(text);
    const char lo = lowerAscii(from[0]), up = upperAscii(from[0]);
    std::string r;
    r.reserve(text.size());
    size_t done = 0;
    const size_t last = text.size() - from.size();
    for (size_t i = 0; i <= last;) {
        const char c = text[i];
        if ((c == lo || c == up) && equalsNoCase(text.substr(i, from.size()), from)) {
            r.append(text, done, i - done);
            r.append(to);
            i += from.size();
            done = i;
        } else {
            ++i;
        }
    }
    r.append(text, done);
    return r;
}

std::string ReplaceEachNoCase(std::string_view text, const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<std::string> keys;
    keys.reserve(pairs.size());
    for (const auto &p : pairs) keys.push_back(lowerAscii(p.first));
    // Each lower-cased key to its first pair; the key lengths; the bytes a
    // key can start with, so most places are passed over at once.
    std::unordered_map<std::string_view, size_t> pairOf;
    std::vector<size_t> lengths;
    bool starts[256] = {};
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].empty() || !pairOf.emplace(keys[k], k).second) continue;
        if (std::find(lengths.begin(), lengths.end(), keys[k].size()) == lengths.end())
            lengths.push_back(keys[k].size());
        starts[static_cast<unsigned char>(keys[k][0])] = true;
    }
    const std::string lower = lowerAscii(text);
    const std::string_view low = lower;
    std::string r;
    r.reserve(text.size());
    size_t done = 0;
    for (size_t i = 0; i < low.size();) {
        size_t best = pairs.size();
        if (starts[static_cast<unsigned char>(low[i])])
            for (size_t len : lengths)
                if (i + len <= low.size())
                    if (auto it = pairOf.find(low.substr(i, len)); it != pairOf.end() && it->second < best)
                        best = it->second;
        if (best == pairs.size()) {
            ++i;
            continue;
        }
        r.append(text, done, i - done);
        r.append(pairs[best].second);
        i += keys[best].size();
        done = i;
    }
    r.append(text, done);
    return r;
}

void FileReplaceString(const std::string &path, std::string_view from, std::string_view to)
{
    std::string content;
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throwFileError(path, "Cannot open file");
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::close(fd);
                errno = err;
                throwFileError(path, "Cannot read file");
            }
            if (n == 0) break;
            content.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
    }
    const std::string replaced = ReplaceNoCase(content, from, to);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throwFileError(path, "Cannot create file");
    size_t off = 0;
    while (off < replaced.size()) {
        const ssize_t n = ::write(fd, replaced.data() + off, replaced.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            throwFileError(path, "Cannot write file");
        }
        off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throwFileError(path, "Cannot write file");
}

std::int64_t GetFileSize(const std::string &path)
{
    if (path.empty()) return -1;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) return -1;
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0 && ::lstat(abs.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::string removetrailingbackslash(std::string_view text)
{
    if (!text.empty() && text.back() == kPathSep) text.remove_suffix(1);
    return std::string(text);
}

std::string printableText(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
    return out;
}

}  // namespace wm
