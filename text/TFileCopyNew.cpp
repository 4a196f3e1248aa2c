#include "text/TFileCopyNew.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wm {

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string sysText(const char *what, const std::string &path)
{
    return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

}  // namespace

void TFileCopyNew::error(const std::string &message) const
{
    if (OnError) OnError(message);
}

bool TFileCopyNew::DoCopy()
{
    if (SourceFile.empty() || TargetFile.empty()) {
        error("No source or target file given.");
        return false;
    }
    if (SourceFile == TargetFile) {
        error("Source and target are the same file.");
        return false;
    }

    Fd src;
    src.fd = ::open(SourceFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat srcStat {};
    if (src.fd >= 0 && (::fstat(src.fd, &srcStat) != 0 || S_ISDIR(srcStat.st_mode))) {
        ::close(src.fd);
        src.fd = -1;
        errno = EISDIR;
    }
    if (src.fd < 0) {
        const std::string msg = sysText("Cannot open", SourceFile);
        if (OnBeep) OnBeep();
        error(msg);
        return false;
    }

    struct stat dstStat {};
    if (::stat(TargetFile.c_str(), &dstStat) == 0) {
        // Another spelling of the source path: emptying the target would
        // destroy the source.
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
            error("Source and target are the same file.");
            return false;
        }
        if (!OnOverriding || !OnOverriding(TargetFile)) return false;
    }

    Fd dst;
    dst.fd = ::open(TargetFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (dst.fd < 0) {
        error(sysText("Cannot create", TargetFile));
        return false;
    }

    char buf[kBlockSize];
    for (;;) {
        const ssize_t got = ::read(src.fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            error(sysText("Cannot read", SourceFile));
            return false;
        }
        if (got == 0) break;
        ssize_t put;
        do {
            put = ::write(dst.fd, buf, static_cast<size_t>(got));
        } while (put < 0 && errno == EINTR);
        if (put != got) {
            if (put >= 0) errno = ENOSPC;
            error(sysText("Cannot write", TargetFile));
            return false;
        }
    }
    const int rc = ::close(dst.fd);
    dst.fd = -1;
    if (rc != 0) {
        error(sysText("Cannot write", TargetFile));
        return false;
    }
    return true;
}

}  // namespace wm
