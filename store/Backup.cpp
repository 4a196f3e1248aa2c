/*
 * Writes files into a zip archive and restores files from one. BackupFiles has writeArchive build
 * the archive in a temporary file beside the target, checks it by reading it back with libzip,
 * syncs it, then renames it over the target and syncs the folder. writeArchive deflates each file
 * in 1 MB pieces on up to eight threads and joins them into one deflate stream per entry, using
 * zip64 records where sizes, offsets or counts need them. Progress runs to twice the total size:
 * writing fills the first half and reading back the second.
 */
#include "store/Backup.h"

#include "store/StoreError.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace wm {

namespace {

// Buffer size for reading entries back through libzip, both when checking and when restoring.
constexpr size_t kReadChunk = 1 << 20;
// A file is deflated in pieces of this size on all cores; every piece but
// the last is made to end in a block that is not final, on a byte boundary,
// so the pieces joined are one standard deflate stream.
constexpr size_t kPiece = 1 << 20;
// Pieces read ahead of the one being written, per worker: memory stays a few
// MB whatever the size of the files.
constexpr size_t kAheadPerWorker = 2;
// Sizes from here on need the 64-bit forms of the zip records.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFu;

// Every backup failure throws through here, so the TempFile, Fd and Drain guards on the way out do
// their cleanup.
[[noreturn]] void fail(const std::string &what) { throw StoreError("Backup failed: " + what); }

// Adds a slash only when one is missing, so "mail" and "mail/" give the same prefix; an empty
// string becomes "/".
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
    // After a rename has moved the file into place, clearing the path stops the destructor from
    // unlinking the new name.
    void release() { path_.clear(); }

private:
    std::string path_;
};

// Closes a descriptor on the way out.
struct Fd {
    // A value of -1 means there is nothing to close. Copying is deleted so that only one owner
    // ever closes the descriptor.
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A name beside target that no other file has.
std::string reserveTempName(const std::string &target)
{
    // mkstemp replaces the six X's and creates the file, so the name is taken. The file lies in
    // the same folder as the target, so the later rename does not cross filesystems.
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
    // errno is saved before close, because close may overwrite it.
    int err = errno;
    ::close(fd);
    if (rc != 0) fail("cannot write " + path + " to disk: " + std::strerror(err));
}

// bytes is the summed size of all input files; progress is reported as a count done out of 2 *
// bytes.
struct ProgressState {
    const BackupProgress *progress;
    int64_t bytes;
};

// Little-endian fields into a record.
class Record {
public:
    // Each field is appended low byte first, as zip records require, and only its low bytes are
    // kept: u16(0x1234) appends 0x34 then 0x12.
    Record &u16(uint32_t v)
    {
        put(v, 2);
        return *this;
    }
    Record &u32(uint64_t v)
    {
        put(v, 4);
        return *this;
    }
    Record &u64(uint64_t v)
    {
        put(v, 8);
        return *this;
    }
    Record &bytes(const std::string &s)
    {
        b_ += s;
        return *this;
    }
    const std::string &str() const { return b_; }

private:
    void put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i) b_ += char(v >> (8 * i) & 0xFF);
    }
    std::string b_;
};

