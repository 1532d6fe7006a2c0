// POSIX implementation of the operating-system layer.
#ifndef _WIN32

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <thread>
#include <algorithm>

#include "kelvor/utils/memory.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/platform_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Passed to posix_spawnp so the started program sees this process's environment, including values
// set through set_environment_variable.
extern char** environ;

namespace kelvor::platform {

namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

// The source is left at -1, so only one object ever closes the descriptor.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The self-move check keeps the descriptor from being closed while still kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// O_CLOEXEC keeps the descriptor out of programs started later, such as the opener below. Mode
// 0644 applies only when a file is created, reduced by the umask. An open interrupted by a signal
// is retried.
Result<File, std::error_code> File::open(const fs::path& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal.
        case Mode::Read: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;
        // With O_CREAT, O_EXCL fails with EEXIST if anything exists at the path, a symbolic link
        // included; BufferedWriter::create retries on that error.
        case Mode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
        case Mode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err(last_error());
    if (mode == Mode::Read) {
        // Opened without blocking, so a FIFO without a writer does not hang
        // the open; only a regular file is kept, then read as usual.
        struct stat st {};
        std::error_code refused;
        // Directories give is_a_directory and other non-regular files invalid_argument; for a
        // regular file, O_NONBLOCK is cleared so later reads block as usual.
        if (::fstat(fd, &st) != 0)
            refused = last_error();
        else if (S_ISDIR(st.st_mode))
            refused = std::make_error_code(std::errc::is_a_directory);
        else if (!S_ISREG(st.st_mode))
            refused = std::make_error_code(std::errc::invalid_argument);
        else if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)
            refused = last_error();
        // On refusal no File owns the descriptor, so it is closed here.
        if (refused) {
            ::close(fd);
            return err(refused);
        }
    }
    File f;
    f.fd_ = fd;
    return f;
}

bool File::is_open() const noexcept { return fd_ >= 0; }

// One read, which may return fewer bytes than asked; 0 means end of file. Interrupted reads are
// retried.
Result<size_t, std::error_code> File::read(std::span<uint8_t> out) {
    for (;;) {
        ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return err(last_error());
    }
}

// pread leaves the file offset alone, so sequential reads and writes are unaffected. Reaching end
// of file before out is full is reported as io_error.
Result<void, std::error_code> File::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        if (n == 0) return err(std::make_error_code(std::errc::io_error));
        done += static_cast<size_t>(n);
    }
    return {};
}

// Loops over short writes until every byte is out; an interrupted write is retried.
Result<void, std::error_code> File::write(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<uint64_t, std::error_code> File::seek(uint64_t offset) {
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (r < 0) return err(last_error());
    return static_cast<uint64_t>(r);
}

Result<uint64_t, std::error_code> File::tell() {
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    if (r < 0) return err(last_error());
    return static_cast<uint64_t>(r);
}

// The size is st_size from fstat at the time of the call.
Result<uint64_t, std::error_code> File::size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return err(last_error());
    return static_cast<uint64_t>(st.st_size);
}

Result<void, std::error_code> File::sync() {
    // An interrupted fsync is retried.
    while (::fsync(fd_) != 0) {
        if (errno != EINTR) return err(last_error());
    }
    return {};
}

// fd_ is cleared before closing, so a second close or the destructor does not close again. An
// interrupted close is reported as success.
Result<void, std::error_code> File::close() {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return err(last_error());
    return {};
}

// Leaves the source empty, so only one object unmaps the range.
MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() { reset(); }

void MappedFile::reset() noexcept {
    // munmap needs the mapped length, so size_ must stay the size given to mmap.
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

// The mapping stays valid after the File closes on return. An empty file is refused because mmap
// cannot map zero bytes. The SIZE_MAX check matters where size_t is narrower than 64 bits.
Result<MappedFile, std::error_code> MappedFile::open(const fs::path& path) {
    auto file = File::open(path, File::Mode::Read);
    if (!file) return err(file.error());
    auto size = file->size();
    if (!size) return err(size.error());
    if (*size == 0) return err(std::make_error_code(std::errc::invalid_argument));
    if (*size > SIZE_MAX) return err(std::make_error_code(std::errc::file_too_large));
    void* p = ::mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_PRIVATE, file->fd_, 0);
    if (p == MAP_FAILED) return err(last_error());
    MappedFile m;
    m.data_ = static_cast<const uint8_t*>(p);
    m.size_ = static_cast<size_t>(*size);
    return m;
}

Result<void, std::error_code> rename_replace(const fs::path& from, const fs::path& to) {
    // rename replaces the target in one step when both paths are on one file system; the temporary
    // from unique_temporary_path sits in the target's folder.
    if (::rename(from.c_str(), to.c_str()) != 0) return err(last_error());
    return {};
}

