#pragma once
// The "Authentication-Results" header field: what a receiving server found
// when it checked a message's sender (SPF, DKIM, DMARC). Anyone can write
// such a field into a message before it reaches that server, so only the
// topmost field naming the server's own authentication id tells the truth:
// the server adds its field above everything that came in with the message.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wm::mail {

// One "method=result" of the field with its reason and properties.
struct AuthMethodResult {
    std::string method;  // lower case, without a "/version"
    std::string result;  // lower case
    std::string reason;
    // "ptype.property" (lower case) and value, in the order written.
    std::vector<std::pair<std::string, std::string>> props;
    // The value of one property ("header.d"), empty when it is not given.
    [[nodiscard]] std::string prop(std::string_view name) const;
};

struct AuthResultsField {
    std::string authservId;                 // as written
    std::vector<AuthMethodResult> results;  // empty for "none"
};

// Parses the value of one field (after "Authentication-Results:", unfolded).
// Comments are skipped, quoted values read. Nullopt when the field names no
// authentication id, gives a version other than 1, or a result cannot be
// read as "method=result".
[[nodiscard]] std::optional<AuthResultsField> ParseAuthResults(std::string_view value);

// The field that counts among a message's header lines (one line each, no
// terminators; folded lines are joined here): the topmost one whose
// authentication id is trustedId (letter case ignored). Fields below it and
// fields of other ids count for nothing, and so does a field that cannot be
// read. Nullopt when there is none or trustedId is empty.
[[nodiscard]] std::optional<AuthResultsField> TrustedAuthResults(const std::vector<std::string> &headerLines,
                                                                 std::string_view trustedId);

}  // namespace wm::mail
