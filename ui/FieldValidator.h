#pragma once
// A text box validator for store fields: refuses text of more characters
// than the field holds (the store's cut counts characters too), so nothing
// typed is ever cut on saving (a cut password or address would no longer
// work); optionally turns A-Z into lower case as it is typed.
#include <QValidator>

namespace wm {

class FieldValidator : public QValidator {
public:
    FieldValidator(int chars, bool lower, QObject *parent) : QValidator(parent), chars_(chars), lower_(lower) {}
    State validate(QString &input, int &) const override
    {
        if (lower_)
            for (auto &c : input)
                if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
        return input.toUcs4().size() <= size_t(chars_) ? Acceptable : Invalid;
    }

private:
    int chars_;
    bool lower_;
};

}  // namespace wm
