// The day view's columns for overlapping events.
#include "ui/calendar/DayLayout.h"

#include <gtest/gtest.h>

using namespace wm;

namespace {

std::string placesOf(const std::vector<DaySpan> &spans)
{
    std::string s;
    for (const DayPlace &p : layOutDay(spans)) s += std::to_string(p.column) + "/" + std::to_string(p.columns) + " ";
    return s;
}

}  // namespace

TEST(DayLayoutTest, OverlappingEventsShareTheWidth)
{
    struct Case {
        const char *what;
        std::vector<DaySpan> spans;  // minutes of the day
        const char *places;          // column/columns of each span, in the order given
    } cases[] = {
        {"no events", {}, ""},
        {"one event", {{540, 600}}, "0/1 "},
        {"apart", {{540, 600}, {660, 720}}, "0/1 0/1 "},
        {"touching: the second starts as the first ends", {{540, 600}, {600, 660}}, "0/1 0/1 "},
        {"two overlapping", {{540, 660}, {600, 720}}, "0/2 1/2 "},
        {"same start and end", {{540, 600}, {540, 600}, {540, 600}}, "0/3 1/3 2/3 "},
        {"a chain: the third reuses the first column", {{540, 600}, {570, 660}, {600, 690}}, "0/2 1/2 0/2 "},
        {"a long one beside two short in a row", {{480, 720}, {480, 540}, {540, 600}}, "0/2 1/2 1/2 "},
        {"the group ends with the last overlap", {{480, 600}, {540, 600}, {600, 660}}, "0/2 1/2 0/1 "},
        {"given out of order", {{600, 720}, {540, 660}}, "1/2 0/2 "},
        {"a nested one", {{480, 720}, {540, 600}, {550, 560}}, "0/3 1/3 2/3 "},
        {"clipped at the day's ends", {{0, 60}, {30, 1440}, {1380, 1440}}, "0/2 1/2 0/2 "},
    };
    for (const auto &c : cases) EXPECT_EQ(placesOf(c.spans), c.places) << c.what;
}
