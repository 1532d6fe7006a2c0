#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "kelvor/utils/platform.hpp"
#include "kelvor/utils/platform_memory.hpp"
#include "kelvor/utils/zeroed_buffer.hpp"
#include "support/temp_dir.hpp"

namespace kelvor::platform {
namespace {

using kelvor::test::TempDir;

TEST(Platform, FilesUse64BitOffsets) {
    TempDir dir;
    const fs::path path = dir.path() / "big.bin";
    const uint64_t far = (uint64_t{5} << 30) + 3;  // past 4 GiB; sparse on disk
    {
        auto f = File::open(path, File::Mode::CreateNew);
        ASSERT_TRUE(f.ok());
        const uint8_t head[] = {1, 2, 3};
        ASSERT_TRUE(f->write(head).ok());
        EXPECT_EQ(*f->tell(), 3u);
        ASSERT_EQ(*f->seek(far), far);
        const uint8_t tail[] = {0xAB};
        ASSERT_TRUE(f->write(tail).ok());
        EXPECT_EQ(*f->tell(), far + 1);
        ASSERT_TRUE(f->close().ok());
    }
    EXPECT_FALSE(File::open(path, File::Mode::CreateNew).ok());  // the name exists

    auto f = File::open(path, File::Mode::Read);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(*f->size(), far + 1);
    uint8_t byte[1] = {};
    ASSERT_TRUE(f->read_exact_at(far, byte).ok());
    EXPECT_EQ(byte[0], 0xAB);
    // Positional reads leave the sequential position alone.
    uint8_t first[2] = {};
    ASSERT_EQ(*f->read(first), 2u);
    EXPECT_EQ(first[1], 2);
    uint8_t beyond[2] = {};
    const auto short_read = f->read_exact_at(far, beyond);
    ASSERT_FALSE(short_read.ok());
    EXPECT_EQ(short_read.error(), std::make_error_code(std::errc::io_error));

    EXPECT_FALSE(File::open(dir.path(), File::Mode::Read).ok());
}

// A file larger than the memory the system will give (a damaged or sparse
// settings file, an index file) is an error to report, not an exception that
// ends the program. Allocation failure is only observable where the
// allocator reports it to the caller: not under AddressSanitizer, which
// stops the process, and not where the kernel overcommits without limit.
TEST(Platform, ReadFileReportsFilesTooLargeForMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer stops the process on a failed allocation";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer stops the process on a failed allocation";
#endif
#endif
    const std::string overcommit = kelvor::test::read_file("/proc/sys/vm/overcommit_memory");
    if (overcommit.empty() || overcommit[0] == '1') GTEST_SKIP() << "unlimited overcommit";
    TempDir dir;
    const fs::path path = dir.path() / "huge.dat";
    {
        auto f = File::open(path, File::Mode::CreateNew);
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->close().ok());
    }
    std::error_code ec;
    fs::resize_file(path, uint64_t{8} << 40, ec);  // 8 TiB, sparse on disk
    if (ec) GTEST_SKIP() << "the file system holds no sparse file of this size";
    Result<std::string, std::error_code> r = std::string();
    EXPECT_NO_THROW(r = read_file(path));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::make_error_code(std::errc::not_enough_memory));
}

// The large-page advice and the threads' touch change no byte: buffers of
// sizes around and between 2 MiB pages (and one big enough to be touched by
// several threads, whose last band is short), advised before their first
// write, at any alignment, read back what was written; zeroed buffers are
// zero.
TEST(Platform, LargePageAdviceKeepsContents) {
    for (size_t size : {size_t{0}, size_t{4096}, (size_t{2} << 20) - 1, (size_t{2} << 20) + 1, (size_t{9} << 20) + 5,
                        (size_t{97} << 20) + 5}) {
        std::vector<uint8_t> zeroed;
        ASSERT_TRUE(allocate_zeroed(zeroed, size));
        ASSERT_EQ(zeroed.size(), size);
        EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](uint8_t b) { return b == 0; })) << size;

        std::vector<uint8_t> bytes(size + 4096 + 1);
        uint8_t* start = bytes.data() + 1;  // not page aligned
        advise_large_pages(start, size);
        for (size_t i = 0; i < size; ++i) start[i] = static_cast<uint8_t>(i * 7 + 1);
        touch_pages(start, size);
        bool same = true;
        for (size_t i = 0; i < size; ++i) same = same && start[i] == static_cast<uint8_t>(i * 7 + 1);
        EXPECT_TRUE(same) << size;
    }
    advise_large_pages(nullptr, 0);
}