// The archive file, written straight through; pwrite mends a local header
// once its entry's sizes are known.
class Output {
public:
    // Opens without O_CREAT, so the file must already exist; reserveTempName created it.
    explicit Output(const std::string &path) : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC))
    {
        if (fd_.fd < 0) fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    uint64_t offset() const { return offset_; }
    void write(const char *p, size_t n)
    {
        while (n) {
            ssize_t w = ::write(fd_.fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            // A write that returns 0 makes no progress and is reported as ENOSPC, so the loop
            // cannot spin.
            if (w <= 0) fail("cannot write " + path_ + ": " + std::strerror(w < 0 ? errno : ENOSPC));
            p += w;
            n -= size_t(w);
            offset_ += uint64_t(w);
        }
    }
    void write(const std::string &s) { write(s.data(), s.size()); }
    // pwrite leaves both the descriptor's offset and offset_ unchanged, so later writes still
    // append at the end of the file.
    void writeAt(uint64_t at, const std::string &s)
    {
        if (::pwrite(fd_.fd, s.data(), s.size(), off_t(at)) != ssize_t(s.size()))
            fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    void close()
    {
        // The descriptor is marked closed before the call, so Fd's destructor never closes it a
        // second time, even when close fails and throws.
        int fd = fd_.fd;
        fd_.fd = -1;
        if (::close(fd) != 0) fail("cannot write " + path_ + ": " + std::strerror(errno));
    }

private:
    std::string path_;
    Fd fd_;
    uint64_t offset_ = 0;
};

// Finds where a deflate stream's final block starts and ends by walking its
// blocks (headers and codes, without producing output).
class BlockWalker {
public:
    // data must have 8 readable bytes past size.
    BlockWalker(const uint8_t *data, size_t size) : p_(data), bits_(size * 8) {}

    // The bit positions of the final block's header and of its end; false
    // for a stream that does not read as deflate.
    bool finalBlock(size_t &start, size_t &end)
    {
        // Each pass walks one whole block. header keeps the bit position of the block's 3-bit
        // header, which becomes start when that block is the final one.
        for (;;) {
            const size_t header = pos_;
            if (!need(3)) return false;
            const bool last = take(1);
            const uint32_t type = take(2);
            // Block type 3 is reserved in deflate and is rejected.
            bool ok = type == 0 ? stored() : type == 1 ? fixedBlock() : type == 2 ? dynamicBlock() : false;
            if (!ok) return false;
            if (last) {
                start = header;
                end = pos_;
                return true;
            }
        }
    }

private:
    // A table is indexed by the next 15 input bits, taken low bit first. Each entry is symbol << 4
    // | code length, and a length of 0 marks bits that start no code.
    static constexpr int kMaxBits = 15;
    using Table = std::vector<uint16_t>;  // next 15 bits -> symbol << 4 | length

    bool need(size_t n) const { return pos_ + n <= bits_; }
    uint32_t peek(int n) const
    {
        uint64_t v;
        std::memcpy(&v, p_ + (pos_ >> 3), 8);
        // The 8-byte read from the current byte leaves at least 57 usable bits after the shift of
        // up to 7. That is why the constructor asks for 8 readable bytes past the end.
        return uint32_t(v >> (pos_ & 7)) & ((1u << n) - 1);
    }
    uint32_t take(int n)
    {
        // take(0) returns 0 without reading anything, because deflate's extra-bit counts can be
        // zero.
        uint32_t v = n ? peek(n) : 0;
        pos_ += size_t(n);
        return v;
    }

    // Builds canonical Huffman codes from code lengths. For lengths {2,1,3,3}, next becomes 0, 2
    // and 6 for lengths 1, 2 and 3, so symbol 1 gets code 0, symbol 0 gets 10, and symbols 2 and 3
    // get 110 and 111.
    static bool build(const uint8_t *lengths, int count, Table &t)
    {
        int perLength[kMaxBits + 1] = {};
        for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
        // Symbols of length 0 have no code and must not use up code space.
        perLength[0] = 0;
        int next[kMaxBits + 1] = {};
        for (int len = 1, code = 0; len <= kMaxBits; ++len) {
            code = (code + perLength[len - 1]) << 1;
            next[len] = code;
            // Incomplete codes pass this check; their unused table slots stay 0, and decode
            // rejects them.
            if (code + perLength[len] > (1 << len)) return false;  // oversubscribed
        }
        t.assign(size_t(1) << kMaxBits, 0);
        for (int sym = 0; sym < count; ++sym) {
            const int len = lengths[sym];
            if (!len) continue;
            uint32_t code = uint32_t(next[len]++), rev = 0;
            // Deflate sends Huffman codes most significant bit first into a stream read low bit
            // first, so each code is reversed. The code is then stored at every index whose low
            // len bits match it.
            for (int i = 0; i < len; ++i) rev |= (code >> i & 1) << (len - 1 - i);
            for (uint32_t k = rev; k < (1u << kMaxBits); k += 1u << len) t[k] = uint16_t(sym << 4 | len);
        }
        return true;
    }
    bool decode(const Table &t, int &sym)
    {
        const uint16_t e = t[peek(kMaxBits)];
        // An entry of length 0, or a code longer than the bits that remain, means the stream does
        // not decode.
        if (!(e & 15) || !need(e & 15)) return false;
        pos_ += e & 15;
        sym = e >> 4;
        return true;
    }

    bool stored()
    {
        // A stored block starts at the next byte boundary. LEN must be the complement of NLEN, and
        // the block's LEN bytes are skipped unread.
        pos_ = (pos_ + 7) & ~size_t(7);
        if (!need(32)) return false;
        const uint32_t len = take(16), nlen = take(16);
        if ((len ^ 0xFFFF) != nlen || !need(size_t(len) * 8)) return false;
        pos_ += size_t(len) * 8;
        return true;
    }
    bool fixedBlock()
    {
        // These are deflate's fixed code lengths: 8, 9, 7 and 8 bits for the four literal and
        // length ranges, and 5 bits for all 32 distance codes.
        uint8_t l[288 + 32];
        std::memset(l, 8, 144);
        std::memset(l + 144, 9, 112);
        std::memset(l + 256, 7, 24);
        std::memset(l + 280, 8, 8);
        std::memset(l + 288, 5, 32);
        return build(l, 288, lit_) && build(l + 288, 32, dist_) && codes();
    }
    bool dynamicBlock()
    {
        // This is the order in which deflate sends the code lengths of the code-length alphabet.
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        if (!need(14)) return false;
        // The counts are HLIT + 257, HDIST + 1 and HCLEN + 4, which take 5, 5 and 4 bits, the 14
        // bits checked just above.
        const int nlit = int(take(5)) + 257, ndist = int(take(5)) + 1, nclen = int(take(4)) + 4;
        uint8_t cl[19] = {};
        if (!need(size_t(nclen) * 3)) return false;
        for (int i = 0; i < nclen; ++i) cl[order[i]] = uint8_t(take(3));
        // lit_ holds the code-length code for now; it is rebuilt as the literal table once all
        // lengths have been read.
        if (!build(cl, 19, lit_)) return false;
        uint8_t l[288 + 32] = {};
        for (int i = 0; i < nlit + ndist;) {
            int sym;
            if (!decode(lit_, sym)) return false;
            int repeat = 1;
            uint8_t value = uint8_t(sym);
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first. Symbol
            // 17 gives 3 to 10 zeros, and symbol 18 gives 11 to 138 zeros.
            if (sym == 16) {
                if (i == 0 || !need(2)) return false;
                value = l[i - 1];
                repeat = 3 + int(take(2));
            } else if (sym == 17) {
                if (!need(3)) return false;
                value = 0;
                repeat = 3 + int(take(3));
            } else if (sym == 18) {
                if (!need(7)) return false;
                value = 0;
                repeat = 11 + int(take(7));
            }
            // A run may cross from the literal lengths into the distance lengths, but it may not
            // go past their sum.
            if (i + repeat > nlit + ndist) return false;
            while (repeat--) l[i++] = value;
        }
        return build(l, nlit, lit_) && build(l + nlit, ndist, dist_) && codes();
    }
    // Literal, length and distance codes up to the end-of-block code.
    bool codes()
    {
        // The extra-bit counts for length symbols 257..285 and distance symbols 0..29. Their
        // values are skipped, since only the block's end matters here.
        static const uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint8_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int sym;
            if (!decode(lit_, sym)) return false;
            if (sym < 256) continue;
            if (sym == 256) return true;
            // Length symbols 286 and 287 never occur in valid data and are rejected.
            if (sym > 285 || !need(lengthExtra[sym - 257])) return false;
            pos_ += lengthExtra[sym - 257];
            if (!decode(dist_, sym) || sym > 29 || !need(distExtra[sym])) return false;
            pos_ += distExtra[sym];
        }
    }

    const uint8_t *p_;
    size_t bits_, pos_ = 0;
    Table lit_, dist_;
};

// One piece of a file: its bytes and, once deflated, its output and CRC.
struct Piece {
    std::string in, out;
    bool last = false;
    uLong crc = 0;
    bool done = false;
    std::string error;
};

// Threads that deflate pieces, in any order; the caller collects them in order.
class Deflaters {
public:
    explicit Deflaters(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    // Workers exit only once the queue is empty, so pieces still queued are deflated before the
    // threads are joined.
    ~Deflaters()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_) t.join();
    }
    size_t count() const { return threads_.size(); }
    void push(Piece *p)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            // done is reset under the lock because ring slots are reused for later pieces. busy_
            // counts pieces that are queued or still being deflated.
            p->done = false;
            ++busy_;
            queue_.push_back(p);
        }
        cv_.notify_one();
    }
    void wait(Piece *p)
    {
        std::unique_lock<std::mutex> l(m_);
        // Several callers may wait on different pieces, which is why workers signal doneCv_ with
        // notify_all.
        doneCv_.wait(l, [p] { return p->done; });
    }
    // Until no piece is queued or being deflated.
    void drain()
    {
        std::unique_lock<std::mutex> l(m_);
        doneCv_.wait(l, [this] { return busy_ == 0; });
    }

