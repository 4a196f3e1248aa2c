#pragma once
// Reply lines are the shared line list of text/.
#include "text/LineList.h"

namespace wm::net {
using wm::LineList;
}  // namespace wm::net
