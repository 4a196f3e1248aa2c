#include "mail/AuthResults.h"

#include "text/Ascii.h"

namespace wm::mail {

namespace {

enum class Tok { Word, Quoted, Semi, Equals };

struct Token {
    Tok kind;
    std::string text;
};

bool isStop(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ';' || c == '=' || c == '"';
}

// Words, quoted strings, ";" and "=", comments and blanks left out. Nullopt
// for a comment or quoted string that does not end.
std::optional<std::vector<Token>> tokens(std::string_view s)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(') {
            int depth = 0;
            for (; i < s.size(); ++i) {
                if (s[i] == '\\') ++i;
                else if (s[i] == '(') ++depth;
                else if (s[i] == ')' && --depth == 0) break;
            }
            if (i >= s.size()) return std::nullopt;
            ++i;
        } else if (c == '"') {
            std::string q;
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                q += s[i];
            }
            if (i >= s.size()) return std::nullopt;
            ++i;
            out.push_back({Tok::Quoted, std::move(q)});
        } else if (c == ';' || c == '=') {
            out.push_back({c == ';' ? Tok::Semi : Tok::Equals, std::string(1, c)});
            ++i;
        } else {
            const size_t start = i;
            while (i < s.size() && !isStop(s[i])) ++i;
            out.push_back({Tok::Word, std::string(s.substr(start, i - start))});
        }
    }
    return out;
}

bool allDigits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string AuthMethodResult::prop(std::string_view name) const
{
    for (const auto &[k, v] : props)
        if (k == name) return v;
    return {};
}

std::optional<AuthResultsField> ParseAuthResults(std::string_view value)
{
    const auto toks = tokens(value);
    if (!toks || toks->empty()) return std::nullopt;
    const std::vector<Token> &t = *toks;
    size_t i = 0;
    auto is = [&](Tok k) { return i < t.size() && t[i].kind == k; };
    auto isValue = [&] { return is(Tok::Word) || is(Tok::Quoted); };

    AuthResultsField f;
    if (!isValue()) return std::nullopt;
    f.authservId = t[i++].text;
    if (f.authservId.empty()) return std::nullopt;
    if (is(Tok::Word) && allDigits(t[i].text)) {
        if (t[i].text.find_first_not_of('0') + 1 != t[i].text.size() || t[i].text.back() != '1') return std::nullopt;
        ++i;
    }
    // "; none" alone: the server checked nothing.
    if (i + 2 == t.size() && is(Tok::Semi) && t[i + 1].kind == Tok::Word && equalsNoCase(t[i + 1].text, "none"))
        return f;
    while (i < t.size()) {
        if (!is(Tok::Semi)) return std::nullopt;
        ++i;
        if (i == t.size()) break;  // a trailing ";"
        AuthMethodResult r;
        if (!is(Tok::Word)) return std::nullopt;
        r.method = lowerAscii(t[i++].text);
        if (const size_t slash = r.method.find('/'); slash != std::string::npos) r.method.resize(slash);
        if (r.method.empty() || !is(Tok::Equals)) return std::nullopt;
        ++i;
        if (!is(Tok::Word)) return std::nullopt;
        r.result = lowerAscii(t[i++].text);
        while (is(Tok::Word)) {
            std::string name = lowerAscii(t[i++].text);
            if (!is(Tok::Equals)) return std::nullopt;
            ++i;
            std::string v;
            if (isValue()) v = t[i++].text;
            if (name == "reason") r.reason = std::move(v);
            else r.props.emplace_back(std::move(name), std::move(v));
        }
        f.results.push_back(std::move(r));
    }
    return f;
}

std::optional<AuthResultsField> TrustedAuthResults(const std::vector<std::string> &headerLines,
                                                   std::string_view trustedId)
{
    if (trustedId.empty()) return std::nullopt;
    static constexpr std::string_view kName = "authentication-results:";
    for (size_t n = 0; n < headerLines.size(); ++n) {
        const std::string &line = headerLines[n];
        if (line.empty()) break;  // the end of the header
        if (line.size() < kName.size() || !equalsNoCase(std::string_view(line).substr(0, kName.size()), kName))
            continue;
        std::string value = line.substr(kName.size());
        while (n + 1 < headerLines.size() && !headerLines[n + 1].empty() &&
               (headerLines[n + 1][0] == ' ' || headerLines[n + 1][0] == '\t'))
            value += headerLines[++n];
        auto f = ParseAuthResults(value);
        if (f && equalsNoCase(f->authservId, trustedId)) return f;
    }
    return std::nullopt;
}

}  // namespace wm::mail
