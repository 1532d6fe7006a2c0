#include "export/export_dispatch.hpp"

#include <gtest/gtest.h>

#include "support/game_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using kelvor::test::TempDir;

GameJobContext context_in(const fs::path& folder) {
    GameJobContext context;
    context.settings = kelvor::default_settings();
    context.settings.output_directory = folder.string();
    return context;
}

// An entry whose bytes lie at the start of `file` (a container read as a
// big-endian index's own data).
ResourceEntry entry_in(const fs::path& file, std::string name, uint32_t stored, uint32_t size) {
    ResourceEntry e;
    e.name = std::move(name);
    e.container = std::make_shared<const fs::path>(file);
    e.stored_size = stored;
    e.size = size;
    return e;
}

TEST(ExportDispatch, SkeletonSucceedsWithoutWriting) {
    TempDir out;
    TempDir data;
    const fs::path file = data.write("rig.tangoresource", std::string("x"));
    GameAsset skeleton(SkeletonAsset{entry_in(file, "rigs/a.bmn", 1, 1), {}});
    EXPECT_TRUE(export_one_asset(skeleton, context_in(out.path())));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(ExportDispatch, RawFilesAreWrittenInflatedUnderTheirSafeName) {
    TempDir out;
    TempDir data;
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 / 13);
    const auto packed = kelvor::test::game::zlib_compress(bytes);
    const fs::path file = data.write("p.tangoresource", packed);
    const auto stored = static_cast<uint32_t>(packed.size());
    const auto size = static_cast<uint32_t>(bytes.size());
    const GameJobContext context = context_in(out.path());

    GameAsset raw(RawFileAsset{entry_in(file, "a/b/c.xyz", stored, size), "decl", {}});
    ASSERT_TRUE(export_one_asset(raw, context));
    EXPECT_EQ(kelvor::test::read_file(out.path() / "raw_files/a/b/c.xyz"),
              std::string(bytes.begin(), bytes.end()));

    // A name that climbs out or names a device stays inside raw_files.
    GameAsset climbing(RawFileAsset{entry_in(file, "../../x/CON.txt", stored, size), "decl", {}});
    ASSERT_TRUE(export_one_asset(climbing, context));
    EXPECT_TRUE(fs::is_regular_file(out.path() / "raw_files/__/__/x/_CON.txt"));

    // An entry that cannot be read: false, nothing written; the folder may exist.
    GameAsset cut(RawFileAsset{entry_in(file, "cut/d.bin", stored + 10, size), "decl", {}});
    EXPECT_FALSE(export_one_asset(cut, context));
    EXPECT_FALSE(fs::exists(out.path() / "raw_files/cut/d.bin"));
    // A name that gives no file.
    GameAsset unnamed(RawFileAsset{entry_in(file, "/", stored, size), "decl", {}});
    EXPECT_FALSE(export_one_asset(unnamed, context));
}

}  // namespace
}  // namespace evil_within
