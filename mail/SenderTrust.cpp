#include "mail/SenderTrust.h"

#include "mail/Accounts.h"
#include "mail/Domains.h"
#include "store/Names.h"
#include "store/Schema.h"
#include "text/Ascii.h"
#include "text/TextRoutines.h"

#include <algorithm>

namespace wm::mail {

namespace {

std::string domainOf(std::string_view email)
{
    const size_t at = email.rfind('@');
    return at == std::string_view::npos ? std::string() : AsciiHost(email.substr(at + 1));
}

std::string localOf(std::string_view email)
{
    const size_t at = email.rfind('@');
    return std::string(at == std::string_view::npos ? email : email.substr(0, at));
}

// A value of the code: no blanks or controls, which would split it.
std::string codeValue(std::string_view v)
{
    std::string out;
    for (char c : v)
        if (static_cast<unsigned char>(c) > ' ') out += c;
    return out.substr(0, 100);
}

// The key of a host with its dots and hyphens gone: "bank-example.com" and
// "bank.example.com" meet.
std::string flatKey(std::string_view host)
{
    std::string k = LookalikeKey(host);
    std::erase_if(k, [](char c) { return c == '.' || c == '-'; });
    return k;
}

// One letter added, left out or changed.
bool oneEditApart(std::string_view a, std::string_view b)
{
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (a.size() == b.size()) return i < a.size() && a.substr(i + 1) == b.substr(i + 1);
    return a.substr(i) == b.substr(i + 1);
}

std::string nameKey(std::string_view name)
{
    std::string n = lowerAscii(ReadableText(name));
    if (n.size() >= 2 && (n.front() == '"' || n.front() == '\'') && n.back() == n.front())
        n = n.substr(1, n.size() - 2);
    return std::string(trimBlanks(n));
}

bool sameOwner(const std::string &regA, const std::string &hostB)
{
    return !regA.empty() && regA == RegistrableDomain(hostB);
}

// An address or a host of a known top-level domain written in a display
// name, or empty.
std::vector<std::string> namedDomains(std::string_view name, std::vector<std::string> &written)
{
    std::vector<std::string> hosts;
    std::string word;
    auto take = [&] {
        std::string w = word;
        word.clear();
        while (!w.empty() && (w.back() == '.' || w.back() == '-')) w.pop_back();
        if (w.empty()) return;
        std::string host;
        if (const size_t at = w.rfind('@'); at != std::string::npos) {
            host = AsciiHost(w.substr(at + 1));
        } else {
            if (w.find('.') == std::string::npos) return;
            const size_t lastDot = w.rfind('.');
            const std::string tld = w.substr(lastDot + 1);
            if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(),
                                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
                return;
            host = AsciiHost(w);
            if (host.empty() || !KnownTopLevel(host)) return;
        }
        if (host.empty() || host.find('.') == std::string::npos) return;
        hosts.push_back(host);
        written.push_back(w);
    };
    for (char c : ReadableText(name)) {
        if (c == ' ' || c == '\t' || c == '<' || c == '>' || c == '(' || c == ')' || c == '"' || c == '\'' ||
            c == ',' || c == ';' || c == ':' || c == '[' || c == ']' || c == '/')
            take();
        else word += c;
    }
    take();
    return hosts;
}

}  // namespace

std::string EncodeTrust(const SenderFacts &f)
{
    std::string out;
    auto put = [&](const char *key, const std::string &v) {
        if (v.empty()) return;
        if (!out.empty()) out += ' ';
        out += key;
        out += '=';
        out += codeValue(v);
    };
    if (f.checked) put("v", f.verdict.empty() ? verdict::Open : f.verdict);
    put("spf", f.spf);
    put("dkim", f.dkim);
    put("d", f.dkimDomain);
    put("dmarc", f.dmarc);
    if (f.known) put("known", "1");
    put("like", f.looksLike);
    put("nameof", f.nameOf);
    put("name", f.nameShows);
    put("reply", f.replyTo);
    return out;
}

SenderFacts DecodeTrust(std::string_view code)
{
    SenderFacts f;
    while (!code.empty()) {
        const size_t sp = code.find(' ');
        const std::string_view item = code.substr(0, sp);
        code = sp == std::string_view::npos ? std::string_view() : code.substr(sp + 1);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view k = item.substr(0, eq);
        std::string v(item.substr(eq + 1));
        if (k == "v") f.checked = true, f.verdict = std::move(v);
        else if (k == "spf") f.spf = std::move(v);
        else if (k == "dkim") f.dkim = std::move(v);
        else if (k == "d") f.dkimDomain = std::move(v);
        else if (k == "dmarc") f.dmarc = std::move(v);
        else if (k == "known") f.known = v == "1";
        else if (k == "like") f.looksLike = std::move(v);
        else if (k == "nameof") f.nameOf = std::move(v);
        else if (k == "name") f.nameShows = std::move(v);
        else if (k == "reply") f.replyTo = std::move(v);
    }
    return f;
}

void Verify(SenderFacts &f, const AuthResultsField &field, std::string_view fromAddress)
{
    const std::string fromReg = RegistrableDomain(domainOf(SplitCompoundEmail(fromAddress).email));
    f.checked = true;
    const AuthMethodResult *dkim = nullptr;
    int dkimRank = -1;
    std::string dkimDomain;
    for (const AuthMethodResult &r : field.results) {
        if (r.method == "spf" && f.spf.empty()) f.spf = r.result;
        if (r.method == "dmarc" && f.dmarc.empty()) f.dmarc = r.result;
        if (r.method != "dkim") continue;
        std::string d = r.prop("header.d");
        d = d.empty() ? domainOf(r.prop("header.i")) : AsciiHost(d);
        // An aligned valid signature speaks loudest, then any valid one,
        // then an aligned failure.
        const bool aligned = sameOwner(fromReg, d), pass = r.result == "pass";
        const int rank = pass && aligned ? 3 : pass ? 2 : aligned ? 1 : 0;
        if (rank > dkimRank) dkim = &r, dkimRank = rank, dkimDomain = d;
    }
    if (dkim) f.dkim = dkim->result, f.dkimDomain = dkimDomain;
    if (f.dmarc == "pass" || dkimRank == 3) f.verdict = verdict::Pass;
    else if (f.dmarc == "fail") f.verdict = verdict::Fail;
    else if (dkimRank == 1 && (f.dkim == "fail" || f.dkim == "permerror" || f.dkim == "neutral"))
        f.verdict = verdict::Broken;
    else if (dkimRank == 2) f.verdict = verdict::Other;
    else f.verdict = verdict::Open;
}

void SenderCheck::load(const std::vector<BookEntry> &book)
{
    loaded_ = true;
    for (const BookEntry &b : book) {
        Entry e;
        e.email = lowerAscii(b.email);
        if (e.email.empty()) continue;
        e.name = nameKey(b.name);
        e.host = domainOf(e.email);
        e.reg = RegistrableDomain(e.host);
        e.hostKey = LookalikeKey(e.host);
        e.flatKey = flatKey(e.host);
        const size_t dot = e.reg.find('.');
        e.regLabelKey = LookalikeKey(e.reg.substr(0, dot));
        e.suffix = dot == std::string::npos ? std::string() : e.reg.substr(dot + 1);
        e.localKey = LookalikeKey(localOf(e.email));
        emails_.insert(e.email);
        book_.push_back(std::move(e));
    }
}

const std::string &SenderCheck::trustedId(int64_t accid)
{
    auto it = ids_.find(accid);
    if (it == ids_.end()) it = ids_.emplace(accid, dd_ ? TrustedAuthId(*dd_, accid) : std::string()).first;
    return it->second;
}

void SenderCheck::ensureBook()
{
    if (loaded_ || !dd_) return;
    Cursor c(dd_->mailDb(), *findTable(tbl::EMbook));
    c.open();
    std::vector<BookEntry> book;
    for (c.first(); !c.eof(); c.next()) book.push_back({c.asString(fld::NAME), c.asString(fld::EMAIL)});
    load(book);
}

void SenderCheck::lookalikes(SenderFacts &f, const std::string &name, const std::string &email)
{
    const std::string host = domainOf(email), reg = RegistrableDomain(host);
    if (host.empty()) return;
    const size_t dot = reg.find('.');
    const std::string label = reg.substr(0, dot), suffix = dot == std::string::npos ? "" : reg.substr(dot + 1);
    const std::string hostKey = LookalikeKey(host), flat = flatKey(host), flatReg = flatKey(reg);
    const std::string labelKey = LookalikeKey(label), localKey = LookalikeKey(localOf(email));
    const std::string shownName = nameKey(name);

    bool nameHere = false;  // a contact of this name has an address at the sender's domain
    const Entry *nameElsewhere = nullptr;
    for (const Entry &e : book_) {
        if (!shownName.empty() && shownName.size() >= 3 && e.name == shownName) {
            if (e.reg == reg) nameHere = true;
            else if (!nameElsewhere) nameElsewhere = &e;
        }
        if (!f.looksLike.empty()) continue;
        bool like;
        if (e.reg == reg)
            // A contact's new address at the same place is no disguise; the
            // same address in other letters is.
            like = e.hostKey == hostKey && e.localKey == localKey;
        else
            like = e.hostKey == hostKey || e.flatKey == flat || e.flatKey == flatReg ||
                   (e.suffix == suffix && std::min(label.size(), e.regLabelKey.size()) >= 5 &&
                    oneEditApart(e.regLabelKey, labelKey));
        if (like) f.looksLike = e.email;
    }
    if (nameElsewhere && !nameHere) f.nameOf = nameElsewhere->email;

    std::vector<std::string> written;
    const std::vector<std::string> hosts = namedDomains(name, written);
    for (size_t i = 0; i < hosts.size(); ++i)
        if (RegistrableDomain(hosts[i]) != reg) {
            f.nameShows = written[i];
            break;
        }
}

SenderFacts SenderCheck::check(const mime::TMessHeader &h, const std::vector<std::string> &headerLines,
                               std::string_view trustedId)
{
    SenderFacts f;
    if (const auto field = TrustedAuthResults(headerLines, trustedId)) Verify(f, *field, h.SenderText);
    const SplitAddress from = SplitCompoundEmail(h.SenderText);
    if (from.email.empty()) return f;
    ensureBook();
    f.known = emails_.count(from.email) > 0;
    if (!f.known) lookalikes(f, from.name, from.email);
    const std::string reply = SplitCompoundEmail(h.ReplyTo).email;
    if (!reply.empty() && reply != from.email && !emails_.count(reply)) {
        const std::string replyReg = RegistrableDomain(domainOf(reply));
        if (!replyReg.empty() && replyReg != RegistrableDomain(domainOf(from.email))) f.replyTo = replyReg;
    }
    return f;
}

namespace {

std::string spfWords(const std::string &r)
{
    if (r == "pass") return "the sending server may send for its domain (SPF pass)";
    if (r == "fail") return "the sending server may not send for its domain (SPF fail)";
    if (r == "softfail") return "the sending server probably may not send for its domain (SPF softfail)";
    if (r == "none" || r == "neutral") return "no SPF verdict (SPF " + r + ")";
    return "SPF could not be checked (SPF " + r + ")";
}

std::string dkimWords(const std::string &r, const std::string &d)
{
    const std::string who = d.empty() ? std::string("an unnamed domain") : UnicodeHost(d);
    if (r == "pass") return "signed by " + who + " (DKIM pass)";
    if (r == "fail") return "the signature of " + who + " does not hold (DKIM fail)";
    if (r == "none") return "not signed (DKIM none)";
    return "the signature could not be checked (DKIM " + r + ")";
}

std::string dmarcWords(const std::string &r)
{
    if (r == "pass") return "the sender's domain is confirmed (DMARC pass)";
    if (r == "fail") return "the sender's domain is not confirmed (DMARC fail)";
    if (r == "none") return "the sender's domain has no DMARC policy";
    return "DMARC could not be checked (DMARC " + r + ")";
}

}  // namespace

std::string VerificationLine(const SenderFacts &f)
{
    if (!f.checked) return {};
    std::string parts;
    auto add = [&](const std::string &p) {
        if (!parts.empty()) parts += "; ";
        parts += p;
    };
    if (!f.spf.empty()) add(spfWords(f.spf));
    if (!f.dkim.empty()) add(dkimWords(f.dkim, f.dkimDomain));
    if (!f.dmarc.empty()) add(dmarcWords(f.dmarc));
    if (parts.empty()) return "Your mail server checked nothing on this message.";
    return (f.verdict == verdict::Pass ? "Verified by your mail server: " : "Checked by your mail server: ") + parts +
           ".";
}

std::vector<std::string> TrustWarnings(const SenderFacts &f, std::string_view fromAddress)
{
    std::vector<std::string> w;
    const SplitAddress from = SplitCompoundEmail(fromAddress);
    const std::string host = domainOf(from.email);
    const std::string shown = UnicodeHost(host);
    const std::string claim = "This message claims to come from " + shown;
    if (f.verdict == verdict::Fail) w.push_back(claim + " but " + shown + "'s mail servers did not send it.");
    else if (f.verdict == verdict::Broken)
        w.push_back(claim + " but its signature from " + shown +
                    " does not hold: it was forged or changed on the way.");
    else if (f.verdict == verdict::Other)
        w.push_back(claim + " but it was signed by " + UnicodeHost(f.dkimDomain) + ", which has nothing to do with " +
                    shown + ".");
    if (!f.looksLike.empty())
        w.push_back("The sender " + from.email + " only looks like your contact " + f.looksLike +
                    ": it is another address.");
    if (!f.nameOf.empty())
        w.push_back("The sender uses the name of your contact " + f.nameOf + " but writes from " + shown + ".");
    if (!f.nameShows.empty())
        w.push_back("The sender's name shows " + f.nameShows + " but the message comes from " + from.email + ".");
    if (!f.replyTo.empty())
        w.push_back("Replies to this message go to " + UnicodeHost(f.replyTo) + ", not to " + shown + ".");
    return w;
}

bool FailedVerification(const SenderFacts &f) { return f.verdict == verdict::Fail || f.verdict == verdict::Broken; }

std::string TrustMark(const SenderFacts &f)
{
    if (FailedVerification(f) || f.verdict == verdict::Other || !f.looksLike.empty() || !f.nameOf.empty() ||
        !f.nameShows.empty() || !f.replyTo.empty())
        return "\u26A0";
    if (f.verdict == verdict::Pass) return "\u2713";
    return {};
}

std::string PreSortReason(const SenderFacts &f)
{
    std::string r;
    if (!f.looksLike.empty()) r = "looks like your contact " + f.looksLike;
    else if (!f.nameOf.empty()) r = "uses the name of your contact " + f.nameOf;
    else if (FailedVerification(f)) r = "failed verification";
    else if (f.known) r = "known sender";
    else {
        r = "unknown sender";
        if (f.verdict == verdict::Pass) r += ", verified";
        else if (f.verdict == verdict::Other) r += ", signed by " + UnicodeHost(f.dkimDomain);
        else if (f.checked) r += ", not confirmed";
    }
    if (!f.nameShows.empty()) r += "; name shows " + f.nameShows;
    if (!f.replyTo.empty()) r += "; replies go to " + UnicodeHost(f.replyTo);
    return r;
}

}  // namespace wm::mail