private:
    void work()
    {
        // Level 9, as zip -9; a compressor of its own per thread.
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> c(libdeflate_alloc_compressor(9),
                                                                                    libdeflate_free_compressor);
        for (;;) {
            Piece *p;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
                // A stop request is acted on only once no piece is left to take.
                if (queue_.empty()) return;
                p = queue_.front();
                queue_.pop_front();
            }
            // This runs outside the lock, so the pieces are deflated in parallel.
            deflatePiece(*p, c.get());
            {
                std::lock_guard<std::mutex> l(m_);
                p->done = true;
                --busy_;
            }
            doneCv_.notify_all();
        }
    }

    static void deflatePiece(Piece &p, libdeflate_compressor *c)
    {
        p.error.clear();
        // Each piece gets its own CRC; addFile joins them in order with crc32_combine.
        p.crc = libdeflate_crc32(0, p.in.data(), p.in.size());
        if (!c) {
            p.error = "out of memory";
            return;
        }
        const size_t bound = libdeflate_deflate_compress_bound(c, p.in.size());
        // The buffer holds 16 bytes beyond the bound, so the zero padding that BlockWalker reads
        // past the data always fits.
        p.out.resize(bound + 16);
        const size_t n = libdeflate_deflate_compress(c, p.in.data(), p.in.size(), p.out.data(), bound);
        if (!n) {
            p.error = "deflate failed";
            return;
        }
        // The last piece keeps its final block, which ends the entry's stream.
        if (p.last) {
            p.out.resize(n);
            return;
        }
        std::memset(p.out.data() + n, 0, 16);
        auto *b = reinterpret_cast<uint8_t *>(p.out.data());
        size_t start = 0, end = 0;
        if (!BlockWalker(b, n).finalBlock(start, end)) {
            p.error = "deflate output does not read back";
            return;
        }
        // Not final after all, and followed by an empty stored block: three
        // zero bits, padding to the byte, then LEN 0 and NLEN 0xFFFF.
        b[start >> 3] &= uint8_t(~(1u << (start & 7)));
        // This clears the bits of the end byte from position end up. The next three bits then form
        // an empty stored block's header, with BFINAL 0 and type 00. For end = 1006 bits, aligned
        // is 127 bytes and byte 126 is zeroed; for end = 1005, the header fills byte 125 and
        // aligned is 126.
        b[end >> 3] &= uint8_t((1u << (end & 7)) - 1);
        const size_t aligned = (end + 3 + 7) / 8;
        std::memset(b + (end >> 3) + 1, 0, aligned > (end >> 3) + 1 ? aligned - (end >> 3) - 1 : 0);
        p.out.resize(aligned);
        // LEN 0 and NLEN 0xFFFF end the piece on a byte boundary. The next piece's separately made
        // stream can then follow directly, since each piece's back-references stay inside that
        // piece.
        p.out.append("\0\0\xFF\xFF", 4);
    }

    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_, doneCv_;
    // queue_ holds pointers into addFile's ring, which must outlive their deflation; Drain in
    // addFile ensures that.
    std::deque<Piece *> queue_;
    size_t busy_ = 0;
    bool stop_ = false;
};

