#include "mime/IpMimeEntity.h"

#include <cstdint>
#include <cstring>

#include "mime/Codecs.h"
#include "mime/HeaderText.h"

namespace wm::mime {
namespace {

// Calls f(line) for each line of a body, without its CR LF or LF; a last
// line without an end is taken whole, as BodyStream would end it with CR LF.
template <class F>
void forEachLine(std::string_view body, F f)
{
    size_t pos = 0;
    while (pos < body.size()) {
        const void *nl = std::memchr(body.data() + pos, '\n', body.size() - pos);
        size_t end = nl ? size_t(static_cast<const char *>(nl) - body.data()) : body.size();
        size_t stop = nl && end > pos && body[end - 1] == '\r' ? end - 1 : end;
        if (!f(body.substr(pos, stop - pos))) return;
        pos = nl ? end + 1 : body.size();
    }
}

void decodeQuoted(std::string_view body, std::string &out)
{
    out.reserve(out.size() + body.size());
    forEachLine(body, [&](std::string_view line) {
        if (line.size() > 999) throw TIpMimeError("Invalid line length for encoded text");
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        bool soft = false;
        for (size_t i = 0; i < line.size(); ++i) {
            // Runs of characters kept as they are go in one piece.
            size_t run = i;
            while (run < line.size() && (unsigned char)line[run] >= 32 && (unsigned char)line[run] < 127 &&
                   line[run] != '=')
                ++run;
            if (run > i) {
                out.append(line.data() + i, run - i);
                i = run;
                if (i == line.size()) break;
            }
            unsigned char c = line[i];
            if (c == '=') {
                if (i + 1 == line.size()) {
                    soft = true;
                    break;
                }
                if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
                    out.push_back(char(HexValue(line[i + 1]) << 4 | HexValue(line[i + 2])));
                    i += 2;
                    continue;
                }
                out.push_back('=');
            } else if ((c >= 32 && c < 127) || c == '\t') {
                out.push_back(char(c));
            }
        }
        if (!soft) out += "\r\n";
        return true;
    });
}

void decodeUU(std::string_view body, std::string &out)
{
    bool begun = body.substr(0, 6) == "begin " || body.find("\nbegin ") == std::string_view::npos;
    forEachLine(body, [&](std::string_view line) {
        if (!begun) {
            begun = line.substr(0, 6) == "begin ";
            return true;
        }
        if (line.substr(0, 6) == "begin ") return true;
        if (line.empty()) return true;
        if (line[0] == '`' || line == "end") return false;
        int count = (unsigned char)line[0] - 32;
        if (count <= 0) return true;
        size_t need = size_t(count + 2) / 3 * 4;
        if (count > 63 || line.size() - 1 < need) throw TIpMimeError("Count <> Len or Count > 63");
        const unsigned char *d = reinterpret_cast<const unsigned char *>(line.data()) + 1;
        int written = 0;
        for (size_t i = 0; i < need && written < count; i += 4) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) v = v << 6 | ((d[i + k] - 32) & 63);
            for (int k = 2; k >= 0 && written < count; --k, ++written) out.push_back(char(v >> (8 * k)));
        }
        return true;
    });
}

