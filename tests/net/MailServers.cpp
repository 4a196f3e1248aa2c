#include "MailServers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wm::net::test {

namespace {

int run(const std::string &cmd)
{
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

MailServers::MailServers()
{
    script_ = std::string(WM_SOURCE_DIR) + "/tests/net/mailservers.sh";
    char tmpl[] = "/tmp/wm-mailservers.XXXXXX";
    if (!mkdtemp(tmpl)) {
        why_ = "cannot make a temporary folder";
        return;
    }
    dir_ = tmpl;
    std::string log = dir_ + "/start.log";
    // The servers' watchdog gets the read end of a pipe whose write end only
    // this process holds (close-on-exec keeps it from the script and the
    // servers): when the test ends, even killed, the watchdog stops them.
    int watch[2] = {-1, -1};
    std::string watchFd;
    if (pipe2(watch, O_CLOEXEC) == 0) {
        fcntl(watch[0], F_SETFD, 0);
        watchFd = "WM_WATCH_FD=" + std::to_string(watch[0]) + " ";
        watchWrite_ = watch[1];
    }
    int rc = run(watchFd + "WM_FIXTURES='" + std::string(WM_FIXTURES) + "' '" + script_ + "' start '" + dir_ + "' >'" +
                 log + "' 2>&1");
    if (watch[0] >= 0) close(watch[0]);
    if (rc != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        why_ = (rc == 77 ? "mail servers not available: " : "mail servers failed to start: ") + text;
        return;
    }
    std::ifstream env(dir_ + "/servers.env");
    std::string line;
    while (std::getline(env, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ok_ = true;
}

MailServers::~MailServers()
{
    if (dir_.empty()) return;
    run("'" + script_ + "' stop '" + dir_ + "' >/dev/null 2>&1");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (watchWrite_ >= 0) close(watchWrite_);  // the watchdog finds nothing left and ends
}

std::string MailServers::operator[](const std::string &key) const
{
    auto it = env_.find(key);
    return it == env_.end() ? std::string() : it->second;
}

}  // namespace wm::net::test
