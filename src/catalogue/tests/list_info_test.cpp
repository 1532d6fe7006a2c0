/*
 * Tests the list readers (image, model, sound-bank and animation-set info) on index files built by
 * the game fixtures, in both index flavours. Each test writes an index with IndexBuilder, parses
 * it back with read_resource_index and turns each resource record into the ResourceEntry the
 * readers take. Packed and stored copies of payloads exercise both read paths. Cut or altered
 * payloads check which AssetError kind or I/O error comes back.
 */
#include "catalogue/list_info.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/game_fixtures.hpp"

namespace evil_within {
namespace {

namespace fs = std::filesystem;
using namespace kelvor::test::game;
using Bytes = std::vector<uint8_t>;

// Writes one index holding the given entries and returns their ResourceEntry values.
struct Written {
    // Owns the temporary game folder. It lives as long as the entries, which hold only the index
    // path and not the bytes.
    GameTree tree;
    fs::path index;
    std::vector<ResourceEntry> entries;
};

// Each pair is a payload and whether IndexBuilder packs it. Entries are named "e0", "e1", … in
// order, all with type "decl".
std::unique_ptr<Written> write(Flavour flavour, const std::vector<std::pair<Bytes, bool>>& payloads) {
    auto w = std::make_unique<Written>();
    IndexBuilder b(flavour);
    for (size_t i = 0; i < payloads.size(); ++i) b.add("e" + std::to_string(i), "decl", payloads[i].first, payloads[i].second);
    w->index = b.write(w->tree, "bank");
    // The EXPECT fails the test, but a failed parse still reaches the dereference below.
    auto parsed = read_resource_index(w->index, flavour == Flavour::Ptr ? IndexFlavour::Ptr : IndexFlavour::TangoResource);
    EXPECT_TRUE(parsed);
    // One path object shared by every entry; the sound-bank test checks that each version carries
    // this same pointer.
    auto container = std::make_shared<const fs::path>(w->index);
    // Builds each entry in the field order name, container, offset, stored size, size, and a flag
    // set only for .ptr. entries[i] is payload i only if the resource records come back in the
    // order they were added.
    for (const auto& r : parsed->resources)
        w->entries.push_back({parsed->strings[r.name_index], container, r.offset, r.stored_size, r.size,
                              flavour == Flavour::Ptr});
    return w;
}

TEST(ListInfo, Images) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        // .ptr payloads are built little-endian, .tangoresource ones big-endian.
        const bool le = flavour == Flavour::Ptr;
        Bytes bad_magic = image_entry(le, 4, 4);
        // Byte 5 lies inside the image magic; the reader must answer InvalidData, not an I/O
        // error.
        bad_magic[5] ^= 0xFF;
        Bytes short_head = image_entry(le, 4, 4, 0);
        // Cut to 49 bytes (little-endian) or 53 (big-endian), below the head the reader needs,
        // which must give UnexpectedEof.
        short_head.resize(le ? 49 : 53);
        auto w = write(flavour, {{image_entry(le, 640, 480), false},
                                 {image_entry(le, 0, 0), true},
                                 {image_entry(le, 0, 16), false},
                                 {bad_magic, false},
                                 {short_head, false}});
        auto a = image_asset_info(w->entries[0]);
        ASSERT_TRUE(a) << a.error().message();
        EXPECT_EQ(a->width, 640u);
        EXPECT_EQ(a->height, 480u);
        EXPECT_EQ(a->status.load(), AssetStatus::Loaded);
        EXPECT_EQ(a->entry.name, "e0");
        auto b = image_asset_info(w->entries[1]);
        ASSERT_TRUE(b);
        // A 0 by 0 image is a Placeholder, while a 0 by 16 one (entry 2) stays Loaded.
        EXPECT_EQ(b->status.load(), AssetStatus::Placeholder);
        auto c = image_asset_info(w->entries[2]);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->status.load(), AssetStatus::Loaded);
        auto d = image_asset_info(w->entries[3]);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind, AssetError::Kind::InvalidData);
        auto e = image_asset_info(w->entries[4]);
        ASSERT_FALSE(e);
        EXPECT_TRUE(e.error().is_io(IoErrorKind::UnexpectedEof));
    }
}

