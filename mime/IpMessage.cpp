#include "mime/IpMessage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "mime/Codecs.h"
#include "text/Ascii.h"

namespace wm::mime {

// Appends body lines to an entity, keeping a view into the raw text while the
// lines lie together there, and copying only when they do not.
class MimeBodyWriter {
public:
    MimeBodyWriter(TIpMimeEntity &e, const char *raw) : e_(e), raw_(raw) {}

    // The region [start, start + len) of the raw text, made of whole lines
    // (the last one may lack its end at the end of the text); crlf: known to
    // end every line in CR LF.
    void appendRaw(size_t start, size_t len, bool crlf)
    {
        if (!e_.owned_) {
            if (e_.bodyView_.empty()) {
                e_.bodyView_ = std::string_view(raw_ + start, len);
                e_.crlfOnly_ = crlf;
                return;
            }
            if (e_.bodyView_.data() + e_.bodyView_.size() == raw_ + start) {
                e_.bodyView_ = std::string_view(e_.bodyView_.data(), e_.bodyView_.size() + len);
                e_.crlfOnly_ = e_.crlfOnly_ && crlf;
                return;
            }
            materialize();
        }
        if (crlf) e_.bodyOwn_.append(raw_ + start, len);
        else AppendWithCrlf(std::string_view(raw_ + start, len), e_.bodyOwn_);
    }

private:
    void materialize()
    {
        e_.bodyOwn_.clear();
        if (e_.crlfOnly_) e_.bodyOwn_.assign(e_.bodyView_);
        else AppendWithCrlf(e_.bodyView_, e_.bodyOwn_);
        e_.bodyView_ = {};
        e_.owned_ = true;
        e_.crlfOnly_ = true;
    }
    TIpMimeEntity &e_;
    const char *raw_;
};

void TIpMimeEntity::clearEntity()
{
    MimeFlag = false;
    MainType.clear();
    SubType.clear();
    MultipartFlag = false;
    PartName.clear();
    PartNameCharset.clear();
    BoundaryText.clear();
    CharsetParam.clear();
    TypeParam.clear();
    StartParam.clear();
    StartInfoParam.clear();
    MimeVersion.clear();
    TransferEncoding = em7Bit;
    DescriptionText.clear();
    ContentIdText.clear();
    DispositionType.clear();
    DispositionFileName.clear();
    DispositionFileNameCharset.clear();
    CreationDate.clear();
    ModificationDate.clear();
    ReadDate.clear();
    SizeParam.clear();
    AttachmentCount = 0;
    ParentBoundary.clear();
    SubParts.Clear();
    ParentEntity = nullptr;
    bodyView_ = {};
    bodyOwn_.clear();
    owned_ = false;
    crlfOnly_ = true;
}

namespace {

bool startsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trimBoth(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (unsigned char)s[b] <= ' ') ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ') --e;
    return s.substr(b, e - b);
}

// "Name: " at a line's start (the blank is required); continuation lines
// beginning with a blank or tab are appended as they stand.
bool findField(const std::vector<std::string_view> &lines, std::string_view name, std::string &value)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.size() < name.size() + 2 || l[name.size()] != ':' || l[name.size() + 1] != ' ' ||
            !equalsNoCase(l.substr(0, name.size()), name))
            continue;
        value.assign(l.substr(name.size() + 2));
        for (size_t j = i + 1; j < lines.size() && !lines[j].empty() && (lines[j][0] == ' ' || lines[j][0] == '\t');
             ++j)
            value.append(lines[j]);
        return true;
    }
    return false;
}