struct Entry {
    std::string name;
    // offset is where the entry's local header starts. mode goes into the upper 16 bits of the
    // central header's external attributes.
    uint64_t size = 0, packed = 0, offset = 0;
    uLong crc = 0;
    uint16_t time = 0, date = 0;
    uint32_t mode = 0;
    bool zip64 = false;
};

// DOS times count years from 1980 and seconds in steps of two, so 14:30:41 packs as 14 << 11 | 30
// << 5 | 20. Any earlier local time is stored as January 1 1980, 00:00.
void dosTime(time_t t, Entry &e)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        e.date = (0 << 9) | (1 << 5) | 1;
        e.time = 0;
        return;
    }
    e.date = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    e.time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

Record localHeader(const Entry &e)
{
    Record r;
    // Flags are 0 and method 8 is deflate. Version 45 is needed for zip64 and 20 otherwise.
    r.u32(0x04034b50).u16(e.zip64 ? 45 : 20).u16(0).u16(8).u16(e.time).u16(e.date).u32(e.crc);
    if (e.zip64) r.u32(kZip32Limit).u32(kZip32Limit);
    else r.u32(e.packed).u32(e.size);
    r.u16(uint32_t(e.name.size())).u16(e.zip64 ? 20 : 0).bytes(e.name);
    // With zip64, both 32-bit sizes are 0xFFFFFFFF and a 20-byte extra field follows the name. The
    // header is written twice, so its length must not change; it cannot, because zip64 and the
    // name are fixed before the first write.
    if (e.zip64) r.u16(0x0001).u16(16).u64(e.size).u64(e.packed);
    return r;
}