bool may_write(const fs::path& path) {
    // The effective ids decide, as they do for the open that would write.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool set_environment_variable(std::string_view name, std::string_view value) {
    // The std::string copies supply the terminators; an existing value is overwritten.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

// Only whole 2 MiB pages inside the range are advised. Example: data at 3 MiB with size 4 MiB
// gives begin 4 MiB and end 6 MiB (7 MiB rounded down), so 2 MiB are advised. The start >
// UINTPTR_MAX - size test keeps start + size from wrapping.
void advise_large_pages(void* data, size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    if (size < kLargePage || start > UINTPTR_MAX - size) return;
    const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + size) & ~(kLargePage - 1);
    // Only advice: a system without huge pages refuses it and nothing changes.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// sysconf returns -1 on failure; at least 1 is always returned.
unsigned logical_processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {
// Keeps the full name, since the name given to the system may be shortened.
thread_local std::string t_thread_name;
}

// The full name is cached; the system gets at most 15 bytes. Example: a three-byte character in
// bytes 14 to 16 makes name[15] a continuation byte, so len drops to 14 and the cut falls before
// that character.
void set_current_thread_name(std::string_view name) {
    t_thread_name.assign(name);
    // Linux keeps at most 15 bytes; cut on a UTF-8 boundary.
    size_t len = std::min<size_t>(name.size(), 15);
    while (len > 0 && len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
    std::string shortened(name.substr(0, len));
#if defined(__APPLE__)
    // On macOS only the calling thread can be named, so no thread handle is passed.
    pthread_setname_np(shortened.c_str());
#else
    pthread_setname_np(pthread_self(), shortened.c_str());
#endif
}

// The cached name comes first; otherwise the system's name is asked for, which covers threads
// named by other means. An empty string means neither is known.
std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    char buf[64] = {};
#if !defined(__APPLE__)
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) return buf;
#endif
    return {};
}

namespace {

// Unset, empty or relative values are ignored, so the caller falls back to a path under HOME.
std::optional<fs::path> env_dir(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> home_subdir(const char* sub) {
    auto home = env_dir("HOME");
    if (!home) return std::nullopt;
    return *home / sub;
}

}  // namespace

std::optional<fs::path> roaming_app_data_dir() {
    if (auto p = env_dir("XDG_CONFIG_HOME")) return p;
    return home_subdir(".config");
}

std::optional<fs::path> local_app_data_dir() {
    if (auto p = env_dir("XDG_DATA_HOME")) return p;
    return home_subdir(".local/share");
}

std::optional<fs::path> executable_path() {
    std::error_code ec;
    // /proc/self/exe is a symbolic link to the running program; where it is absent the call fails
    // and nullopt is returned.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

namespace {

// Starts the desktop's opener with one argument and does not wait for it.
bool spawn_opener(const std::string& argument) {
    // posix_spawnp looks the opener up through PATH.
    const char* opener = "xdg-open";
    char* const argv[] = {const_cast<char*>(opener), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting errno. A nonzero result means the
    // program was not started; a failure inside the opener after it starts is not seen here.
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
    // Reap it in the background so no zombie is left.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

// Only an existing directory is passed on, as an absolute path.
bool shell_open_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    auto abs = fs::absolute(folder, ec);
    if (ec) return false;
    return spawn_opener(abs.string());
}

bool shell_open_url(std::string_view url) {
    // Only http and https URLs without spaces or control characters are passed on, so the URL
    // reaches the opener as one intact argument.
    if (!(url.starts_with("https://") || url.starts_with("http://"))) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return spawn_opener(std::string(url));
}

void keep_freed_memory(size_t bytes) noexcept {
#if defined(__GLIBC__)
    // Blocks up to `bytes` come from the arenas rather than from mappings of
    // their own (which are unmapped when freed, so every such block starts on
    // fresh pages); glibc maps every block above 32 MiB whatever it is told.
    // The free memory at an arena's end is handed back only beyond `bytes`,
    // and then down to `bytes`. Setting these fixes glibc's own thresholds,
    // which otherwise move with the blocks freed.
    const int value = static_cast<int>(std::min<size_t>(bytes, size_t{32} << 20));
    (void)mallopt(M_MMAP_THRESHOLD, value);
    (void)mallopt(M_TRIM_THRESHOLD, value);
    (void)mallopt(M_TOP_PAD, value);
#else
    (void)bytes;
#endif
}

void release_free_memory(size_t keep) noexcept {
#if defined(__GLIBC__)
    // The top of the heap keeps up to keep bytes; the rest of the free memory may be returned to
    // the system.
    malloc_trim(keep);
#else
    (void)keep;
#endif
}

}  // namespace kelvor::platform

#endif  // !_WIN32