std::vector<std::string_view> splitParams(std::string_view v)
{
    std::vector<std::string_view> items;
    size_t start = 0;
    while (start <= v.size()) {
        size_t semi = v.find(';', start);
        size_t end = semi == std::string_view::npos ? v.size() : semi;
        if (end > start) items.push_back(trimBoth(v.substr(start, end - start)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return items;
}

std::string param(const std::vector<std::string_view> &items, std::string_view name)
{
    for (size_t i = 1; i < items.size(); ++i) {
        std::string_view it = items[i];
        if (it.size() > name.size() && it[name.size()] == '=' && equalsNoCase(it.substr(0, name.size()), name)) {
            std::string out;
            for (char c : it.substr(name.size() + 1))
                if (c != '"') out += c;
            return out;
        }
    }
    return {};
}

// A parameter in the extended form (name*=charset'lang'%XX..., or split
// into name*0, name*1*, ...): value gets the percent-decoded bytes, charset
// the charset named by its first section. False when no such form is there.
bool extendedParam(const std::vector<std::string_view> &items, std::string_view name, std::string &value,
                   std::string &charset)
{
    std::vector<std::pair<int, std::string_view>> sections;
    auto unquote = [](std::string_view v) {
        return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
    };
    auto percentDecoded = [](std::string_view v) {
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '%' && i + 2 < v.size() && HexValue(v[i + 1]) >= 0 && HexValue(v[i + 2]) >= 0) {
                out.push_back(char(HexValue(v[i + 1]) << 4 | HexValue(v[i + 2])));
                i += 2;
            } else {
                out.push_back(v[i]);
            }
        }
        return out;
    };
    bool encoded0 = false;
    std::string_view single;
    bool haveSingle = false;
    for (size_t i = 1; i < items.size(); ++i) {
        std::string_view it = items[i];
        size_t eq = it.find('=');
        if (eq == std::string_view::npos || eq <= name.size() || it[name.size()] != '*' ||
            !equalsNoCase(it.substr(0, name.size()), name))
            continue;
        std::string_view key = trimBoth(it.substr(name.size() + 1, eq - name.size() - 1));
        std::string_view v = trimBoth(it.substr(eq + 1));
        if (key.empty()) {
            single = v;
            haveSingle = true;
            continue;
        }
        bool enc = key.back() == '*';
        if (enc) key.remove_suffix(1);
        if (key.empty() || key.size() > 4 || key.find_first_not_of("0123456789") != std::string_view::npos) continue;
        int n = 0;
        for (char c : key) n = n * 10 + (c - '0');
        if (n == 0) encoded0 = enc;
        sections.emplace_back(enc ? -1 - n : n, v);
    }
    auto splitCharset = [&](std::string_view v, std::string_view &rest) {
        size_t q1 = v.find('\'');
        size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
        if (q2 == std::string_view::npos) {
            rest = v;
            return;
        }
        charset.assign(v.substr(0, q1));
        rest = v.substr(q2 + 1);
    };
    value.clear();
    charset.clear();
    if (haveSingle) {
        std::string_view rest;
        splitCharset(unquote(single), rest);
        value = percentDecoded(rest);
        return true;
    }
    if (sections.empty()) return false;
    // Sections in number order; a negative key marks an encoded one.
    auto number = [](int k) { return k < 0 ? -1 - k : k; };
    std::stable_sort(sections.begin(), sections.end(),
                     [&](const auto &a, const auto &b) { return number(a.first) < number(b.first); });
    for (size_t i = 0; i < sections.size(); ++i) {
        auto [key, v] = sections[i];
        if (number(key) != int(i)) break;  // a gap ends the value
        if (key >= 0) {
            value.append(unquote(v));
            continue;
        }
        std::string_view rest = v;
        if (i == 0 && encoded0) splitCharset(v, rest);
        value += percentDecoded(rest);
    }
    return true;
}

TIpMimeEncodingMethod encodingOf(std::string_view v)
{
    if (equalsNoCase(v, "7bit")) return em7Bit;
    if (equalsNoCase(v, "8bit")) return em8Bit;
    if (equalsNoCase(v, "base64")) return emBase64;
    if (equalsNoCase(v, "binary")) return emBinary;
    if (equalsNoCase(v, "binhex")) return emBinHex;
    if (equalsNoCase(v, "quoted-printable")) return emQuoted;
    if (equalsNoCase(v, "uuencoded")) return emUUEncode;
    return emUnknown;
}

void readMimeFields(TIpMimeEntity &e, const std::vector<std::string_view> &lines)
{
    std::string v;
    if (!findField(lines, "Content-Type", v)) {
        e.MimeFlag = false;
        return;
    }
    e.MimeFlag = true;
    auto items = splitParams(v);
    if (!items.empty()) {
        std::string_view type = items[0];
        size_t slash = type.find('/');
        e.MainType.assign(type.substr(0, slash));
        e.SubType = slash == std::string_view::npos ? std::string() : std::string(type.substr(slash + 1));
    }
    e.MultipartFlag = equalsNoCase(e.MainType, "multipart");
    if (!extendedParam(items, "name", e.PartName, e.PartNameCharset)) e.PartName = param(items, "name");
    e.BoundaryText = param(items, "boundary");
    e.CharsetParam = param(items, "charset");
    e.TypeParam = param(items, "type");
    e.StartParam = param(items, "start");
    e.StartInfoParam = param(items, "start-info");
    if (e.MultipartFlag && e.BoundaryText.empty()) throw TIpMimeError("No Mime boundary");

    if (findField(lines, "MIME-Version", v)) e.MimeVersion = v;
    if (findField(lines, "Content-Transfer-Encoding", v)) e.TransferEncoding = encodingOf(v);
    if (findField(lines, "Content-Description", v)) e.DescriptionText = v;
    if (findField(lines, "Content-ID", v)) e.ContentIdText = v;
    if (findField(lines, "Content-Disposition", v)) {
        auto d = splitParams(v);
        if (!d.empty()) e.DispositionType.assign(d[0]);
        if (!extendedParam(d, "filename", e.DispositionFileName, e.DispositionFileNameCharset))
            e.DispositionFileName = param(d, "filename");
        e.CreationDate = param(d, "creation-date");
        e.ModificationDate = param(d, "modification-date");
        e.ReadDate = param(d, "read-date");
        e.SizeParam = param(d, "size");
    }
    if (e.DispositionType == "attachment" && e.ParentEntity) ++e.ParentEntity->AttachmentCount;
}

// Walks the raw text line by line; the current line is carried between the
// entities, as the delimiters between parts belong to the parent.
class Parser {
public:
    explicit Parser(std::string_view raw) : raw_(raw) {}

    bool atEnd() const { return pos_ >= raw_.size(); }

    // The next line into cur_; false (and no current line) at the end.
    bool readLine()
    {
        if (atEnd()) {
            valid_ = false;
            cur_ = {};
            return false;
        }
        const char *base = raw_.data();
        const void *nl = std::memchr(base + pos_, '\n', raw_.size() - pos_);
        size_t end = nl ? size_t(static_cast<const char *>(nl) - base) : raw_.size();
        curStart_ = pos_;
        size_t stop = end;
        crlf_ = false;
        if (nl && stop > pos_ && base[stop - 1] == '\r') {
            --stop;
            crlf_ = true;
        }
        cur_ = raw_.substr(pos_, stop - pos_);
        curLen_ = (nl ? end + 1 : end) - pos_;
        pos_ = nl ? end + 1 : raw_.size();
        valid_ = true;
        return true;
    }

    void writeCurrent(MimeBodyWriter &w) { w.appendRaw(curStart_, curLen_, crlf_); }

    // Writes the lines after the current one up to the next that starts
    // with "--" (or to the end) in one piece: only such a line can be a
    // delimiter, and a long body is mostly lines that are not.
    void writeUpToDashLine(MimeBodyWriter &w)
    {
        const size_t from = pos_, size = raw_.size();
        const char *b = raw_.data();
        if (from >= size || (size - from >= 2 && b[from] == '-' && b[from + 1] == '-')) return;
        // Dashes are rare in most bodies (base64 has none): look for them
        // alone, then at what stands around each.
        size_t to = size;
        for (size_t at = from; at < size;) {
            const void *hit = std::memchr(b + at, '-', size - at);
            if (!hit) break;
            const size_t h = size_t(static_cast<const char *>(hit) - b);
            if (h > from && b[h - 1] == '\n' && h + 1 < size && b[h + 1] == '-') {
                to = h;
                break;
            }
            at = h + 1;
        }
        w.appendRaw(from, to - from, false);
        pos_ = to;
    }

    std::vector<std::string_view> readHeaderBlock()
    {
        std::vector<std::string_view> lines;
        while (readLine() && !cur_.empty()) lines.push_back(cur_);
        return lines;
    }

    void parseEntity(TIpMimeEntity &e, int depth)
    {
        MimeBodyWriter w(e, raw_.data());
        size_t blanks = 0, blankStart = pos_;
        bool blanksAllCrlf = true;
        readLine();
        while (valid_ && cur_.empty() && !atEnd()) {
            ++blanks;
            blanksAllCrlf = blanksAllCrlf && crlf_;
            readLine();
        }
        size_t blankEnd = valid_ ? curStart_ : pos_;
        if (valid_ && (startsNoCase(cur_, "Content-") || startsNoCase(cur_, "MIME-Version: "))) {
            std::vector<std::string_view> header{cur_};
            while (readLine() && !cur_.empty()) header.push_back(cur_);
            readMimeFields(e, header);
            if (valid_) readLine();
            while (valid_ && cur_.empty() && !atEnd()) readLine();
        }
        bool blanksWritten = false;
        auto write = [&] {
            if (!blanksWritten) {
                blanksWritten = true;
                if (blanks) w.appendRaw(blankStart, blankEnd - blankStart, blanksAllCrlf);
            }
            writeCurrent(w);
        };

        const bool hasSep = !e.ParentBoundary.empty();
        const std::string sep = "--" + e.ParentBoundary;
        const std::string open = "--" + e.BoundaryText;
        const bool nests = e.MultipartFlag && depth < TIpMessage::kMaxNesting;
        while (valid_) {
            const bool dash = cur_.size() >= 2 && cur_[0] == '-' && cur_[1] == '-';
            if (dash && hasSep && cur_ == sep) return;
            if (atEnd()) break;
            if (dash && hasSep && startsWith(cur_, sep) && cur_.substr(sep.size()).substr(0, 2) == "--") {
                readLine();
                return;
            }
            if (dash && nests && startsWith(cur_, open)) {
                auto child = std::make_unique<TIpMimeEntity>();
                child->ParentEntity = &e;
                child->ParentBoundary = e.BoundaryText;
                parseEntity(*child, depth + 1);
                e.SubParts.Add(std::move(child));
                continue;
            }
            write();
            writeUpToDashLine(w);
            readLine();
        }
        // The last line of the text.
        if (valid_ && !(hasSep && startsWith(cur_, sep))) write();
        valid_ = false;
    }

    // No MIME header: every line after the blank lines that follow the header.
    void copyRest(TIpMimeEntity &e)
    {
        MimeBodyWriter w(e, raw_.data());
        readLine();
        while (valid_ && cur_.empty() && !atEnd()) readLine();
        while (valid_) {
            if (!(atEnd() && cur_.empty())) writeCurrent(w);
            readLine();
        }
    }

private:
    std::string_view raw_;
    size_t pos_ = 0;
    std::string_view cur_;
    size_t curStart_ = 0, curLen_ = 0;
    bool crlf_ = false;
    bool valid_ = false;
};

}  // namespace

