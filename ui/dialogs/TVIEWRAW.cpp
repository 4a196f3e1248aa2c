#include "ui/dialogs/TVIEWRAW.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace wm {

TVIEWRAW::TVIEWRAW(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("  Viewing Raw Email");
    setObjectName("VIEWRAW");
    resize(760, 540);
    auto *lay = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit;
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lay->addWidget(Memo1);
    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    ButtonCLOSE = new QPushButton("Close");
    bar->addWidget(ButtonCLOSE);
    lay->addLayout(bar);
    connect(ButtonCLOSE, &QPushButton::clicked, this, &QDialog::reject);
}

void TVIEWRAW::SetUp(std::string_view eml)
{
    Memo1->clear();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(eml.data(), qsizetype(eml.size())));
    if (utf8.hasError()) text = QString::fromLatin1(eml.data(), qsizetype(eml.size()));
    // One memo line per message line, whatever ends them.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    if (text.endsWith('\n')) text.chop(1);
    Memo1->setPlainText(text);
    Memo1->moveCursor(QTextCursor::Start);
}

void TVIEWRAW::done(int r)
{
    QDialog::done(r);
    Memo1->clear();
}

}  // namespace wm
