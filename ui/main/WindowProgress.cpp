#include "ui/main/WindowProgress.h"
#include "ui/StoreText.h"

#include "ui/main/BusyIndicator.h"

#include <QCoreApplication>
#include <QLabel>

namespace wm {

WindowProgress::WindowProgress(BusyIndicator &busy) : busy_(busy) { sinceEvents_.start(); }

void WindowProgress::status(const std::string &text)
{
    if (!busy_.stopAsked()) busy_.label()->setText(fromStore(text));
    processEvents();
}

void WindowProgress::heartbeat()
{
    if (sinceEvents_.elapsed() >= kRepaintMs) processEvents();
}

bool WindowProgress::stopRequested() const { return busy_.stopAsked(); }

void WindowProgress::processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceEvents_.restart();
}

}  // namespace wm
