#pragma once
// One QApplication for the whole test program (windows need it; the
// platform is offscreen).
#include <QApplication>

namespace wm::test {

inline void ensureQtApp()
{
    static int argc = 1;
    static char name[] = "wmtest";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace wm::test
