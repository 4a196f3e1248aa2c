#include "ui/dialogs/TLINKSHOW.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wm {

TLINKSHOW::TLINKSHOW(QWidget *parent) : QDialog(parent)
{
    setObjectName("LINKSHOW");
    setWindowTitle("  Security Message");
    setFixedWidth(520);
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel;
    Label1->setWordWrap(true);
    lay->addWidget(Label1);
    LabelLINK = new QLabel;
    LabelLINK->setWordWrap(true);
    // A link's text is shown as text, never as markup.
    LabelLINK->setTextFormat(Qt::PlainText);
    LabelLINK->setStyleSheet("color: blue; font-weight: bold;");
    lay->addWidget(LabelLINK);
    Panel1 = new QWidget;
    auto *panel = new QHBoxLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QLineEdit;
    Memo1->setReadOnly(true);
    Memo1->setStyleSheet("color: blue;");
    panel->addWidget(Memo1);
    lay->addWidget(Panel1);
    buttonBar = new QWidget;
    auto *bar = new QHBoxLayout(buttonBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch(1);
    ButtonCLOSE = new QPushButton("CLOSE");
    ButtonCLOSE->setAutoDefault(false);
    bar->addWidget(ButtonCLOSE);
    bar->addStretch(1);
    lay->addWidget(buttonBar);
    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::accept);
}

void TLINKSHOW::present(const QString &message, bool alert, const QString &linkText, const QString &target)
{
    ButtonCLOSE->setFocus();
    Label1->setText(message);
    Label1->setStyleSheet(alert ? "color: red; font-weight: bold;" : "color: black; font-weight: normal;");
    LabelLINK->setText(linkText);
    Memo1->clear();
    Memo1->setText(target);
    Memo1->setCursorPosition(0);
    Panel1->setEnabled(!alert);
}

void TLINKSHOW::SetUp(const QString &linkText, const QString &target) { present(kNotice, false, linkText, target); }

void TLINKSHOW::SetUpPH(const QString &linkText, const QString &target) { present(kAlert, true, linkText, target); }

void TLINKSHOW::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace wm
