// The Authentication-Results reader on any bytes: alone, as header lines
// under the trusted id, and through the sender check, whose stored code must
// give back every fact a hostile field put into it, each in its place.
#include "mail/AuthResults.h"
#include "mail/SenderTrust.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    for (size_t pos = 0; pos <= text.size();) {
        const size_t end = std::min(text.find('\n', pos), text.size());
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (!lines.empty()) (void)wm::mail::ParseAuthResults(lines[0]);
    for (const char *id : {"mx.isp.example", ""}) {
        const auto field = wm::mail::TrustedAuthResults(lines, id);
        if (!*id && field) std::abort();  // an empty id trusts nothing
        if (!field) continue;
        wm::mail::SenderFacts f;
        wm::mail::Verify(f, *field, "Bank <info@bank.example>");
        // The stored code keeps each fact without blanks or control bytes,
        // to 100 bytes: nothing a field holds may shift one fact into another.
        wm::mail::SenderFacts kept = f;
        for (std::string *v : {&kept.verdict, &kept.spf, &kept.dkim, &kept.dkimDomain, &kept.dmarc}) {
            std::erase_if(*v, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
            v->resize(std::min<size_t>(v->size(), 100));
        }
        if (wm::mail::DecodeTrust(wm::mail::EncodeTrust(f)) != kept) std::abort();
        (void)wm::mail::VerificationLine(f);
        (void)wm::mail::TrustWarnings(f, "info@bank.example");
    }
    return 0;
}
