/*
 * Tests BufferedWriter's commit behavior: the target keeps its old contents until commit, and
 * afterward holds every byte written, including writes that cross or exceed the buffer. It also
 * checks that seek can patch earlier bytes, that a writer dropped without commit leaves no file,
 * that a missing parent folder makes create fail, and that the temporary file sits beside a target
 * with the longest allowed name. files_in counts directory entries to show that no extra file is
 * left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvor/utils/buffered_writer.hpp"
#include "kelvor/utils/platform.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using kelvor::BufferedWriter;

namespace {

size_t files_in(const fs::path& dir) {
    size_t n = 0;
    // Every entry is counted, not only regular files; the cast to void marks e as deliberately
    // unused.
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
    return n;
}

}  // namespace

TEST(BufferedWriter, CommitReplacesTargetWithAllBytesAcrossBufferBoundaries) {
    kelvor::test::TempDir dir;
    fs::path target = dir.path() / "out.bin";
    {
        auto f = kelvor::platform::File::open(target, kelvor::platform::File::Mode::CreateTruncate);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write({reinterpret_cast<const uint8_t*>("old"), 3}));
    }
    std::string expected;
    auto w = BufferedWriter::create(target);
    ASSERT_TRUE(w);
    // Small writes, a write that straddles the buffer end, and one larger than the buffer.
    for (int i = 0; i < 1000; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        w->write(line);
        expected += line;
    }
    // Three buffers plus 17 bytes, so one write is larger than the buffer and leaves a remainder.
    std::string big(3 * BufferedWriter::kBufferSize + 17, 'x');
    w->write(big);
    expected += big;
    w->write(nullptr, 0);  // an empty buffer is a valid write of nothing
    w->put('!');
    expected += '!';
    EXPECT_EQ(w->position(), expected.size());
    // Before the commit the target still holds the old contents.
    EXPECT_EQ(*kelvor::platform::read_file(target), "old");
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(*kelvor::platform::read_file(target), expected);
    // Only the target is left, so no temporary file remains after the commit.
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(BufferedWriter, SeekPatchesEarlierBytes) {
    kelvor::test::TempDir dir;
    fs::path target = dir.path() / "patch.bin";
    auto w = BufferedWriter::create(target);
    ASSERT_TRUE(w);
    // Four placeholder bytes are written here and overwritten after the seek back to 0.
    w->write_le<uint32_t>(0);
    w->write(std::string(20000, 'a'));
    uint64_t end = w->position();
    ASSERT_TRUE(w->seek(0));
    w->write_le<uint32_t>(0x11223344);
    ASSERT_TRUE(w->seek(end));
    w->write("z");
    ASSERT_TRUE(w->commit());
    auto bytes = *kelvor::platform::read_file(target);
    // 4 header bytes, plus 20000 'a's, plus 'z' makes 20005.
    ASSERT_EQ(bytes.size(), 20005u);
    // 0x11223344 written little-endian puts 0x44 at index 0 and 0x11 at index 3.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x44);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0x11);
    EXPECT_EQ(bytes.back(), 'z');
}

TEST(BufferedWriter, DroppedWriterLeavesNoFile) {
    kelvor::test::TempDir dir;
    {
        auto w = BufferedWriter::create(dir.path() / "never.bin");
        ASSERT_TRUE(w);
        w->write(std::string(50000, 'q'));
    }
    // The dropped writer must leave neither the target nor its temporary file.
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(BufferedWriter, MissingFolderIsAnError) {
    kelvor::test::TempDir dir;
    auto w = BufferedWriter::create(dir.path() / "no" / "such" / "folder.bin");
    EXPECT_FALSE(w);
}

TEST(BufferedWriter, TemporaryNameFitsWheneverTargetFits) {
    kelvor::test::TempDir dir;
    // A name at the length limit checks that the writer's temporary name can still be created in
    // the same folder.
    const fs::path target = dir.path() / kelvor::test::longest_file_name(".bin");
    auto w = BufferedWriter::create(target);
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->temporary_path().parent_path(), target.parent_path());
    w->write(std::string_view("long name"));
    ASSERT_TRUE(w->commit());
    EXPECT_EQ(kelvor::test::read_file(target), "long name");
    EXPECT_EQ(files_in(dir.path()), 1u);
}