TEST(ListInfo, ModelsAndBaseModels) {
    for (auto flavour : {Flavour::TangoResource, Flavour::Ptr}) {
        const bool le = flavour == Flavour::Ptr;
        // A base model whose joint names run far past the first bytes read.
        Bytes long_walk = base_model_entry(le, 1000, 2);
        // base_model_entry takes the bone count before the mesh count: (1000, 2) is expected as 2
        // meshes and 1000 bones. The 11 zero bytes are too short even for a plain model head.
        auto w = write(flavour, {{model_entry(le, 5), false},
                                 {model_entry(le, 0), true},
                                 {base_model_entry(le, 20, 0), false},
                                 {base_model_entry(le, 0, 0), true},
                                 {long_walk, false},
                                 {Bytes(11, 0), false}});
        struct Case {
            size_t entry;
            bool base;
            uint32_t meshes;
            uint16_t bones;
            AssetStatus status;
        };
        const Case cases[] = {
            {0, false, 5, 0, AssetStatus::Loaded},       {1, false, 0, 0, AssetStatus::Placeholder},
            {2, true, 0, 20, AssetStatus::Loaded},       {3, true, 0, 0, AssetStatus::Placeholder},
            {4, true, 2, 1000, AssetStatus::Loaded},
        };
        for (const auto& tc : cases) {
            SCOPED_TRACE(tc.entry);
            auto m = model_asset_info(w->entries[tc.entry], tc.base);
            ASSERT_TRUE(m) << m.error().message();
            EXPECT_EQ(m->mesh_count, tc.meshes);
            EXPECT_EQ(m->bone_count, tc.bones);
            EXPECT_EQ(m->is_base_model, tc.base);
            EXPECT_EQ(m->status.load(), tc.status);
        }
        auto too_short = model_asset_info(w->entries[5], false);
        ASSERT_FALSE(too_short);
        EXPECT_TRUE(too_short.error().is_io(IoErrorKind::UnexpectedEof));
    }
    // A packed base model whose walk runs past its first 32 KiB fails.
    Bytes huge = base_model_entry(true, 4000, 1);
    ASSERT_GT(huge.size(), 32768u);
    auto w = write(Flavour::Ptr, {{huge, true}, {huge, false}});
    auto packed = model_asset_info(w->entries[0], true);
    ASSERT_FALSE(packed);
    EXPECT_TRUE(packed.error().is_io(IoErrorKind::UnexpectedEof));
    auto stored = model_asset_info(w->entries[1], true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bone_count, 4000);
}

TEST(ListInfo, SoundBanks) {
    // Each record is given as {first field, sample rate, size, channels}. The records with first
    // fields 6 and -2 (positions 1 and 3) must be missing from the list. The others keep their
    // position in the bank as `index` (0, 2, 4, 5).
    auto w = write(Flavour::TangoResource,
                   {{sound_bank_entry({{-1, 22050, 100, 1},
                                       {6, 1, 1, 1},
                                       {2, 44100, 2048, 2},
                                       {-2, 1, 1, 1},
                                       {0, 32000, 10, 1},
                                       {5, 48000, 20, 2}}),
                     false},
                    {sound_bank_entry({}), false},
                    {Bytes(9 + 12, 0), false}});
    // Streamed data exists for the bank without a language and in French.
    write_streamed(w->index, "", {1});
    write_streamed(w->index, "fr", {1});
    auto list = sound_bank_info(w->entries[0]);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 4u);
    const struct {
        std::string language;
        uint64_t index;
        uint32_t rate;
        uint16_t channels;
        uint32_t size;
        AssetStatus status;
    } expected[] = {
        {"", 0, 22050, 1, 100, AssetStatus::Loaded},
        {"fr", 2, 44100, 2, 2048, AssetStatus::Loaded},
        {"en", 4, 32000, 1, 10, AssetStatus::Placeholder},
        {"en", 5, 48000, 2, 20, AssetStatus::Placeholder},
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto& s = (*list)[i];
        EXPECT_EQ(s.language, expected[i].language);
        EXPECT_EQ(s.index, expected[i].index);
        EXPECT_EQ(s.sample_rate, expected[i].rate);
        EXPECT_EQ(s.channels, expected[i].channels);
        EXPECT_EQ(s.size, expected[i].size);
        EXPECT_EQ(s.status.load(), expected[i].status);
        EXPECT_EQ(s.entry.container, w->entries[0].container);  // one shared path
    }
    // Two "en" versions share one id.
    EXPECT_EQ(asset_id(GameAsset((*list)[2])), asset_id(GameAsset((*list)[3])));

    auto empty = sound_bank_info(w->entries[1]);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto cut = sound_bank_info(w->entries[2]);  // claims 0 versions? no: N = 0 read from zeros
    ASSERT_TRUE(cut);
}

TEST(ListInfo, SoundBankCountsBeyondTheData) {
    Bytes head = sound_bank_entry({{0, 1, 1, 1}});
    head[7] = 2;  // claims two versions, holds one
    auto w = write(Flavour::TangoResource, {{head, false}, {Bytes(8, 0), false}, {Bytes(7, 0), false}});
    // The reader fails on the missing second record rather than returning the first one alone.
    auto r = sound_bank_info(w->entries[0]);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_io(IoErrorKind::UnexpectedEof));
    // 8 bytes end with a version count of 0: an empty list, no error. One
    // byte fewer cuts the count itself.
    auto none = sound_bank_info(w->entries[1]);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty());
    auto cut = sound_bank_info(w->entries[2]);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is_io(IoErrorKind::UnexpectedEof));
}

// The count comes from the entry, while members stay empty at list time. A packed zero count gives
// Placeholder. Seven zero bytes fail, though their error kind is not checked.
TEST(ListInfo, AnimationSets) {
    auto w = write(Flavour::Ptr, {{animation_set_entry(7), false}, {animation_set_entry(0), true}, {Bytes(7, 0), false}});
    auto a = animation_set_info(w->entries[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->animation_count, 7u);
    EXPECT_TRUE(a->members.empty());
    EXPECT_EQ(a->status.load(), AssetStatus::Loaded);
    auto b = animation_set_info(w->entries[1]);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status.load(), AssetStatus::Placeholder);
    EXPECT_FALSE(animation_set_info(w->entries[2]));
}

}  // namespace
}  // namespace evil_within
