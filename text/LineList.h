#pragma once
// Lines kept in one buffer, each followed by CR LF, so a message of millions
// of lines (a server's reply, a large attachment's encoded body) costs no
// allocation per line, and the whole is at hand as text() without joining.
// Clearing keeps the buffer for the next use.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wm {

class LineList {
public:
    size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    std::string_view operator[](size_t i) const
    {
        size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        return std::string_view(text_).substr(starts_[i], end - starts_[i] - 2);
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }

    void clear()
    {
        text_.clear();
        starts_.clear();
    }
    void reserve(size_t bytes) { text_.reserve(bytes); }
    void push_back(std::string_view line)
    {
        starts_.push_back(text_.size());
        text_.append(line);
        text_.append("\r\n", 2);
    }
    void emplace_back(std::string_view line) { push_back(line); }
    // Room for `lines` more lines.
    void reserveLines(size_t lines) { starts_.reserve(starts_.size() + lines); }
    // Every line followed by CR LF.
    const std::string &text() const { return text_; }
    std::vector<std::string> toVector() const
    {
        std::vector<std::string> v;
        for (auto l : *this) v.emplace_back(l);
        return v;
    }
    bool operator==(const std::vector<std::string> &v) const
    {
        if (v.size() != size()) return false;
        for (size_t i = 0; i < v.size(); ++i)
            if ((*this)[i] != v[i]) return false;
        return true;
    }

    class const_iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator(const LineList *l, size_t i) : l_(l), i_(i) {}
        std::string_view operator*() const { return (*l_)[i_]; }
        const_iterator &operator++()
        {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return i_ == o.i_; }

    private:
        const LineList *l_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::string text_;
    std::vector<size_t> starts_;
};

}  // namespace wm