Record centralHeader(const Entry &e)
{
    // The extra field holds only the values that overflow, in the order size, packed, offset. The
    // first byte of version made by, 3, marks Unix attributes.
    const bool bigSize = e.zip64 || e.size >= kZip32Limit || e.packed >= kZip32Limit;
    const bool bigOffset = e.offset >= kZip32Limit;
    Record extra;
    if (bigSize) extra.u64(e.size).u64(e.packed);
    if (bigOffset) extra.u64(e.offset);
    Record r;
    const uint32_t needs = bigSize || bigOffset ? 45 : 20;
    r.u32(0x02014b50).u16(3 << 8 | needs).u16(needs).u16(0).u16(8).u16(e.time).u16(e.date).u32(e.crc);
    r.u32(bigSize ? kZip32Limit : e.packed).u32(bigSize ? kZip32Limit : e.size);
    r.u16(uint32_t(e.name.size())).u16(extra.str().empty() ? 0 : uint32_t(4 + extra.str().size())).u16(0);
    // Comment length, disk number and internal attributes are 0; the external attributes carry the
    // Unix mode.
    r.u16(0).u16(0).u32(uint64_t(e.mode) << 16).u32(bigOffset ? kZip32Limit : e.offset).bytes(e.name);
    if (!extra.str().empty()) r.u16(0x0001).u16(uint32_t(extra.str().size())).bytes(extra.str());
    return r;
}

// Reads all of n bytes, or fails naming the file.
void readAll(int fd, char *p, size_t n, const std::string &file)
{
    // A read that returns 0 before n bytes arrive means the file shrank after fstat sized it.
    while (n) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) fail("cannot read " + file + ": " + std::strerror(errno));
        if (r == 0) fail("cannot read " + file + ": it became shorter while it was read");
        p += r;
        n -= size_t(r);
    }
}

