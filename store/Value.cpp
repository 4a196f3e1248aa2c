#include "store/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wm {

int64_t Value::toInt() const
{
    switch (v_.index()) {
    case 1:
        return std::get<1>(v_);
    case 2:
        return int64_t(std::llround(std::get<2>(v_)));
    case 3:
        return std::strtoll(std::get<3>(v_).c_str(), nullptr, 10);
    default:
        return 0;
    }
}

double Value::toFloat() const
{
    switch (v_.index()) {
    case 1:
        return double(std::get<1>(v_));
    case 2:
        return std::get<2>(v_);
    case 3:
        return std::strtod(std::get<3>(v_).c_str(), nullptr);
    default:
        return 0;
    }
}

std::string Value::toString() const
{
    switch (v_.index()) {
    case 1:
        return std::to_string(std::get<1>(v_));
    case 2: {
        double d = std::get<2>(v_);
        if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        return buf;
    }
    case 3:
        return std::get<3>(v_);
    default:
        return {};
    }
}

}  // namespace wm
