// Win32 implementation of the operating-system layer.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvor/utils/memory.hpp"
#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/platform_memory.hpp"

#include <malloc.h>

namespace kelvor::platform {

namespace {

// Largest single ReadFile/WriteFile transfer (their counts are 32-bit).
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Must be called straight after the failing call, before another call resets the thread's last
// error.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

// File stores null for no handle; the API's own "no handle" value is INVALID_HANDLE_VALUE, so null
// is turned into that.
HANDLE to_handle(void* h) { return h ? static_cast<HANDLE>(h) : INVALID_HANDLE_VALUE; }

// Two passes: the first call measures the wide length, the second fills the string. An empty
// result stands for empty input, input longer than INT_MAX, or a failed conversion; callers with
// non-empty input treat it as failure.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<size_t>(INT_MAX)) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Absolute paths near or past MAX_PATH get the "\\?\" prefix so deep game
// installs still open; that form skips normalisation, so it is done here.
std::wstring native_path(const fs::path& path) {
    // Short paths and paths already in the "\\?\" form are used as they are.
    std::wstring p = path.native();
    if (p.size() < 240 || p.starts_with(L"\\\\?\\")) return p;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return p;
    std::wstring normal = abs.lexically_normal().make_preferred().native();
    // A network path "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

}  // namespace

// The source is left null, so only one object closes the handle.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_) ::CloseHandle(to_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

File::~File() {
    if (handle_) ::CloseHandle(to_handle(handle_));
}

// Readers share read, write and delete access, so other processes may write, rename or delete the
// file while it is open; writers share only reading. CREATE_NEW fails if the file exists, which
// BufferedWriter::create checks for to draw another name.
Result<File, std::error_code> File::open(const fs::path& path, Mode mode) {
    DWORD access = 0;
    DWORD share = FILE_SHARE_READ;
    DWORD disposition = 0;
    switch (mode) {
        case Mode::Read:
            access = GENERIC_READ;
            share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
            disposition = OPEN_EXISTING;
            break;
        case Mode::CreateNew:
            access = GENERIC_WRITE;
            disposition = CREATE_NEW;
            break;
        case Mode::CreateTruncate:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
    }
    const std::wstring native = native_path(path);
    HANDLE h = ::CreateFileW(native.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const std::error_code error = last_error();
        // Opening a directory this way fails with a general error; its attributes pick it out so
        // the caller gets is_a_directory, as on POSIX.
        const DWORD attributes = ::GetFileAttributesW(native.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return err(std::make_error_code(std::errc::is_a_directory));
        return err(error);
    }
    // Only files on disk are read: a pipe or a character device is refused.
    if (mode == Mode::Read && ::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        // The handle is closed here because no File owns it yet.
        return err(std::make_error_code(std::errc::invalid_argument));
    }
    File f;
    f.handle_ = h;
    return f;
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

// One ReadFile of at most 1 GiB, which may return fewer bytes. End of file and a closed pipe both
// return 0, the end-of-data result.
Result<size_t, std::error_code> File::read(std::span<uint8_t> out) {
    const DWORD want = static_cast<DWORD>(std::min(out.size(), kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(to_handle(handle_), out.data(), want, &got, nullptr)) {
        if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return size_t{0};
        return err(last_error());
    }
    return static_cast<size_t>(got);
}

Result<void, std::error_code> File::read_exact_at(uint64_t offset, std::span<uint8_t> out) {
    HANDLE h = to_handle(handle_);
    // A positioned ReadFile on a synchronous handle moves the file pointer;
    // it is put back so sequential reads are unaffected.
    LARGE_INTEGER zero{};
    LARGE_INTEGER saved{};
    if (!::SetFilePointerEx(h, zero, &saved, FILE_CURRENT)) return err(last_error());
    Result<void, std::error_code> result;
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        OVERLAPPED ov{};
        // The 64-bit offset is split across two DWORDs: 0x1'0000'0010 gives Offset 0x10 and
        // OffsetHigh 1.
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min(out.size() - done, kMaxTransfer));
        DWORD got = 0;
        // Reaching end of file before out is full gives io_error, as on POSIX.
        if (!::ReadFile(h, out.data() + done, want, &got, &ov)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                result = err(std::make_error_code(std::errc::io_error));
            } else {
                result = err(last_error());
            }
            break;
        }
        if (got == 0) {
            result = err(std::make_error_code(std::errc::io_error));
            break;
        }
        done += got;
    }
    ::SetFilePointerEx(h, saved, nullptr, FILE_BEGIN);
    return result;
}

// Writes in chunks of at most 1 GiB; a write that reports zero bytes ends the loop with io_error
// instead of repeating.
Result<void, std::error_code> File::write(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxTransfer));
        DWORD wrote = 0;
        if (!::WriteFile(to_handle(handle_), data.data() + done, want, &wrote, nullptr)) return err(last_error());
        if (wrote == 0) return err(std::make_error_code(std::errc::io_error));
        done += wrote;
    }
    return {};
}