// Deflates one file into the archive as the next entry, its pieces spread
// over the workers and written back in order.
Entry addFile(Output &out, Deflaters &workers, const std::string &file, const std::string &name, ProgressState &state,
              int64_t &done)
{
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) fail("cannot read " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) fail("cannot read " + file + ": " + std::strerror(errno));
    posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Entry e;
    e.name = name;
    // The size comes from fstat. The zip64 threshold below is 4294967295 - 67108863 = 4227858432
    // bytes, since deflate's worst-case growth on a file under it stays far below 64 MiB.
    e.size = uint64_t(st.st_size);
    // Permission bits are kept, or 0644 is used when there are none; the entry is always marked as
    // a regular file.
    e.mode = st.st_mode & 07777 ? uint32_t(S_IFREG | (st.st_mode & 07777)) : uint32_t(S_IFREG | 0644);
    // Deflate can grow data a little; the 64-bit forms are chosen before the
    // size is known, with room to spare.
    e.zip64 = e.size >= kZip32Limit - (kZip32Limit >> 6);
    dosTime(st.st_mtime, e);
    e.offset = out.offset();
    // CRC and packed size are still 0 here; they are filled in at the end by rewriting the header
    // in place.
    out.write(localHeader(e).str());

    // There is at least one piece, so an empty file still yields a complete deflate stream. A 2.5
    // MB file gives 3 pieces.
    const size_t pieces = std::max<size_t>(1, (e.size + kPiece - 1) / kPiece);
    const size_t ahead = workers.count() * kAheadPerWorker;
    // Piece k lives in slot k mod the ring size, so at most two pieces per worker are held in
    // memory.
    std::vector<Piece> ring(std::min(pieces, ahead));
    // On a failure the pieces still with the workers are waited for before
    // the ring goes.
    struct Drain {
        Deflaters &w;
        ~Drain() { w.drain(); }
    } drain{workers};
    size_t read = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t written = 0; written < pieces; ++written) {
        // Pieces are read in file order, up to ring.size() - 1 ahead of the one being written. A
        // slot is refilled only after its previous piece has been written out.
        for (; read < pieces && read < written + ring.size(); ++read) {
            Piece &p = ring[read % ring.size()];
            const size_t n = size_t(std::min<uint64_t>(kPiece, e.size - uint64_t(read) * kPiece));
            p.in.resize(n);
            readAll(in.fd, p.in.data(), n, file);
            p.last = read + 1 == pieces;
            workers.push(&p);
        }
        Piece &p = ring[written % ring.size()];
        workers.wait(&p);
        if (!p.error.empty()) fail(file + ": " + p.error);
        // Combining the CRCs in written order gives the CRC of the whole file.
        crc = crc32_combine(crc, p.crc, z_off_t(p.in.size()));
        out.write(p.out);
        e.packed += p.out.size();
        done += int64_t(p.in.size());
        if (state.progress && *state.progress) (*state.progress)(done, 2 * state.bytes);
    }
    char extraByte;
    // Any byte past the size fstat reported means the file grew while it was read.
    if (::read(in.fd, &extraByte, 1) != 0) fail("cannot read " + file + ": it changed while it was read");
    e.crc = crc;
    // A non-zip64 header cannot record a packed size this large, and its length cannot change any
    // more.
    if (!e.zip64 && e.packed >= kZip32Limit) fail(file + ": too large for the archive");
    out.writeAt(e.offset, localHeader(e).str());
    return e;
}