TEST(Platform, MappingRefusesEmptyFiles) {
    TempDir dir;
    const auto empty = MappedFile::open(dir.write("empty", ""));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_FALSE(MappedFile::open(dir.path() / "missing").ok());

    auto mapped = MappedFile::open(dir.write("data", "mapped bytes"));
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->size()), "mapped bytes");
    MappedFile moved = std::move(*mapped);
    EXPECT_EQ(moved.size(), 12u);
    EXPECT_EQ(mapped->size(), 0u);
}

TEST(Platform, RenameReplacesTarget) {
    TempDir dir;
    const fs::path from = dir.write("new", "fresh");
    const fs::path to = dir.write("old", "stale");
    ASSERT_TRUE(rename_replace(from, to).ok());
    EXPECT_EQ(*read_file(to), "fresh");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(rename_replace(dir.path() / "missing", to).ok());
}

TEST(Platform, ThreadNamesKeptInFullWhileTheSystemCutsThem) {
    struct Case {
        std::string name;
        std::string os_name;
    };
    const Case cases[] = {
        {"short", "short"},
        {"kelvor-worker-thread-12", "kelvor-worker-t"},
        // A two-byte character across byte 15 is left out whole.
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        std::string full, os;
        std::thread([&] {
            set_current_thread_name(c.name);
            full = current_thread_name();
            char buffer[64] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            os = buffer;
        }).join();
        EXPECT_EQ(full, c.name);
        EXPECT_EQ(os, c.os_name);
    }
}

// Sets or clears environment variables for one test and puts them back.
class EnvGuard {
public:
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            saved_.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(Platform, AppDataFoldersFollowXdgAndFallBack) {
    EnvGuard guard({"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"});
    struct Case {
        const char* config;
        const char* data;
        const char* home;
        std::optional<fs::path> roaming;
        std::optional<fs::path> local;
    };
    const Case cases[] = {
        {"/xdg/config", "/xdg/data", "/home/u", fs::path("/xdg/config"), fs::path("/xdg/data")},
        {nullptr, nullptr, "/home/u", fs::path("/home/u/.config"), fs::path("/home/u/.local/share")},
        // Empty or relative XDG values are ignored.
        {"", "relative/data", "/home/u", fs::path("/home/u/.config"), fs::path("/home/u/.local/share")},
        {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
        {nullptr, nullptr, "not/absolute", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EnvGuard::set("XDG_CONFIG_HOME", c.config);
        EnvGuard::set("XDG_DATA_HOME", c.data);
        EnvGuard::set("HOME", c.home);
        EXPECT_EQ(roaming_app_data_dir(), c.roaming) << (c.home ? c.home : "(no HOME)");
        EXPECT_EQ(local_app_data_dir(), c.local) << (c.home ? c.home : "(no HOME)");
    }
}

TEST(Platform, ShellRefusesFilesAndOtherLinks) {
    TempDir dir;
    const fs::path file = dir.write("run_me.sh", "#!/bin/sh\ntouch ran\n");
    fs::permissions(file, fs::perms::owner_all);
    EXPECT_FALSE(shell_open_folder(file));
    EXPECT_FALSE(shell_open_folder(dir.path() / "missing"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "HTTPS://x",
                            "https://a b", "https://a\nb", "/usr/bin/xterm", "--help", "http:/x", ""}) {
        EXPECT_FALSE(shell_open_url(url)) << url;
    }
}

TEST(Platform, ProcessFacts) {
    EXPECT_GE(logical_processor_count(), 1u);
    const auto exe = executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "kelvor-utils-tests");

    EnvGuard guard({"KELVOR_PLATFORM_TEST"});
    EXPECT_TRUE(set_environment_variable("KELVOR_PLATFORM_TEST", "v\xC3\xA9"));
    EXPECT_STREQ(std::getenv("KELVOR_PLATFORM_TEST"), "v\xC3\xA9");
    EXPECT_FALSE(set_environment_variable("BAD=NAME", "x"));
}

}  // namespace
}  // namespace kelvor::platform
