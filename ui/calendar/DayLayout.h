#pragma once
// Where the timed events of one day stand side by side: overlapping events
// share the width in columns. Plain arithmetic, so it is tested without a
// window.
#include <cstdint>
#include <vector>

namespace wm {

struct DaySpan {
    int64_t start, end;  // minutes; end after start
};

struct DayPlace {
    int column = 0;   // from the left, 0 first
    int columns = 1;  // of the group of overlapping events it belongs to
};

// One place per span, in the order given. A span takes the leftmost column
// free at its start; events that overlap, directly or through others, form
// a group that divides the width by the columns it needed. Touching events
// (one ends when the next starts) do not overlap.
std::vector<DayPlace> layOutDay(const std::vector<DaySpan> &spans);

}  // namespace wm
