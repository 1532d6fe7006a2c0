/*
 * Checks the id, display-name, info-text and search-value functions of game_asset against fixed
 * expectations. Ids are compared with the output of the external xxhsum tool run on a temporary
 * file, so these tests need that command on the path. The small builders make assets that carry
 * only a name and the one or two fields a case needs; every other field keeps its default.
 */
#include "catalogue/game_asset.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace evil_within {
namespace {

// Only the name is set; container, offset and sizes stay at their defaults.
ResourceEntry named(std::string name) {
    ResourceEntry e;
    e.name = std::move(name);
    return e;
}

GameAsset sound(std::string name, std::string_view language) {
    SoundAsset s;
    s.entry = named(std::move(name));
    s.language = language;
    return GameAsset(std::move(s));
}

GameAsset animation_set(std::string name, uint32_t count) {
    AnimationSetAsset a;
    a.entry = named(std::move(name));
    a.animation_count = count;
    return GameAsset(std::move(a));
}

// `size` lands in entry.size, which the raw-file info text formats (1024 shows as "1.00 KB"
// below).
GameAsset raw_file(std::string name, std::string type, uint32_t size = 0) {
    RawFileAsset r;
    r.entry = named(std::move(name));
    r.entry.size = size;
    r.resource_type = std::move(type);
    return GameAsset(std::move(r));
}

// XXH3-64 of a text as `xxhsum -H3` computes it.
uint64_t xxhsum(const std::string& text) {
    // The text goes to a file so that xxhsum hashes exactly its bytes, non-ASCII ones included.
    kelvor::test::TempDir dir;
    auto path = dir.write("key", text);
    std::string out;
    int status = kelvor::test::run_command("xxhsum -H3 '" + path.string() + "'", &out);
    EXPECT_EQ(status, 0);
    // Takes the 16 hex digits after the first "= " in the tool's output; with no "= " it returns
    // 0, so the comparison at the call site fails instead of throwing.
    auto eq = out.find("= ");
    return eq == std::string::npos ? 0 : std::stoull(out.substr(eq + 2, 16), nullptr, 16);
}

// Each case pairs an asset with the key text its id must hash. For example, images gain an
// "image/" prefix and keep the extension. Materials lose "generated/decls/material/" and
// ".material", giving "stone/wall". Animation sets append "_" and the count ("x.mpk_3"). Sounds
// are lower-cased, non-ASCII letters too ("Ü" to "ü"), lose the extension and append "_" and the
// language when it is not empty. Raw files gain their type as a folder.
TEST(AssetIds, KeysMatchTheXxhsumOracle) {
    struct Case {
        GameAsset asset;
        std::string key;
    };
    const std::string material = "generated/decls/material/stone/wall.material";
    Case cases[] = {
        {GameAsset(ImageAsset{named("tex/rock.tga"), {}, 4, 4}), "image/tex/rock.tga"},
        {GameAsset(ModelAsset{named("models/chair.lwo"), {}, 1, 0, false}), "models/chair.lwo"},
        {GameAsset(SkeletonAsset{named("rig.bmn"), {}}), "rig.bmn"},
        {GameAsset(WorldAsset{named("generated/maps/e1.entitysource"), {}}), "generated/maps/e1.entitysource"},
        {GameAsset(MaterialAsset{named(material), {}}), "stone/wall"},
        {animation_set("x.mpk", 3), "x.mpk_3"},
        {sound("vo/Line.msadpcm", "fr"), "vo/line_fr"},
        {sound("vo/Ünïcode.msadpcm", ""), "vo/ünïcode"},
        {raw_file("a/b.stm", "stm"), "stm/a/b.stm"},
    };
    for (const auto& tc : cases) {
        // Labels any failure with the key, so the failing case is visible.
        SCOPED_TRACE(tc.key);
        EXPECT_EQ(asset_id(tc.asset), xxhsum(tc.key));
    }
    // A 25-byte material name leaves the empty key.
    EXPECT_EQ(asset_id(GameAsset(MaterialAsset{named(std::string(25, 'm')), {}})), 0x2D06800538D394C2u);
    // The standalone image and material helpers must give the same ids as asset_id over the same
    // names.
    EXPECT_EQ(image_asset_id("tex/rock.tga"), xxhsum("image/tex/rock.tga"));
    EXPECT_EQ(material_asset_id(material), xxhsum("stone/wall"));
    // Sounds differing only in case share an id; names differing after the dot do not for images.
    EXPECT_EQ(asset_id(sound("vo/LINE.a", "fr")), asset_id(sound("vo/line.b", "fr")));
    EXPECT_NE(image_asset_id("img.dds"), image_asset_id("img.tga"));
}

// Ids do not depend on the instructions the hash runs on: texts across the
// lengths where XXH3 changes its path (16, 128, 240 bytes, whole stripes and
// blocks, long inputs), hashed whole and streamed in pieces (image ids), equal
// the oracle's.
TEST(AssetIds, LongAndShortTextsMatchTheXxhsumOracle) {
    // The lengths sit on both sides of each boundary (16/17, 128/129, 240/241), and 100003 is not
    // a multiple of 16, 64 or 1024.
    for (size_t length : {0, 1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 255, 256, 1024, 1031, 4096, 100003}) {
        SCOPED_TRACE(length);
        std::string name(length, ' ');
        // Deterministic letters that shift with the length, so texts of different lengths also
        // differ in content; for length 1 the text is "b" ('a' + 1).
        for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        EXPECT_EQ(hash_text(name), xxhsum(name));
        EXPECT_EQ(image_asset_id(name), xxhsum("image/" + name));
    }
}

// name_to_first_dot cuts at the first dot anywhere in the name, not only in the last path part.
// Animation-set names lose a "morpheme/binary/le64/" or "le64ng/" folder path, with or without a
// leading "generated/", and then ".mpk". Any other folder is kept.
TEST(AssetNames, DisplayNames) {
    EXPECT_EQ(name_to_first_dot("a/b.c.d"), "a/b");
    EXPECT_EQ(name_to_first_dot("plain"), "plain");
    EXPECT_EQ(name_to_first_dot(".hidden"), "");
    EXPECT_EQ(animation_set_display_name("generated/morpheme/binary/le64/walk.mpk"), "walk");
    EXPECT_EQ(animation_set_display_name("morpheme/binary/le64ng/run.mpk"), "run");
    EXPECT_EQ(animation_set_display_name("morpheme/binary/le64/jump.mpk"), "jump");
    EXPECT_EQ(animation_set_display_name("other/jump.mpk"), "other/jump");
    EXPECT_EQ(material_display_name("generated/decls/material/a/b.material"), "a/b");
    EXPECT_EQ(world_display_name("generated/maps/e1.entitysource"), "maps/e1");
    // Names shorter than the prefix, or cut inside a UTF-8 sequence, keep the whole name.
    EXPECT_EQ(material_display_name("short.material"), "short");
    EXPECT_EQ(world_display_name("abc"), "abc");
    // The name is cut at byte 10, which falls between the two bytes of "é", so the whole name is
    // kept and only the part from the first dot on is dropped. "0123456789" is exactly ten bytes
    // and leaves nothing.
    EXPECT_EQ(world_display_name("123456789\xC3\xA9/x.y"), "123456789\xC3\xA9/x");
    EXPECT_EQ(world_display_name("0123456789"), "");

    // Display names keep the original case, unlike sound ids, and add "_language" only when a
    // language is set.
    EXPECT_EQ(asset_display_name(sound("vo/Line.msadpcm", "fr")), "vo/Line_fr");
    EXPECT_EQ(asset_display_name(sound("vo/Line.msadpcm", "")), "vo/Line");
    EXPECT_EQ(asset_display_name(raw_file("a/b.stm", "stm")), "a/b.stm");
    EXPECT_EQ(asset_display_name(GameAsset(ImageAsset{named("tex/B.tga"), {}, 0, 0})), "tex/B");
}

// 1536 bytes show as 1.50 KB (1536 / 1024). Bones appear only for a base model: 3 meshes and 7
// bones that are not base give "Meshes: 3". The animation-set text ends in a space and must match
// exactly.
TEST(AssetRows, InfoTexts) {
    EXPECT_EQ(asset_info_text(GameAsset(ImageAsset{named("i"), {}, 640, 480})), "Width: 640, Height: 480");
    EXPECT_EQ(asset_info_text(GameAsset(ModelAsset{named("m"), {}, 3, 0, true})), "Meshes: 3, Bones: 0");
    EXPECT_EQ(asset_info_text(GameAsset(ModelAsset{named("m"), {}, 3, 7, false})), "Meshes: 3");
    EXPECT_EQ(asset_info_text(animation_set("a", 12)), "Animations: 12 ");
    SoundAsset s;
    s.channels = 2;
    s.sample_rate = 44100;
    s.size = 1536;
    EXPECT_EQ(asset_info_text(GameAsset(s)), "Channels: 2, Sample Rate: 44100, Size: 1.50 KB");
    EXPECT_EQ(asset_info_text(raw_file("r", "decl", 1024)), "Size: 1.00 KB, Type: decl");
    EXPECT_EQ(asset_info_text(GameAsset(WorldAsset{named("w"), {}})), "N/A");
    EXPECT_EQ(kind_display_text(AssetKind::AnimationSet), "Animation Set");
}

// 70000 and 65536 exceed 65535 and read back as 0, while 65535 is kept. Accessors for another
// kind's values, such as width on a sound, return zero or a default value.
TEST(AssetRows, SearchValues) {
    // Values beyond the u16 range count as 0; only base models have bones.
    GameAsset wide(ImageAsset{named("i"), {}, 70000, 512});
    EXPECT_EQ(wide.width(), 0);
    EXPECT_EQ(wide.height(), 512);
    GameAsset many(ModelAsset{named("m"), {}, 65536, 9, false});
    EXPECT_EQ(many.mesh_count(), 0);
    EXPECT_EQ(many.bone_count(), 0);
    GameAsset base(ModelAsset{named("m"), {}, 65535, 9, true});
    EXPECT_EQ(base.mesh_count(), 65535);
    EXPECT_EQ(base.bone_count(), 9);
    SoundAsset s;
    s.channels = 2;
    GameAsset sound_asset(s);
    EXPECT_EQ(sound_asset.channels(), 2);
    EXPECT_EQ(sound_asset.width(), 0);
    EXPECT_EQ(sound_asset.frame_count(), 0);
    EXPECT_EQ(sound_asset.duration(), kelvor::AssetDuration{});

    // Status changes through a const reference, as export jobs make them.
    const GameAsset& shared = wide;
    shared.set_status(kelvor::AssetStatus::Exporting);
    EXPECT_EQ(wide.status(), kelvor::AssetStatus::Exporting);
    EXPECT_EQ(wide.kind_text(), "Image");
    EXPECT_EQ(wide.kind_colour(), kelvor::rgb_hex(0xCA61C3));
}

}  // namespace
}  // namespace evil_within