void writeArchive(const std::string &path, const std::vector<BackupEntry> &files, ProgressState &state)
{
    Output out(path);
    // There is at least one worker, since hardware_concurrency may return 0, and at most eight.
    Deflaters workers(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<Entry> entries;
    int64_t done = 0;
    for (const BackupEntry &f : files) entries.push_back(addFile(out, workers, f.path, f.name, state, done));

    const uint64_t dirStart = out.offset();
    for (const Entry &e : entries) out.write(centralHeader(e).str());
    const uint64_t dirSize = out.offset() - dirStart;
    const uint64_t count = entries.size();
    // Any value too large for the classic end record adds a zip64 end record and its locator.
    if (dirStart >= kZip32Limit || dirSize >= kZip32Limit || count >= 0xFFFF) {
        const uint64_t end64 = out.offset();
        Record r;
        // 44 is the length of the record after its size field. Disk numbers are 0, and both entry
        // counts are the same because there is one disk.
        r.u32(0x06064b50)
            .u64(44)
            .u16(3 << 8 | 45)
            .u16(45)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(dirSize)
            .u64(dirStart);
        // The locator points at the zip64 end record on disk 0 of 1 disk.
        r.u32(0x07064b50).u32(0).u64(end64).u32(1);
        out.write(r.str());
    }
    Record end;
    // Capped values of 0xFFFF and 0xFFFFFFFF tell readers to use the zip64 end record.
    end.u32(0x06054b50).u16(0).u16(0).u16(std::min<uint64_t>(count, 0xFFFF)).u16(std::min<uint64_t>(count, 0xFFFF));
    end.u32(std::min(dirSize, kZip32Limit)).u32(std::min(dirStart, kZip32Limit)).u16(0);
    out.write(end.str());
    out.close();
}

// Reads every entry back through its CRC and compares names and sizes.
void checkArchive(const std::string &path, const std::vector<BackupEntry> &entries, const std::vector<int64_t> &sizes,
                  ProgressState &state)
{
    int err = 0;
    // ZIP_CHECKCONS has libzip check the archive's records for consistency as it opens.
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) fail("the archive " + path + " cannot be read back (libzip error " + std::to_string(err) + ")");
    auto bad = [&](const std::string &what) {
        zip_discard(za);
        fail("the archive " + path + " does not read back: " + what);
    };
    std::vector<std::string> files;
    for (const BackupEntry &e : entries) files.push_back(e.name);
    // Entries are matched by index, so the archive's order must equal the order of the list.
    if (zip_get_num_entries(za, 0) != zip_int64_t(files.size())) bad("wrong number of entries");
    std::vector<char> buf(kReadChunk);
    // Reading back starts counting at the first half's total, so progress goes on from where
    // writing left off.
    int64_t done = state.bytes;
    for (size_t i = 0; i < files.size(); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || files[i] != st.name)
            bad("entry " + std::to_string(i + 1) + " is not " + files[i]);
        zip_file_t *zf = zip_fopen_index(za, i, 0);
        if (!zf) bad(files[i] + ": " + zip_strerror(za));
        int64_t got = 0;
        // Each entry is read to its end, because libzip checks an entry's CRC only once the whole
        // entry has been read.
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
        // sizes were taken before writing, so this catches a file whose size changed between
        // measuring and packing.
        if (got != sizes[i])
            bad(files[i] + " holds " + std::to_string(got) + " bytes, not " + std::to_string(sizes[i]));
    }
    zip_discard(za);
}

}  // namespace

const std::vector<std::string> &backupTableFiles()
{
    // These ten table files make up a backup; RestoreFiles refuses an archive that lacks any of
    // them.
    static const std::vector<std::string> f{"Config.FF2",  "EMaccounts.FF2", "EMbook.FF2",   "EMemails.FF2",
                                            "EMfiles.FF2", "EMfilesout.FF2", "EMimages.FF2", "EMmessageid.FF2",
                                            "EMout.FF2",   "EMpresort.FF2"};
    return f;
}

const std::vector<std::string> &backupTodoFiles()
{
    static const std::vector<std::string> f{"TODO1.FF2", "TODO2.FF2"};
    return f;
}

std::vector<BackupEntry> backupEntries(const std::string &mailFolderIn, const std::vector<BackupEntry> &extra)
{
    const std::string mailFolder = withSlash(mailFolderIn);
    std::vector<BackupEntry> files;
    for (const auto *list : {&backupTableFiles(), &backupTodoFiles()})
        for (const std::string &name : *list) files.push_back({name, mailFolder + name});
    files.insert(files.end(), extra.begin(), extra.end());
    return files;
}

void BackupFiles(const std::string &mailFolderIn, const std::string &target, const BackupProgress &progress)
{
    const std::string mailFolder = withSlash(mailFolderIn);
    std::vector<BackupEntry> files;
    // The folder form backs up only the ten table files.
    for (const std::string &name : backupTableFiles()) files.push_back({name, mailFolder + name});
    BackupFiles(files, target, progress);
}

void BackupFiles(const std::vector<BackupEntry> &files, const std::string &target, const BackupProgress &progress)
{
    std::vector<int64_t> sizes;
    ProgressState state{&progress, 0};
    // All sizes are taken first, so the progress total is known before anything is written.
    for (const BackupEntry &f : files) {
        std::error_code ec;
        auto size = fs::file_size(f.path, ec);
        if (ec) fail("cannot read " + f.path + ": " + ec.message());
        sizes.push_back(int64_t(size));
        state.bytes += int64_t(size);
    }
    if (progress) progress(0, 2 * state.bytes);

    // Until the rename, the target is untouched. On any failure the TempFile destructor removes
    // the partial archive.
    TempFile temp(reserveTempName(target));
    writeArchive(temp.path(), files, state);
    checkArchive(temp.path(), files, sizes, state);
    // The archive is synced before the rename, so the new name never points at data that has not
    // reached the disk.
    syncPath(temp.path(), O_RDONLY);
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        fail("cannot replace " + target + ": " + std::strerror(errno));
    temp.release();
    std::string folder = fs::path(target).parent_path().string();
    // Syncing the folder makes the rename itself durable. An empty parent means the current
    // directory.
    syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
}