TIpMessage::TIpMessage() = default;
TIpMessage::~TIpMessage() { unmap(); }

void TIpMessage::unmap()
{
    if (map_) munmap(map_, mapSize_);
    map_ = nullptr;
    mapSize_ = 0;
}

void TIpMessage::clear()
{
    clearEntity();
    headers_.clear();
    raw_ = {};
    rawOwn_.clear();
    rawOwn_.shrink_to_fit();
    unmap();
}

void TIpMessage::LoadRawMessage(std::string raw)
{
    clear();
    rawOwn_ = std::move(raw);
    raw_ = rawOwn_;
    parse();
}

bool TIpMessage::LoadFromFile(const std::string &path)
{
    clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && st.st_size > 0) {
        void *m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) ok = false;
        else {
            map_ = m;
            mapSize_ = size_t(st.st_size);
            raw_ = std::string_view(static_cast<const char *>(m), mapSize_);
        }
    }
    ::close(fd);
    if (ok) parse();
    return ok;
}

void TIpMessage::LoadRawMessage(std::istream &stream)
{
    clear();
    std::string data;
    std::string buf(1 << 16, '\0');
    auto readChunk = [&] {
        stream.read(buf.data(), std::streamsize(buf.size()));
        return size_t(stream.gcount());
    };
    while (data.size() <= kLargeMessageBytes) {
        size_t n = readChunk();
        if (!n) break;
        data.append(buf.data(), n);
    }
    if (data.size() <= kLargeMessageBytes) {
        rawOwn_ = std::move(data);
        raw_ = rawOwn_;
        parse();
        return;
    }
    // Large: spill into an unlinked temporary file and map it.
    const char *dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/IP_XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    bool ok = fd >= 0;
    if (ok) ::unlink(tmpl.c_str());
    auto writeAll = [&](const char *p, size_t n) {
        while (ok && n) {
            ssize_t w = ::write(fd, p, n);
            if (w <= 0) ok = false;
            else {
                p += w;
                n -= size_t(w);
            }
        }
    };
    size_t total = data.size();
    writeAll(data.data(), data.size());
    data.clear();
    data.shrink_to_fit();
    while (ok) {
        size_t n = readChunk();
        if (!n) break;
        writeAll(buf.data(), n);
        total += n;
    }
    if (ok) {
        void *m = ::mmap(nullptr, total, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            map_ = m;
            mapSize_ = total;
            raw_ = std::string_view(static_cast<const char *>(m), total);
        }
    }
    if (fd >= 0) ::close(fd);
    if (!map_) return;  // the temporary file failed: an empty message
    parse();
}

