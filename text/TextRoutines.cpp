#include "text/TextRoutines.h"

#include "text/Ascii.h"
#include "text/TBFC_SplitText.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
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

std::string PlainFileName(std::string_view name)
{
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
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