Result<uint64_t, std::error_code> File::seek(uint64_t offset) {
    // LARGE_INTEGER is signed, so offsets above LLONG_MAX are refused; the position the system
    // reports is returned.
    if (offset > static_cast<uint64_t>(LLONG_MAX)) return err(std::make_error_code(std::errc::invalid_argument));
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER now{};
    if (!::SetFilePointerEx(to_handle(handle_), to, &now, FILE_BEGIN)) return err(last_error());
    return static_cast<uint64_t>(now.QuadPart);
}

Result<uint64_t, std::error_code> File::tell() {
    LARGE_INTEGER zero{};
    LARGE_INTEGER now{};
    if (!::SetFilePointerEx(to_handle(handle_), zero, &now, FILE_CURRENT)) return err(last_error());
    return static_cast<uint64_t>(now.QuadPart);
}

Result<uint64_t, std::error_code> File::size() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(to_handle(handle_), &size)) return err(last_error());
    return static_cast<uint64_t>(size.QuadPart);
}

Result<void, std::error_code> File::sync() {
    // Pushes the file's buffered data to the device before returning.
    if (!::FlushFileBuffers(to_handle(handle_))) return err(last_error());
    return {};
}

Result<void, std::error_code> File::close() {
    // handle_ is cleared before closing, so a second close or the destructor does nothing.
    if (!handle_) return {};
    HANDLE h = to_handle(handle_);
    handle_ = nullptr;
    if (!::CloseHandle(h)) return err(last_error());
    return {};
}

// The view and the mapping handle move together; the source keeps neither.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapping_(other.mapping_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapping_ = nullptr;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = other.data_;
        size_ = other.size_;
        mapping_ = other.mapping_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.mapping_ = nullptr;
    }
    return *this;
}

MappedFile::~MappedFile() { reset(); }

void MappedFile::reset() noexcept {
    // The view is unmapped before the mapping handle is closed.
    if (data_) ::UnmapViewOfFile(data_);
    if (mapping_) ::CloseHandle(static_cast<HANDLE>(mapping_));
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
}

