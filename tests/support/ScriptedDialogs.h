#pragma once
// Answers the program's questions from a script. Every message is recorded;
// a question or modal window with no scripted answer fails the test.
#include "ui/UserDialogs.h"

#include <QDialog>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace wm::test {

class ScriptedDialogs : public UserDialogs {
public:
    QStringList messages;
    std::deque<bool> answers;                          // for question()
    std::deque<QString> files;                         // for saveFile() / openFile()
    std::deque<std::function<int(QDialog &)>> modals;  // for showModal()
    QStringList lists;                                 // captions of shown lists

    void message(const QString &text, Icon) override { messages << text; }
    bool question(const QString &caption, const QString &text) override
    {
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << caption.toStdString() << ": " << text.toStdString();
            return false;
        }
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    QString saveFile(const QString &title, const QString &, const QString &, const QString &) override
    {
        return nextFile(title);
    }
    QString openFile(const QString &title, const QString &, const QString &) override { return nextFile(title); }
    void showList(const QString &caption, const QStringList &) override { lists << caption; }
    int showModal(QDialog &d) override
    {
        if (modals.empty()) {
            ADD_FAILURE() << "unexpected modal window: " << d.windowTitle().toStdString();
            return QDialog::Rejected;
        }
        auto f = std::move(modals.front());
        modals.pop_front();
        return f(d);
    }

private:
    QString nextFile(const QString &title)
    {
        if (files.empty()) {
            ADD_FAILURE() << "unexpected file dialog: " << title.toStdString();
            return {};
        }
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

}  // namespace wm::test
