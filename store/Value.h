#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace wm {

// One field value as the store holds it: nothing, a whole number, a float or
// bytes (text, memo and blob alike).
class Value {
public:
    Value() = default;
    Value(int v) : v_(int64_t(v)) {}
    Value(int64_t v) : v_(v) {}
    Value(bool v) : v_(int64_t(v ? 1 : 0)) {}
    Value(double v) : v_(v) {}
    Value(const char *v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}

    bool isNull() const { return v_.index() == 0; }
    bool isInt() const { return v_.index() == 1; }
    bool isFloat() const { return v_.index() == 2; }
    bool isText() const { return v_.index() == 3; }

    int64_t toInt() const;
    double toFloat() const;
    std::string toString() const;
    // The bytes themselves, without a copy; null unless isText().
    const std::string *textPtr() const { return std::get_if<std::string>(&v_); }
    bool toBool() const { return toInt() != 0; }

    bool operator==(const Value &o) const { return v_ == o.v_; }

private:
    std::variant<std::monostate, int64_t, double, std::string> v_;
};

}  // namespace wm