// An empty file is refused because a file mapping of a zero-length file cannot be created. Zero
// sizes and offsets in the calls map the whole file.
Result<MappedFile, std::error_code> MappedFile::open(const fs::path& path) {
    auto file = File::open(path, File::Mode::Read);
    if (!file) return err(file.error());
    auto size = file->size();
    if (!size) return err(size.error());
    if (*size == 0) return err(std::make_error_code(std::errc::invalid_argument));
    if (*size > SIZE_MAX) return err(std::make_error_code(std::errc::file_too_large));
    HANDLE mapping = ::CreateFileMappingW(to_handle(file->handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return err(last_error());
    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) {
        const std::error_code error = last_error();
        ::CloseHandle(mapping);
        return err(error);
    }
    // The mapping keeps the file open; the File handle closes on return.
    MappedFile m;
    m.data_ = static_cast<const uint8_t*>(view);
    m.size_ = static_cast<size_t>(*size);
    m.mapping_ = mapping;
    return m;
}

Result<void, std::error_code> rename_replace(const fs::path& from, const fs::path& to) {
    const std::wstring a = native_path(from);
    const std::wstring b = native_path(to);
    // REPLACE_EXISTING lets the move overwrite the target; WRITE_THROUGH makes the call return
    // only after the move has reached the disk. Both paths get the long-path form.
    if (!::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return err(last_error());
    return {};
}

// Only checks that the path exists and lacks the read-only attribute.
bool may_write(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool set_environment_variable(std::string_view name, std::string_view value) {
    // An empty name, a name holding '=' and any embedded NUL are refused before conversion.
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
        value.find('\0') != std::string_view::npos)
        return false;
    const std::wstring wide_name = widen(name);
    const std::wstring wide_value = widen(value);
    // A non-empty name that fails conversion comes back empty and is refused.
    if (wide_name.empty()) return false;
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) return false;
    // The C runtime keeps its own copy that getenv reads; an empty value
    // would remove the variable there, so only non-empty values are copied.
    if (!wide_value.empty()) _wputenv_s(wide_name.c_str(), wide_value.c_str());
    return true;
}

// Large pages need a privilege on Windows; the advice is left out.
void advise_large_pages(void*, size_t) noexcept {}

unsigned logical_processor_count() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    // At least 1 is always returned.
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

namespace {

// Holds the name for current_thread_name, which reads only this on this platform.
thread_local std::string t_thread_name;

// SetThreadDescription exists from Windows 10 1607 on; looked up at run time.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn set_thread_description() {
    // Looked up once; the static's initialisation is thread-safe, and null means the function is
    // absent, so only the cached name is kept.
    static const SetThreadDescriptionFn fn = [] {
        HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetThreadDescriptionFn>(
                            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    t_thread_name.assign(name);
    if (auto fn = set_thread_description()) {
        const std::wstring wide = widen(name);
        // An empty name gives an empty wide string and so an empty description.
        fn(::GetCurrentThread(), wide.c_str());
    }
}

std::string current_thread_name() { return t_thread_name; }

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    // The buffer is freed whether or not the call succeeded; freeing null does nothing. An empty
    // path counts as none.
    const HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<fs::path> out;
    if (SUCCEEDED(hr) && raw && *raw) out = fs::path(raw);
    ::CoTaskMemFree(raw);
    return out;
}

// ShellExecuteW with COM initialised on this thread, as the shell asks.
bool shell_execute_open(const std::wstring& target) {
    // Uninitialised only when this call succeeded, which includes COM being already set up here; a
    // failed call, such as a different mode set up earlier, is left alone.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE r = ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
    // ShellExecuteW signals success with a value above 32.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace

std::optional<fs::path> roaming_app_data_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<fs::path> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData); }

std::optional<fs::path> executable_path() {
    // GetModuleFileNameW fills the whole buffer when the path is cut, so the buffer is doubled:
    // 260, 520 and on up to 33280 characters, after which nullopt is returned.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

bool shell_open_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    const fs::path abs = fs::absolute(folder, ec);
    if (ec) return false;
    // A folder path with a trailing separator cannot be taken for a program.
    std::wstring target = abs.lexically_normal().make_preferred().native();
    if (!target.ends_with(L'\\')) target += L'\\';
    return shell_execute_open(target);
}

bool shell_open_url(std::string_view url) {
    // Only http and https URLs without spaces or control characters are opened, as on POSIX.
    if (!(url.starts_with("https://") || url.starts_with("http://"))) return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::wstring wide = widen(url);
    // A URL that fails conversion is refused.
    if (wide.empty()) return false;
    return shell_execute_open(wide);
}

// The CRT's heap has no setting for how much freed memory it keeps.
void keep_freed_memory(size_t) noexcept {}

// Returns unused heap memory to the system; the result is ignored.
void release_free_memory(size_t) noexcept { _heapmin(); }

}  // namespace kelvor::platform

#endif  // _WIN32
