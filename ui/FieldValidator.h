#pragma once
// A text box validator for store fields: refuses text whose stored bytes
// would not fit the field, so nothing typed is ever cut on saving (a cut
// password or address would no longer work); optionally turns A-Z into lower
// case as it is typed.
#include "ui/StoreText.h"

#include <QValidator>

namespace wm {

class FieldValidator : public QValidator {
public:
    FieldValidator(int bytes, bool lower, QObject *parent) : QValidator(parent), bytes_(bytes), lower_(lower) {}
    State validate(QString &input, int &) const override
    {
        if (lower_)
            for (auto &c : input)
                if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
        return toStore(input).size() <= size_t(bytes_) ? Acceptable : Invalid;
    }

private:
    int bytes_;
    bool lower_;
};

}  // namespace wm
