/*
 * Implements the test helpers. A scratch folder gets a unique name under the system temporary
 * directory and is removed on destruction. The rest write and read whole files, count the bytes
 * below a folder, locate the source tree and Python, and run shell commands.
 */
#include "support/temp_dir.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace kelvor::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        char name[64];
        // A random value plus a process-wide counter makes the name; the loop retries whenever
        // create_directory reports the folder already existed.
        std::snprintf(name, sizeof name, "zelka-test-%08x-%u", rd(), counter.fetch_add(1));
        path_ = fs::temp_directory_path() / name;
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    fs::path p = path_ / fs::path(std::string(relative));
    // Nested relative paths get their folders made first; an existing file is truncated.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

fs::path TempDir::write(std::string_view relative, const std::vector<uint8_t>& bytes) const {
    return write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields no characters, so the result is empty.
    ss << in.rdbuf();
    return ss.str();
}

uint64_t bytes_under(const fs::path& folder) {
    uint64_t total = 0;
    // A missing folder returns 0 before the iterator is built.
    if (!fs::exists(folder)) return 0;
    for (const auto& f : fs::recursive_directory_iterator(folder))
        if (f.is_regular_file()) total += f.file_size();
    return total;
}

fs::path source_dir() {
    // The environment variable takes precedence over the compiled-in default.
    if (const char* s = std::getenv("ZELKA_SOURCE_DIR")) return s;
    return fs::path(ZELKA_SOURCE_DIR_DEFAULT);
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        if (output) output->append(buf.data(), n);
    int status = ::pclose(pipe);
    if (status == -1) return -1;
    // A normal exit gives its status; a process killed by a signal gives 128 plus the signal, so
    // SIGKILL (9) gives 137. A popen or pclose failure gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string python() {
    if (const char* p = std::getenv("ZELKA_PYTHON")) return p;
    return "/usr/bin/python3";
}

std::string longest_file_name(std::string_view ending) {
    // The ending must be at most 255 bytes; ".txt" gives 251 'n's followed by ".txt".
    std::string name(kLongestFileName - ending.size(), 'n');
    name += ending;
    return name;
}

}  // namespace kelvor::test
