// The animation set export's own rules on values made in the test: an empty
// set, and the scale, no format and file name of one animation.

#include <gtest/gtest.h>

#include "export/animation_set_export.hpp"
#include "export/tests/animation_cast.hpp"
#include "support/animation_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using evil_within::test::curves;
using evil_within::test::rig;
using evil_within::test::values;

// An empty .mpk set (listed as a placeholder, so the export job skips it)
// exported directly: success, its folder made, nothing written.
TEST(AnimationSetExport, EmptyMpkSetSucceeds) {
    kelvor::test::TempDir dir;
    const auto set_bytes = mpk_container({});
    auto data = set_bytes;
    const auto rig_bytes = rig();
    data.insert(data.end(), rig_bytes.begin(), rig_bytes.end());
    dir.write("base/x.pkr", data);
    auto container = std::make_shared<const fs::path>(dir.path() / "base/ptr/x.ptr");
    auto entry = [&](std::string name, size_t offset, size_t size) {
        evil_within::ResourceEntry e;
        e.name = std::move(name);
        e.container = container;
        e.offset = static_cast<uint32_t>(offset);
        e.stored_size = e.size = static_cast<uint32_t>(size);
        e.in_pkr = true;
        return e;
    };
    evil_within::GameJobContext context;
    context.settings = kelvor::default_settings();
    context.settings.output_directory = (dir.path() / "out").string();
    context.assets = std::make_shared<kelvor::RwLock<evil_within::GameJobContext::Map>>();
    context.assets->write()->emplace(evil_within::hash_text("e/empty.bmn"),
                                     evil_within::GameAsset(evil_within::SkeletonAsset{
                                         entry("e/empty.bmn", set_bytes.size(), rig_bytes.size()), {}}));
    evil_within::AnimationSetAsset set;
    set.entry = entry("generated/e/empty.mpk", 0, set_bytes.size());
    auto guard = context.assets->read();
    auto done = evil_within::export_animation_set(set, context);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/animations/generated/e/empty"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "out/animations/generated/e/empty"));
}

TEST(AnimationSetExport, ExportAnimationRules) {
    kelvor::test::TempDir out;
    kelvor::Settings settings = kelvor::default_settings();
    settings.output_directory = out.path().string();
    auto one = [] {
        kelvor::Animation a(30.0f);
        kelvor::Curve t("hips", kelvor::CurveKind::Translation);
        t.add_vector_key(0, {1, 2, 3});
        a.curves.push_back(t);
        return a;
    };
    auto tx = [](const fs::path& file) {
        return values(curves(file).at({"hips", "tx"}), "kv").at(0).get<float>();
    };

    // No folder and no file name: animations/<folder part>/<last part>.
    ASSERT_TRUE(evil_within::export_animation(settings, "morpheme/binary/le64/npc/guard.mpk", one(), {}));
    EXPECT_FLOAT_EQ(tx(out.path() / "animations/npc/guard.cast"), 2.0f);

    // auto_scale off: nothing scaled, whatever custom_scale holds.
    settings.auto_scale = false;
    settings.custom_scale = 4.0f;
    evil_within::ExportOptions options;
    options.folder = out.path() / "plain";
    options.file_name = "a.b";
    ASSERT_TRUE(evil_within::export_animation(settings, "x.mpk", one(), options));
    EXPECT_FLOAT_EQ(tx(out.path() / "plain/a.b.cast"), 1.0f);

    // No animation format: the folder is made, nothing is written.
    settings.anim_settings = 0;
    options.folder = out.path() / "none";
    ASSERT_TRUE(evil_within::export_animation(settings, "x.mpk", one(), options));
    EXPECT_TRUE(fs::is_directory(out.path() / "none"));
    EXPECT_TRUE(fs::is_empty(out.path() / "none"));

    // A set name that gives no file name.
    settings.anim_settings = 2;
    auto failed = evil_within::export_animation(settings, ".mpk", one(), {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, evil_within::ExportFailure::Kind::NoFileName);
}

}  // namespace
