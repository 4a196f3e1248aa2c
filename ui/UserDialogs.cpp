#include "ui/UserDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace wm {

void QtUserDialogs::message(const QString &text, Icon icon)
{
    QMessageBox box(parent_);
    box.setWindowTitle(QApplication::applicationName());
    box.setText(text);
    box.setIcon(icon == Icon::Error         ? QMessageBox::Critical
                : icon == Icon::Warning     ? QMessageBox::Warning
                : icon == Icon::Information ? QMessageBox::Information
                                            : QMessageBox::NoIcon);
    box.exec();
}

bool QtUserDialogs::question(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent_);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

bool QtUserDialogs::warningQuestion(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent_);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

QString QtUserDialogs::saveFile(const QString &title, const QString &folder, const QString &fileName,
                                const QString &filter)
{
    return QFileDialog::getSaveFileName(parent_, title, folder + "/" + fileName, filter);
}

QString QtUserDialogs::openFile(const QString &title, const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent_, title, folder, filter);
}

void QtUserDialogs::showList(const QString &caption, const QStringList &lines)
{
    QDialog d(parent_);
    d.setWindowTitle(caption);
    auto *lay = new QVBoxLayout(&d);
    auto *text = new QPlainTextEdit(lines.join('\n'));
    text->setReadOnly(true);
    lay->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    lay->addWidget(buttons);
    // The size the run's error lists were laid out for.
    d.resize(500, 250);
    centreOnScreen(d);
    d.exec();
}

int QtUserDialogs::showListChoice(const QString &caption, const QStringList &lines, const QString &question,
                                  const QStringList &choices)
{
    QDialog d(parent_);
    d.setWindowTitle(caption);
    auto *lay = new QVBoxLayout(&d);
    auto *text = new QPlainTextEdit(lines.join('\n'));
    text->setReadOnly(true);
    lay->addWidget(text);
    auto *ask = new QLabel(question);
    ask->setWordWrap(true);
    lay->addWidget(ask);
    auto *buttons = new QDialogButtonBox;
    int picked = -1;
    for (int i = 0; i < choices.size(); ++i) {
        QPushButton *b = buttons->addButton(choices[i], QDialogButtonBox::ActionRole);
        b->setAutoDefault(false);  // Enter never takes a choice by chance
        QObject::connect(b, &QPushButton::clicked, &d, [&d, &picked, i] {
            picked = i;
            d.accept();
        });
    }
    QPushButton *leave = buttons->addButton("Leave it", QDialogButtonBox::RejectRole);
    leave->setDefault(true);
    leave->setFocus();
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    lay->addWidget(buttons);
    d.resize(560, 300);
    centreOnScreen(d);
    d.exec();
    return picked;
}

int QtUserDialogs::showModal(QDialog &dialog) { return dialog.exec(); }

void centreOnScreen(QWidget &w)
{
    QScreen *s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    QRect r = s->geometry();
    QSize size = w.frameGeometry().size();
    w.move(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2);
}

}  // namespace wm
