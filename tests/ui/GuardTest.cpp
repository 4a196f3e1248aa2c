// The windows' one error edge and their one text conversion.
#include "store/StoreError.h"
#include "support/ScriptedDialogs.h"
#include "ui/Guard.h"
#include "ui/StoreText.h"

#include <gtest/gtest.h>

using namespace wm;

TEST(GuardTest, AFailureIsShownOnceWithThePrefixAfterThePendingEditsGo)
{
    struct Case {
        const char *what;
        std::function<void()> action;
        bool withHook;
        const char *shown;  // null: nothing shown
    } cases[] = {
        {"ran through", [] {}, true, nullptr},
        {"a store error, stating the fact", [] { throw StoreError("EMbook: disk full"); }, true,
         "Error:  EMbook: disk full"},
        {"any error, no hook", [] { throw std::runtime_error("cannot write /x"); }, false, "Error:  cannot write /x"},
        {"the text is UTF-8", [] { throw StoreError("cannot read /tmp/\xCE\xB1.ics"); }, true,
         "Error:  cannot read /tmp/\xCE\xB1.ics"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedDialogs dialogs;
        if (c.shown) dialogs.message(QString::fromUtf8(c.shown));
        int cancelled = 0;
        const bool ran = guarded(dialogs, c.action, c.withHook ? std::function<void()>([&] { ++cancelled; }) : nullptr);
        EXPECT_EQ(ran, c.shown == nullptr);
        EXPECT_EQ(cancelled, c.shown && c.withHook ? 1 : 0) << "the hook runs only after a failure";
        EXPECT_TRUE(dialogs.empty());
    }
}

TEST(GuardTest, SlotsRunHandlersAndLambdasThroughTheEdge)
{
    struct Window {
        int runs = 0;
        void ok() { ++runs; }
        void fails() { throw StoreError("gone"); }
    } w;
    test::ScriptedDialogs dialogs;
    int cancelled = 0;
    const GuardedSlots slot(dialogs, &w, [&] { ++cancelled; });
    slot (&Window::ok)();
    dialogs.message("Error:  gone");
    slot (&Window::fails)();
    dialogs.message("Error:  lambda");
    slot([] { throw std::runtime_error("lambda"); })();
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(cancelled, 2);
}

TEST(GuardTest, StoreTextIsUtf8BothWays)
{
    struct Case {
        const char *what;
        std::string stored;
    } cases[] = {
        {"ASCII", "plain"},
        {"Greek", "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7"},
        {"Chinese", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"},
        {"outside the 16-bit plane", "\xF0\x9F\x93\xA7"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = fromStore(c.stored);
        EXPECT_EQ(shown, QString::fromUtf8(c.stored.data(), qsizetype(c.stored.size())));
        EXPECT_EQ(toStore(shown), c.stored);
    }
    EXPECT_EQ(fromStore(std::string("a\0b", 3)).size(), 3) << "a NUL byte does not end the text";
}