std::vector<std::string> RestoreFiles(const std::string &archive, const std::vector<BackupEntry> &files)
{
    auto failRestore = [&](const std::string &what) -> void {
        // The lambda always throws, so each call ends the restore.
        throw StoreError("Restore from " + archive + " failed: " + what);
    };
    int err = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) failRestore("it cannot be read as a zip archive (libzip error " + std::to_string(err) + ")");
    struct Close {
        zip_t *za;
        ~Close() { zip_discard(za); }
    } closeArchive{za};

    // Each file the archive holds is unpacked beside its place first.
    struct Unpacked {
        const BackupEntry *entry;
        std::unique_ptr<TempFile> temp;
    };
    std::vector<Unpacked> unpacked;
    std::vector<char> buf(kReadChunk);
    for (const BackupEntry &f : files) {
        // A missing table file ends the restore. Any other missing name is skipped and is left out
        // of the result.
        const zip_int64_t index = zip_name_locate(za, f.name.c_str(), 0);
        if (index < 0) {
            const auto &ten = backupTableFiles();
            if (std::find(ten.begin(), ten.end(), f.name) != ten.end())
                failRestore("it does not hold " + f.name + ", so it is no backup of this program");
            continue;
        }
        std::error_code ec;
        // Errors here are ignored; a missing folder shows up when the temporary file cannot be
        // created.
        fs::create_directories(fs::path(f.path).parent_path(), ec);
        // The unpacked copy goes beside its destination, so the final rename stays within one
        // folder.
        auto temp = std::make_unique<TempFile>(reserveTempName(f.path));
        zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(index), 0);
        if (!zf) failRestore(f.name + ": " + zip_strerror(za));
        {
            Fd out(::open(temp->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (out.fd < 0) {
                zip_fclose(zf);
                failRestore("cannot write " + temp->path() + ": " + std::strerror(errno));
            }
            for (;;) {
                const zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
                if (n < 0) {  // a CRC mismatch shows here
                    const std::string msg = f.name + ": " + zip_file_strerror(zf);
                    zip_fclose(zf);
                    failRestore(msg);
                }
                if (n == 0) break;
                for (zip_int64_t off = 0; off < n;) {
                    const ssize_t w = ::write(out.fd, buf.data() + off, size_t(n - off));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        const int e = errno;
                        zip_fclose(zf);
                        failRestore("cannot write " + temp->path() + ": " + std::strerror(e));
                    }
                    off += w;
                }
            }
            // zip_fclose reports a CRC mismatch for data that zip_fread has already returned.
            if (zip_fclose(zf) != 0) failRestore(f.name + ": CRC error");
            // The copy is synced before any rename. After this block it gets mode 0644, because
            // mkstemp creates files readable by their owner only.
            if (::fsync(out.fd) != 0) failRestore("cannot write " + temp->path() + " to disk: " + std::strerror(errno));
        }
        ::chmod(temp->path().c_str(), 0644);
        // Each temporary file stays owned here, so a failure on any later entry unlinks every copy
        // unpacked so far.
        unpacked.push_back({&f, std::move(temp)});
    }
    // All whole: each takes its place.
    std::vector<std::string> restored;
    // Renames happen in list order. If one fails, earlier files are already in place and the
    // remaining copies are removed.
    for (Unpacked &u : unpacked) {
        if (::rename(u.temp->path().c_str(), u.entry->path.c_str()) != 0)
            failRestore("cannot replace " + u.entry->path + ": " + std::strerror(errno));
        u.temp->release();
        restored.push_back(u.entry->name);
        const std::string folder = fs::path(u.entry->path).parent_path().string();
        // The folder is synced after each rename, so that rename survives a crash.
        syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    }
    return restored;
}

}  // namespace wm
