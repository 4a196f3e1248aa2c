#pragma once
// The start-up password window: one box that turns letters to upper case,
// takes at most 25 characters and shows each as "*". Enter with the right
// password accepts; Esc or the close button leave it unaccepted.
#include "store/TDD.h"

#include <QDialog>

class QLineEdit;

namespace wm {

class TPASSWORD : public QDialog {
    Q_OBJECT
public:
    explicit TPASSWORD(TDD &dd, QWidget *parent = nullptr);

    // Reads PWORD, keeps it as the expected password; true when one is set.
    bool NeedPassword();
    // Clears the accepted flag and the box, centres the window.
    void SetUp();
    bool accepted() const { return accepted_; }
    QLineEdit *input() const { return edit_; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool handleKey(int key);

    TDD &dd_;
    QLineEdit *edit_;
    std::string expected_;
    bool accepted_ = false;
};

// Compares what was typed with the stored password hash (letter case never
// matters to the user: the password is upper-cased before hashing).
bool passwordMatches(const std::string &typed, const std::string &stored);

}  // namespace wm
