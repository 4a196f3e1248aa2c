#include "ui/dialogs/TLINKSHOW.h"

#include "mail/Domains.h"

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
    LabelHOST = new QLabel;
    LabelHOST->setWordWrap(true);
    LabelHOST->setTextFormat(Qt::PlainText);
    LabelHOST->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelHOST->hide();
    lay->addWidget(LabelHOST);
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
    // The address as it is: an international host in its ASCII form, bidi
    // controls and every other byte outside printable ASCII escaped, so
    // nothing on screen turns it round or passes it off as another.
    const std::string address = target.toStdString();
    Memo1->setText(QString::fromStdString(mail::ShownAddress(address)));
    Memo1->setCursorPosition(0);
    Panel1->setEnabled(!alert);

    QStringList notes;
    bool bad = false;
    const std::string host = mail::HostOf(address);
    const bool followable = mail::ParseWebAddress(address).has_value() ||
                            target.startsWith("mailto:", Qt::CaseInsensitive) ||
                            target.startsWith("ftp://", Qt::CaseInsensitive);
    if (!followable) notes << kCannotFollow, bad = true;
    if (!host.empty()) {
        const std::string unicode = mail::UnicodeHost(host);
        if (unicode != host)
            notes << QString("Host: %1  (shown by browsers as %2)")
                         .arg(QString::fromStdString(host), QString::fromStdString(unicode));
        if (mail::MixedScripts(host)) notes << kMixedScripts, bad = true;
    }
    LabelHOST->setText(notes.join('\n'));
    LabelHOST->setStyleSheet(bad ? "color: red; font-weight: bold;" : "color: black;");
    LabelHOST->setVisible(!notes.isEmpty());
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
