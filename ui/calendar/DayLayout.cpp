#include "ui/calendar/DayLayout.h"

#include <algorithm>
#include <numeric>

namespace wm {

std::vector<DayPlace> layOutDay(const std::vector<DaySpan> &spans)
{
    std::vector<DayPlace> places(spans.size());
    // By start; a stable order keeps events of one start as given.
    std::vector<size_t> order(spans.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });

    std::vector<size_t> group;
    std::vector<int64_t> columnEnds;  // when each column of the group is free again
    int64_t groupEnd = INT64_MIN;
    auto closeGroup = [&] {
        for (size_t k : group) places[k].columns = int(columnEnds.size());
        group.clear();
        columnEnds.clear();
    };
    for (size_t k : order) {
        const DaySpan &s = spans[k];
        if (s.start >= groupEnd) closeGroup();
        size_t c = 0;
        while (c < columnEnds.size() && columnEnds[c] > s.start) ++c;
        if (c == columnEnds.size()) columnEnds.push_back(s.end);
        else columnEnds[c] = s.end;
        places[k].column = int(c);
        group.push_back(k);
        groupEnd = std::max(groupEnd, s.end);
    }
    closeGroup();
    return places;
}

}  // namespace wm
