#include "store/Backup.h"

#include "store/StoreError.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace wm {

namespace {

// How often (as a share of the whole) libzip reports progress while writing.
constexpr double kProgressStep = 0.0005;
constexpr size_t kReadChunk = 1 << 20;

[[noreturn]] void fail(const std::string &what) { throw StoreError("Backup failed: " + what); }

std::string withSlash(std::string s)
{
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// Removes a file on the way out unless released.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// A name beside target that no other file has.
std::string reserveTempName(const std::string &target)
{
    std::string tmpl = target + ".partial-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) fail("cannot create a file beside " + target + ": " + std::strerror(errno));
    ::close(fd);
    return tmpl;
}

void syncPath(const std::string &path, int flags)
{
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) fail("cannot open " + path + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) fail("cannot write " + path + " to disk: " + std::strerror(err));
}

struct ProgressState {
    const BackupProgress *progress;
    int64_t bytes;
};

void writeArchive(const std::string &path, const std::string &mailFolder, const std::vector<std::string> &files,
                  ProgressState &state)
{
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail("cannot create " + path + ": " + msg);
    }
    auto discard = [&](const std::string &what) {
        std::string msg = what + ": " + zip_strerror(za);
        zip_discard(za);
        fail(msg);
    };
    for (const std::string &name : files) {
        std::string file = mailFolder + name;
        zip_source_t *src = zip_source_file(za, file.c_str(), 0, 0);
        if (!src) discard("cannot read " + file);
        zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            zip_source_free(src);
            discard("cannot add " + file);
        }
        if (zip_set_file_compression(za, zip_uint64_t(i), ZIP_CM_DEFLATE, 9) != 0) discard("cannot compress " + file);
    }
    if (state.progress && *state.progress)
        zip_register_progress_callback_with_state(
            za, kProgressStep,
            [](zip_t *, double share, void *ud) {
                auto *s = static_cast<ProgressState *>(ud);
                (*s->progress)(int64_t(share * double(s->bytes)), 2 * s->bytes);
            },
            nullptr, &state);
    // The file data is read, compressed and written here.
    if (zip_close(za) != 0) discard("cannot write " + path);
}

// Reads every entry back through its CRC and compares names and sizes.
void checkArchive(const std::string &path, const std::vector<std::string> &files, const std::vector<int64_t> &sizes,
                  ProgressState &state)
{
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) fail("the archive " + path + " cannot be read back (libzip error " + std::to_string(err) + ")");
    auto bad = [&](const std::string &what) {
        zip_discard(za);
        fail("the archive " + path + " does not read back: " + what);
    };
    if (zip_get_num_entries(za, 0) != zip_int64_t(files.size())) bad("wrong number of entries");
    std::vector<char> buf(kReadChunk);
    int64_t done = state.bytes;
    for (size_t i = 0; i < files.size(); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || files[i] != st.name)
            bad("entry " + std::to_string(i + 1) + " is not " + files[i]);
        zip_file_t *zf = zip_fopen_index(za, i, 0);
        if (!zf) bad(files[i] + ": " + zip_strerror(za));
        int64_t got = 0;
        for (;;) {
            zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
            if (n < 0) {  // a CRC mismatch shows here, at the end of the entry
                std::string msg = files[i] + ": " + zip_file_strerror(zf);
                zip_fclose(zf);
                bad(msg);
            }
            if (n == 0) break;
            got += n;
            done += n;
            if (state.progress && *state.progress) (*state.progress)(done, 2 * state.bytes);
        }
        if (zip_fclose(zf) != 0) bad(files[i] + ": CRC error");
        if (got != sizes[i])
            bad(files[i] + " holds " + std::to_string(got) + " bytes, not " + std::to_string(sizes[i]));
    }
    zip_discard(za);
}

}  // namespace

const std::vector<std::string> &backupTableFiles()
{
    static const std::vector<std::string> f{"Config.FF2",  "EMaccounts.FF2", "EMbook.FF2",   "EMemails.FF2",
                                            "EMfiles.FF2", "EMfilesout.FF2", "EMimages.FF2", "EMmessageid.FF2",
                                            "EMout.FF2",   "EMpresort.FF2"};
    return f;
}

void BackupFiles(const std::string &mailFolderIn, const std::string &target, const BackupProgress &progress)
{
    const std::string mailFolder = withSlash(mailFolderIn);
    const auto &files = backupTableFiles();
    std::vector<int64_t> sizes;
    ProgressState state{&progress, 0};
    for (const std::string &name : files) {
        std::error_code ec;
        auto size = fs::file_size(mailFolder + name, ec);
        if (ec) fail("cannot read " + mailFolder + name + ": " + ec.message());
        sizes.push_back(int64_t(size));
        state.bytes += int64_t(size);
    }
    if (progress) progress(0, 2 * state.bytes);

    TempFile temp(reserveTempName(target));
    writeArchive(temp.path(), mailFolder, files, state);
    checkArchive(temp.path(), files, sizes, state);
    syncPath(temp.path(), O_RDONLY);
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        fail("cannot replace " + target + ": " + std::strerror(errno));
    temp.release();
    std::string folder = fs::path(target).parent_path().string();
    syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace wm
