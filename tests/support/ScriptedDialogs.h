#pragma once
// A UserDialogs that answers from a queue of expected calls, in order. Any
// call the queue does not expect fails the test; calls still queued when it
// goes away fail it too. No real modal loop ever runs.
#include "ui/UserDialogs.h"

#include <QDialog>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

namespace wm::test {

class ScriptedDialogs : public UserDialogs {
public:
    enum class Kind { Message, Question, SaveFile, OpenFile, ShowList, Modal };

    ~ScriptedDialogs() override { EXPECT_TRUE(queue_.empty()) << queue_.size() << " expected dialog(s) never came"; }

    // A message box with exactly this text.
    ScriptedDialogs &message(QString text) { return push({Kind::Message, std::move(text)}); }
    // A question box with exactly this text, answered OK (true) or Cancel.
    ScriptedDialogs &question(QString text, bool ok, QString caption = {})
    {
        Step s{Kind::Question, std::move(text)};
        s.ok = ok;
        s.caption = std::move(caption);
        return push(std::move(s));
    }
    // A file dialog answered with path (empty: cancelled).
    ScriptedDialogs &openFile(QString path) { return push({Kind::OpenFile, {}, std::move(path)}); }
    ScriptedDialogs &saveFile(QString path) { return push({Kind::SaveFile, {}, std::move(path)}); }
    // The read-only list dialog under this caption; its lines land in lastList.
    ScriptedDialogs &list(QString caption) { return push({Kind::ShowList, std::move(caption)}); }
    // A modal window whose object name is name; act plays the user on it
    // (it should close the window as the user would); its result is returned.
    ScriptedDialogs &modal(QString name, std::function<void(QDialog &)> act)
    {
        Step s{Kind::Modal, std::move(name)};
        s.act = std::move(act);
        return push(std::move(s));
    }

    bool empty() const { return queue_.empty(); }
    // Everything shown, in order (texts of messages and questions, names of
    // windows), for diagnostics.
    QStringList seen;
    // Questions asked in a warning box.
    QStringList warnings;
    // Arguments of the last file dialog.
    QString lastTitle, lastFolder, lastFilter, lastFileName;
    // Lines of the last list dialog.
    QStringList lastList;

    void message(const QString &text, Icon) override
    {
        seen << text;
        if (auto s = next(Kind::Message, text)) EXPECT_EQ(s->text.toStdString(), text.toStdString());
    }
    bool question(const QString &caption, const QString &text) override
    {
        seen << text;
        auto s = next(Kind::Question, text);
        if (!s) return false;
        EXPECT_EQ(s->text, text);
        if (!s->caption.isEmpty()) EXPECT_EQ(s->caption, caption);
        return s->ok;
    }
    bool warningQuestion(const QString &caption, const QString &text) override
    {
        warnings << text;
        return question(caption, text);
    }
    QString saveFile(const QString &title, const QString &folder, const QString &fileName,
                     const QString &filter) override
    {
        lastTitle = title, lastFolder = folder, lastFilter = filter, lastFileName = fileName;
        auto s = next(Kind::SaveFile, title);
        return s ? s->path : QString();
    }
    QString openFile(const QString &title, const QString &folder, const QString &filter) override
    {
        lastTitle = title, lastFolder = folder, lastFilter = filter;
        auto s = next(Kind::OpenFile, title);
        return s ? s->path : QString();
    }
    void showList(const QString &caption, const QStringList &lines) override
    {
        seen << caption;
        lastList = lines;
        if (auto s = next(Kind::ShowList, caption)) EXPECT_EQ(s->text, caption);
    }
    int showModal(QDialog &dialog) override
    {
        seen << dialog.objectName();
        auto s = next(Kind::Modal, dialog.objectName());
        if (!s) return QDialog::Rejected;
        EXPECT_EQ(s->text, dialog.objectName());
        dialog.setResult(QDialog::Rejected);
        if (s->act) s->act(dialog);
        return dialog.result();
    }

private:
    struct Step {
        Kind kind;
        QString text;
        QString path;
        bool ok = false;
        QString caption;
        std::function<void(QDialog &)> act;
    };
    ScriptedDialogs &push(Step s)
    {
        queue_.push_back(std::move(s));
        return *this;
    }
    std::optional<Step> next(Kind k, const QString &what)
    {
        if (queue_.empty() || queue_.front().kind != k) {
            ADD_FAILURE() << "unexpected dialog: " << what.toStdString()
                          << (queue_.empty() ? std::string(" (none expected)")
                                             : " (expected: " + queue_.front().text.toStdString() + ")");
            return std::nullopt;
        }
        Step s = std::move(queue_.front());
        queue_.pop_front();
        return s;
    }
    std::deque<Step> queue_;
};

}  // namespace wm::test
