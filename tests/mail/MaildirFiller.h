#pragma once
// Puts messages straight into the test server's Maildir, as delivered mail.
// Names carry the sizes and rising time stamps, so that the POP3 order is the
// order of putting and LIST gives the exact sizes without reading the files.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace wm::mail::test {

class MaildirFiller {
public:
    explicit MaildirFiller(std::string folder) : dir_(std::move(folder))
    {
        if (passwd *pw = getpwnam("nobody")) uid_ = pw->pw_uid, gid_ = pw->pw_gid;
    }

    // The text as the store keeps it: every LF turned into CR LF.
    static std::string crlf(const std::string &lf)
    {
        std::string r;
        r.reserve(lf.size() + lf.size() / 16);
        for (char c : lf) {
            if (c == '\n') r += '\r';
            r += c;
        }
        return r;
    }

    // Puts a message with LF line ends; returns its file's base name.
    std::string put(const std::string &text)
    {
        const size_t n = seq_++;
        const size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
        std::string name = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P" + std::to_string(getpid()) +
                           ".wmtest,S=" + std::to_string(text.size()) + ",W=" + std::to_string(text.size() + lines);
        std::string tmp = dir_ + "/tmp/" + name;
        std::ofstream(tmp, std::ios::binary) << text;
        // Mail processes run as nobody and must be able to move the file.
        [[maybe_unused]] int rc = chown(tmp.c_str(), uid_, gid_);
        std::filesystem::rename(tmp, dir_ + "/new/" + name);
        return name;
    }

    // Base names of the messages still there; the server moves mail it has
    // read from new/ to cur/ and adds flags after a ":".
    std::set<std::string> names() const
    {
        std::set<std::string> s;
        for (const char *sub : {"/new", "/cur"})
            for (const auto &e : std::filesystem::directory_iterator(dir_ + sub)) {
                std::string n = e.path().filename().string();
                s.insert(n.substr(0, n.find(':')));
            }
        return s;
    }
    int count() const { return int(names().size()); }

    // Removes every message (the server's own index files stay).
    void clear()
    {
        for (const char *sub : {"/new", "/cur", "/tmp"})
            for (const auto &e : std::filesystem::directory_iterator(dir_ + sub)) std::filesystem::remove(e.path());
    }

private:
    std::string dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    inline static size_t seq_ = 0;
};

}  // namespace wm::mail::test
