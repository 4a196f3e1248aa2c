#include "store/DateTime.h"

#include <cstdio>
#include <ctime>

namespace wm {

namespace {

std::tm localParts(std::chrono::system_clock::time_point t)
{
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm;
}

}  // namespace

std::string formatDateTime(std::chrono::system_clock::time_point t)
{
    std::tm tm = localParts(t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return buf;
}

std::string formatDate(std::chrono::system_clock::time_point t) { return formatDateTime(t).substr(0, 10); }
std::string formatTime(std::chrono::system_clock::time_point t) { return formatDateTime(t).substr(11, 8); }

}  // namespace wm
