// The file an export run makes from a source and the copies of it for the
// source's other files: a copy holds exactly the bytes saved, and is made
// only while the first file still holds them.
#include "export/source_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvor/texture/image_file_type.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::ImageFileType;
using kelvor::RunFileOutcome;
using kelvor::test::TempDir;

kelvor::Image rgba_image(uint32_t width, uint32_t height) {
    auto image = kelvor::Image::create(width, height, 1, kelvor::ImageFormat::R8G8B8A8_UNORM);
    auto frame = image->create_frame();
    for (size_t i = 0; i < frame->size(); ++i) (*frame)[i] = static_cast<uint8_t>(i * 7 + i / 13);
    return std::move(*image);
}

// The names in a folder (temporary files included).
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Saved in every file type (TIFF patches bytes written earlier): the file is
// what Image::save writes, and a copy into another folder holds the same bytes.
TEST(SourceFiles, CopiesHoldTheSavedBytes) {
    for (ImageFileType type : {ImageFileType::Png, ImageFileType::Tga, ImageFileType::Tiff, ImageFileType::Dds}) {
        SCOPED_TRACE(static_cast<int>(type));
        kelvor::Image image = rgba_image(33, 17);
        ASSERT_TRUE(image.convert(kelvor::target_format(image.format(), type)));
        TempDir out;
        const fs::path first = out.path() / "a" / "x.img";
        fs::create_directories(first.parent_path());
        auto saved = save_source_file(image, first, type);
        ASSERT_TRUE(saved) << saved.error().message();
        ASSERT_TRUE(image.save(out.path() / "saved.img", type));
        const std::string bytes = kelvor::test::read_file(first);
        EXPECT_EQ(bytes, kelvor::test::read_file(out.path() / "saved.img"));
        EXPECT_EQ(saved->path, first);
        EXPECT_EQ(saved->size, bytes.size());
        EXPECT_EQ(names_in(first.parent_path()), std::vector<std::string>{"x.img"});

        const fs::path copy = out.path() / "b" / "c" / "x.img";
        EXPECT_EQ(copy_source_file(*saved, copy), RunFileOutcome{});
        EXPECT_EQ(kelvor::test::read_file(copy), bytes);
        EXPECT_EQ(names_in(copy.parent_path()), std::vector<std::string>{"x.img"});
    }
}

// The first file changed since it was saved (other bytes of the same size,
// other sizes, gone): no copy is made and nothing is left; a copy whose own
// file cannot be written fails as a write.
TEST(SourceFiles, NoCopyOfAFileThatNoLongerHoldsItsBytes) {
    enum class Change { SameSize, Shorter, Longer, Removed, TargetTaken };
    for (Change change : {Change::SameSize, Change::Shorter, Change::Longer, Change::Removed, Change::TargetTaken}) {
        SCOPED_TRACE(static_cast<int>(change));
        TempDir out;
        const fs::path first = out.path() / "a.png";
        auto saved = save_source_file(rgba_image(16, 16), first, ImageFileType::Png);
        ASSERT_TRUE(saved);
        std::string bytes = kelvor::test::read_file(first);
        const fs::path target_folder = out.path() / "b";
        fs::create_directories(target_folder);
        switch (change) {
            case Change::SameSize: bytes[bytes.size() / 2] ^= 1; break;
            case Change::Shorter: bytes.pop_back(); break;
            case Change::Longer: bytes += 'x'; break;
            case Change::Removed: fs::remove(first); break;
            case Change::TargetTaken: fs::create_directories(target_folder / "a.png" / "taken"); break;
        }
        if (change != Change::Removed && change != Change::TargetTaken) out.write("a.png", bytes);
        const auto copied = copy_source_file(*saved, target_folder / "a.png");
        if (change == Change::TargetTaken) {
            ASSERT_TRUE(copied);
            EXPECT_EQ(copied->kind, RunFileOutcome::Kind::WriteFailed);
            EXPECT_FALSE(copied->error.empty());
            EXPECT_EQ(names_in(target_folder), std::vector<std::string>{"a.png"});
            EXPECT_TRUE(fs::is_directory(target_folder / "a.png" / "taken"));
        } else {
            EXPECT_EQ(copied, std::nullopt);
            EXPECT_TRUE(names_in(target_folder).empty());
        }
    }
}

}  // namespace
}  // namespace evil_within
