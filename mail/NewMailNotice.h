#pragma once
// The desktop notice that new mail has arrived in the In Box: its summary
// and body, made from the messages a check moved there.
#include <string>
#include <vector>

namespace wm::mail {

// One message moved into the In Box: its sender (the name, else the
// address) and subject, as the store keeps them.
struct Arrival {
    std::string sender;
    std::string subject;
};

struct Notice {
    std::string summary;  // "3 new messages"
    std::string body;     // senders, one line each with its subject
};

// Lines in the body at most; the rest are counted.
inline constexpr std::size_t kNoticeLines = 5;

// withSubjects false (the start-up password is set): senders only, so a
// locked screen shows no subject. markup: the service reads the body as
// markup, so <, > and & are escaped. Names and subjects become one line each
// and are cut to a readable length.
[[nodiscard]] Notice NewMailNotice(const std::vector<Arrival> &arrived, bool withSubjects, bool markup);

}  // namespace wm::mail
