#include "ConsoleProgress.h"

#include "store/StoreError.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>

namespace wm::tools {

namespace {
volatile std::sig_atomic_t stopAsked = 0;
void onSignal(int) { stopAsked = 1; }
}  // namespace

ConsoleProgress::ConsoleProgress()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void ConsoleProgress::status(const std::string &text)
{
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (text == last_ || now - lastMs_ < 1000) return;
    last_ = text;
    lastMs_ = now;
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool ConsoleProgress::stopRequested() const { return stopAsked != 0; }

std::unique_ptr<TDD> openProgramStore(const std::string &folder)
{
    try {
        auto dd = std::make_unique<TDD>(folder);
        dd->openStore([&] { dd->PullConfig(); });
        return dd;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: the store cannot be opened: %s\n", folder.c_str(), e.what());
        return nullptr;
    }
}

}  // namespace wm::tools