void TIpMessage::parse()
{
    Parser p(raw_);
    try {
        headers_ = p.readHeaderBlock();
        ParentEntity = nullptr;
        readMimeFields(*this, headers_);
        if (MimeFlag) {
            if (DispositionType != "attachment") {
                p.parseEntity(*this, 0);
            } else {
                auto child = std::make_unique<TIpMimeEntity>();
                TIpMimeEntity &c = *child;
                c.ParentEntity = this;
                c.MimeFlag = MimeFlag;
                c.MainType = MainType;
                c.SubType = SubType;
                c.MultipartFlag = MultipartFlag;
                c.BoundaryText = BoundaryText;
                c.DispositionType = DispositionType;
                c.DescriptionText = DescriptionText;
                c.TransferEncoding = TransferEncoding;
                c.CharsetParam = CharsetParam;
                c.PartName = PartName;
                c.PartNameCharset = PartNameCharset;
                c.DispositionFileName = DispositionFileName;
                c.DispositionFileNameCharset = DispositionFileNameCharset;
                c.ContentIdText = ContentIdText;
                c.CreationDate = CreationDate;
                c.ModificationDate = ModificationDate;
                c.ReadDate = ReadDate;
                c.SizeParam = SizeParam;
                ++AttachmentCount;
                p.parseEntity(c, 1);
                SubParts.Add(std::move(child));
            }
        } else {
            p.copyRest(*this);
        }
    } catch (const std::exception &) {
        // A broken message keeps what was read before the fault.
    }
}

TIpMimeEntity *FindPart(const TIpMimeEntity &entity, std::string_view type, std::string_view subtype)
{
    for (const auto &child : entity.SubParts) {
        if (equalsNoCase(child->MainType, type) && equalsNoCase(child->SubType, subtype)) return child.get();
        if (TIpMimeEntity *hit = FindPart(*child, type, subtype)) return hit;
    }
    return nullptr;
}

TIpMimeEntity *TIpMessage::FindPlainPart() const
{
    const TIpMimeEntity *alt = FindPart(*this, "multipart", "alternative");
    return FindPart(alt ? *alt : *this, "text", "plain");
}

TIpMimeEntity *TIpMessage::FindHtmlPart() const
{
    const TIpMimeEntity *alt = FindPart(*this, "multipart", "alternative");
    return FindPart(alt ? *alt : *this, "text", "html");
}

}  // namespace wm::mime
