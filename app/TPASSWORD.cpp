#include "app/TPASSWORD.h"

#include "store/Names.h"
#include "store/Secrets.h"
#include "ui/UserDialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <QVBoxLayout>

namespace wm {

namespace {

// Turns every typed letter a-z into upper case as it is typed. Other letters
// stay as typed: the settings dialog stores the password with only a-z
// upper-cased, and the two must agree.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        for (auto &c : input)
            if (c >= 'a' && c <= 'z') c = QChar(c.unicode() - ('a' - 'A'));
        return Acceptable;
    }
};

}  // namespace

bool passwordMatches(const std::string &typed, const std::string &stored)
{
    // The store keeps only a salted hash; what is typed is hashed the same way.
    return verifyPassword(typed, stored);
}

TPASSWORD::TPASSWORD(TDD &dd, QWidget *parent) : QDialog(parent), dd_(dd)
{
    setObjectName("PASSWORD");
    setWindowTitle("  WendriskMail");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel("Enter password then press RETURN"));
    edit_ = new QLineEdit;
    edit_->setMaxLength(25);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet("lineedit-password-character: 42;");  // "*"
    edit_->setValidator(new UpperCaseValidator(edit_));
    edit_->installEventFilter(this);
    lay->addWidget(edit_);
    lay->addWidget(new QLabel("Press ESC to cancel"));
    setFixedSize(260, 110);
}

bool TPASSWORD::NeedPassword()
{
    expected_.clear();
    expected_ = dd_.CONFIGread(setting::PWORD);
    return !expected_.empty();
}

void TPASSWORD::SetUp()
{
    accepted_ = false;
    edit_->clear();
    centreOnScreen(*this);
}

bool TPASSWORD::handleKey(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        std::string typed = edit_->text().toLocal8Bit().toStdString();
        if (passwordMatches(typed, expected_)) {
            accepted_ = true;
            accept();
        }
        return true;  // a wrong password: nothing happens
    }
    if (key == Qt::Key_Escape) {
        reject();
        return true;
    }
    return false;
}

void TPASSWORD::keyPressEvent(QKeyEvent *e)
{
    if (!handleKey(e->key())) QDialog::keyPressEvent(e);
}

bool TPASSWORD::eventFilter(QObject *o, QEvent *e)
{
    if (o == edit_ && e->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent *>(e)->key())) return true;
    return QDialog::eventFilter(o, e);
}

}  // namespace wm
