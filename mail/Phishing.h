#pragma once
// The check behind the link window: does a link's visible text name another
// web address than the one the link leads to?
#include <string_view>

namespace wm::mail {

// True when linkText looks like a web address (it begins "http://",
// "https://" or "www.", letter case ignored) and, with one leading scheme and
// then one leading "www." taken off both, differs from target. A text that
// is not an address is never suspected. Any other difference counts: a
// trailing "/", a port, a path or a query.
[[nodiscard]] bool PossPhishing(std::string_view linkText, std::string_view target);

}  // namespace wm::mail