uint16_t crc16(const unsigned char *p, size_t n, uint16_t crc = 0)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i]) << 8;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// BinHex 4.0: 6-bit characters between ":" marks, run-length coded (0x90),
// a header with its CRC, then the data and resource forks. Only the data
// fork is written.
void decodeBinHex(std::string_view body, std::string &out)
{
    static const char kChars[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    int8_t value[256];
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i) value[(unsigned char)kChars[i]] = int8_t(i);

    size_t start = std::string_view::npos;
    size_t marker = body.find("(This file must be converted with BinHex");
    size_t from = marker == std::string_view::npos ? 0 : marker;
    // The data opens with ":" at the start of a line.
    for (size_t i = from; i < body.size(); ++i) {
        if (body[i] == ':' && (i == 0 || body[i - 1] == '\n')) {
            start = i + 1;
            break;
        }
    }
    if (start == std::string_view::npos) throw TIpMimeError("Invalid BinHex format");

    std::string packed;
    uint32_t acc = 0;
    int bits = 0;
    bool closed = false;
    for (size_t i = start; i < body.size(); ++i) {
        unsigned char c = body[i];
        if (c == ':') {
            closed = true;
            break;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        int v = value[c];
        if (v < 0) throw TIpMimeError("Invalid BinHex character");
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            packed.push_back(char(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (!closed) throw TIpMimeError("Invalid BinHex format");

    std::string data;
    data.reserve(packed.size());
    for (size_t i = 0; i < packed.size(); ++i) {
        unsigned char c = packed[i];
        if (c != 0x90) {
            data.push_back(char(c));
            continue;
        }
        if (i + 1 >= packed.size()) break;
        unsigned char n = packed[++i];
        if (n == 0) {
            data.push_back(char(0x90));
            continue;
        }
        if (data.empty()) throw TIpMimeError("Invalid BinHex format");
        char prev = data.back();
        data.append(size_t(n - 1), prev);
    }

    const unsigned char *d = reinterpret_cast<const unsigned char *>(data.data());
    if (data.empty()) throw TIpMimeError("Invalid BinHex format");
    size_t nameLen = d[0];
    size_t headerLen = 1 + nameLen + 1 + 4 + 4 + 2 + 4 + 4;
    if (nameLen < 1 || nameLen > 63 || data.size() < headerLen + 2) throw TIpMimeError("Invalid BinHex format");
    uint16_t stored = uint16_t(d[headerLen] << 8 | d[headerLen + 1]);
    if (crc16(d, headerLen) != stored) throw TIpMimeError("Bad header CRC");
    auto be32 = [&](size_t at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    };
    uint32_t dataLen = be32(headerLen - 8);
    uint32_t rsrcLen = be32(headerLen - 4);
    size_t at = headerLen + 2;
    if (dataLen > data.size() - at) throw TIpMimeError("Invalid data length");
    if (rsrcLen > 0) throw TIpMimeError("Resource fork present");
    out.append(data, at, dataLen);
}

}  // namespace

std::string_view TIpMimeEntity::BodyStream() const
{
    if (owned_) return bodyOwn_;
    if (!crlfOnly_) {
        if (EndsEveryLineWithCrlf(bodyView_)) {
            crlfOnly_ = true;
        } else {
            bodyOwn_.clear();
            AppendWithCrlf(bodyView_, bodyOwn_);
            owned_ = true;
            return bodyOwn_;
        }
    }
    return bodyView_;
}

void TIpMimeEntity::DecodeBodyTo(std::string &out) const
{
    // The decoders read lines ended either way; only the plain copy needs
    // them made CR LF.
    const std::string_view body = owned_ ? std::string_view(bodyOwn_) : bodyView_;
    if (body.empty()) return;
    switch (TransferEncoding) {
    case em7Bit:
    case em8Bit:
    case emUnknown:
    case emBinary:
        if (owned_ || crlfOnly_) out.append(body);
        else AppendWithCrlf(body, out);
        return;
    case emBase64:
        Base64Decode(body, out);
        return;
    case emQuoted:
        decodeQuoted(body, out);
        return;
    case emUUEncode:
        decodeUU(body, out);
        return;
    case emBinHex:
        decodeBinHex(body, out);
        return;
    }
}

std::string TIpMimeEntity::FileName(CharsetCode target) const
{
    const bool byName = !PartName.empty();
    const std::string &value = byName ? PartName : DispositionFileName;
    const std::string &charset = byName ? PartNameCharset : DispositionFileNameCharset;
    if (!charset.empty()) return ConvertCharset(value, CharsetByName(charset), target);
    return DecodeEncodedWords(value, target);
}

std::string TIpMimeEntity::DecodedBody() const
{
    std::string out;
    DecodeBodyTo(out);
    return out;
}

}  // namespace wm::mime
