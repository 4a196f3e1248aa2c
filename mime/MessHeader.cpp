#include "mime/MessHeader.h"

#include <chrono>
#include <cstdio>

#include "mime/HeaderText.h"
#include "text/Ascii.h"
#include "text/Clock.h"

namespace wm::mime {
namespace {

bool isLow(unsigned char c) { return c <= ' '; }

std::string_view trimBoth(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isLow(s[b])) ++b;
    while (e > b && isLow(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// "Name:" at the start, the colon directly after the name.
bool fieldIs(std::string_view field, std::string_view name, std::string_view &value)
{
    if (field.size() <= name.size() || field[name.size()] != ':') return false;
    if (!equalsNoCase(field.substr(0, name.size()), name)) return false;
    value = trimBoth(field.substr(name.size() + 1));
    return true;
}

std::vector<std::string> splitList(std::string_view v)
{
    std::vector<std::string> out;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && v[i] == '"') quoted = !quoted;
        if (i == v.size() || (v[i] == ',' && !quoted)) {
            std::string_view item = trimBoth(v.substr(start, i - start));
            if (!item.empty()) out.emplace_back(item);
            start = i + 1;
        }
    }
    return out;
}

TMessPriority priorityOf(std::string_view v)
{
    std::string s = lowerAscii(v);
    if (s.empty()) return TMessPriority::Unknown;
    if (s[0] == '1' || s[0] == '2' || s.find("high") != std::string::npos || s.find("urgent") == 0)
        return TMessPriority::High;
    if (s[0] == '4' || s[0] == '5' || s.find("low") != std::string::npos || s.find("non-urgent") != std::string::npos)
        return TMessPriority::Low;
    return TMessPriority::Normal;
}

}  // namespace

std::string FormatMailDate(const MailDate &d)
{
    static const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t local = d.utc + d.offsetSeconds;
    std::tm tm{};
    gmtime_r(&local, &tm);
    int off = d.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                  off / 60 % 60);
    return buf;
}

MailDate NowLocal()
{
    const Clock &clock = currentClock();
    const TimePoint now = clock.now();
    MailDate d;
    d.utc = std::chrono::system_clock::to_time_t(now);
    d.offsetSeconds = clock.offsetMinutes(now) * 60;
    return d;
}

TMessHeader::TMessHeader() : DecodeCharset(LocalCharset()) {}

void TMessHeader::Clear()
{
    CharsetCode keep = DecodeCharset;
    *this = TMessHeader();
    DecodeCharset = keep;
}

size_t TMessHeader::DecodeHeaders(const std::vector<std::string> &lines)
{
    size_t i = 0;
    const size_t n = lines.size();
    while (i < n) {
        std::string field = lines[i++];
        // Continuation lines; the last line of the message is never one.
        while (i < n && i + 1 != n && !lines[i].empty()) {
            std::string next = lines[i];
            for (char &c : next)
                if (c == '\t') c = ' ';
            char c0 = next[0];
            if (c0 != ' ' && c0 != '"' && c0 != ':' && c0 != '=') break;
            field += ' ';
            field += trimBoth(next);
            ++i;
        }
        while (!field.empty() && isLow(field.back())) field.pop_back();
        if (field.empty()) break;

        std::string_view v;
        if (fieldIs(field, "From", v)) SenderText = DecodeEncodedWords(v, DecodeCharset);
        else if (fieldIs(field, "Subject", v)) SubjectText = DecodeEncodedWords(v, DecodeCharset);
        else if (fieldIs(field, "To", v))
            for (auto &a : splitList(v)) ToList.push_back(DecodeEncodedWords(a, DecodeCharset));
        else if (fieldIs(field, "CC", v))
            for (auto &a : splitList(v)) CCList.push_back(DecodeEncodedWords(a, DecodeCharset));
        else if (fieldIs(field, "Reply-To", v)) ReplyTo = DecodeEncodedWords(v, DecodeCharset);
        else if (fieldIs(field, "Organization", v)) Organization = DecodeEncodedWords(v, DecodeCharset);
        else if (fieldIs(field, "Date", v)) DateText = v;
        else if (fieldIs(field, "Message-ID", v)) MessageID = v;
        else if (fieldIs(field, "X-MAILER", v)) XMailer = v;
        else if (fieldIs(field, "Priority", v) || fieldIs(field, "X-Priority", v) ||
                 fieldIs(field, "X-MSMAIL-Priority", v))
            Priority = priorityOf(v);
        else CustomHeaders.push_back(field);
    }
    return i;
}

std::vector<std::string> TMessHeader::EncodeHeaders() const
{
    std::vector<std::string> out;
    auto addressList = [&](const std::vector<std::string> &list) {
        std::string s;
        for (const auto &a : list) {
            if (!s.empty()) s += ", ";
            s += EncodeAddress(a, DecodeCharset);
        }
        return s;
    };
    if (!SenderText.empty()) out.push_back("From: " + EncodeAddress(SenderText, DecodeCharset));
    if (!ToList.empty()) out.push_back("To: " + addressList(ToList));
    if (!SubjectText.empty()) out.push_back("Subject: " + EncodeHeaderText(SubjectText, DecodeCharset));
    out.push_back("Date: " + FormatMailDate(Date ? *Date : NowLocal()));
    if (!CCList.empty()) out.push_back("CC: " + addressList(CCList));
    if (!Organization.empty()) out.push_back("Organization: " + EncodeHeaderText(Organization, DecodeCharset));
    out.push_back("MIME-Version: 1.0 (produced by WendriskMail)");
    if (!XMailer.empty()) out.push_back("X-mailer: " + XMailer);
    if (!MessageID.empty()) out.push_back("Message-ID: <" + MessageID + ">");
    if (!ReplyTo.empty()) out.push_back("Reply-To: " + ReplyTo);
    if (Priority == TMessPriority::Low) {
        out.push_back("X-MSMAIL-Priority: low");
        out.push_back("X-Priority: 5");
        out.push_back("Priority: non-urgent");
    } else if (Priority == TMessPriority::High) {
        out.push_back("X-MSMAIL-Priority: High");
        out.push_back("X-Priority: 1");
        out.push_back("Priority: urgent");
    }
    for (const auto &h : CustomHeaders) out.push_back(h);
    return out;
}

}  // namespace wm::mime
