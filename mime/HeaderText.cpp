#include "mime/HeaderText.h"

#include <algorithm>

#include "mime/Codecs.h"
#include "text/Ascii.h"

namespace wm::mime {
namespace {

bool onlyBlanks(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (unsigned char)s[b] <= ' ') ++b;
    while (e > b && (unsigned char)s[e - 1] <= ' ') --e;
    return s.substr(b, e - b);
}

// End of the encoded word opened at `start` ("=?"): the first "?" from the
// third on (counted after the "=?") that is followed by "=".
size_t findWordEnd(std::string_view s, size_t start)
{
    int count = 0;
    for (size_t i = start + 2; i < s.size(); ++i) {
        if (s[i] != '?') continue;
        ++count;
        if (count >= 3 && i + 1 < s.size() && s[i + 1] == '=') return i;
    }
    return std::string_view::npos;
}

// The bytes of one encoded word and its charset; false when the word is not
// one ("=?" and "?=" then stay in the text).
bool decodeWord(std::string_view inner, std::string &bytes, CharsetCode &charsetCode)
{
    size_t q1 = inner.find('?');
    // one encoding letter, then the second "?"
    if (q1 == std::string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') return false;
    std::string_view charset = inner.substr(0, q1);
    if (size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);  // RFC 2231 language suffix
    char enc = upperAscii(inner[q1 + 1]);
    std::string_view text = inner.substr(q1 + 3);
    if (enc == 'B') {
        Base64Decode(text, bytes);
    } else if (enc == 'Q') {
        std::string t(text);
        for (char &c : t)
            if (c == '_') c = ' ';
        QuotedPrintableDecodeWord(t, bytes);
    } else {
        return false;
    }
    charsetCode = CharsetByName(charset);
    return true;
}

}  // namespace

std::string DecodeEncodedWords(std::string_view value, CharsetCode target)
{
    std::string out;
    // Adjacent words of one charset are converted together: some senders cut a
    // multi-byte character between two words.
    std::string pending;
    CharsetCode pendingCharset = Iso8859_1;
    auto flush = [&] {
        if (!pending.empty()) out += ConvertCharset(pending, pendingCharset, target);
        pending.clear();
    };
    size_t pos = 0;
    while (true) {
        size_t start = value.find("=?", pos);
        if (start == std::string_view::npos) break;
        size_t end = findWordEnd(value, start);
        if (end == std::string_view::npos) break;
        std::string_view before = value.substr(pos, start - pos);
        if (!onlyBlanks(before)) {
            flush();
            out += before;
        }
        std::string bytes;
        CharsetCode cs = Iso8859_1;
        if (decodeWord(value.substr(start + 2, end - start - 2), bytes, cs)) {
            if (cs != pendingCharset) flush();
            pendingCharset = cs;
            pending += bytes;
        } else {
            flush();
            out += value.substr(start, end + 2 - start);
        }
        pos = end + 2;
    }
    flush();
    out += value.substr(pos);
    return out;
}

CharsetCode ChooseCharset(std::string_view text, CharsetCode source)
{
    static constexpr CharsetCode kCandidates[] = {Iso8859_1, Iso8859_2, Iso8859_3, Iso8859_4,  Iso8859_5, Iso8859_6,
                                                  Iso8859_7, Iso8859_8, Iso8859_9, Iso8859_10, Koi8R,     Koi8U,
                                                  Iso2022Jp, CnGb,      EucTw,     EucKr};
    std::u32string chars = DecodeCharset(text, source);
    if (chars.size() > 1024) chars.resize(1024);
    CharsetCode best = Iso8859_1;
    size_t bestLength = 0;
    bool any = false;
    for (CharsetCode c : kCandidates) {
        std::u32string back = DecodeCharset(EncodeCharset(chars, c), c);
        if (back == chars) return c;
        if (!any || back.size() > bestLength) {
            best = c;
            bestLength = back.size();
            any = true;
        }
    }
    return best;
}

CharsetCode CharsetKeepingText(std::string_view text, CharsetCode source)
{
    const CharsetCode chosen = ChooseCharset(text, source);
    const std::u32string chars = DecodeCharset(text, source);
    return DecodeCharset(EncodeCharset(chars, chosen), chosen) == chars ? chosen : Utf8;
}

std::string EncodeHeaderText(std::string_view text, CharsetCode source)
{
    auto special = [](unsigned char c) {
        return c < 32 || c >= 127 || c == '"' || c == '@' ||
               std::string_view("(),/:;<=>?[\\]").find(char(c)) != std::string_view::npos;
    };
    bool needs = false;
    for (unsigned char c : text)
        if (special(c)) {
            needs = true;
            break;
        }
    if (!needs) return std::string(text);

    CharsetCode cs = CharsetKeepingText(text, source);
    std::string converted = ConvertCharset(text, source, cs);
    std::string name = CharsetName(cs);
    std::string result, chunk;
    auto close = [&] {
        if (chunk.empty()) return;
        if (!result.empty()) result += ' ';
        result += "=?" + name + "?Q?" + chunk + "?=";
        chunk.clear();
    };
    for (unsigned char c : converted) {
        if (c == ' ') {
            chunk += '_';
            if (chunk.size() > 32) close();
        } else if (special(c) || c == '_') {
            chunk += '=';
            chunk += kHexUpper[c >> 4];
            chunk += kHexUpper[c & 15];
        } else {
            chunk += char(c);
        }
    }
    close();
    return result;
}

std::string EncodeAddress(std::string_view text, CharsetCode source)
{
    std::string_view name, address;
    size_t lt = text.find('<');
    size_t gt = lt == std::string_view::npos ? lt : text.find('>', lt + 1);
    size_t q1 = text.find('"');
    size_t paren = text.find('(');
    if (q1 != std::string_view::npos) {
        size_t q2 = text.find('"', q1 + 1);
        name = text.substr(q1 + 1, q2 == std::string_view::npos ? std::string_view::npos : q2 - q1 - 1);
    } else if (lt != std::string_view::npos) {
        name = text.substr(0, lt);
    } else if (paren != std::string_view::npos) {
        size_t close = text.find(')', paren + 1);
        name = text.substr(paren + 1, close == std::string_view::npos ? std::string_view::npos : close - paren - 1);
    }
    name = trim(name);
    if (lt != std::string_view::npos)
        address = text.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1);
    else if (paren != std::string_view::npos && q1 == std::string_view::npos)
        address = text.substr(0, paren);  // "user@host (Name)": the comment is no part of the address
    else address = text;
    address = trim(address);
    if (name.empty()) return std::string(address);
    // A name of printable ASCII goes in quotes; any other as encoded words,
    // which must stand outside quotes to be decoded at all.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c < 127; });
    if (!plain) return EncodeHeaderText(name, source) + " <" + std::string(address) + ">";
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + std::string(address) + ">";
}

}  // namespace wm::mime
