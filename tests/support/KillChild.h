#pragma once
// The kill tests' child: work run in a forked process that gives a sign (a
// byte on a pipe) as it reaches each step, killed once the parent has seen
// the signs it waits for, so every kill lands mid-way however busy the
// machine is.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace wm::test {

struct KilledChild {
    int signs = 0;   // signs seen before the kill (fewer: the child ended first)
    int status = 0;  // as waitpid gives it
    bool killed() const { return WIFSIGNALED(status); }
};

// Runs work(fd) in a child (fd: the pipe's end for its signs; it ends with
// status 0 when work returns, 3 when it throws), reads up to `signs` signs,
// runs beforeKill, then kills the child with SIGKILL and reaps it.
inline KilledChild KillAfterSigns(int signs, const std::function<void(int fd)> &work,
                                  const std::function<void()> &beforeKill = {})
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("no pipe for the child");
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child process");
    if (child == 0) {
        close(fds[0]);
        try {
            work(fds[1]);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    close(fds[1]);
    KilledChild k;
    char c;
    while (k.signs < signs && read(fds[0], &c, 1) == 1) ++k.signs;
    if (beforeKill) beforeKill();
    kill(child, SIGKILL);
    close(fds[0]);
    waitpid(child, &k.status, 0);
    return k;
}

// A sign for the parent.
inline void GiveSign(int fd) { [[maybe_unused]] ssize_t n = write(fd, "s", 1); }

}  // namespace wm::test
